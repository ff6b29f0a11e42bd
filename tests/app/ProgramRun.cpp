// The built program as a child process.
#include "ProgramRun.h"

#include <QFile>
#include <QProcessEnvironment>

// The program without a display, with the settings folder ConfigDir; Child runs in the
// child before the program starts.
QProcess* StartProgram(const QStringList& Args, QObject* Parent, const QString& ConfigDir,
                       std::function<void()> Child) {
  auto* Process = new QProcess(Parent);
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    Environment.remove(Name);
  }
  Process->setProcessEnvironment(Environment);
  if (Child) Process->setChildProcessModifier(Child);
  Process->start(TARNEL_PROGRAM, QStringList(Args) << "--config-dir" << ConfigDir);
  return Process;
}

TRun RunProgram(const QStringList& Args, const QString& ConfigDir, std::function<void()> Child) {
  QObject Owner;
  QProcess* Process = StartProgram(Args, &Owner, ConfigDir, std::move(Child));
  Process->closeWriteChannel();
  const bool Ended = Process->waitForFinished(60000);
  if (!Ended) Process->kill();
  Process->waitForFinished();
  return {Ended && Process->exitStatus() == QProcess::NormalExit ? Process->exitCode() : -1,
          Process->readAllStandardOutput().toStdString(),
          Process->readAllStandardError().toStdString()};
}

std::string ReadFile(const QString& Name) {
  QFile File(Name);
  return File.open(QIODevice::ReadOnly) ? File.readAll().toStdString() : std::string();
}

bool WriteFile(const QString& Name, const std::string& Text) {
  QFile File(Name);
  return File.open(QIODevice::WriteOnly) &&
         File.write(Text.data(), static_cast<qint64>(Text.size())) ==
             static_cast<qint64>(Text.size());
}
