// The measurement's files: CSV, .zma, and the write through a sibling file.
#include "meter/uExport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "meter/uPlanRun.h"
#include "meter/uReadoutText.h"
#include "meter/uRunController.h"
#include "signal/uFrequencyPlan.h"
#include "signal/uNumberText.h"

namespace {

constexpr const char* CrLf = "\r\n";

// A comment line's text: no comma or quote, so that it stays one field for a strict
// reader, and no line break.
std::string CommentText(std::string Text) {
  for (char& C : Text) {
    if (C == ',') {
      C = ';';
    } else if (C == '"') {
      C = '\'';
    } else if (static_cast<unsigned char>(C) < ' ') {
      C = ' ';
    }
  }
  return Text;
}

// The text in ASCII: the symbols that readings carry spelt in letters ("+/-", "u", "ohm",
// "deg", "theta", "delta"), any other byte beyond ASCII as '?'. A spreadsheet's import that guesses
// the encoding, numpy and gnuplot then all read the same characters.
std::string AsciiText(const std::string& Text) {
  static const std::pair<std::string_view, std::string_view> Spelt[] = {
      {"\u00B1", "+/-"}, {"\u00B5", "u"}, {"\u03BC", "u"},     {"\u03A9", "ohm"},
      {"\u00B0", "deg"}, {"\u2014", "-"}, {"\u0394", "delta"}, {"\u03B8", "theta"}};
  std::string Out;
  for (std::size_t i = 0; i < Text.size();) {
    const auto Byte = static_cast<unsigned char>(Text[i]);
    if (Byte < 0x80) {
      Out += Text[i++];
      continue;
    }
    const std::string_view Rest = std::string_view(Text).substr(i);
    const auto Found = std::find_if(std::begin(Spelt), std::end(Spelt),
                                    [Rest](const auto& S) { return Rest.starts_with(S.first); });
    if (Found != std::end(Spelt)) {
      Out += Found->second;
      i += Found->first.size();
      continue;
    }
    Out += '?';
    // The rest of the character's bytes.
    for (++i; i < Text.size() && (static_cast<unsigned char>(Text[i]) & 0xC0) == 0x80; ++i) {
    }
  }
  return Out;
}

void Comment(std::string& Out, const char* Lead, const std::string& Key, const std::string& Value) {
  Out += Lead;
  Out += AsciiText(CommentText(Key.empty() ? Value : Key + ": " + Value));
  Out += CrLf;
}

// A measured number with the digits that its expanded uncertainty U leaves meaningful: down
// to the second digit of U; six significant digits while U is unknown. Empty for a value
// without a number.
std::string MeasuredNumber(Extended Value, Extended U) {
  const double X = static_cast<double>(Value);
  if (!std::isfinite(X)) return {};
  int Digits = 6;
  if (std::isfinite(U) && U > 0 && X != 0) {
    Digits = static_cast<int>(std::floor(std::log10(std::fabs(X)))) -
             static_cast<int>(std::floor(std::log10(static_cast<double>(U)))) + 2;
  }
  char Buffer[64];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, X, std::chars_format::general,
                                    std::clamp(Digits, 2, 15));
  if (Result.ec != std::errc()) return {};
  return std::string(Buffer, Result.ptr);
}

// The uncertainty itself, with two significant digits.
std::string UncertaintyNumber(Extended U) {
  const double X = static_cast<double>(U);
  if (!std::isfinite(X)) return {};
  char Buffer[64];
  const auto Result =
      std::to_chars(Buffer, Buffer + sizeof Buffer, X, std::chars_format::general, 2);
  if (Result.ec != std::errc()) return {};
  return std::string(Buffer, Result.ptr);
}

// The columns of the measurement file after the frequency: each quantity, then its
// expanded uncertainty.
struct TCsvColumn {
  TQuantity Quantity;
  const char* Name;  // with its unit
};
constexpr TCsvColumn CsvColumns[] = {{TQuantity::Rs, "Re(Z) (ohm)"},
                                     {TQuantity::Xs, "Im(Z) (ohm)"},
                                     {TQuantity::AbsZ, "|Z| (ohm)"},
                                     {TQuantity::Theta, "theta (deg)"},
                                     {TQuantity::Ls, "Ls (H)"},
                                     {TQuantity::Cs, "Cs (F)"},
                                     {TQuantity::Rs, "Rs (ohm)"},
                                     {TQuantity::Q, "Q"},
                                     {TQuantity::D, "D"}};

template <typename TPoints>
std::string MeasurementTable(const TPoints& Points) {
  std::vector<std::string> Header{"f (Hz)"};
  for (const TCsvColumn& Column : CsvColumns) {
    Header.emplace_back(Column.Name);
    Header.push_back("U " + std::string(Column.Name));
  }
  std::string Text = CsvRecord(Header) + CrLf;
  for (const TPointReadout& P : Points) {
    std::vector<std::string> Row{
        std::isfinite(P.Frequency) && P.Frequency > 0 ? CsvNumber(P.Frequency) : std::string()};
    for (const TCsvColumn& Column : CsvColumns) {
      const TReading Reading = PointReading(P, Column.Quantity);
      Row.push_back(P.HasValue ? MeasuredNumber(Reading.Value, Reading.Uncertainty) : "");
      Row.push_back(P.HasValue ? UncertaintyNumber(Reading.Uncertainty) : "");
    }
    Text += CsvRecord(Row) + CrLf;
  }
  return Text;
}

// "Ls = 10.000 mH", "Q = 5.890 ± 0.01".
std::string ReadingText(const TReading& Reading, bool WithUncertainty) {
  const TReadingText Text = FormatReading(Reading);
  std::string Line = std::string(QuantitySymbol(Reading.Quantity)) + " = " + Text.Value;
  if (!Text.Unit.empty()) Line += " " + Text.Unit;
  if (WithUncertainty && !Text.Uncertainty.empty()) Line += " \u00B1 " + Text.Uncertainty;
  return Line;
}

std::string Joined(const std::vector<std::string>& Parts, const char* Between) {
  std::string Text;
  for (const std::string& Part : Parts) Text += (Text.empty() ? "" : Between) + Part;
  return Text;
}

// Fixed notation with Digits significant digits, trailing zeros dropped: "21.5332",
// "0.00001", "-12.3457".
std::string FixedNumber(Extended Value, int Digits) {
  const double X = static_cast<double>(Value);
  if (X == 0) return "0";
  const int Magnitude = static_cast<int>(std::floor(std::log10(std::fabs(X))));
  const int Decimals = std::clamp(Digits - 1 - Magnitude, 0, 15);
  std::string Text = FixedNotation(X, Decimals);
  if (Text.find('.') != std::string::npos) {
    Text.erase(Text.find_last_not_of('0') + 1);
    if (Text.back() == '.') Text.pop_back();
  }
  return Text == "-0" ? "0" : Text;
}

std::array<TPointReadout, ImpedancePointCount> PointsOf(const TAnalysisResult& Result) {
  std::array<TPointReadout, ImpedancePointCount> Points{};
  for (std::size_t i = 0; i < Points.size(); ++i) Points[i] = PointReadout(Result.Points[i]);
  return Points;
}

// Text in double quotes with its quotes doubled, when it holds one of Specials.
std::string QuotedIfAny(std::string_view Text, std::string_view Specials) {
  if (Text.find_first_of(Specials) == std::string_view::npos) return std::string(Text);
  std::string Quoted = "\"";
  for (const char C : Text) {
    if (C == '"') Quoted += '"';
    Quoted += C;
  }
  return Quoted + "\"";
}

}  // namespace

std::string CompensationInUse(const TRunController& Core) {
  if (Core.PlanRun() && Core.LastPlanReading()) {
    if (!Core.LastPlanReading()->Compensated || !Core.PlanCompensated()) return "none";
    // The one applied: taken on this plan, or interpolated from the sweep's.
    const TPlanCompensation& C = Core.AppliedPlanCompensation();
    std::string Text;
    for (std::size_t s = 0; s < CompensationStepCount; ++s) {
      if (!C.Taken[s]) continue;
      const auto Step = static_cast<TCompensationStep>(s);
      std::string Name = CompensationStepName(Step);
      Name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Name[0])));
      if (Step == TCompensationStep::Load) Name += " " + FloatToText(C.LoadResistance) + " ohm";
      Text += (Text.empty() ? "" : "; ") + Name;
    }
    if (Text.empty()) return "none";
    return Text + (Core.PlanCompensationChoice() == TPlanCompensationChoice::Direct
                       ? " (taken on this frequency plan)"
                       : " (" + Core.PlanCompensationText() + ")");
  }
  if (!Core.LastResult() || !Core.LastResult()->Compensated) return "none";
  const TCompensation& Compensation = Core.Calibration().Compensation;
  std::string Text;
  for (std::size_t s = 0; s < CompensationStepCount; ++s) {
    const auto Step = static_cast<TCompensationStep>(s);
    if (!Compensation.Step(Step).Taken) continue;
    std::string Name = CompensationStepName(Step);
    Name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Name[0])));
    if (Step == TCompensationStep::Load)
      Name += " " + FloatToText(Compensation.LoadResistance) + " ohm";
    Text += (Text.empty() ? "" : "; ") + Name;
  }
  return Text.empty() ? "none" : Text;
}

std::optional<TMeasurementRecord> LatestMeasurement(const TRunController& Core,
                                                    const std::string& Date) {
  if (!Core.LastResult()) return std::nullopt;
  TMeasurementRecord Record;
  Record.Result = *Core.LastResult();
  Record.Readout = Core.WindowReadout();
  const auto& Rate = Core.Analysis().SampleRateSource();
  Record.SampleRate = Rate ? Rate() : 0;
  Record.Compensation = CompensationInUse(Core);
  Record.Date = Date;
  if (Core.PlanRun() && Core.LastPlanReading()) {
    Record.Plan = PlanRequestText(Core.PlanRequest());
    Record.PlanPoints = PlanPointResults(*Core.LastPlanReading(), Core.RunPlan());
  }
  return Record;
}

std::string DateText() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

std::string CsvField(std::string_view Text) {
  return QuotedIfAny(Text, ",\"\r\n");
}

std::string CsvRecord(const std::vector<std::string>& Fields, char Separator) {
  const std::string Specials = std::string(1, Separator) + "\"\r\n";
  std::string Line;
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    if (i > 0) Line += Separator;
    Line += QuotedIfAny(Fields[i], Specials);
  }
  return Line;
}

std::string CsvNumber(Extended Value) {
  const double X = static_cast<double>(Value);
  if (!std::isfinite(X)) return {};
  char Buffer[32];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, X);
  if (Result.ec != std::errc()) return {};
  return std::string(Buffer, Result.ptr);
}

std::vector<std::string> PointTableHeader() {
  return {"f (Hz)", "Re(Z) (ohm)", "Im(Z) (ohm)", "|Z| (ohm)", "theta (deg)",
          "Ls (H)", "Cs (F)",      "Rs (ohm)",    "Q",         "D"};
}

std::vector<std::vector<std::string>> PointTableRows(
    const std::array<TPointReadout, ImpedancePointCount>& Points) {
  std::vector<std::vector<std::string>> Rows;
  for (const TPointReadout& P : Points) {
    std::vector<std::string> Row(PointTableHeader().size());
    if (std::isfinite(P.Frequency) && P.Frequency > 0) Row[0] = CsvNumber(P.Frequency);
    if (P.HasValue) {
      const Extended Values[] = {P.Rs, P.Xs, P.AbsZ, P.Theta, P.Ls, P.Cs, P.Rs, P.Q, P.D};
      for (std::size_t i = 0; i < std::size(Values); ++i) Row[i + 1] = CsvNumber(Values[i]);
    }
    Rows.push_back(std::move(Row));
  }
  return Rows;
}

std::string PointTableText(const std::array<TPointReadout, ImpedancePointCount>& Points,
                           char Separator, const char* LineEnd) {
  std::string Text = CsvRecord(PointTableHeader(), Separator) + LineEnd;
  for (const std::vector<std::string>& Row : PointTableRows(Points)) {
    Text += CsvRecord(Row, Separator) + LineEnd;
  }
  return Text;
}

std::vector<std::string> ChartCaption(const TMeasurementRecord& Record) {
  std::string Reading = Record.Result.Label;
  std::string Part = "part unknown";
  std::string State;
  if (const std::optional<TReadout>& Readout = Record.Readout) {
    Reading = Readout->HasValue
                  ? ReadingText(Readout->Main, true) + ", " + ReadingText(Readout->Secondary, true)
                  : StateDescription(*Readout);
    if (Readout->HasValue && Readout->TestPoint >= 0) {
      Reading += " at " + FormatQuantity(Readout->TestFrequency, "Hz", 4);
    }
    Part = PartKindName(Readout->Kind);
    State = "; " + Joined(StateNames(*Readout), ", ");
    if (Record.Judgement && Record.Judgement->Verdict != TVerdict::None) {
      State += "; " + VerdictText(*Record.Judgement);
    }
  }
  return {Reading, Part + State + "; " + Record.Date + "; compensation: " + Record.Compensation};
}

std::string MeasurementCsv(const TMeasurementRecord& Record) {
  const TAnalysisResult& R = Record.Result;
  std::string Out;
  const char* Lead = "# ";
  Comment(Out, Lead, "", "Tarnel impedance measurement: one averaging window");
  Comment(Out, Lead, "Date", Record.Date);
  Comment(Out, Lead, "Blocks", std::to_string(R.Blocks));
  if (const std::optional<TReadout>& Readout = Record.Readout) {
    const bool Shown = Readout->HasValue;
    Comment(Out, Lead, "Part", PartKindName(Readout->Kind));
    Comment(Out, Lead, "Main", Shown ? ReadingText(Readout->Main, false) : "none");
    const std::string Uncertainty = FormatReading(Readout->Main).Uncertainty;
    Comment(Out, Lead, "Uncertainty",
            Shown && !Uncertainty.empty() ? Uncertainty + " (expanded: k = 2)" : "unknown");
    Comment(Out, Lead, "Secondary", Shown ? ReadingText(Readout->Secondary, true) : "none");
    if (Shown && Readout->Fit.Quantity != TQuantity::None) {
      Comment(Out, Lead, "Fit over all points", ReadingText(Readout->Fit, true));
    }
    if (Readout->TestPoint >= 0) {
      Comment(Out, Lead, "Test frequency", FormatQuantity(Readout->TestFrequency, "Hz", 4));
    }
    Comment(Out, Lead, "State", StateDescription(*Readout));
    Comment(Out, Lead, "States", Joined(StateNames(*Readout), "; "));
    if (Readout->Has(ReadoutState::WiringHint)) Comment(Out, Lead, "Hint", WiringHintText);
    if (const std::optional<TJudgement>& J = Record.Judgement) {
      if (J->Verdict != TVerdict::None) Comment(Out, Lead, "Bin", VerdictText(*J));
      if (J->Deviation.Known) {
        const std::string Percent = DeltaPercentText(J->Deviation);
        Comment(Out, Lead, "Deviation",
                DeltaText(J->Deviation, Readout->Main.Quantity) +
                    (Percent.empty() ? "" : "; " + Percent));
      }
    }
  } else {
    Comment(Out, Lead, "Readout", "none");
  }
  Comment(Out, Lead, "Label", R.Label);
  Comment(Out, Lead, "Reference resistance", FloatToText(R.RefResistance) + " ohm");
  Comment(Out, Lead, "Sample rate", std::to_string(Record.SampleRate) + " Hz");
  Comment(Out, Lead, "Compensation", Record.Compensation);
  Comment(Out, Lead, "Columns",
          "U is the expanded uncertainty (k = 2) of the column before it; empty while the "
          "window's spread is unknown");
  if (!Record.PlanPoints.empty()) {
    Comment(Out, Lead, "Frequency plan",
            Record.Plan + ", " + std::to_string(Record.PlanPoints.size()) + " points");
    Comment(Out, Lead, "Points",
            "every point of the plan at the frequency used; U from the blocks' spread alone");
    if (Record.Model) {
      Comment(Out, Lead, "Model", PlanModelSummary(*Record.Model));
      if (Record.Model->Fits()) {
        for (const TFitValue& P : Record.Model->Reported()->Parameters) {
          Comment(Out, Lead, P.Name, FitValueText(P));
        }
        Comment(Out, Lead, "Model uncertainties", "standard (k = 1) from the fit's covariance");
      }
      if (Record.Model->ThreePoint) {
        Comment(Out, Lead, "Three-point method", ThreePointText(*Record.Model->ThreePoint));
      }
    }
    std::vector<TPointReadout> Points;
    Points.reserve(Record.PlanPoints.size());
    for (const TPointResult& Point : Record.PlanPoints) Points.push_back(PointReadout(Point));
    return Out + MeasurementTable(Points);
  }
  return Out + MeasurementTable(Record.Readout ? Record.Readout->Points : PointsOf(R));
}

std::string MeasurementZma(const TMeasurementRecord& Record) {
  const TAnalysisResult& R = Record.Result;
  std::string Out;
  const char* Lead = "* ";
  Comment(Out, Lead, "", "Tarnel impedance measurement");
  Comment(Out, Lead, "Date", Record.Date);
  Comment(Out, Lead, "Reference resistance", FloatToText(R.RefResistance) + " ohm");
  Comment(Out, Lead, "Compensation", Record.Compensation);
  if (Record.Judgement && Record.Judgement->Verdict != TVerdict::None) {
    Comment(Out, Lead, "Bin", VerdictText(*Record.Judgement));
  }
  if (!Record.PlanPoints.empty()) Comment(Out, Lead, "Frequency plan", Record.Plan);
  Comment(Out, Lead, "", "Frequency (Hz)  |Z| (ohm)  phase (deg)");
  const std::vector<TPointResult> Octaves(R.Points.begin(), R.Points.end());
  for (const TPointResult& Point : Record.PlanPoints.empty() ? Octaves : Record.PlanPoints) {
    const TPointReadout P = PointReadout(Point);
    if (!P.HasValue || !std::isfinite(P.Frequency) || !(P.Frequency > 0)) continue;
    if (!std::isfinite(P.AbsZ) || !std::isfinite(P.Theta)) continue;
    Out += FixedNumber(P.Frequency, 7) + " " + FixedNumber(P.AbsZ, 7) + " " +
           FixedNumber(P.Theta, 6) + CrLf;
  }
  return Out;
}

std::optional<TMeasurementFormat> MeasurementFormatOf(std::string_view FileName) {
  const QString Suffix =
      QFileInfo(QString::fromUtf8(FileName.data(), static_cast<int>(FileName.size())))
          .suffix()
          .toLower();
  if (Suffix == "csv") return TMeasurementFormat::Csv;
  if (Suffix == "zma") return TMeasurementFormat::Zma;
  return std::nullopt;
}

std::string MeasurementText(const TMeasurementRecord& Record, TMeasurementFormat Format) {
  return Format == TMeasurementFormat::Csv ? MeasurementCsv(Record) : MeasurementZma(Record);
}

std::string ReplaceProblem(const std::string& FileName) {
  struct stat Target {};
  if (::stat(FileName.c_str(), &Target) != 0) return {};
  if (!S_ISREG(Target.st_mode)) return "not a regular file";
  // No write bit at all is the user's word even to root, who may write anything.
  if ((Target.st_mode & 0222) == 0 || ::access(FileName.c_str(), W_OK) != 0) {
    return "the file is read-only and is left as it is";
  }
  return {};
}

bool WriteFileAtomically(const std::string& FileName,
                         const std::function<bool(QIODevice& Device, std::string& Error)>& Write,
                         std::string& Error) {
  Error = ReplaceProblem(FileName);
  if (!Error.empty()) return false;
  QSaveFile File(QString::fromStdString(FileName));
  if (!File.open(QIODevice::WriteOnly)) {
    Error = File.errorString().toStdString();
    return false;
  }
  if (!Write(File, Error)) {
    if (Error.empty()) Error = File.errorString().toStdString();
    File.cancelWriting();
    return false;
  }
  // What the device still buffers, and what the kernel holds back, is written here, where
  // a full disk shows: QSaveFile::commit would rename a sibling whose last write failed.
  if (!File.flush() || ::fdatasync(File.handle()) != 0) {
    Error = File.error() != QFileDevice::NoError ? File.errorString().toStdString()
                                                 : std::string(std::strerror(errno));
    File.cancelWriting();
    return false;
  }
  // Renames; a failure on the way removes the sibling.
  if (!File.commit()) {
    Error = File.errorString().toStdString();
    return false;
  }
  return true;
}

bool WriteFileAtomically(const std::string& FileName, const std::string& Content,
                         std::string& Error) {
  return WriteFileAtomically(
      FileName,
      [&Content](QIODevice& Device, std::string&) {
        return Device.write(Content.data(), static_cast<qint64>(Content.size())) ==
               static_cast<qint64>(Content.size());
      },
      Error);
}
