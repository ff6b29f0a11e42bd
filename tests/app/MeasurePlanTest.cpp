// "tarnel measure" on the frequency plans: the plan options as the command reads them, and
// the readings of the simulated "Onboard codec" card after the compensation steps taken on
// the plan itself, at the frequencies actually used.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "MeasureLine.h"
#include "ProgramRun.h"

namespace {

TEST(MeasurePlan, ReadsThePlanOptions) {
  struct TCase {
    std::vector<std::string> Args;
    bool Taken;
    TPlanKind Kind;
    std::size_t Frequencies;
  };
  const TCase Cases[] = {
      {{"--freq", "1k"}, true, TPlanKind::Spot, 1},
      {{"--freq", "100,120,1k,10k"}, true, TPlanKind::List, 4},
      {{"--freq", "standard"}, true, TPlanKind::Standard, 0},
      {{"--freq=octaves-precise"}, true, TPlanKind::OctavesPrecise, 0},
      {{"--sweep", "20:20k:12/oct"}, true, TPlanKind::Sweep, 0},
      {{"--freq", "1k", "--averages", "50", "--speed", "long"}, true, TPlanKind::Spot, 1},
      {{"--freq", "1k", "--sweep", "20:20k:12/oct"}, false, {}, 0},
      {{"--freq", "1x"}, false, {}, 0},
      {{"--sweep", "20k:20:12/oct"}, false, {}, 0},
      {{"--freq", "1k", "--averages", "0"}, false, {}, 0},
      {{"--freq", "1k", "--averages", "257"}, false, {}, 0},
      {{"--freq", "1k", "--speed", "fast"}, false, {}, 0},
  };
  for (const TCase& Case : Cases) {
    std::string Joined;
    for (const std::string& A : Case.Args) Joined += A + " ";
    SCOPED_TRACE(Joined);
    TMeasureOptions Options;
    std::string Error;
    ASSERT_EQ(ParseMeasureLine(Case.Args, Options, Error), Case.Taken) << Error;
    if (!Case.Taken) {
      EXPECT_FALSE(Error.empty());
      continue;
    }
    ASSERT_TRUE(Options.Plan.has_value());
    EXPECT_EQ(Options.Plan->Kind, Case.Kind);
    EXPECT_EQ(Options.Plan->Frequencies.size(), Case.Frequencies);
  }
  TMeasureOptions Options;
  std::string Error;
  ASSERT_TRUE(
      ParseMeasureLine({"--freq", "1k", "--averages", "50", "--speed", "long"}, Options, Error));
  EXPECT_EQ(Options.Averages, 50);
  EXPECT_EQ(Options.Speed, TSpeed::Long);
}

TRun RunPlanProgram(const QStringList& Args, int Ms, const QString& ConfigDir) {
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

QJsonObject LastRecord(const std::string& Out) {
  QJsonObject Last;
  for (const QByteArray& Line : QByteArray::fromStdString(Out).split('\n')) {
    if (!Line.isEmpty()) Last = QJsonDocument::fromJson(Line).object();
  }
  return Last;
}

// The rows of a .zma file: frequency, |Z|, phase.
std::vector<std::array<double, 3>> ZmaRows(const std::string& Text) {
  std::vector<std::array<double, 3>> Rows;
  std::istringstream In(Text);
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.empty() || Line[0] == '*') continue;
    std::array<double, 3> Row{};
    std::istringstream Fields(Line);
    if (Fields >> Row[0] >> Row[1] >> Row[2]) Rows.push_back(Row);
  }
  return Rows;
}

// Calibration, short, open and a 10 ohm load of 0.01 % taken on the plan, then the part:
// the readings at the plan's frequencies as a bench meter states them.
TEST(MeasurePlan, ReadsThePartsAtThePlansFrequenciesAfterCompensation) {
  struct TCase {
    const char* Name;
    const char* Part;
    QStringList Plan;
    // The frequencies used, exactly; none for a sweep.
    std::vector<double> Frequencies;
    // Per point: Cs within 0.05 % and ESR within 0.05 % of |Z| (a capacitor), or the
    // readout's Ls within 0.05 % of this (a coil).
    double Capacitance;
    double Inductance;
    double Esr;
    // The readout's test tone.
    const char* Tone;
    // A sweep: the .zma's largest |Z| lies between these (Hz).
    double PeakFrom, PeakTo;
  };
  const TCase Cases[] = {
      {"spot", "10mH+2", {"--freq", "1k"}, {1000}, 0, 10e-3, 0, "1000 Hz", 0, 0},
      {"list",
       "2.2u+0.1",
       {"--freq", "100,120,1k,10k"},
       {100, 120, 1000, 10000},
       2.2e-6,
       0,
       0.1,
       "100 Hz (mains)",
       0,
       0},
      {"sweep", "(10mH+4)||47n", {"--sweep", "20:20k:12/oct"}, {}, 0, 0, 0, nullptr, 7.0e3, 7.6e3},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const QTemporaryDir ConfigDir;
    const QString Zma = QDir(ConfigDir.path()).filePath("part.zma");
    const TRun Result = RunPlanProgram(
        QStringList{"measure", "--sim", Case.Part, "--sim-preset", "Onboard codec", "--calibrate",
                    "--compensate", "short", "--compensate", "open", "--compensate",
                    "load=10,0.01%", "--windows", "2", "--format", "json", "--save", Zma}
            << Case.Plan,
        120000, ConfigDir.path());
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    for (const char* Step : {"Short", "Open", "Load"}) {
      EXPECT_NE(Result.Err.find(std::string(Step) + " compensation taken on the frequency plan"),
                std::string::npos)
          << Result.Err;
    }
    const QJsonObject Last = LastRecord(Result.Out);
    ASSERT_FALSE(Last.isEmpty()) << Result.Out;
    EXPECT_TRUE(Last["compensated"].toBool());
    const QJsonArray Points = Last["points"].toArray();
    if (!Case.Frequencies.empty()) {
      ASSERT_EQ(Points.size(), static_cast<qsizetype>(Case.Frequencies.size()));
    }
    for (qsizetype i = 0; i < Points.size(); ++i) {
      const QJsonObject P = Points[i].toObject();
      const double F = P["f"].toDouble();
      if (!Case.Frequencies.empty()) {
        EXPECT_EQ(F, Case.Frequencies[static_cast<std::size_t>(i)]);
      }
      if (Case.Capacitance > 0) {
        SCOPED_TRACE(F);
        const double Re = P["re"].toDouble();
        const double Im = P["im"].toDouble();
        const double Cs = -1 / (2 * M_PI * F * Im);
        EXPECT_LT(std::fabs(Cs - Case.Capacitance) / Case.Capacitance, 5e-4);
        EXPECT_LT(std::fabs(Re - Case.Esr) / std::hypot(Re, Im), 5e-4);
      }
    }
    if (Case.Tone) {
      EXPECT_EQ(Last["test_tone"].toString().toStdString(), Case.Tone);
    }
    if (Case.Inductance > 0) {
      const QJsonObject Main = Last["readout"].toObject()["main"].toObject();
      EXPECT_EQ(Main["name"].toString(), "Ls");
      EXPECT_LT(std::fabs(Main["value"].toDouble() - Case.Inductance) / Case.Inductance, 5e-4);
    }
    const std::vector<std::array<double, 3>> Rows = ZmaRows(ReadFile(Zma));
    EXPECT_EQ(Rows.size(), static_cast<std::size_t>(Points.size()));
    if (Case.PeakTo > 0) {
      ASSERT_FALSE(Rows.empty());
      const auto Peak = std::max_element(Rows.begin(), Rows.end(),
                                         [](const auto& A, const auto& B) { return A[1] < B[1]; });
      EXPECT_GE((*Peak)[0], Case.PeakFrom);
      EXPECT_LE((*Peak)[0], Case.PeakTo);
    }
  }
}

// The plan's compensation is kept with the calibration in the config folder: a later run of
// the same plan reads through it, one of another plan does not, and a new calibration drops
// it from the file.
TEST(MeasurePlan, KeepsThePlansCompensationWithTheCalibration) {
  const QTemporaryDir ConfigDir;
  const auto Run = [&](QStringList Args) {
    return RunPlanProgram(QStringList{"measure", "--sim", "10mH+2", "--sim-preset", "Onboard codec",
                                      "--windows", "2", "--format", "json"}
                              << Args,
                          120000, ConfigDir.path());
  };
  const char* const Elsewhere = "The compensation was taken on another frequency plan";
  const TRun Taken = Run({"--calibrate", "--compensate", "short", "--compensate", "open",
                          "--compensate", "load=10,0.01%", "--freq", "1k"});
  ASSERT_EQ(Taken.ExitCode, 0) << Taken.Err;
  ASSERT_TRUE(LastRecord(Taken.Out)["compensated"].toBool()) << Taken.Out;

  struct TCase {
    const char* Name;
    QStringList Args;
    bool Compensated;
    // A log line the run has, if any.
    const char* Line;
  };
  const TCase Cases[] = {
      {"the same plan", {"--freq", "1k"}, true, nullptr},
      {"another plan", {"--freq", "2k"}, false, Elsewhere},
      {"a new calibration",
       {"--calibrate", "--freq", "1k"},
       false,
       "The compensations taken on frequency plans are dropped; take them again."},
      {"after the new calibration", {"--freq", "1k"}, false, nullptr},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TRun Result = Run(Case.Args);
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    const QJsonObject Last = LastRecord(Result.Out);
    ASSERT_FALSE(Last.isEmpty()) << Result.Out;
    EXPECT_EQ(Last["compensated"].toBool(), Case.Compensated) << Result.Err;
    if (Case.Line) {
      EXPECT_NE(Result.Err.find(Case.Line), std::string::npos) << Result.Err;
    }
    const QJsonObject Readout = Last["readout"].toObject();
    EXPECT_EQ(Readout["state"].toString() == "UNCOMPENSATED", !Case.Compensated)
        << Readout["state"].toString().toStdString();
    if (Case.Compensated) {
      EXPECT_EQ(Result.Err.find(Elsewhere), std::string::npos) << Result.Err;
      const QJsonObject Main = Readout["main"].toObject();
      EXPECT_EQ(Main["name"].toString(), "Ls");
      EXPECT_LT(std::fabs(Main["value"].toDouble() - 10e-3) / 10e-3, 5e-4);
    }
  }
}

// A sweep's readout at its test frequency on the ideal card: by default the point nearest
// 1 kHz, else the one --test-freq names; the tank reads as the inductor it is below its
// resonance and as the capacitor it is above, each the network's series equivalent at the
// frequency used, within the readout's own uncertainty. --test-freq is a sweep's alone.
TEST(MeasurePlan, ReadsASweepAtItsTestFrequency) {
  struct TCase {
    QStringList Extra;
    const char* Tone;
    const char* Main;
  };
  const TCase Cases[] = {
      {{}, "1016 Hz (asked 1015.94 Hz)", "Ls"},
      {{"--test-freq", "15k"}, "15343 Hz (asked 15342.7 Hz)", "Cs"},
  };
  // The tank's impedance: (j w L + 4) parallel to 1 / (j w C).
  const auto Tank = [](double F) {
    const double W = 2 * M_PI * F;
    const std::complex<double> Coil(4, W * 10e-3);
    const std::complex<double> Cap(0, -1 / (W * 47e-9));
    return Coil * Cap / (Coil + Cap);
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Tone);
    const QTemporaryDir ConfigDir;
    const TRun Result =
        RunPlanProgram(QStringList{"measure", "--sim", "(10mH+4)||47n", "--sim-preset", "Ideal",
                                   "--sweep", "20:20k:12/oct", "--windows", "2", "--format", "json"}
                           << Case.Extra,
                       120000, ConfigDir.path());
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    const QJsonObject Last = LastRecord(Result.Out);
    EXPECT_EQ(Last["test_tone"].toString().toStdString(), Case.Tone);
    const QJsonObject Readout = Last["readout"].toObject();
    const double F = Readout["f"].toDouble();
    const QJsonObject Main = Readout["main"].toObject();
    EXPECT_EQ(Main["name"].toString().toStdString(), Case.Main);
    const std::complex<double> Z = Tank(F);
    const double Truth =
        std::string(Case.Main) == "Ls" ? Z.imag() / (2 * M_PI * F) : -1 / (2 * M_PI * F * Z.imag());
    EXPECT_GT(Truth, 0);
    const double Value = Main["value"].toDouble();
    const double U = Main["uncertainty"].toDouble();
    EXPECT_LE(std::fabs(Value - Truth), U) << Value << " +/- " << U << " against " << Truth;
    EXPECT_LT(U, 0.1 * Truth);
  }
  TMeasureOptions Options;
  std::string Error;
  EXPECT_TRUE(ParseMeasureLine({"--sweep", "20:20k:12/oct", "--test-freq", "5k"}, Options, Error))
      << Error;
  ASSERT_TRUE(Options.TestFrequency.has_value());
  EXPECT_EQ(*Options.TestFrequency, 5000);
  for (const std::vector<std::string>& Refused :
       {std::vector<std::string>{"--freq", "1k", "--test-freq", "5k"},
        std::vector<std::string>{"--sweep", "20:20k:12/oct", "--test-freq", "fast"}}) {
    TMeasureOptions Fresh;
    EXPECT_FALSE(ParseMeasureLine(Refused, Fresh, Error));
    EXPECT_NE(Error.find("--test-freq"), std::string::npos) << Error;
  }
}

// --model is a fit of a sweep: without one, or on a sweep of fewer points than any model
// of the choice has elements, the command refuses it.
TEST(MeasurePlan, TakesAModelOnASweepOnly) {
  struct TCase {
    std::vector<std::string> Args;
    bool Taken;
    const char* Said;
  };
  const TCase Cases[] = {
      {{"--sweep", "20:20k:12/oct", "--model", "auto"}, true, ""},
      {{"--sweep", "20:20k:12/oct", "--model", "speaker-l2r"}, true, ""},
      {{"--model", "capacitor"}, false, "--model needs --sweep"},
      {{"--freq", "100,120,1k,10k", "--model", "capacitor"}, false, "--model needs --sweep"},
      {{"--sweep", "20:20k:12/oct", "--model", "diode"}, false, "is none of"},
      {{"--sweep", "1k:1.2k:1/oct", "--model", "resistor-r"}, true, ""},
      {{"--sweep", "1k:1.2k:1/oct", "--model", "speaker"}, false, "fewer than"},
  };
  for (const TCase& Case : Cases) {
    std::string Joined;
    for (const std::string& A : Case.Args) Joined += A + " ";
    SCOPED_TRACE(Joined);
    TMeasureOptions Options;
    std::string Error;
    EXPECT_EQ(ParseMeasureLine(Case.Args, Options, Error), Case.Taken) << Error;
    EXPECT_NE(Error.find(Case.Said), std::string::npos) << Error;
    if (Case.Taken) {
      EXPECT_EQ(Options.Model, Case.Args.back());
    }
  }
  const QTemporaryDir ConfigDir;
  const TRun Bad =
      RunPlanProgram({"measure", "--sim", "10", "--model", "auto"}, 30000, ConfigDir.path());
  EXPECT_EQ(Bad.ExitCode, 2);
  EXPECT_NE(Bad.Err.find("--model needs --sweep"), std::string::npos) << Bad.Err;
}

// The test networks on a sweep with --model auto: the model chosen, every element and
// derived value near the truth, and the truth within twice the stated uncertainty; the CSV
// states the same parameters, the .zma only points. OnCompensatedCard takes the cases of the
// compensated Onboard codec card, the others the noiseless card's.
void FitTheNetworks(bool OnCompensatedCard) {
  struct TValue {
    const char* Name;
    double Truth;
    // Within this relative error; the audio band leaves some elements loosely determined.
    double Within;
  };
  struct TCase {
    const char* Part;
    const char* Preset;
    bool Compensate;
    const char* Model;
    std::vector<TValue> Values;
    // A model of the same elements that the choice may also take: the lossy driver's fits
    // as well where the compensated card's points leave it within the criterion's margin.
    const char* AlsoModel = nullptr;
  };
  const double Fs = 1 / (2 * M_PI * std::sqrt(25e-3 * 470e-6));
  const double Qms = 2 * M_PI * Fs * 470e-6 * 40;
  const double Qes = 2 * M_PI * Fs * 470e-6 * 6.2;
  const double Speaker[] = {Fs, Qms, Qes, Qms * Qes / (Qms + Qes)};
  const auto SpeakerValues = [&](double Within) {
    return std::vector<TValue>{
        {"Re", 6.2, Within},         {"Le", 0.45e-3, Within},     {"Res", 40, Within},
        {"Lces", 25e-3, Within},     {"Cmes", 470e-6, Within},    {"fs", Speaker[0], Within},
        {"Qms", Speaker[1], Within}, {"Qes", Speaker[2], Within}, {"Qts", Speaker[3], Within}};
  };
  const TCase Cases[] = {
      // A 10 nH ESL is a milliohm at 20 kHz beside 50 mohm: determined to a few percent.
      {"2.2u+0.05+10nH",
       "Ideal",
       false,
       "capacitor",
       {{"C", 2.2e-6, 1e-3}, {"ESR", 0.05, 1e-3}, {"ESL", 10e-9, 0.05}}},
      {"(10mH+4)||47n",
       "Ideal",
       false,
       "inductor-c",
       {{"L", 10e-3, 1e-3},
        {"Rs", 4, 1e-3},
        {"Cp", 47e-9, 1e-3},
        {"SRF", 1 / (2 * M_PI * std::sqrt(10e-3 * 47e-9)), 1e-3}}},
      {"6.2+0.45mH+(40||25mH||470u)", "Ideal", false, "speaker-le", SpeakerValues(1e-3)},
      {"6.2+0.45mH+(40||25mH||470u)", "Onboard codec", true, "speaker-le", SpeakerValues(1e-2),
       "speaker-l2r"},
      // Through the card's compensation the ESL's milliohm is known to about 20 % (k = 1):
      // the phase the short's residual may leave at the top of the band is of its size.
      {"2.2u+0.05+10nH",
       "Onboard codec",
       true,
       "capacitor",
       {{"C", 2.2e-6, 1e-2}, {"ESR", 0.05, 1e-2}, {"ESL", 10e-9, 0.5}}},
      {"(10mH+4)||47n",
       "Onboard codec",
       true,
       "inductor-c",
       {{"L", 10e-3, 1e-2},
        {"Rs", 4, 1e-2},
        {"Cp", 47e-9, 1e-2},
        {"SRF", 1 / (2 * M_PI * std::sqrt(10e-3 * 47e-9)), 1e-2}}},
  };
  for (const TCase& Case : Cases) {
    if (Case.Compensate != OnCompensatedCard) continue;
    SCOPED_TRACE(std::string(Case.Part) + " on " + Case.Preset);
    const QTemporaryDir ConfigDir;
    const QString Csv = QDir(ConfigDir.path()).filePath("part.csv");
    QStringList Args{"measure", "--sim",         Case.Part, "--sim-preset", Case.Preset,
                     "--sweep", "20:20k:12/oct", "--model", "auto",         "--windows",
                     "1",       "--format",      "json",    "--save",       Csv};
    if (Case.Compensate) {
      Args << "--calibrate"
           << "--compensate"
           << "short"
           << "--compensate"
           << "open"
           << "--compensate"
           << "load=10,0.01%";
    }
    const TRun Result = RunPlanProgram(Args, 120000, ConfigDir.path());
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    const QJsonObject Model = LastRecord(Result.Out)["model"].toObject();
    ASSERT_TRUE(Model["fits"].toBool()) << Result.Out.substr(Result.Out.size() - 2000);
    const std::string Name = Model["name"].toString().toStdString();
    if (Case.AlsoModel && Name == Case.AlsoModel) {
      // The lossy model names the same elements.
    } else {
      EXPECT_EQ(Name, Case.Model);
    }
    EXPECT_EQ(Model["choice"].toString(), "auto");
    const QJsonArray Parameters = Model["parameters"].toArray();
    const std::string CsvText = ReadFile(Csv);
    EXPECT_NE(CsvText.find(std::string("# Model: ") + Name + " (auto): fits"), std::string::npos)
        << CsvText.substr(0, 2000);
    // Beside a loudspeaker model, the three-point method read off the same points, labelled
    // as such: near the truth as its interpolation on a 12/oct sweep allows.
    const QJsonObject ThreePoint = Model["three_point"].toObject();
    if (Name.rfind("speaker", 0) == 0) {
      ASSERT_TRUE(ThreePoint["valid"].toBool()) << Result.Out.substr(Result.Out.size() - 2000);
      const std::pair<const char*, double> Classic[] = {
          {"fs", 0.01}, {"qms", 0.05}, {"qes", 0.05}, {"qts", 0.05}, {"re", 0.01}};
      for (std::size_t i = 0; i < std::size(Classic); ++i) {
        const double Truth = i == 0 ? Speaker[0] : i < 4 ? Speaker[i] : 6.2;
        EXPECT_NEAR(ThreePoint[Classic[i].first].toDouble(), Truth, Classic[i].second * Truth)
            << Classic[i].first;
      }
      EXPECT_NE(CsvText.find("# Three-point method: fs "), std::string::npos);
    } else {
      EXPECT_TRUE(ThreePoint.isEmpty());
      EXPECT_EQ(CsvText.find("Three-point"), std::string::npos);
    }
    for (const TValue& V : Case.Values) {
      SCOPED_TRACE(V.Name);
      const auto Found = std::find_if(Parameters.begin(), Parameters.end(), [&](const auto& P) {
        return P.toObject()["name"].toString().toStdString() == V.Name;
      });
      ASSERT_NE(Found, Parameters.end());
      const double Value = Found->toObject()["value"].toDouble();
      const double U = Found->toObject()["uncertainty"].toDouble();
      EXPECT_LT(std::fabs(Value - V.Truth) / V.Truth, V.Within) << Value;
      // The fit's ± carries the points' noise and rounding and, on a compensated card, the
      // compensation steps' own errors.
      EXPECT_LE(std::fabs(Value - V.Truth), 2 * U) << Value << " +/- " << U;
      EXPECT_NE(CsvText.find(std::string("# ") + V.Name + ": "), std::string::npos);
    }
  }
}

TEST(MeasurePlan, FitsTheNetworksModels) {
  FitTheNetworks(false);
}

TEST(MeasurePlan, FitsTheNetworksOnTheCompensatedOnboardCard) {
  FitTheNetworks(true);
}

}  // namespace

namespace {

// --level and --full-scale: the options as the command reads them, and on the "Ideal"
// simulated card a 1 kOhm part at 1 kHz, -6 dB and a full-scale voltage of 1 V rms: the spot
// tone of peak 0.45 leaves the output at 0.45 * 10^(-6/20) = 0.2255 V rms, which the 10 ohm
// reference and the card's two 1 ohm outputs in parallel share with the part: I = 0.2255 /
// 1010.5 ohms = 223.2 uA, V = 1000 I = 223.2 mV. The meter does not know the outputs'
// resistance (0.05 %) and reads Z uncalibrated (about 0.1 %): within 0.5 %.
TEST(MeasureLevel, GivesTheVoltageAcrossAndTheCurrentThroughThePart) {
  struct TOptionCase {
    std::vector<std::string> Args;
    bool Taken;
  };
  const TOptionCase Options[] = {
      {{"--level", "-20"}, true},        {{"--level", "-20dB"}, true},
      {{"--level", "0"}, true},          {{"--level", "-60.5"}, false},
      {{"--level", "3"}, false},         {{"--level", "loud"}, false},
      {{"--full-scale", "0.775"}, true}, {{"--full-scale", "1V"}, true},
      {{"--full-scale", "0"}, false},    {{"--full-scale", "-1"}, false},
  };
  for (const TOptionCase& Case : Options) {
    SCOPED_TRACE(Case.Args[0] + " " + Case.Args[1]);
    TMeasureOptions Parsed;
    std::string Error;
    EXPECT_EQ(ParseMeasureLine(Case.Args, Parsed, Error), Case.Taken) << Error;
  }

  const QTemporaryDir ConfigDir;
  const QStringList Common{"measure", "--sim",   "1k", "--sim-preset", "Ideal", "--freq",
                           "1k",      "--level", "-6", "--windows",    "2",     "--format"};
  const TRun Json = RunPlanProgram(QStringList(Common) << "json"
                                                       << "--full-scale"
                                                       << "1.0",
                                   60000, ConfigDir.path());
  ASSERT_EQ(Json.ExitCode, 0) << Json.Err;
  const QJsonObject Last = LastRecord(Json.Out);
  ASSERT_FALSE(Last.isEmpty()) << Json.Out;
  const QJsonObject Level = Last["level"].toObject();
  EXPECT_NEAR(Level["db"].toDouble(), -6, 1e-9);
  EXPECT_NEAR(Level["peak_dbfs"].toDouble(), -6 + 20 * std::log10(0.45), 1e-9);
  EXPECT_EQ(Level["text"].toString().toStdString(), "Level \u22126.0 dB (peak \u221212.9 dBFS)");
  const QJsonObject Drive = Last["drive"].toObject();
  const double Output = 0.45 * std::pow(10.0, -6.0 / 20);
  const double Amps = Output / 1010.5;
  EXPECT_NEAR(Drive["output_v"].toDouble(), Output, 1e-9);
  EXPECT_NEAR(Drive["v"].toDouble() / (1000 * Amps), 1, 0.005);
  EXPECT_NEAR(Drive["i"].toDouble() / Amps, 1, 0.005);
  EXPECT_EQ(Drive["text"].toString().left(2), "V ");

  // In text, on its own line; without a full-scale voltage, the level alone.
  const TRun Text = RunPlanProgram(QStringList(Common) << "text", 60000, ConfigDir.path());
  ASSERT_EQ(Text.ExitCode, 0) << Text.Err;
  EXPECT_NE(Text.Out.find("\n  Level \u22126.0 dB (peak \u221212.9 dBFS)\n"), std::string::npos)
      << Text.Out;
  const TRun Unset = RunPlanProgram(QStringList(Common) << "json", 60000, ConfigDir.path());
  ASSERT_EQ(Unset.ExitCode, 0) << Unset.Err;
  EXPECT_TRUE(LastRecord(Unset.Out)["drive"].isNull());
}

}  // namespace
