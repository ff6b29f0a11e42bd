// The headless commands: the component syntax of --sim and the measure options as tables,
// and the built program run as a user runs it, without a display: a calibration followed
// by a coil and a capacitor, its exit codes, and SIGTERM during a run.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>
#include <string>
#include <vector>

#include "app/uComponentText.h"
#include "app/uMeasure.h"

namespace {

TEST(ComponentText, ReadsTheSyntax) {
  struct TCase {
    const char* Text;
    const char* Described;  // nullptr: refused
  };
  const TCase Cases[] = {
      {"short", "short"},
      {"open", "open"},
      {"10", "10 \u03A9"},
      {" 10 ohm ", "10 \u03A9"},
      {"4k7", "4.7 k\u03A9"},
      {"0", "0 \u03A9"},
      {"10mH+2", "10 mH + 2 \u03A9"},
      {"10 mH + 2", "10 mH + 2 \u03A9"},
      {"2.2u", "2.2 \u00B5F"},
      {"2u2", "2.2 \u00B5F"},
      {"100n", "100 nF"},
      {"100nF+0.05", "100 nF + 50 m\u03A9"},
      {"1e-3H", "1 mH"},
      {"(10mH+4)||4.7n", "(10 mH + 4 \u03A9) || (4.7 nF)"},
      {"10||4.7n+2", "((10 \u03A9) || (4.7 nF)) + (2 \u03A9)"},
      {"", nullptr},
      {"10x", nullptr},
      {"(10", nullptr},
      {"10+", nullptr},
      {"0H", nullptr},
      {"1e999999", nullptr},
      {"-5", nullptr},
      {"mH", nullptr},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    std::string Error;
    const std::optional<TSimComponent> Component = ParseComponentText(Case.Text, Error);
    if (Case.Described) {
      ASSERT_TRUE(Component) << Error;
      EXPECT_EQ(Component->Describe(), Case.Described);
    } else {
      EXPECT_FALSE(Component);
      EXPECT_FALSE(Error.empty());
    }
  }
}

TEST(MeasureOptions, ReadsAndRefuses) {
  struct TCase {
    std::vector<std::string> Args;
    bool Valid;
  };
  const TCase Cases[] = {
      {{}, true},
      {{"--input", "1", "--output", "Simulated card", "--reference", "4.7", "--swap"}, true},
      {{"--calibrate", "--wait-enter", "--windows", "3", "--format", "json"}, true},
      {{"--seconds", "2.5", "--sim", "10mH+2"}, true},
      {{"--windows", "3", "--seconds", "2"}, false},
      {{"--windows", "0"}, false},
      {{"--windows"}, false},
      {{"--reference", "0"}, false},
      {{"--reference", "-5"}, false},
      {{"--reference", "1e400"}, false},
      {{"--format", "xml"}, false},
      {{"--sim", "10x"}, false},
      {{"--sim", "10", "--sim-preset", "Onboard codec"}, true},
      {{"--sim", "10", "--sim-preset", "Onboard"}, false},
      {{"--sim-preset", "Default"}, false},
      {{"--bogus"}, false},
      {{"--compensate", "short", "--compensate", "open", "--compensate", "load=100"}, true},
      {{"--compensate", "load=4.7e3", "--no-compensation"}, true},
      {{"--compensate", "load=0"}, false},
      {{"--compensate", "load=-5"}, false},
      {{"--compensate", "load="}, false},
      {{"--compensate", "load"}, false},
      {{"--compensate", "Short"}, false},
      {{"--compensate"}, false},
  };
  for (const TCase& Case : Cases) {
    std::string Joined;
    for (const std::string& Arg : Case.Args) Joined += Arg + " ";
    SCOPED_TRACE(Joined);
    TMeasureOptions Options;
    std::string Error;
    EXPECT_EQ(ParseMeasureOptions(Case.Args, Options, Error), Case.Valid) << Error;
    EXPECT_EQ(Error.empty(), Case.Valid);
  }
  TMeasureOptions Options;
  std::string Error;
  ASSERT_TRUE(ParseMeasureOptions({"--reference", "4.7", "--windows", "3", "--format", "json"},
                                  Options, Error));
  EXPECT_EQ(Options.Reference, 4.7L);
  EXPECT_EQ(Options.Windows, 3);
  EXPECT_EQ(Options.Format, TRecordFormat::Json);

  TMeasureOptions Steps;
  ASSERT_TRUE(
      ParseMeasureOptions({"--compensate", "open", "--compensate", "load=99.5"}, Steps, Error));
  ASSERT_EQ(Steps.Compensate.size(), 2u);
  EXPECT_EQ(Steps.Compensate[0].Step, TCompensationStep::Open);
  EXPECT_EQ(Steps.Compensate[1].Step, TCompensationStep::Load);
  EXPECT_EQ(Steps.Compensate[1].LoadResistance, 99.5L);
  EXPECT_FALSE(Steps.NoCompensation);
}

struct TRun {
  int ExitCode;
  std::string Out;
  std::string Err;
};

// The program without any display, as on a server, with a settings folder of its own: the
// tests' shared one, or ConfigDir.
QProcess* StartProgram(const QStringList& Args, QObject* Parent, const QString& ConfigDir = {}) {
  static const QTemporaryDir SharedDir;
  auto* Process = new QProcess(Parent);
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    Environment.remove(Name);
  }
  Process->setProcessEnvironment(Environment);
  Process->start(TARNEL_PROGRAM, QStringList(Args)
                                     << "--config-dir"
                                     << (ConfigDir.isEmpty() ? SharedDir.path() : ConfigDir));
  return Process;
}

TRun RunProgram(const QStringList& Args, int Ms = 60000, const QString& ConfigDir = {}) {
  QObject Owner;
  QProcess* Process = StartProgram(Args, &Owner, ConfigDir);
  Process->closeWriteChannel();
  if (!Process->waitForFinished(Ms)) {
    Process->kill();
    Process->waitForFinished();
    return {-1, Process->readAllStandardOutput().toStdString(),
            Process->readAllStandardError().toStdString()};
  }
  return {Process->exitStatus() == QProcess::NormalExit ? Process->exitCode() : -1,
          Process->readAllStandardOutput().toStdString(),
          Process->readAllStandardError().toStdString()};
}

std::vector<QJsonObject> Records(const std::string& Out) {
  std::vector<QJsonObject> Result;
  for (const QByteArray& Line : QByteArray::fromStdString(Out).split('\n')) {
    if (Line.isEmpty()) continue;
    const QJsonDocument Document = QJsonDocument::fromJson(Line);
    EXPECT_TRUE(Document.isObject()) << Line.toStdString();
    Result.push_back(Document.object());
  }
  return Result;
}

TEST(MeasureCommand, CalibratesThenReadsACoilAndACapacitor) {
  struct TCase {
    const char* Component;
    const char* Key;
    double Truth;
  };
  const TCase Cases[] = {
      {"10mH+2", "lx", 10e-3},
      {"2.2u", "cx", 2.2e-6},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Component);
    // The Default preset's imperfections are the kinds that the calibration removes.
    const TRun Result =
        RunProgram({"measure", "--sim", Case.Component, "--sim-preset", "Default", "--calibrate",
                    "--windows", "3", "--reference", "10", "--format", "json"});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    const std::vector<QJsonObject> Windows = Records(Result.Out);
    ASSERT_EQ(Windows.size(), 3u) << Result.Out;
    for (std::size_t w = 0; w < Windows.size(); ++w) {
      const QJsonObject& Record = Windows[w];
      EXPECT_EQ(Record["window"].toInt(), static_cast<int>(w) + 1);
      EXPECT_EQ(Record["points"].toArray().size(), 10);
      const double Value = Record[Case.Key].toDouble();
      EXPECT_LT(std::fabs(Value - Case.Truth) / Case.Truth, 1e-3) << "window " << w + 1;
    }
    EXPECT_NE(Result.Err.find("Calibration done."), std::string::npos);
  }
}

// The three compensation steps on the "Onboard codec" card, each kept in the calibration
// file of the folder; a later run measures with them, or without them when asked.
TEST(MeasureCommand, CompensationStepsAreKeptForLaterRuns) {
  const QTemporaryDir ConfigDir;
  const QStringList Card = {"measure", "--sim", "1mH+0.5", "--sim-preset", "Onboard codec"};
  const TRun Steps = RunProgram(QStringList(Card) << "--calibrate"
                                                  << "--compensate"
                                                  << "short"
                                                  << "--compensate"
                                                  << "open"
                                                  << "--compensate=load=100",
                                90000, ConfigDir.path());
  ASSERT_EQ(Steps.ExitCode, 0) << Steps.Err;
  EXPECT_TRUE(Steps.Out.empty()) << "the steps alone measure nothing: " << Steps.Out;
  for (const char* Line :
       {"Calibration done.", "Short compensation done.", "Open compensation done.",
        "Load compensation done.", "Short: the channels' mismatch, in dB and degrees:"}) {
    EXPECT_NE(Steps.Err.find(Line), std::string::npos) << Line << ": " << Steps.Err;
  }
  EXPECT_EQ(QDir(ConfigDir.path()).entryList({"calibration-*.ini"}, QDir::Files).size(), 1);

  struct TCase {
    const char* Name;
    QStringList Extra;
    bool Compensated;
  };
  const TCase Cases[] = {
      {"with the compensation", {}, true},
      {"without", {"--no-compensation"}, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TRun Result = RunProgram(QStringList(Card) << "--windows"
                                                     << "3"
                                                     << "--format"
                                                     << "json" << Case.Extra,
                                   60000, ConfigDir.path());
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_NE(Result.Err.find("Kept calibration loaded."), std::string::npos) << Result.Err;
    EXPECT_EQ(Result.Err.find("calibrate first"), std::string::npos) << Result.Err;
    const std::vector<QJsonObject> Windows = Records(Result.Out);
    ASSERT_EQ(Windows.size(), 3u) << Result.Out;
    const QJsonObject& Last = Windows.back();
    EXPECT_EQ(Last["compensated"].toBool(), Case.Compensated);
    const double Error = std::fabs(Last["lx"].toDouble() - 1e-3) / 1e-3;
    if (Case.Compensated) {
      EXPECT_LT(Error, 5e-4);
    } else {
      EXPECT_GT(Error, 2e-3) << "the card's effects show without the compensation";
    }
  }
}

TEST(MeasureCommand, ExitCodes) {
  struct TCase {
    const char* Name;
    QStringList Args;
    int ExitCode;
    const char* Message;
  };
  const TCase Cases[] = {
      {"unknown option", {"measure", "--bogus"}, 2, "unknown option '--bogus'"},
      {"bad value", {"measure", "--windows", "x"}, 2, "--windows"},
      {"no such input device",
       {"measure", "--input", "7", "--windows", "1"},
       1,
       "no input device 7"},
      {"no such output device",
       {"measure", "--output", "Nowhere", "--windows", "1"},
       1,
       "no output device Nowhere"},
      {"devices takes no arguments", {"devices", "x"}, 2, "unexpected argument 'x'"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TRun Result = RunProgram(Case.Args);
    EXPECT_EQ(Result.ExitCode, Case.ExitCode);
    EXPECT_NE(Result.Err.find(Case.Message), std::string::npos) << Result.Err;
    EXPECT_TRUE(Result.Out.empty()) << Result.Out;
  }
}

TEST(MeasureCommand, DevicesListsTheSimulatedCard) {
  const TRun Result = RunProgram({"devices"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  for (const char* Kind : {"input", "output", "mixer"}) {
    EXPECT_NE(Result.Out.find(Kind), std::string::npos) << Result.Out;
  }
  EXPECT_NE(Result.Out.find("Simulated card"), std::string::npos) << Result.Out;
}

// SIGTERM ends an endless run: the measurement is stopped, what was measured stays printed.
TEST(MeasureCommand, TerminationEndsTheRunCleanly) {
  QObject Owner;
  QProcess* Process = StartProgram({"measure", "--sim", "10", "--format", "text"}, &Owner);
  ASSERT_TRUE(Process->waitForStarted(10000));
  std::string Out;
  while (Out.find("window 1 ") == std::string::npos && Process->waitForReadyRead(20000)) {
    Out += Process->readAllStandardOutput().toStdString();
  }
  ASSERT_NE(Out.find("window 1 "), std::string::npos) << Out;
  ::kill(static_cast<pid_t>(Process->processId()), SIGTERM);
  ASSERT_TRUE(Process->waitForFinished(10000));
  EXPECT_EQ(Process->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(Process->exitCode(), 0);
  const std::string Err = Process->readAllStandardError().toStdString();
  EXPECT_NE(Err.find("interrupted"), std::string::npos) << Err;
  EXPECT_NE(Err.find("Stop measurement."), std::string::npos) << Err;
}

}  // namespace
