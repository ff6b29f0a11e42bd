// What the headless commands print for a user and for a script: the device list as aligned
// columns and as JSON, the text record of a coil without the fit of the kind it is not, the
// JSON record with its sample rate and devices, and the notes on standard error about an
// endless run and about the simulated card standing in for a missing sound card.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "ProgramRun.h"

namespace {

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  std::size_t Start = 0;
  while (Start < Text.size()) {
    const std::size_t End = std::min(Text.find('\n', Start), Text.size());
    Result.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  return Result;
}

TEST(MeasureOutput, DevicesAsColumnsAndAsJson) {
  const QTemporaryDir Dir;
  const TRun Json = RunProgram({"devices", "--format", "json"}, Dir.path());
  ASSERT_EQ(Json.ExitCode, 0) << Json.Err;
  const QJsonDocument Document = QJsonDocument::fromJson(QByteArray::fromStdString(Json.Out));
  ASSERT_TRUE(Document.isArray()) << Json.Out;
  const QJsonArray Devices = Document.array();
  ASSERT_GE(Devices.size(), 3);
  bool SimulatedInput = false;
  for (const QJsonValue& Value : Devices) {
    const QJsonObject Device = Value.toObject();
    for (const char* Key : {"kind", "index", "driver", "mixer", "name"}) {
      EXPECT_TRUE(Device.contains(Key)) << Key;
    }
    SimulatedInput |= Device["kind"] == "input" && Device["name"] == "Simulated card";
  }
  EXPECT_TRUE(SimulatedInput) << Json.Out;

  const TRun Text = RunProgram({"devices"}, Dir.path());
  ASSERT_EQ(Text.ExitCode, 0) << Text.Err;
  const std::vector<std::string> Rows = Lines(Text.Out);
  ASSERT_EQ(Rows.size(), static_cast<std::size_t>(Devices.size()) + 1) << Text.Out;
  // Every column starts where its heading starts.
  const std::string& Heading = Rows[0];
  for (const char* Column : {"index", "driver", "mixer", "name"}) {
    const std::size_t At = Heading.find(Column);
    ASSERT_NE(At, std::string::npos) << Heading;
    for (std::size_t r = 1; r < Rows.size(); ++r) {
      SCOPED_TRACE(Rows[r]);
      ASSERT_GT(Rows[r].size(), At);
      EXPECT_EQ(Rows[r][At - 1], ' ') << Column;
      EXPECT_NE(Rows[r][At], ' ') << Column;
    }
  }
  EXPECT_EQ(Rows[1].find("Simulated card"), Heading.find("driver")) << Text.Out;

  const TRun Bad = RunProgram({"devices", "--format", "xml"}, Dir.path());
  EXPECT_EQ(Bad.ExitCode, 2);
  EXPECT_NE(Bad.Err.find("--format"), std::string::npos) << Bad.Err;
}

TEST(MeasureOutput, RecordsSayWhatAndWhereTheyMeasured) {
  const QTemporaryDir Dir;
  const TRun Text =
      RunProgram({"measure", "--sim", "10mH+2", "--windows", "2", "--format", "text"}, Dir.path());
  ASSERT_EQ(Text.ExitCode, 0) << Text.Err;
  EXPECT_NE(Text.Out.find("  readout: Ls= "), std::string::npos) << Text.Out;
  EXPECT_EQ(Text.Out.find("Cx="), std::string::npos) << "no capacitance for a coil: " << Text.Out;
  EXPECT_EQ(Text.Err.find("until interrupted"), std::string::npos) << Text.Err;

  const TRun Json =
      RunProgram({"measure", "--sim", "10mH+2", "--windows", "1", "--format", "json"}, Dir.path());
  ASSERT_EQ(Json.ExitCode, 0) << Json.Err;
  const QJsonObject Record =
      QJsonDocument::fromJson(QByteArray::fromStdString(Lines(Json.Out).at(0))).object();
  EXPECT_GT(Record["sample_rate"].toInt(), 0) << Json.Out;
  EXPECT_EQ(Record["input"].toString(), "Simulated card") << Json.Out;
  EXPECT_EQ(Record["output"].toString(), "Simulated card") << Json.Out;
}

// The chart's picture says what it shows: the reading, the part, the date and the
// compensation under the chart, titles on both axes, and a size to print it at.
TEST(MeasureOutput, PicturesCarryTheirCaption) {
  const QTemporaryDir Dir;
  for (const char* Name : {"coil.svg", "coil.png"}) {
    SCOPED_TRACE(Name);
    const QString File = Dir.filePath(Name);
    const TRun Result = RunProgram({"measure", "--sim", "10mH+2", "--windows", "2", "--image-size",
                                    "1200x800", "--save", File},
                                   Dir.path());
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    if (QString(Name).endsWith(".svg")) {
      const std::string Svg = ReadFile(File);
      for (const char* Text : {"Ls = ", "inductor", "compensation: none", "Frequency (Hz)",
                               "Re(Z) (", "Im(Z) (", "width=\"203.2mm\""}) {
        EXPECT_NE(Svg.find(Text), std::string::npos) << Text;
      }
      EXPECT_TRUE(std::regex_search(
          Svg, std::regex("inductor; [A-Z, ]+; 20[0-9-]{8}T[0-9:]{8}Z; compensation: none")))
          << "the part, the state, the date in UTC";
    } else {
      const QImage Picture(File);
      ASSERT_EQ(Picture.size(), QSize(1200, 800));
      EXPECT_NEAR(Picture.dotsPerMeterX() * 0.0254, 150, 1);
      EXPECT_NEAR(Picture.dotsPerMeterY() * 0.0254, 150, 1);
    }
  }
}

// Without --sim and without a sound card the simulated card measures, and the command says
// so; a calibration without --windows or --seconds goes on measuring, and says that too.
TEST(MeasureOutput, NotesOnStandardError) {
  const QTemporaryDir Dir;
  const TRun Devices = RunProgram({"devices", "--format", "json"}, Dir.path());
  const QJsonArray All = QJsonDocument::fromJson(QByteArray::fromStdString(Devices.Out)).array();
  const bool SimulatedOnly = std::all_of(All.begin(), All.end(), [](const QJsonValue& V) {
    return V.toObject()["driver"].toString() == "Simulated card";
  });
  const TRun Plain = RunProgram({"measure", "--windows", "1"}, Dir.path());
  EXPECT_EQ(Plain.Err.find("measuring on the simulated card") != std::string::npos, SimulatedOnly)
      << Plain.Err;

  QObject Owner;
  QProcess* Process = StartProgram({"measure", "--sim", "10", "--calibrate"}, &Owner, Dir.path());
  ASSERT_TRUE(Process->waitForStarted(10000));
  std::string Err;
  const QDeadlineTimer Deadline(60000);
  while (Err.find("until interrupted") == std::string::npos && !Deadline.hasExpired() &&
         Process->waitForReadyRead(static_cast<int>(Deadline.remainingTime()))) {
    Err += Process->readAllStandardError().toStdString();
  }
  EXPECT_NE(Err.find("Calibration done."), std::string::npos) << Err;
  EXPECT_NE(Err.find("tarnel: measuring until interrupted"), std::string::npos) << Err;
  ::kill(static_cast<pid_t>(Process->processId()), SIGTERM);
  ASSERT_TRUE(Process->waitForFinished(20000));
  EXPECT_EQ(Process->exitCode(), 0);
}

}  // namespace
