// The built program run as a user runs it, without a display, for the tests of the
// headless commands that need a settings folder of their own.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

struct TRun {
  int ExitCode;  // -1 when it did not end normally or in time
  std::string Out;
  std::string Err;
};

// The program with Args and "--config-dir ConfigDir"; Child runs in the child before the
// program starts (QProcess::setChildProcessModifier).
QProcess* StartProgram(const QStringList& Args, QObject* Parent, const QString& ConfigDir,
                       std::function<void()> Child = {});
TRun RunProgram(const QStringList& Args, const QString& ConfigDir,
                std::function<void()> Child = {});

std::string ReadFile(const QString& Name);
bool WriteFile(const QString& Name, const std::string& Text);
