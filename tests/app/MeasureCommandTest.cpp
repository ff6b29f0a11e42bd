// The headless commands: the component syntax of --sim and the measure options as tables,
// and the built program run as a user runs it, without a display: a calibration followed
// by a coil and a capacitor, the readout in the records (value, secondary, state,
// uncertainty; open, short and swapped inputs), its exit codes, and SIGTERM during a run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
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

#include "CsvReader.h"
#include "MeasureLine.h"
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
  // As deep as allowed, and far deeper, as a script could write it.
  const std::string Nested =
      std::string(MaxComponentNesting, '(') + "10mH+2" + std::string(MaxComponentNesting, ')');
  const std::string TooDeep = std::string(10000, '(') + "10" + std::string(10000, ')');
  std::vector<TCase> Table(std::begin(Cases), std::end(Cases));
  Table.push_back({Nested.c_str(), "10 mH + 2 \u03A9"});
  Table.push_back({TooDeep.c_str(), nullptr});
  for (const TCase& Case : Table) {
    SCOPED_TRACE(std::string(Case.Text).substr(0, 60));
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
      {{"--save", "coil.csv"}, true},
      {{"--save", "/tmp/Woofer.ZMA"}, true},
      {{"--save", "coil.txt"}, false},
      {{"--save", "chart.SVG", "--image-size", "800x500"}, true},
      {{"--image-size", "800"}, false},
      {{"--save"}, false},
      {{"--bogus"}, false},
      {{"--compensate", "short", "--compensate", "open", "--compensate", "load=100"}, true},
      {{"--compensate", "load=4.7e3", "--no-compensation"}, true},
      {{"--compensate", "load=100,0.1%"}, true},
      {{"--compensate", "load=100,0.1"}, false},
      {{"--compensate-sweep", "--compensate", "short"}, true},
      {{"--compensate-sweep", "--freq", "1k"}, false},
      {{"--reference-tolerance", "0.1%"}, true},
      {{"--reference-tolerance", "0.01%"}, true},
      {{"--reference-tolerance", "5%"}, false},
      {{"--reference-tolerance", "0.1"}, false},
      {{"--sim", "3.3", "--sim-output-resistance", "300"}, true},
      {{"--sim-output-resistance", "300"}, false},
      {{"--sim", "3.3", "--sim-output-resistance", "0"}, false},
      {{"--compensate", "load=0"}, false},
      {{"--compensate", "load=-5"}, false},
      {{"--compensate", "load=1e400"}, false},
      {{"--compensate", "load=2e6"}, false},
      {{"--compensate", "load=0.01"}, false},
      {{"--compensate", "load="}, false},
      {{"--compensate", "load"}, false},
      {{"--compensate", "Short"}, false},
      {{"--compensate"}, false},
      {{"--pair", "CPD", "--nominal", "100n", "--bins", "1,2,5", "--secondary-limit", "D:0.05"},
       true},
      {{"--pair", "lsrs", "--nominal", "10m", "--limits", "9m,11m", "--log", "log.csv"}, true},
      {{"--secondary-limit", "Q>=30"}, true},
      {{"--pair", "CP"}, false},
      {{"--nominal", "100x"}, false},
      {{"--bins", "1,2"}, false},
      {{"--nominal", "1", "--bins", "1,,2"}, false},
      {{"--nominal", "1", "--bins", "0"}, false},
      {{"--limits", "2,1"}, false},
      {{"--secondary-limit", "D"}, false},
      {{"--secondary-limit", "Z:3"}, false},
  };
  for (const TCase& Case : Cases) {
    std::string Joined;
    for (const std::string& Arg : Case.Args) Joined += Arg + " ";
    SCOPED_TRACE(Joined);
    TMeasureOptions Options;
    std::string Error;
    EXPECT_EQ(ParseMeasureLine(Case.Args, Options, Error), Case.Valid) << Error;
    EXPECT_EQ(Error.empty(), Case.Valid);
  }
  TMeasureOptions Options;
  std::string Error;
  ASSERT_TRUE(ParseMeasureLine({"--reference", "4.7", "--windows", "3", "--format", "json"},
                               Options, Error));
  EXPECT_EQ(Options.Reference, 4.7L);
  EXPECT_EQ(Options.Windows, 3);
  EXPECT_EQ(Options.Format, TRecordFormat::Json);

  TMeasureOptions Steps;
  ASSERT_TRUE(
      ParseMeasureLine({"--compensate", "open", "--compensate", "load=99.5"}, Steps, Error));
  ASSERT_EQ(Steps.Compensate.size(), 2u);
  EXPECT_EQ(Steps.Compensate[0].Step, TCompensationStep::Open);
  EXPECT_EQ(Steps.Compensate[1].Step, TCompensationStep::Load);
  EXPECT_EQ(Steps.Compensate[1].LoadResistance, 99.5L);
  EXPECT_EQ(Steps.Compensate[1].LoadTolerance, DefaultLoadStandardTolerance);
  TMeasureOptions Typed;
  ASSERT_TRUE(ParseMeasureLine({"--compensate", "load=47,0.01%", "--reference-tolerance", "0.1%"},
                               Typed, Error));
  EXPECT_NEAR(Typed.Compensate[0].LoadTolerance, 1e-4L, 1e-15L);
  EXPECT_NEAR(*Typed.ReferenceTolerance, 1e-3L, 1e-15L);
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
    const char* Main;
    const char* Secondary;
  };
  const TCase Cases[] = {
      {"10mH+2", "lx", 10e-3, "Ls", "Q"},
      {"2.2u", "cx", 2.2e-6, "Cs", "D"},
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

      // The readout of the same window: calibrated, with its main and secondary reading.
      const QJsonObject Readout = Record["readout"].toObject();
      ASSERT_FALSE(Readout.isEmpty()) << "window " << w + 1;
      EXPECT_FALSE(Readout["states"].toArray().contains("UNCALIBRATED"));
      EXPECT_TRUE(Readout["hint"].isNull());
      const QJsonObject Main = Readout["main"].toObject();
      EXPECT_EQ(Main["name"].toString().toStdString(), Case.Main);
      EXPECT_LT(std::fabs(Main["value"].toDouble() - Case.Truth) / Case.Truth, 1e-3);
      EXPECT_EQ(Readout["secondary"].toObject()["name"].toString().toStdString(), Case.Secondary);
      EXPECT_GT(Readout["f"].toDouble(), 0);
      if (w > 0) {
        // Calibrated, not compensated: the ± carries the reference's 1 % tolerance and the
        // card's bounds.
        const double U = Main["uncertainty"].toDouble();
        EXPECT_GT(U, 0) << "the spread of a window's blocks";
        EXPECT_LT(U, 2e-2 * Case.Truth);
        EXPECT_LE(std::fabs(Main["value"].toDouble() - Case.Truth), U);
        EXPECT_FALSE(Main["text"].toString().isEmpty());
      } else {
        EXPECT_TRUE(Main["uncertainty"].isNull()) << "one block has no spread";
        EXPECT_EQ(Readout["state"].toString(), "SETTLING");
      }
    }
    EXPECT_EQ(Windows.back()["readout"].toObject()["state"].toString(), "UNCOMPENSATED");
    EXPECT_NE(Result.Err.find("Calibration done."), std::string::npos);
  }
}

// States in place of wild values, in both formats.
TEST(MeasureCommand, ReadoutStatesInTheRecords) {
  struct TCase {
    const char* Name;
    QStringList Args;
    const char* State;
    bool Hint;
  };
  // The Default card: on the onboard card the crosstalk between the inputs makes open
  // terminals read as some 100 kOhm with a weak junction signal, until an open compensation.
  const TCase Cases[] = {
      {"open terminals", {"--sim", "open", "--sim-preset", "Default"}, "OPEN", false},
      {"shorted terminals", {"--sim", "short", "--sim-preset", "Default"}, "SHORT", false},
      {"swapped inputs", {"--sim", "10", "--sim-preset", "Default", "--swap"}, "WIRING", true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TRun Result =
        RunProgram(QStringList{"measure", "--windows", "3", "--format", "json"} + Case.Args);
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    const std::vector<QJsonObject> Windows = Records(Result.Out);
    ASSERT_EQ(Windows.size(), 3u) << Result.Out;
    const QJsonObject Readout = Windows.back()["readout"].toObject();
    if (Case.State) {
      EXPECT_EQ(Readout["state"].toString().toStdString(), Case.State);
      EXPECT_TRUE(Readout["main"].isNull()) << "no value in place of the state";
      EXPECT_TRUE(Readout["description"].toString().startsWith(Case.State));
    }
    EXPECT_EQ(!Readout["hint"].isNull(), Case.Hint);
    EXPECT_TRUE(Readout["states"].toArray().contains("UNCALIBRATED")) << "no --calibrate";
  }

  const TRun Text = RunProgram({"measure", "--sim", "100", "--windows", "2", "--format", "text"});
  ASSERT_EQ(Text.ExitCode, 0) << Text.Err;
  const std::size_t Line = Text.Out.rfind("  readout: R= ");
  ASSERT_NE(Line, std::string::npos) << Text.Out;
  const std::string Readout = Text.Out.substr(Line, Text.Out.find('\n', Line) - Line);
  EXPECT_NE(Readout.find("\u00B1"), std::string::npos) << Readout;
  EXPECT_NE(Readout.find(", X= "), std::string::npos) << Readout;
  EXPECT_NE(Readout.find("UNCALIBRATED]"), std::string::npos) << Readout;
}

std::string ReadFile(const QString& Name) {
  QFile File(Name);
  return File.open(QIODevice::ReadOnly) ? File.readAll().toStdString() : std::string();
}

// The lines of Text without their CR LF, and whether every line had one.
std::vector<std::string> CrLfLines(const std::string& Text, bool& AllCrLf) {
  std::vector<std::string> Lines;
  AllCrLf = true;
  std::size_t Start = 0;
  while (Start < Text.size()) {
    std::size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    if (Line.empty() || Line.back() != '\r') {
      AllCrLf = false;
    } else {
      Line.pop_back();
    }
    Lines.push_back(Line);
    Start = End + 1;
  }
  return Lines;
}

// --save writes the latest window: the file read back holds the last record's points and
// readout.
TEST(MeasureCommand, SavesTheLatestWindow) {
  const QTemporaryDir Dir;
  for (const char* Name : {"coil.csv", "coil.zma"}) {
    SCOPED_TRACE(Name);
    const QString FileName = Dir.filePath(Name);
    const TRun Result = RunProgram({"measure", "--sim", "10mH+2", "--sim-preset", "Default",
                                    "--windows", "3", "--format", "json", "--save", FileName});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_NE(Result.Err.find("saved the latest window in"), std::string::npos) << Result.Err;
    const std::vector<QJsonObject> Windows = Records(Result.Out);
    ASSERT_EQ(Windows.size(), 3u);
    const QJsonObject& Last = Windows.back();
    const QJsonArray Points = Last["points"].toArray();
    ASSERT_EQ(Points.size(), 10);
    bool AllCrLf = false;
    const std::vector<std::string> Lines = CrLfLines(ReadFile(FileName), AllCrLf);
    EXPECT_TRUE(AllCrLf);

    std::vector<std::string> Comments;
    std::string Table;
    for (const std::string& Line : Lines) {
      if (Line.starts_with("# ") || Line.starts_with("* ")) {
        Comments.push_back(Line.substr(2));
      } else {
        Table += Line + "\n";
      }
    }
    const auto Has = [&Comments](const std::string& Comment) {
      return std::find(Comments.begin(), Comments.end(), Comment) != Comments.end();
    };
    EXPECT_TRUE(Has("Reference resistance: 10 ohm"));
    EXPECT_TRUE(Has("Compensation: none"));

    const std::string_view Kind(Name);
    if (Kind.ends_with(".csv")) {
      const QJsonObject Readout = Last["readout"].toObject();
      const QJsonObject Main = Readout["main"].toObject();
      EXPECT_TRUE(Has("Main: Ls = " + Main["text"].toString().toStdString()));
      EXPECT_TRUE(Has("State: " + Readout["description"].toString().toStdString()));
      EXPECT_TRUE(Has("Label: " + Last["label"].toString().toStdString()));
      TCsvRecords Rows;
      ASSERT_TRUE(ReadCsv(Table, Rows));
      ASSERT_EQ(Rows.size(), 11u) << Table;
      EXPECT_EQ(Rows[0][0], "f (Hz)");
      for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject P = Points[i].toObject();
        const std::vector<std::string>& Row = Rows[static_cast<std::size_t>(i) + 1];
        ASSERT_EQ(Row.size(), 19u);
        // The exact frequency; each part of Z within a tenth of its uncertainty.
        EXPECT_EQ(std::stod(Row[0]), P["f"].toDouble());
        EXPECT_NEAR(std::stod(Row[1]), P["re"].toDouble(), std::stod(Row[2]) / 10);
        EXPECT_NEAR(std::stod(Row[3]), P["im"].toDouble(), std::stod(Row[4]) / 10);
      }
    } else {
      std::vector<std::string> Data;
      for (const std::string& Line : Lines) {
        if (!Line.empty() && !Line.starts_with("* ")) Data.push_back(Line);
      }
      ASSERT_EQ(Data.size(), 10u);
      for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(Data[static_cast<std::size_t>(i)]);
        const QJsonObject P = Points[i].toObject();
        const QStringList Fields =
            QString::fromStdString(Data[static_cast<std::size_t>(i)]).split(' ');
        ASSERT_EQ(Fields.size(), 3);
        const double Re = P["re"].toDouble();
        const double Im = P["im"].toDouble();
        EXPECT_NEAR(Fields[0].toDouble(), P["f"].toDouble(), 1e-6 * P["f"].toDouble());
        EXPECT_NEAR(Fields[1].toDouble(), std::hypot(Re, Im), 1e-6 * std::hypot(Re, Im));
        EXPECT_NEAR(Fields[2].toDouble(), std::atan2(Im, Re) * 180 / M_PI, 1e-4);
      }
    }
  }
}

// The chart saved from the command line, without a display, as the window exports it.
TEST(MeasureCommand, SavesTheChartAsAPicture) {
  const QTemporaryDir Dir;
  for (const char* Name : {"coil.png", "coil.svg"}) {
    SCOPED_TRACE(Name);
    const QString FileName = Dir.filePath(Name);
    const TRun Result =
        RunProgram({"measure", "--sim", "10mH+2", "--sim-preset", "Default", "--windows", "2",
                    "--image-size", "640x400", "--save", FileName});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_NE(Result.Err.find("saved the latest window in"), std::string::npos) << Result.Err;
    if (QString(Name).endsWith(".png")) {
      const QImage Picture(FileName);
      ASSERT_FALSE(Picture.isNull());
      EXPECT_EQ(Picture.size(), QSize(640, 400));
    } else {
      const std::string Svg = ReadFile(FileName);
      EXPECT_NE(Svg.find("<svg"), std::string::npos);
      EXPECT_NE(Svg.find("viewBox=\"0 0 640 400\""), std::string::npos) << Svg.substr(0, 400);
    }
  }
  const TRun Bad = RunProgram({"measure", "--image-size", "20x400"});
  EXPECT_EQ(Bad.ExitCode, 2);
  EXPECT_NE(Bad.Err.find("--image-size"), std::string::npos) << Bad.Err;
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
    const char* Saved;  // the saved file's compensation line
  };
  const TCase Cases[] = {
      {"with the compensation", {}, true, "# Compensation: short; open; load 100 ohm"},
      {"without", {"--no-compensation"}, false, "# Compensation: none"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const QString Saved = QDir(ConfigDir.path()).filePath("run.csv");
    const TRun Result = RunProgram(QStringList(Card) << "--windows"
                                                     << "3"
                                                     << "--format"
                                                     << "json"
                                                     << "--save" << Saved << Case.Extra,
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
    EXPECT_NE(ReadFile(Saved).find(std::string(Case.Saved) + "\r\n"), std::string::npos)
        << ReadFile(Saved).substr(0, 600);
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
      {"save as an unknown kind", {"measure", "--save", "coil.txt"}, 2, "none of a .csv"},
      {"save where no folder is",
       {"measure", "--sim", "10", "--windows", "1", "--save", "/nonexistent-folder/coil.csv"},
       1,
       "cannot save in /nonexistent-folder/coil.csv"},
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

// A sorted run of ten capacitors on the simulated card, after a calibration and the three
// compensation steps: each record gives its bin, the one at the 1 % limit is undecided, the
// counts at the end are the records' verdicts, and the reading log and the saved CSV carry
// the bins.
TEST(MeasureCommand, SortsCapacitorsIntoBins) {
  const QTemporaryDir ConfigDir;
  const TRun Steps = RunProgram(
      {"measure", "--sim", "100n", "--sim-preset", "Ideal", "--calibrate", "--compensate", "short",
       "--compensate", "open", "--compensate", "load=100,0.01%"},
      90000, ConfigDir.path());
  ASSERT_EQ(Steps.ExitCode, 0) << Steps.Err;
  struct TCase {
    const char* Part;
    const char* Bin;
  };
  const TCase Parts[] = {
      {"100n", "BIN 1"},
      {"100.5n", "BIN 1"},
      {"99.2n", "BIN 1"},
      {"101.5n", "BIN 2"},
      {"98.4n", "BIN 2"},
      {"103n", "BIN 3"},
      {"95.5n", "BIN 3"},
      {"110n", "OUT"},
      // At the 1 % limit exactly: its ± straddles it.
      {"101n", "UNDECIDED"},
      // A leak across it: D = 1 / (w Rp C) beyond 0.05 below 32 kHz.
      {"100n||1k", "OUT"},
  };
  for (const TCase& Case : Parts) {
    SCOPED_TRACE(Case.Part);
    const QString Log = QDir(ConfigDir.path()).filePath("log.csv");
    const QString Saved = QDir(ConfigDir.path()).filePath("part.csv");
    const TRun Run = RunProgram({"measure", "--sim",
                                 Case.Part, "--sim-preset",
                                 "Ideal",   "--windows",
                                 "4",       "--pair",
                                 "CPD",     "--nominal",
                                 "100n",    "--bins",
                                 "1,2,5",   "--secondary-limit",
                                 "D:0.05",  "--format",
                                 "json",    "--log",
                                 Log,       "--save",
                                 Saved},
                                60000, ConfigDir.path());
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    const std::vector<QJsonObject> Windows = Records(Run.Out);
    ASSERT_EQ(Windows.size(), 4u) << Run.Out;
    int Counted[5] = {};  // bins 1 .. 3, OUT, UNDECIDED
    for (const QJsonObject& Record : Windows) {
      const QJsonObject Bin = Record["bin"].toObject();
      ASSERT_FALSE(Bin.isEmpty()) << "every record gives its bin";
      const std::string Verdict = Bin["verdict"].toString().toStdString();
      if (Verdict == "OUT") ++Counted[3];
      if (Verdict == "UNDECIDED") ++Counted[4];
      if (Verdict.starts_with("BIN ")) ++Counted[std::stoi(Verdict.substr(4)) - 1];
    }
    const QJsonObject Last = Windows.back()["bin"].toObject();
    EXPECT_EQ(Last["verdict"].toString().toStdString(), Case.Bin) << Run.Out;
    EXPECT_EQ(Last["pass"].toBool(), std::string(Case.Bin).starts_with("BIN"));
    EXPECT_EQ(Last["undecided"].toBool(), std::string(Case.Bin) == "UNDECIDED");
    EXPECT_EQ(Last["by_secondary"].toBool(), std::string(Case.Part) == "100n||1k");
    EXPECT_NEAR(
        Last["delta"].toDouble(),
        Windows.back()["readout"].toObject()["main"].toObject()["value"].toDouble() - 100e-9,
        1e-15);
    const std::string Counts = "tarnel: counts: BIN 1: " + std::to_string(Counted[0]) +
                               ", BIN 2: " + std::to_string(Counted[1]) +
                               ", BIN 3: " + std::to_string(Counted[2]) +
                               ", OUT: " + std::to_string(Counted[3]) +
                               ", UNDECIDED: " + std::to_string(Counted[4]) + "\n";
    EXPECT_NE(Run.Err.find(Counts), std::string::npos) << Counts << Run.Err;

    TCsvRecords Rows;
    ASSERT_TRUE(ReadCsv(ReadFile(Log), Rows));
    ASSERT_EQ(Rows.size(), 1 + Windows.size());
    ASSERT_EQ(Rows[0].back(), "Bin");
    for (std::size_t w = 0; w < Windows.size(); ++w) {
      const QJsonValue Verdict = Windows[w]["bin"].toObject()["verdict"];
      EXPECT_EQ(Rows[w + 1].back(), Verdict.isNull() ? "" : Verdict.toString().toStdString());
    }
    EXPECT_NE(ReadFile(Saved).find("# Bin: " + std::string(Case.Bin) + "\r\n"), std::string::npos)
        << ReadFile(Saved).substr(0, 700);
  }

  // The text records say the bin on a line of their own.
  const TRun Text =
      RunProgram({"measure", "--sim", "101.5n", "--sim-preset", "Ideal", "--windows", "3", "--pair",
                  "CPD", "--nominal", "100n", "--bins", "1,2,5", "--secondary-limit", "D:0.05"},
                 60000, ConfigDir.path());
  ASSERT_EQ(Text.ExitCode, 0) << Text.Err;
  EXPECT_NE(Text.Out.find("  bin: BIN 2; \u0394 = 1.50 nF \u00B1 0.02 nF"), std::string::npos)
      << Text.Out;

  // The range statement of the same window: the model at the part is the readout's own
  // relative ± of |Z|, and the part lies within the ranges it gives.
  const TRun Range = RunProgram({"measure", "--sim", "100n", "--sim-preset", "Ideal", "--windows",
                                 "3", "--pair", "ZTD", "--range", "--format", "json"},
                                60000, ConfigDir.path());
  ASSERT_EQ(Range.ExitCode, 0) << Range.Err;
  const std::vector<QJsonObject> Windows = Records(Range.Out);
  ASSERT_EQ(Windows.size(), 3u);
  const QJsonObject Last = Windows.back();
  const QJsonObject Main = Last["readout"].toObject()["main"].toObject();
  const QJsonObject Statement = Last["range"].toObject();
  ASSERT_FALSE(Statement.isEmpty()) << Range.Out;
  EXPECT_NEAR(Statement["share"].toDouble(),
              Main["uncertainty"].toDouble() / Main["value"].toDouble(),
              1e-6 * Statement["share"].toDouble());
  EXPECT_LT(Statement["fine_low"].toDouble(), Main["value"].toDouble());
  EXPECT_GT(Statement["fine_high"].toDouble(), Main["value"].toDouble());
  EXPECT_LT(Statement["coarse_low"].toDouble(), Statement["fine_low"].toDouble());
  EXPECT_TRUE(Statement["advice"].isNull()) << "a part within the good range needs none";
}

}  // namespace
