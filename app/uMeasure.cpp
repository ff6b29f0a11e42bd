// The headless commands: the device list, and a measurement run driven by the run
// controller's events inside a local event loop.
#include "app/uMeasure.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <ostream>

#include "app/uCommandLine.h"
#include "app/uCommandMeter.h"
#include "app/uComponentText.h"
#include "app/uImageFormat.h"
#include "app/uProgramDrivers.h"
#include "app/uSignalClose.h"
#include "input/uSignalIn.h"
#include "meter/uBinning.h"
#include "meter/uCompensationText.h"
#include "meter/uExport.h"
#include "meter/uIniFile.h"
#include "meter/uMeter.h"
#include "meter/uOutputLevel.h"
#include "meter/uPlanFit.h"
#include "meter/uPlanRun.h"
#include "meter/uRangeStatement.h"
#include "meter/uReadingLog.h"
#include "meter/uReadout.h"
#include "meter/uReadoutText.h"
#include "meter/uRunController.h"
#include "meter/uSettings.h"
#include "output/uSignalOut.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"
#include "platform/uMMSystem.h"
#include "signal/uNumberText.h"

namespace {

// How long a phase may go without progress before the run counts as failed.
constexpr int CalibrationTimeoutMs = 60000;
constexpr int StepTimeoutMs = 60000;
constexpr int WindowTimeoutMs = 10000;
constexpr int StopTimeoutMs = 5000;

bool ParseCount(const std::string& Text, int& Value) {
  int32_t N = 0;
  if (!TextToInt(Text, N) || N <= 0) return false;
  Value = N;
  return true;
}

bool ParsePositive(const std::string& Text, Extended& Value) {
  Extended X = 0;
  if (!TextToFloat(Text, X) || !std::isfinite(X) || X <= 0) return false;
  Value = X;
  return true;
}

// A tolerance in percent, "0.1%", as a relative value.
bool ParseTolerance(const std::string& Text, Extended& Value) {
  if (Text.empty() || Text.back() != '%') return false;
  Extended X = 0;
  if (!TextToFloat(Text.substr(0, Text.size() - 1), X) || !std::isfinite(X) || X < 0 || X > 100) {
    return false;
  }
  Value = X / 100;
  return true;
}

// Shortest text that reads back as the same double; "null" for a value without one.
std::string JsonNumber(Extended X) {
  const double D = static_cast<double>(X);
  if (!std::isfinite(D)) return "null";
  char Buffer[32];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, D);
  if (Result.ec != std::errc()) return "null";
  return std::string(Buffer, Result.ptr);
}

std::string JsonString(const std::string& Text) {
  std::string Result = "\"";
  for (const char C : Text) {
    const auto U = static_cast<unsigned char>(C);
    if (C == '"' || C == '\\') {
      Result += '\\';
      Result += C;
    } else if (U < 0x20) {
      static const char Hex[] = "0123456789abcdef";
      Result += "\\u00";
      Result += Hex[U >> 4];
      Result += Hex[U & 15];
    } else {
      Result += C;
    }
  }
  return Result + "\"";
}

std::string Number(Extended X) {
  return FormatGeneral(X, 7, 0.0001L);
}

std::string JsonReading(const TReading& Reading) {
  if (Reading.Quantity == TQuantity::None) return "null";
  const TReadingText Text = FormatReading(Reading);
  std::string Shown = Text.Value;
  if (!Text.Unit.empty()) Shown += " " + Text.Unit;
  return "{\"name\":" + JsonString(QuantitySymbol(Reading.Quantity)) +
         ",\"value\":" + JsonNumber(Reading.Value) +
         ",\"uncertainty\":" + JsonNumber(Reading.Uncertainty) +
         ",\"unit\":" + JsonString(QuantityUnit(Reading.Quantity)) +
         ",\"text\":" + JsonString(Shown) + "}";
}

void WriteJsonReadout(std::ostream& Out, const TReadout& R) {
  Out << ",\"readout\":{\"state\":" << JsonString(PrimaryStateName(R)) << ",\"states\":[";
  const std::vector<std::string> States = StateNames(R);
  for (std::size_t i = 0; i < States.size(); ++i) Out << (i ? "," : "") << JsonString(States[i]);
  Out << "],\"description\":" << JsonString(StateDescription(R))
      << ",\"hint\":" << (R.Has(ReadoutState::WiringHint) ? JsonString(WiringHintText) : "null")
      << ",\"kind\":" << JsonString(PartKindName(R.Kind)) << ",\"test_point\":" << R.TestPoint
      << ",\"f\":" << JsonNumber(R.TestFrequency)
      << ",\"main\":" << (R.HasValue ? JsonReading(R.Main) : "null")
      << ",\"secondary\":" << (R.HasValue ? JsonReading(R.Secondary) : "null")
      << ",\"fit\":" << (R.HasValue ? JsonReading(R.Fit) : "null")
      << ",\"open_limit\":" << JsonNumber(R.OpenLimit)
      << ",\"short_limit\":" << JsonNumber(R.ShortLimit) << '}';
}

// "Ls= 10.000 mH ± 0.002 mH"
std::string TextReading(const TReading& Reading) {
  const TReadingText Text = FormatReading(Reading);
  std::string Line = std::string(QuantitySymbol(Reading.Quantity)) + "= " + Text.Value;
  if (!Text.Unit.empty()) Line += " " + Text.Unit;
  if (!Text.Uncertainty.empty()) Line += " \u00B1 " + Text.Uncertainty;
  return Line;
}

// Tone: on a frequency plan, what the reading says of the frequency it was measured at.
void WriteTextReadout(std::ostream& Out, const TReadout& R, const std::string& Tone = {}) {
  Out << "  readout: ";
  if (R.HasValue) {
    Out << TextReading(R.Main) << ", " << TextReading(R.Secondary);
    if (R.Fit.Quantity != TQuantity::None) Out << ", fit " << TextReading(R.Fit);
    if (Tone.empty()) {
      Out << " at " << FormatQuantity(R.TestFrequency, "Hz", 4) << " (point " << R.TestPoint + 1
          << ", the least uncertain); ";
    } else {
      Out << " at " << Tone << "; ";
    }
  }
  const std::vector<std::string> States = StateNames(R);
  std::string Joined;
  for (const std::string& State : States) Joined += (Joined.empty() ? "" : ", ") + State;
  Out << StateDescription(R) << " [" << Joined << "]";
  Out << '\n';
}

// What a record says about where it was measured.
struct TRecordSource {
  uint32_t SampleRate = 0;
  std::string Input;
  std::string Output;
  // The level of the test signal, and the part's voltage and current at the readout's test
  // point (unknown without a full-scale voltage).
  TShownLevel Level;
  TPartDrive Drive;
};

// ',"level":{...},"drive":{...}' or '"drive":null'.
void WriteJsonLevel(std::ostream& Out, const TRecordSource& S) {
  Out << ",\"level\":{\"db\":" << JsonNumber(S.Level.Level)
      << ",\"peak_dbfs\":" << JsonNumber(S.Level.PeakDbfs)
      << ",\"text\":" << JsonString(LevelText(S.Level)) << "},\"drive\":";
  if (!S.Drive.Known) {
    Out << "null";
    return;
  }
  Out << "{\"output_v\":" << JsonNumber(S.Drive.Output) << ",\"v\":" << JsonNumber(S.Drive.Volts)
      << ",\"i\":" << JsonNumber(S.Drive.Amps) << ",\"text\":" << JsonString(DriveText(S.Drive))
      << '}';
}

// "  Level -6.0 dB (peak -12.9 dBFS); V 223.3 mV, I 223.3 µA"
void WriteTextLevel(std::ostream& Out, const TRecordSource& S) {
  Out << "  " << LevelText(S.Level);
  if (S.Drive.Known) Out << "; " << DriveText(S.Drive);
  Out << '\n';
}

// The comparator's verdict and the deviation of the main reading.
void WriteJsonJudgement(std::ostream& Out, const TJudgement& J) {
  const TDeviation& D = J.Deviation;
  Out << ",\"bin\":{\"verdict\":"
      << (J.Verdict == TVerdict::None ? std::string("null") : JsonString(VerdictText(J)))
      << ",\"bin\":" << (J.Verdict == TVerdict::Bin ? std::to_string(J.Bin) : "null")
      << ",\"pass\":" << (Passes(J) ? "true" : "false")
      << ",\"undecided\":" << (J.Verdict == TVerdict::Undecided ? "true" : "false")
      << ",\"by_secondary\":" << (J.BySecondary ? "true" : "false")
      << ",\"delta\":" << (D.Known ? JsonNumber(D.Delta) : "null")
      << ",\"delta_uncertainty\":" << (D.Known ? JsonNumber(D.DeltaUncertainty) : "null")
      << ",\"delta_percent\":" << (D.Known ? JsonNumber(D.Percent) : "null")
      << ",\"delta_percent_uncertainty\":" << (D.Known ? JsonNumber(D.PercentUncertainty) : "null")
      << '}';
}

// "  bin: BIN 1; Δ = 0.3 nF ± 0.2 nF, Δ% = 0.30 % ± 0.2 %"
void WriteTextJudgement(std::ostream& Out, const TJudgement& J, TQuantity Main) {
  const std::string Verdict = VerdictText(J);
  Out << "  bin: " << (Verdict.empty() ? "none" : Verdict);
  if (J.BySecondary) Out << " (by the secondary limit)";
  if (J.Deviation.Known) {
    const std::string Percent = DeltaPercentText(J.Deviation);
    Out << "; " << DeltaText(J.Deviation, Main) << (Percent.empty() ? "" : ", " + Percent);
  }
  Out << '\n';
}

void WriteJsonRange(std::ostream& Out, const TRangeStatement& S) {
  Out << ",\"range\":";
  if (!S.Known) {
    Out << "null";
    return;
  }
  const std::string Advice = ReferenceAdvice(S);
  Out << "{\"reference\":" << JsonNumber(S.Reference) << ",\"abs_z\":" << JsonNumber(S.PartAbsZ)
      << ",\"share\":" << JsonNumber(S.PartShare) << ",\"fine_low\":" << JsonNumber(S.FineLow)
      << ",\"fine_high\":" << JsonNumber(S.FineHigh)
      << ",\"coarse_low\":" << JsonNumber(S.CoarseLow)
      << ",\"coarse_high\":" << JsonNumber(S.CoarseHigh)
      << ",\"better_reference\":" << JsonNumber(S.BetterReference)
      << ",\"gain\":" << JsonNumber(S.Gain)
      << ",\"advice\":" << (Advice.empty() ? "null" : JsonString(Advice)) << '}';
}

void WriteTextRange(std::ostream& Out, const TRangeStatement& S) {
  if (!S.Known) return;
  const std::string Advice = ReferenceAdvice(S);
  Out << "  range: " << RangeText(S) << (Advice.empty() ? "" : "; " + Advice) << '\n';
}

void WriteRecord(std::ostream& Out, TRecordFormat Format, int Window, double Seconds,
                 const TAnalysisResult& R, const TReadout* Readout, const TRecordSource& Source,
                 const TJudgement* Judgement = nullptr, const TRangeStatement* Range = nullptr) {
  if (Format == TRecordFormat::Json) {
    Out << "{\"window\":" << Window << ",\"time\":" << JsonNumber(Seconds)
        << ",\"blocks\":" << R.Blocks << ",\"reference\":" << JsonNumber(R.RefResistance)
        << ",\"sample_rate\":" << Source.SampleRate << ",\"input\":" << JsonString(Source.Input)
        << ",\"output\":" << JsonString(Source.Output) << ",\"points\":[";
    for (std::size_t i = 0; i < R.Points.size(); ++i) {
      const TPointResult& P = R.Points[i];
      Out << (i ? "," : "") << "{\"f\":" << JsonNumber(P.Frequency)
          << ",\"re\":" << JsonNumber(P.Z[0]) << ",\"im\":" << JsonNumber(P.Z[1])
          << ",\"weight\":" << JsonNumber(P.Weight) << '}';
    }
    Out << "],\"lx\":" << JsonNumber(R.Lx) << ",\"cx\":" << JsonNumber(R.Cx)
        << ",\"label\":" << JsonString(R.Label)
        << ",\"compensated\":" << (R.Compensated ? "true" : "false");
    WriteJsonLevel(Out, Source);
    if (Readout) WriteJsonReadout(Out, *Readout);
    if (Judgement) WriteJsonJudgement(Out, *Judgement);
    if (Range) WriteJsonRange(Out, *Range);
    Out << "}\n";
  } else {
    Out << "window " << Window << " at " << FormatGeneral(Seconds, 4, 0.0001L) << " s, " << R.Blocks
        << (R.Blocks == 1 ? " block: " : " blocks: ") << R.Label
        << (R.Compensated ? " (compensated)" : "") << "\n"
        << "  f/Hz          Re(Z)/Ohm     Im(Z)/Ohm     weight\n";
    for (const TPointResult& P : R.Points) {
      const std::string Columns[] = {Number(P.Frequency), Number(P.Z[0]), Number(P.Z[1]),
                                     Number(P.Weight)};
      Out << " ";
      for (const std::string& Column : Columns) {
        Out << ' ' << Column << std::string(Column.size() < 13 ? 13 - Column.size() : 0, ' ');
      }
      Out << '\n';
    }
    // The label of the header line and the readout say what the part is; the raw fit of
    // the kind it is not ("Cx= -0.0018 F" for a coil) is left to the JSON record.
    if (Readout) WriteTextReadout(Out, *Readout);
    WriteTextLevel(Out, Source);
    if (Judgement)
      WriteTextJudgement(Out, *Judgement, Readout ? Readout->Main.Quantity : TQuantity::None);
    if (Range) WriteTextRange(Out, *Range);
  }
  Out.flush();
}

// A window of a frequency plan: every point of the plan, at the frequency used.
struct TPlanRecord {
  std::string Plan;
  // What the compensation applied is ("taken on this plan", "interpolated from the 10 Hz
  // to 21.4 kHz sweep"); "" for none.
  std::string Compensation;
  const TFrequencyPlan* Tones = nullptr;
  const TPlanReading* Reading = nullptr;
  // The model fitted to the window's points (--model); null for none.
  const TPlanModel* Model = nullptr;
};

void WriteJsonModel(std::ostream& Out, const TPlanModel& Model) {
  const TModelFit* Fit = Model.Reported();
  Out << ",\"model\":{\"choice\":" << JsonString(Model.Choice)
      << ",\"name\":" << (Fit ? JsonString(FitModelName(Fit->Model)) : "null")
      << ",\"fits\":" << (Model.Fits() ? "true" : "false")
      << ",\"reason\":" << (Model.Fits() ? "null" : JsonString(Model.Reason()))
      << ",\"points\":" << (Fit ? Fit->Points : 0) << ",\"reduced_chi_square\":"
      << (Fit && Fit->Status != TFitStatus::Invalid ? JsonNumber(Fit->ReducedChiSquare) : "null")
      << ",\"parameters\":[";
  if (Model.Fits()) {
    for (std::size_t i = 0; i < Fit->Parameters.size(); ++i) {
      const TFitValue& P = Fit->Parameters[i];
      Out << (i ? "," : "") << "{\"name\":" << JsonString(P.Name)
          << ",\"value\":" << JsonNumber(P.Value)
          << ",\"uncertainty\":" << JsonNumber(P.Uncertainty) << ",\"unit\":" << JsonString(P.Unit)
          << ",\"text\":" << JsonString(FitValueText(P)) << '}';
    }
  }
  Out << ']';
  // The classic three-point method beside a loudspeaker model's fit, for comparison.
  if (Model.ThreePoint) {
    const TThreePoint& T = *Model.ThreePoint;
    Out << ",\"three_point\":{\"valid\":" << (T.Valid ? "true" : "false")
        << ",\"reason\":" << (T.Valid ? "null" : JsonString(T.Reason));
    if (T.Valid) {
      Out << ",\"fs\":" << JsonNumber(T.Fs) << ",\"qms\":" << JsonNumber(T.Qms)
          << ",\"qes\":" << JsonNumber(T.Qes) << ",\"qts\":" << JsonNumber(T.Qts)
          << ",\"re\":" << JsonNumber(T.Re) << ",\"zmax\":" << JsonNumber(T.ZMax)
          << ",\"f1\":" << JsonNumber(T.F1) << ",\"f2\":" << JsonNumber(T.F2)
          << ",\"text\":" << JsonString(ThreePointText(T));
    }
    Out << '}';
  }
  // Every candidate with its own verdict, so that a choice can be checked.
  Out << ",\"candidates\":[";
  for (std::size_t i = 0; i < Model.Candidates.Fits.size(); ++i) {
    const TModelFit& C = Model.Candidates.Fits[i];
    const bool Fitted = C.Status != TFitStatus::Invalid;
    Out << (i ? "," : "") << "{\"name\":" << JsonString(FitModelName(C.Model))
        << ",\"fits\":" << (C.IsResult() ? "true" : "false")
        << ",\"reason\":" << (C.IsResult() ? "null" : JsonString(C.Reason))
        << ",\"reduced_chi_square\":" << (Fitted ? JsonNumber(C.ReducedChiSquare) : "null")
        << ",\"bic\":" << (Fitted ? JsonNumber(C.Bic) : "null") << '}';
  }
  Out << "]}";
}

// "  model capacitor (auto): fits, ...", then a line per parameter.
void WriteTextModel(std::ostream& Out, const TPlanModel& Model) {
  Out << "  model " << PlanModelSummary(Model) << '\n';
  if (!Model.Fits()) return;
  for (const TFitValue& P : Model.Reported()->Parameters) {
    Out << "    " << P.Name << " = " << FitValueText(P) << '\n';
  }
  Out << "    (standard uncertainties, k = 1)\n";
  if (Model.ThreePoint) Out << "  three-point method " << ThreePointText(*Model.ThreePoint) << '\n';
}

// The plan tone that the readout read: the one whose frequency it names.
std::string ReadoutTone(const TReadout* Readout, const TPlanRecord& Plan) {
  if (!Readout || !Readout->HasValue || !Plan.Tones) return {};
  for (const TPlanTone& Tone : Plan.Tones->Tones) {
    if (Tone.Frequency == Readout->TestFrequency) return DescribePlanTone(Tone);
  }
  return FormatQuantity(Readout->TestFrequency, "Hz", 6);
}

void WritePlanRecord(std::ostream& Out, TRecordFormat Format, int Window, double Seconds,
                     const TAnalysisResult& R, const TReadout* Readout, const TRecordSource& Source,
                     const TPlanRecord& Plan) {
  const TPlanReading& Reading = *Plan.Reading;
  const std::vector<TPointResult> Points = PlanPointResults(Reading, *Plan.Tones);
  const std::string Tone = ReadoutTone(Readout, Plan);
  if (Format == TRecordFormat::Json) {
    Out << "{\"window\":" << Window << ",\"time\":" << JsonNumber(Seconds)
        << ",\"blocks\":" << Reading.Blocks
        << ",\"reference\":" << JsonNumber(Reading.RefResistance)
        << ",\"sample_rate\":" << Source.SampleRate << ",\"input\":" << JsonString(Source.Input)
        << ",\"output\":" << JsonString(Source.Output) << ",\"plan\":" << JsonString(Plan.Plan)
        << ",\"plan_kind\":" << JsonString(PlanKindName(Plan.Tones->Kind)) << ",\"points\":[";
    for (std::size_t i = 0; i < Points.size(); ++i) {
      const TPointResult& P = Points[i];
      const TPlanTone& T = Plan.Tones->Tones[i];
      Out << (i ? "," : "") << "{\"f\":" << JsonNumber(P.Frequency)
          << ",\"asked\":" << JsonNumber(T.Requested) << ",\"re\":" << JsonNumber(P.Z[0])
          << ",\"im\":" << JsonNumber(P.Z[1])
          << ",\"u_rel\":" << JsonNumber(Reading.Points[i].RelativeUncertainty)
          << ",\"tone\":" << JsonString(DescribePlanTone(T)) << '}';
    }
    Out << "],\"lx\":" << JsonNumber(R.Lx) << ",\"cx\":" << JsonNumber(R.Cx)
        << ",\"label\":" << JsonString(R.Label)
        << ",\"compensated\":" << (Reading.Compensated ? "true" : "false") << ",\"compensation\":"
        << (Plan.Compensation.empty() ? "null" : JsonString(Plan.Compensation))
        << ",\"test_tone\":" << (Tone.empty() ? "null" : JsonString(Tone));
    WriteJsonLevel(Out, Source);
    if (Readout) WriteJsonReadout(Out, *Readout);
    if (Plan.Model) WriteJsonModel(Out, *Plan.Model);
    Out << "}\n";
  } else {
    Out << "window " << Window << " at " << FormatGeneral(Seconds, 4, 0.0001L) << " s, "
        << Reading.Blocks << (Reading.Blocks == 1 ? " block: " : " blocks: ") << R.Label
        << (Reading.Compensated ? " (compensated)" : "") << "\n"
        << (Plan.Compensation.empty() ? "" : "  compensation " + Plan.Compensation + "\n")
        << "  plan " << Plan.Plan << " (" << PlanKindName(Plan.Tones->Kind) << ", " << Points.size()
        << (Points.size() == 1 ? " point" : " points") << ")\n"
        << "  f/Hz          Re(Z)/Ohm     Im(Z)/Ohm     U(Z)/%        Ls/H          Cs/F    "
           "      ESR/Ohm\n";
    for (std::size_t i = 0; i < Points.size(); ++i) {
      const TPointReadout P = PointReadout(Points[i]);
      const std::string Columns[] = {Number(Points[i].Frequency),
                                     Number(Points[i].Z[0]),
                                     Number(Points[i].Z[1]),
                                     Number(100 * Reading.Points[i].RelativeUncertainty),
                                     Number(P.Ls),
                                     Number(P.Cs),
                                     Number(P.Esr)};
      Out << " ";
      for (const std::string& Column : Columns) {
        Out << ' ' << Column << std::string(Column.size() < 13 ? 13 - Column.size() : 0, ' ');
      }
      Out << '\n';
    }
    if (Readout) WriteTextReadout(Out, *Readout, Tone);
    WriteTextLevel(Out, Source);
    if (Plan.Model) WriteTextModel(Out, *Plan.Model);
  }
  Out.flush();
}

// One measurement run of the command.
class TMeasureRun {
 public:
  TMeasureRun(const TMeasureOptions& Options, std::ostream& Out, std::ostream& Err,
              TChartPictureWriter WriteChart)
      : FOptions(Options), FOut(Out), FErr(Err), FWriteChart(std::move(WriteChart)) {}

  int Exec() {
    FCore.OnLog = [this](const std::string& Text, bool Normal) {
      FErr << (Normal ? "" : "! ") << Text << '\n';
      FErr.flush();
      if (!Normal) FLastError = Text;
    };
    FCore.OnIdle = [this] { RunPending(); };
    FCore.OnRunMode = [this](int Mode) {
      if (FPhase == TPhase::Calibrating && Mode == 1) Later([this] { CalibrationDone(); });
    };
    FCore.OnResult = [this](const TAnalysisResult& Result) { WindowEnded(Result); };
    FCore.OnStop = [this](void*) { RecordingStopped(); };
    FCore.OnCompensationStep = [this](TCompensationStep) {
      if (FPhase != TPhase::Compensating) return;
      FStepDone = true;
      Later([this] { NextStep(); });
    };
    // alsa-lib's messages come from any thread; they join the log on this one.
    SetLibraryLog([this](const std::string& Text) {
      QMetaObject::invokeMethod(
          &FContext, [this, Text] { FCore.OnLog(Text, false); }, Qt::QueuedConnection);
    });
    FMeter.SetSettingsFile(FOptions.SettingsFile);
    FMeter.SetCalibrationFolder(FOptions.DataFolder);
    FMeter.Create();
    const TSignalClose Interrupt([this] { Later([this] { Interrupted(); }); });

    if (const int Code = Prepare(); Code != 0) {
      FMeter.Close();
      SetLibraryLog({});
      return Code;
    }
    QObject::connect(&FTimeout, &QTimer::timeout, [this] {
      Fail(FPhase == TPhase::Calibrating    ? "the calibration did not end"
           : FPhase == TPhase::Compensating ? "the compensation step did not end"
           : FPhase == TPhase::Stopping     ? "the recording did not stop"
                                            : "no reading came from the input device");
    });
    FTimeout.setSingleShot(true);
    FSteps.assign(FOptions.Compensate.begin(), FOptions.Compensate.end());
    if (FOptions.Calibrate) {
      Later([this] { StartCalibration(); });
    } else if (!FSteps.empty()) {
      Later([this] { NextStep(); });
    } else {
      Later([this] { StartMeasurement(); });
    }
    FLoop.exec();
    FTimeout.stop();
    if (FCore.CalibrationUnsaved()) {
      FErr << "tarnel: the calibration could not be kept in " << FOptions.DataFolder
           << "; a later run does not find it\n";
      FExitCode = 1;
    }
    if (FOptions.Judged() && FWindows > 0) {
      FErr << "tarnel: counts: " << FMeter.Bench().Counts().Text(FOptions.Limits) << '\n';
    }
    // Before Destroy: the record reads the input's sample rate.
    if (!FOptions.SaveFile.empty()) SaveLatestWindow();
    if (!FOptions.LogFile.empty()) {
      std::string Error;
      if (!WriteFileAtomically(FOptions.LogFile, ReadingLogCsv(FLog), Error)) {
        FErr << "tarnel: could not save " << FOptions.LogFile << ": " << Error << '\n';
        FExitCode = 1;
      }
    }
    // Frees the input first, then the output; each gives back the mixer controls it held.
    FMeter.Close();
    SetLibraryLog({});
    return FExitCode;
  }

 private:
  enum class TPhase { Starting, Calibrating, Compensating, Waiting, Measuring, Stopping, Done };

  int Prepare() {
    if (const std::string Problem = PrepareCommandMeter(FMeter, FOptions, FSim, FErr);
        !Problem.empty()) {
      FErr << "tarnel: " << Problem << '\n';
      return 1;
    }
    if (!FOptions.SaveFile.empty()) {
      // A file that cannot be written is better known before the run than after it.
      QSaveFile Probe(QString::fromStdString(FOptions.SaveFile));
      const std::string Problem = ReplaceProblem(FOptions.SaveFile);
      if (!Problem.empty() || !Probe.open(QIODevice::WriteOnly)) {
        FErr << "tarnel: cannot save in " << FOptions.SaveFile << ": "
             << (Problem.empty() ? Probe.errorString().toStdString() : Problem) << '\n';
        return 1;
      }
      Probe.cancelWriting();
    }
    if (FOptions.Pair) {
      TReadoutOptions Readout = FCore.ReadoutOptions();
      Readout.Parameters = *FOptions.Pair;
      FCore.SetReadoutOptions(Readout);
    }
    // The command judges by its own options alone, never by limits a window left stored.
    FMeter.Bench().SetLimits(FOptions.Limits);
    if (FOptions.Plan) {
      if (const std::string Refused = FMeter.SetPlan(*FOptions.Plan); !Refused.empty()) {
        FErr << "tarnel: " << PlanRequestText(*FOptions.Plan) << ": " << Refused << '\n';
        return 1;
      }
    }
    if (FOptions.TestFrequency) {
      if (const std::string Refused = FMeter.SetTestFrequency(*FOptions.TestFrequency);
          !Refused.empty()) {
        FErr << "tarnel: --test-freq: " << Refused << '\n';
        return 1;
      }
    }
    if (FOptions.Averages || FOptions.Speed) {
      TSpeedSetting Speed = FMeter.Speed();
      if (FOptions.Speed) Speed.Speed = *FOptions.Speed;
      if (FOptions.Averages) Speed.Count = *FOptions.Averages;
      FMeter.SetSpeed(Speed);
    }
    return 0;
  }

  // Runs Action from the event loop once no handler of the core is on the stack.
  void Later(std::function<void()> Action) {
    FPending.push_back(std::move(Action));
    QTimer::singleShot(0, [this] { RunPending(); });
  }

  void RunPending() {
    while (!FPending.empty() && !FCore.InHandler()) {
      const std::function<void()> Action = std::move(FPending.front());
      FPending.pop_front();
      Action();
    }
  }

  void Arm(int Ms) { FTimeout.start(Ms); }

  void StartCalibration() {
    if (FPhase != TPhase::Starting) return;
    FPhase = TPhase::Calibrating;
    if (FSim.Card) FSim.Card->SetComponent(TSimComponent::Short());
    FErr << "tarnel: calibrating; the terminals must be shorted\n";
    Arm(CalibrationTimeoutMs);
    FCore.SetRunMode(0);
    FCore.ApplyRunMode();
    FCore.StartClick();
  }

  void CalibrationDone() {
    if (FPhase != TPhase::Calibrating) return;
    FTimeout.stop();
    NextStep();
  }

  // The next compensation step, or the measurement once the steps are taken.
  void NextStep() {
    if (FPhase != TPhase::Starting && FPhase != TPhase::Calibrating &&
        FPhase != TPhase::Compensating) {
      return;
    }
    FTimeout.stop();
    if (FSteps.empty()) {
      FPhase = TPhase::Waiting;
      if (!FOptions.Compensate.empty() && !FOptions.Windows && !FOptions.Seconds) {
        Finish();
        return;
      }
      Connect("the component", [this] { StartMeasurement(); });
      return;
    }
    FPhase = TPhase::Compensating;
    FStep = FSteps.front();
    FSteps.pop_front();
    FStepStarted = false;
    FStepDone = false;
    const TSimComponent Standard = FStep.Step == TCompensationStep::Short ? TSimComponent::Short()
                                   : FStep.Step == TCompensationStep::Open
                                       ? TSimComponent::Open()
                                       : TSimComponent::Resistor(FStep.LoadResistance);
    if (FSim.Card) FSim.Card->SetComponent(Standard);
    const std::string What = FStep.Step == TCompensationStep::Short ? "a short across the terminals"
                             : FStep.Step == TCompensationStep::Open
                                 ? "nothing across the terminals (open)"
                                 : "the load of " + FloatToText(FStep.LoadResistance) + " ohms";
    Connect(What, [this] { StartStep(); });
  }

  // Asks for the connection, and with --wait-enter waits for Enter before Then.
  void Connect(const std::string& What, std::function<void()> Then) {
    if (!FOptions.WaitEnter) {
      FErr << "tarnel: connect " << What << "; measuring now\n";
      Then();
      return;
    }
    FErr << "tarnel: connect " << What << " and press Enter\n";
    FErr.flush();
    FStdin = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(FStdin.get(), &QSocketNotifier::activated, [this, Then] {
      char Buffer[256];
      const ssize_t N = ::read(STDIN_FILENO, Buffer, sizeof Buffer);
      if (N <= 0 || std::find(Buffer, Buffer + N, '\n') != Buffer + N) {
        FStdin->setEnabled(false);
        Later(Then);
      }
    });
  }

  void StartStep() {
    if (FPhase != TPhase::Compensating) return;
    FStepStarted = true;
    Arm(StepTimeoutMs);
    if (FOptions.CompensateOnSweep) {
      FMeter.StartSweepCompensation(FStep.Step, FStep.LoadResistance, FStep.LoadTolerance);
    } else {
      FCore.StartCompensation(FStep.Step, FStep.LoadResistance, FStep.LoadTolerance);
    }
  }

  void StartMeasurement() {
    if (FPhase != TPhase::Starting && FPhase != TPhase::Waiting) return;
    FPhase = TPhase::Measuring;
    // The steps just taken turned the compensation on.
    if (FOptions.NoCompensation) FCore.SetApplyCompensation(false);
    if (FSim.Card) FSim.Card->SetComponent(FSim.Component);
    FStart = std::chrono::steady_clock::now();
    Arm(WindowTimeoutMs);
    if (FOptions.Seconds) {
      QTimer::singleShot(static_cast<int>(std::lround(*FOptions.Seconds * 1000)),
                         [this] { Later([this] { Stop(0); }); });
    } else if (!FOptions.Windows) {
      FErr << "tarnel: measuring until interrupted (Ctrl+C); --windows K or --seconds S stop "
              "earlier\n";
      FErr.flush();
    }
    FCore.SetRunMode(1);
    FCore.ApplyRunMode();
    FCore.StartClick();
  }

  void WindowEnded(const TAnalysisResult& Result) {
    if (FPhase != TPhase::Measuring) return;
    ++FWindows;
    const double Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    FLastWindowDate = DateText();
    const std::optional<TReadout>& Readout = FCore.WindowReadout();
    const auto& Rate = FCore.Analysis().SampleRateSource();
    const TSignalIn& In = *FCore.SignalIn();
    const TSignalOut& Out = *FCore.SignalOut();
    const TRecordSource Source{Rate ? Rate() : 0, In.GetDeviceName(In.GetDevice()),
                               Out.GetDeviceName(Out.GetDevice()), FMeter.ShownOutputLevel(),
                               Readout ? FMeter.Drive(*Readout) : TPartDrive{}};
    std::optional<TRangeStatement> Range;
    if (FOptions.Range) Range = LatestRangeStatement(FCore);
    // Every window is one reading that the comparator sorts and counts.
    std::optional<TJudgement> Judgement;
    if (FOptions.Judged()) {
      Judgement = Readout ? FMeter.Bench().Count(*Readout) : TJudgement{};
    }
    if (FCore.PlanRun() && FCore.LastPlanReading()) {
      if (!FOptions.Model.empty()) {
        const std::optional<TReadoutInput>& Input = FCore.WindowInput();
        FModel = FitMeasuredReading(*FCore.LastPlanReading(), FCore.RunPlan(),
                                    FCore.PlanCompensations(), Input ? &*Input : nullptr,
                                    FOptions.Model, FCore.SignalIn()->GetBitsPerSample());
      }
      const TPlanRecord Plan{
          PlanRequestText(FCore.PlanRequest()),
          FCore.LastPlanReading()->Compensated ? FCore.PlanCompensationText() : std::string(),
          &FCore.RunPlan(), &*FCore.LastPlanReading(), FModel ? &*FModel : nullptr};
      WritePlanRecord(FOut, FOptions.Format, FWindows, Seconds, Result,
                      Readout ? &*Readout : nullptr, Source, Plan);
    } else {
      WriteRecord(FOut, FOptions.Format, FWindows, Seconds, Result, Readout ? &*Readout : nullptr,
                  Source, Judgement ? &*Judgement : nullptr, Range ? &*Range : nullptr);
    }
    if (!FOptions.LogFile.empty() && Readout) {
      FLog.push_back({FLastWindowDate, *Readout, Result.RefResistance,
                      "window " + std::to_string(FWindows),
                      Judgement ? VerdictText(*Judgement) : std::string()});
    }
    if (!FOut) {
      // The reader of the records went away (a closed pipe): as an interruption.
      FErr << "tarnel: standard output closed\n";
      Later([this] { Stop(FExitCode); });
      return;
    }
    Arm(WindowTimeoutMs);
    if (FOptions.Windows && FWindows >= *FOptions.Windows) Later([this] { Stop(0); });
  }

  // Ends the run: stops a measurement or a calibration and waits for the recording to end.
  void Stop(int Code) {
    if (FPhase == TPhase::Stopping || FPhase == TPhase::Done) return;
    FExitCode = Code;
    const TPhase Was = FPhase;
    FPhase = TPhase::Stopping;
    if (Was == TPhase::Measuring) {
      Arm(StopTimeoutMs);
      FCore.StopMeasurement();
    } else if (Was == TPhase::Calibrating) {
      Arm(StopTimeoutMs);
      FCore.StopCalibration();
    } else if (Was == TPhase::Compensating && FCore.CompensationRunning()) {
      Arm(StopTimeoutMs);
      FCore.StopCompensation();
    } else {
      Finish();
    }
  }

  void RecordingStopped() {
    if (FPhase == TPhase::Stopping) {
      Later([this] { Finish(); });
    } else if (FPhase == TPhase::Compensating) {
      // A step that ended without its data has logged why; a late close of an earlier
      // recording finds the step still running or not yet started.
      if (FStepStarted && !FStepDone && !FCore.CompensationRunning()) {
        Later([this] { Fail("the compensation step failed"); });
      }
    } else if (FPhase == TPhase::Measuring) {
      Later([this] {
        if (FPhase != TPhase::Measuring) return;
        // The recording has ended by itself (its device failed): there is nothing left to
        // stop, so the run ends at once instead of waiting for a stop that cannot come.
        FPhase = TPhase::Stopping;
        Fail(FLastError.empty() ? "the recording stopped" : "the recording stopped: " + FLastError);
      });
    }
  }

  void Interrupted() {
    FErr << "tarnel: interrupted\n";
    Stop(FExitCode);
  }

  void Fail(const std::string& Reason) {
    if (FPhase == TPhase::Done) return;
    FErr << "tarnel: " << Reason << '\n';
    FExitCode = 1;
    if (FPhase == TPhase::Stopping) {
      Finish();
    } else {
      Stop(1);
    }
  }

  void SaveLatestWindow() {
    std::optional<TMeasurementRecord> Record = FMeter.ShownMeasurement(FLastWindowDate);
    if (Record && !Record->PlanPoints.empty()) Record->Model = FModel;
    if (!Record) {
      FErr << "tarnel: no averaging window ended; " << FOptions.SaveFile << " not written\n";
      FExitCode = 1;
      return;
    }
    std::string Error;
    const bool Written =
        SavesChartImage(FOptions)
            ? WriteChart(ChartCaption(*Record), Error)
            : WriteFileAtomically(FOptions.SaveFile,
                                  MeasurementText(*Record, *MeasurementFormatOf(FOptions.SaveFile)),
                                  Error);
    if (!Written) {
      FErr << "tarnel: could not save " << FOptions.SaveFile << ": " << Error << '\n';
      FExitCode = 1;
      return;
    }
    FErr << "tarnel: saved the latest window in " << FOptions.SaveFile << '\n';
  }

  // The chart as the window draws it, by the writer the program gave.
  bool WriteChart(const std::vector<std::string>& Caption, std::string& Error) {
    if (!FWriteChart) {
      Error = "this program draws no chart pictures";
      return false;
    }
    // A plan's every point, as the window draws it.
    const std::vector<TPointResult> Points =
        FCore.PlanRun() && FCore.LastPlanReading()
            ? PlanPointResults(*FCore.LastPlanReading(), FCore.RunPlan())
            : std::vector<TPointResult>();
    return FWriteChart(*FCore.LastResult(), Points, FOptions.SaveFile,
                       QSize(FOptions.ImageWidth, FOptions.ImageHeight), Caption, Error);
  }

  void Finish() {
    FPhase = TPhase::Done;
    FTimeout.stop();
    FLoop.quit();
  }

  const TMeasureOptions& FOptions;
  std::ostream& FOut;
  std::ostream& FErr;
  const TChartPictureWriter FWriteChart;
  TMeter FMeter;
  TRunController& FCore = FMeter.RunController();
  QObject FContext;
  QEventLoop FLoop;
  QTimer FTimeout;
  std::deque<std::function<void()>> FPending;
  std::deque<TCompensateRequest> FSteps;
  TCompensateRequest FStep;
  bool FStepStarted = false;
  bool FStepDone = false;
  TCommandSim FSim;
  std::unique_ptr<QSocketNotifier> FStdin;
  std::chrono::steady_clock::time_point FStart;
  TPhase FPhase = TPhase::Starting;
  int FWindows = 0;
  int FExitCode = 0;
  std::string FLastError;
  std::string FLastWindowDate;
  std::vector<TLoggedReading> FLog;
  // The model fitted to the latest window's sweep (--model).
  std::optional<TPlanModel> FModel;
};

}  // namespace

bool ParseMeasureOptions(const TCommandLine& Line, TMeasureOptions& Options, std::string& Error) {
  const std::vector<TCommandSpec>& Commands = ProgramGrammar().FCommands;
  const auto Measure = std::find_if(Commands.begin(), Commands.end(),
                                    [](const TCommandSpec& C) { return C.FName == "measure"; });
  for (const auto& [Arg, Given] : Line.FOptions) {
    // The program's own options are the program's.
    if (std::none_of(Measure->FOptions.begin(), Measure->FOptions.end(),
                     [&Arg](const TOptionSpec& O) { return O.FName == Arg; })) {
      continue;
    }
    // The grammar has given every option that takes a value its value.
    const std::string& Text = Given;
    if (Arg == "--input") {
      Options.Input = Given;
    } else if (Arg == "--output") {
      Options.Output = Given;
    } else if (Arg == "--reference") {
      Extended R = 0;
      // The window's rule: "4k7", "470m", "1e3 ohm" are taken as typed there.
      if (const std::string Problem = ReadReferenceText(Text, R); !Problem.empty()) {
        Error = "--reference: " + Problem;
        return false;
      }
      Options.Reference = R;
    } else if (Arg == "--reference-tolerance") {
      Extended T = 0;
      if (!ParseTolerance(Text, T) ||
          std::none_of(std::begin(ReferenceTolerances), std::end(ReferenceTolerances),
                       [T](Extended Allowed) { return std::fabs(T - Allowed) <= 1e-9L; })) {
        Error = "--reference-tolerance: '" + Text + "' is none of 1%, 0.1% and 0.01%";
        return false;
      }
      Options.ReferenceTolerance = T;
    } else if (Arg == "--sim-output-resistance") {
      Extended R = 0;
      if (!ParsePositive(Text, R) || R > 1e6L) {
        Error = "--sim-output-resistance: '" + Text + "' is not a resistance up to 1 Mohm";
        return false;
      }
      Options.SimOutputResistance = R;
    } else if (Arg == "--swap") {
      Options.Swap = true;
    } else if (Arg == "--calibrate") {
      Options.Calibrate = true;
    } else if (Arg == "--compensate") {
      TCompensateRequest Request;
      if (Text == "short") {
        Request.Step = TCompensationStep::Short;
      } else if (Text == "open") {
        Request.Step = TCompensationStep::Open;
      } else if (Text.rfind("load=", 0) == 0 &&
                 ParseLoadStandard(Text.substr(5), Request.LoadResistance, Request.LoadTolerance)) {
        if (!IsLoadResistance(Request.LoadResistance)) {
          Error = "--compensate: the load '" + Text.substr(5) + "' is not a resistance " +
                  ResistanceRangeText;
          return false;
        }
        Request.Step = TCompensationStep::Load;
      } else {
        Error = "--compensate: '" + Text + "' is neither short, open nor load=OHMS[,TOL%]";
        return false;
      }
      Options.Compensate.push_back(Request);
    } else if (Arg == "--compensate-sweep") {
      Options.CompensateOnSweep = true;
    } else if (Arg == "--no-compensation") {
      Options.NoCompensation = true;
    } else if (Arg == "--wait-enter") {
      Options.WaitEnter = true;
    } else if (Arg == "--windows") {
      int K = 0;
      if (!ParseCount(Text, K)) {
        Error = "--windows: '" + Text + "' is not a positive count";
        return false;
      }
      Options.Windows = K;
    } else if (Arg == "--seconds") {
      Extended S = 0;
      if (!ParsePositive(Text, S) || S > 86400 * 365) {
        Error = "--seconds: '" + Text + "' is not a positive time";
        return false;
      }
      Options.Seconds = static_cast<double>(S);
    } else if (Arg == "--freq" || Arg == "--sweep") {
      TPlanRequest Request;
      std::string Reason;
      const bool Read = Arg == "--sweep" ? ParseSweepText(Text, Request, Reason)
                                         : ParseFrequencyText(Text, Request, Reason);
      if (!Read) {
        Error = Arg + ": " + Reason;
        return false;
      }
      if (Options.Plan) {
        Error = "--freq and --sweep name one plan: give one of them once";
        return false;
      }
      Options.Plan = Request;
    } else if (Arg == "--level") {
      Extended Db = 0;
      if (!TextToLevel(Text, Db) || !IsOutputLevel(Db)) {
        Error = "--level: '" + Text + "' is not a level from -60 to 0 dB";
        return false;
      }
      Options.Level = Db;
    } else if (Arg == "--full-scale") {
      std::string_view Number = Text;
      if (Number.ends_with("V")) Number.remove_suffix(1);
      Extended Volts = 0;
      if (!TextToFloat(Number, Volts) || !IsFullScaleVoltage(Volts)) {
        Error = "--full-scale: '" + Text + "' is not a voltage above 0 and up to 100 V";
        return false;
      }
      Options.FullScale = Volts;
    } else if (Arg == "--test-freq") {
      TPlanRequest Request;
      std::string Reason;
      if (!ParseFrequencyText(Text, Request, Reason) || Request.Kind != TPlanKind::Spot) {
        Error = "--test-freq: " + (Reason.empty() ? "'" + Text + "' is not one frequency" : Reason);
        return false;
      }
      Options.TestFrequency = Request.Frequencies[0];
    } else if (Arg == "--averages") {
      int N = 0;
      if (!ParseCount(Text, N) || N < 1 || N > MaxAveragingCount) {
        Error = "--averages: '" + Text + "' is not a count from 1 to " +
                std::to_string(MaxAveragingCount);
        return false;
      }
      Options.Averages = N;
    } else if (Arg == "--speed") {
      TSpeed Speed = TSpeed::Medium;
      if (!SpeedByName(Text, Speed)) {
        Error = "--speed: '" + Text + "' is none of short, medium and long";
        return false;
      }
      Options.Speed = Speed;
    } else if (Arg == "--model") {
      if (!IsModelChoice(Text)) {
        Error = "--model: '" + Text +
                "' is none of capacitor, inductor, resistor, speaker, auto and the models "
                "resistor-r, resistor-l, resistor-c, inductor-c, inductor-rp, speaker-le, "
                "speaker-l2r";
        return false;
      }
      Options.Model = Text;
    } else if (Arg == "--format") {
      if (Text == "json") {
        Options.Format = TRecordFormat::Json;
      } else if (Text == "text") {
        Options.Format = TRecordFormat::Text;
      } else {
        Error = "--format: '" + Text + "' is neither text nor json";
        return false;
      }
    } else if (Arg == "--range") {
      Options.Range = true;
    } else if (Arg == "--log") {
      if (Text.empty()) {
        Error = "--log: no file named";
        return false;
      }
      Options.LogFile = Text;
    } else if (Arg == "--pair") {
      TParameterSet Pair = TParameterSet::Auto;
      if (!ParameterSetByMnemonic(Text, Pair)) {
        Error = "--pair: '" + Text + "' is none of the parameter pairs (CPD, LSQ, RX, ZTD, ...)";
        return false;
      }
      Options.Pair = Pair;
    } else if (Arg == "--nominal") {
      Extended Nominal = 0;
      if (!TextToValue(Text, Nominal)) {
        Error = "--nominal: '" + Text + "' is not a value (100n, 4.7u, 2k2)";
        return false;
      }
      Options.Limits.Nominal = Nominal;
    } else if (Arg == "--bins") {
      std::string Why;
      if (!ParseTolerances(Text, Options.Limits.Tolerances, Why)) {
        Error = "--bins: " + Why;
        return false;
      }
    } else if (Arg == "--limits") {
      std::string Why;
      if (!ParseAbsoluteLimits(Text, Options.Limits.Low, Options.Limits.High, Why)) {
        Error = "--limits: " + Why;
        return false;
      }
    } else if (Arg == "--secondary-limit") {
      std::string Why;
      if (!ParseSecondaryLimit(Text, Options.Limits.Secondary, Why)) {
        Error = "--secondary-limit: " + Why;
        return false;
      }
    } else if (Arg == "--save") {
      if (!MeasurementFormatOf(Text) && !ImageFormatOf(Text)) {
        Error = "--save: '" + Text + "' is none of a .csv, .zma, .png or .svg file";
        return false;
      }
      Options.SaveFile = Text;
    } else if (Arg == "--image-size") {
      const std::size_t X = Text.find('x');
      int32_t W = 0;
      int32_t H = 0;
      if (X == std::string::npos || !TextToInt(Text.substr(0, X), W) ||
          !TextToInt(Text.substr(X + 1), H) || W < MinImageSide || W > MaxImageSide ||
          H < MinImageSide || H > MaxImageSide) {
        Error = "--image-size: '" + Text + "' is not WIDTHxHEIGHT, each from " +
                std::to_string(MinImageSide) + " to " + std::to_string(MaxImageSide);
        return false;
      }
      Options.ImageWidth = W;
      Options.ImageHeight = H;
    } else if (Arg == "--sim-preset") {
      const auto& Presets = SimPresets();
      if (std::none_of(Presets.begin(), Presets.end(),
                       [&Text](TSimPreset P) { return SimPresetName(P) == Text; })) {
        Error = "--sim-preset: '" + Text + "' is none of the presets";
        for (const TSimPreset P : Presets)
          Error += (P == Presets.front() ? " (" : ", ") + SimPresetName(P);
        Error += ")";
        return false;
      }
      Options.SimPreset = Text;
    } else if (Arg == "--sim") {
      std::string Reason;
      if (!ParseComponentText(Text, Reason)) {
        Error = "--sim: " + Reason;
        return false;
      }
      Options.Sim = Text;
    } else {
      Error = "unknown option " + Arg;
      return false;
    }
  }
  if ((!Options.SimPreset.empty() || Options.SimOutputResistance) && !Options.Sim) {
    Error = Options.SimPreset.empty() ? "--sim-output-resistance needs --sim"
                                      : "--sim-preset needs --sim";
    return false;
  }
  if (!Options.Limits.Tolerances.empty() && !Options.Limits.HasNominal()) {
    Error = "--bins needs --nominal";
    return false;
  }
  if (Options.Limits.HasNominal() && Options.Pair) {
    // The nominal is of the pair's main quantity; with Auto it is of whatever the part is.
    Options.Limits.NominalQuantity =
        ParameterPair(*Options.Pair, TEquivalentCircuit::Series, TPartKind::None).Main;
  }
  if (Options.Windows && Options.Seconds) {
    Error = "--windows and --seconds exclude each other";
    return false;
  }
  if (Options.CompensateOnSweep && Options.Compensate.empty()) {
    Error = "--compensate-sweep needs --compensate: it says where the steps are taken";
    return false;
  }
  if (Options.TestFrequency && Options.Plan && Options.Plan->Kind != TPlanKind::Sweep) {
    Error = "--test-freq is a sweep's: --freq names the frequencies read";
    return false;
  }
  if (!Options.Model.empty()) {
    if (!Options.Plan || Options.Plan->Kind != TPlanKind::Sweep) {
      Error = "--model needs --sweep: a model is fitted to a sweep's points";
      return false;
    }
    // The points of a sweep do not depend on the rate that the run takes.
    TFrequencyPlan Plan;
    std::string Why;
    const std::size_t Elements = ModelChoiceElements(Options.Model);
    if (MakeFrequencyPlan(*Options.Plan, 48000, Plan, Why) && Plan.Tones.size() < Elements) {
      Error = "--model " + Options.Model + ": the sweep has " + std::to_string(Plan.Tones.size()) +
              (Plan.Tones.size() == 1 ? " point" : " points") + ", fewer than the model's " +
              std::to_string(Elements) + " elements";
      return false;
    }
  }
  return true;
}

int RunDevices(std::ostream& Out, TRecordFormat Format) {
  const auto Text = [](const char* Name) { return std::string(Name, strnlen(Name, MAXPNAMELEN)); };
  const auto Mixer = [](int Device, DWORD Flags) -> std::optional<UINT> {
    UINT Id = 0;
    if (mixerGetID(static_cast<HMIXEROBJ>(Device), &Id, Flags) != MMSYSERR_NOERROR) {
      return std::nullopt;
    }
    return Id;
  };
  struct TRow {
    std::string Kind;
    int Index;
    std::string Driver;
    std::optional<UINT> MixerId;
    std::string Name;
  };
  std::vector<TRow> Rows;
  int InIndex = 0;
  int OutIndex = 0;
  int MixerIndex = 0;
  for (const auto& Driver : DriverTable()) {
    for (UINT d = 0; d < Driver->WaveInCount(); ++d, ++InIndex) {
      WAVEINCAPSA Caps{};
      waveInGetDevCapsA(static_cast<UINT_PTR>(InIndex), &Caps, sizeof Caps);
      Rows.push_back({"input", InIndex, Driver->DriverName(), Mixer(InIndex, MIXER_OBJECTF_WAVEIN),
                      Text(Caps.szPname)});
    }
    for (UINT d = 0; d < Driver->WaveOutCount(); ++d, ++OutIndex) {
      WAVEOUTCAPSA Caps{};
      waveOutGetDevCapsA(static_cast<UINT_PTR>(OutIndex), &Caps, sizeof Caps);
      Rows.push_back({"output", OutIndex, Driver->DriverName(),
                      Mixer(OutIndex, MIXER_OBJECTF_WAVEOUT), Text(Caps.szPname)});
    }
    for (UINT m = 0; m < Driver->MixerCount(); ++m, ++MixerIndex) {
      MIXERCAPSA Caps{};
      mixerGetDevCapsA(static_cast<UINT_PTR>(MixerIndex), &Caps, sizeof Caps);
      Rows.push_back({"mixer", MixerIndex, Driver->DriverName(), static_cast<UINT>(MixerIndex),
                      Text(Caps.szPname)});
    }
  }
  if (Format == TRecordFormat::Json) {
    // One array; every device one object.
    Out << '[';
    for (std::size_t i = 0; i < Rows.size(); ++i) {
      const TRow& R = Rows[i];
      Out << (i ? "," : "") << "{\"kind\":" << JsonString(R.Kind) << ",\"index\":" << R.Index
          << ",\"driver\":" << JsonString(R.Driver)
          << ",\"mixer\":" << (R.MixerId ? std::to_string(*R.MixerId) : std::string("null"))
          << ",\"name\":" << JsonString(R.Name) << '}';
    }
    Out << "]\n";
    return 0;
  }
  // Columns as wide as their widest cell, two blanks apart; the name last.
  const auto MixerText = [](const TRow& R) {
    return R.MixerId ? std::to_string(*R.MixerId) : std::string("-");
  };
  std::size_t Widths[4] = {4, 5, 6, 5};  // the headings
  for (const TRow& R : Rows) {
    Widths[0] = std::max(Widths[0], R.Kind.size());
    Widths[1] = std::max(Widths[1], std::to_string(R.Index).size());
    Widths[2] = std::max(Widths[2], R.Driver.size());
    Widths[3] = std::max(Widths[3], MixerText(R).size());
  }
  const auto Line = [&](const std::string& Kind, const std::string& Index,
                        const std::string& Driver, const std::string& MixerId,
                        const std::string& Name) {
    const std::string Cells[] = {Kind, Index, Driver, MixerId};
    for (std::size_t c = 0; c < std::size(Cells); ++c) {
      Out << Cells[c] << std::string(Widths[c] - Cells[c].size() + 2, ' ');
    }
    Out << Name << '\n';
  };
  Line("kind", "index", "driver", "mixer", "name");
  for (const TRow& R : Rows) {
    Line(R.Kind, std::to_string(R.Index), R.Driver, MixerText(R), R.Name);
  }
  return 0;
}

bool SavesChartImage(const TMeasureOptions& Options) {
  return ImageFormatOf(Options.SaveFile).has_value();
}

int RunMeasure(const TMeasureOptions& Options, std::ostream& Out, std::ostream& Err,
               TChartPictureWriter WriteChart) {
  TMeasureRun Run(Options, Out, Err, std::move(WriteChart));
  return Run.Exec();
}
