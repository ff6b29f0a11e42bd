// How the built measure command ends when its surroundings fail it: a full disk at the
// save, a file to save that is no regular file or is read-only, a calibration that cannot
// be kept, a settings folder that cannot be used, a component nested without end, a
// closed terminal (SIGHUP) and a reader of its records that went away.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <string>

#include "ProgramRun.h"

namespace {

// A disk that is full after Bytes bytes of any one file, as a small file system is: writes
// beyond fail with EFBIG instead of ending the program.
void LimitFileSize() {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit Limit{};
  getrlimit(RLIMIT_FSIZE, &Limit);
  Limit.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &Limit);
}

// A failed save keeps the old file whole and says so with exit code 1; so does a file that
// must not be replaced.
TEST(MeasureEnds, ASaveThatFailsKeepsTheOldFile) {
  const QTemporaryDir Dir;
  const QString Old = Dir.filePath("old.csv");
  const std::string Previous(2500, 'o');
  ASSERT_TRUE(WriteFile(Old, Previous));
  const QString ReadOnly = Dir.filePath("read-only.csv");
  ASSERT_TRUE(WriteFile(ReadOnly, Previous));
  ASSERT_TRUE(QFile::setPermissions(ReadOnly, QFileDevice::ReadOwner));
  const QString Fifo = Dir.filePath("fifo.csv");
  ASSERT_EQ(::mkfifo(Fifo.toLocal8Bit().constData(), 0666), 0);
  ASSERT_TRUE(QFile::link(Fifo, Dir.filePath("link.csv")));

  struct TCase {
    const char* Name;
    QString File;
    std::function<void()> Child;
    const char* Message;
  };
  const TCase Cases[] = {
      {"disk full at the commit", Old, LimitFileSize, "could not save"},
      {"a read-only file", ReadOnly, {}, "read-only"},
      {"a FIFO", Fifo, {}, "not a regular file"},
      {"a link to a FIFO", Dir.filePath("link.csv"), {}, "not a regular file"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TRun Result =
        RunProgram({"measure", "--sim", "10mH+2", "--windows", "1", "--save", Case.File},
                   Dir.path(), Case.Child);
    EXPECT_EQ(Result.ExitCode, 1) << Result.Err;
    EXPECT_NE(Result.Err.find(Case.Message), std::string::npos) << Result.Err;
    EXPECT_EQ(Result.Err.find("saved the latest window"), std::string::npos) << Result.Err;
  }
  EXPECT_EQ(ReadFile(Old), Previous);
  EXPECT_EQ(ReadFile(ReadOnly), Previous);
  EXPECT_FALSE(QFileInfo(Fifo).isFile());
  EXPECT_TRUE(QFileInfo(Dir.filePath("link.csv")).isSymLink());
}

// What the command could not keep, or the folder it was given but cannot use, ends it with
// exit code 1 and a message.
TEST(MeasureEnds, WhatCannotBeKeptFailsTheRun) {
  const QTemporaryDir Dir;
  const QStringList Calibrate = {"measure", "--sim", "10", "--calibrate", "--windows", "1"};
  const TRun First = RunProgram(Calibrate, Dir.path());
  ASSERT_EQ(First.ExitCode, 0) << First.Err;
  // A folder in the place of the calibration file: the next calibration cannot replace it.
  const QStringList Kept = QDir(Dir.path()).entryList({"calibration-*.ini"}, QDir::Files);
  ASSERT_EQ(Kept.size(), 1);
  ASSERT_TRUE(QFile::remove(Dir.filePath(Kept[0])));
  ASSERT_TRUE(QDir(Dir.path()).mkdir(Kept[0]));
  const TRun Again = RunProgram(Calibrate, Dir.path());
  EXPECT_EQ(Again.ExitCode, 1) << Again.Err;
  EXPECT_NE(Again.Err.find("Calibration not saved"), std::string::npos) << Again.Err;
  EXPECT_NE(Again.Err.find("could not be kept"), std::string::npos) << Again.Err;

  ASSERT_TRUE(WriteFile(Dir.filePath("file"), "x"));
  const TRun Unusable =
      RunProgram({"measure", "--sim", "10", "--windows", "1"}, Dir.filePath("file/settings"));
  EXPECT_EQ(Unusable.ExitCode, 1) << Unusable.Err;
  EXPECT_NE(Unusable.Err.find("cannot be made"), std::string::npos) << Unusable.Err;
  EXPECT_TRUE(Unusable.Out.empty()) << Unusable.Out;
}

TEST(MeasureEnds, AComponentNestedWithoutEndIsRefused) {
  const QTemporaryDir Dir;
  const QString Nested = QString(10000, '(') + "10" + QString(10000, ')');
  const TRun Result = RunProgram({"measure", "--sim", Nested, "--windows", "1"}, Dir.path());
  EXPECT_EQ(Result.ExitCode, 2) << Result.Err.substr(0, 300);
  EXPECT_NE(Result.Err.find("levels of parentheses"), std::string::npos)
      << Result.Err.substr(0, 300);
}

// A closed terminal, and a reader of the records that went away (tarnel measure | head -1),
// end the run as SIGTERM does: the measurement is stopped (the mixers are given back) and
// the exit is normal.
TEST(MeasureEnds, HangUpAndAClosedOutputEndTheRunCleanly) {
  const QTemporaryDir Dir;
  {
    SCOPED_TRACE("SIGHUP");
    QObject Owner;
    QProcess* Process =
        StartProgram({"measure", "--sim", "10", "--format", "text"}, &Owner, Dir.path());
    ASSERT_TRUE(Process->waitForStarted(10000));
    std::string Out;
    while (Out.find("window 1 ") == std::string::npos && Process->waitForReadyRead(20000)) {
      Out += Process->readAllStandardOutput().toStdString();
    }
    ASSERT_NE(Out.find("window 1 "), std::string::npos) << Out;
    ::kill(static_cast<pid_t>(Process->processId()), SIGHUP);
    ASSERT_TRUE(Process->waitForFinished(20000));
    EXPECT_EQ(Process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Process->exitCode(), 0);
    const std::string Err = Process->readAllStandardError().toStdString();
    EXPECT_NE(Err.find("interrupted"), std::string::npos) << Err;
    EXPECT_NE(Err.find("Stop measurement."), std::string::npos) << Err;
  }
  {
    SCOPED_TRACE("standard output closed");
    QProcess Shell;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.remove("DISPLAY");
    Environment.remove("WAYLAND_DISPLAY");
    Shell.setProcessEnvironment(Environment);
    Shell.start("bash", {"-c",
                         "\"$0\" measure --sim 10 --format text --config-dir \"$1\" | head -n 1; "
                         "echo \"exit ${PIPESTATUS[0]}\" >&2",
                         TARNEL_PROGRAM, Dir.path()});
    ASSERT_TRUE(Shell.waitForFinished(30000));
    const std::string Err = Shell.readAllStandardError().toStdString();
    EXPECT_NE(Err.find("standard output closed"), std::string::npos) << Err;
    EXPECT_NE(Err.find("Stop measurement."), std::string::npos) << Err;
    EXPECT_NE(Err.find("exit 0\n"), std::string::npos) << Err;
  }
}

}  // namespace
