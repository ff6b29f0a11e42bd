// The calibration file: writing a record as its text, reading it back, and the file's
// name and place in the calibration folder.
#include "meter/uCalibrationFile.h"

#include <QDateTime>
#include <QString>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

#include "meter/uFormatSI.h"
#include "meter/uIniFile.h"
#include "meter/uSettings.h"
#include "signal/uNumberText.h"

namespace {

// These names are part of the text that RecordText builds and the checksums are taken over, so
// changing a section name or the format version makes every file already written unreadable or
// fail its checksum.
const char* const HeaderSection = "Tarnel calibration";
const char* const InputSection = "Input calibration";
const char* const FormatVersion = "1";
// Far more than a file of this format ever holds; anything larger is not one.
constexpr qint64 MaxFileBytes = 1 << 20;
// The limits here and below hold on reading only: ReadCalibrationText refuses a file that goes
// beyond them, while the writing functions do not look at them. MaxBlockSize is 16777216, which
// still fits the int32_t that TReader::Integer returns.
constexpr int32_t MaxChannels = 8;
constexpr uint32_t MaxBlockSize = 1u << 24;

// Two numbers with one blank between them. Words splits them again, so ExactText must not put a
// blank inside a number.
std::string ComplexText(const TComplex& Z) {
  return ExactText(Z[0]) + " " + ExactText(Z[1]);
}

// The words of a value, split at blanks.
std::vector<std::string> Words(const std::string& Text) {
  // Runs of blanks and blanks at either end give no empty words: " 1  2 " gives "1" and "2", and a
  // text of blanks alone gives an empty list. Callers compare the number of words with the number
  // they expect.
  std::vector<std::string> Result;
  std::size_t At = 0;
  while (At < Text.size()) {
    while (At < Text.size() && (Text[At] == ' ' || Text[At] == '\t')) ++At;
    const std::size_t Begin = At;
    while (At < Text.size() && Text[At] != ' ' && Text[At] != '\t') ++At;
    // At the end of a text with trailing blanks Begin equals At; without this test an empty word
    // would be added and the count would be one too high.
    if (At > Begin) Result.push_back(Text.substr(Begin, At - Begin));
  }
  return Result;
}

// A device name as one line of the file: control bytes, '%' and blanks at the ends
// (which the file's reader would trim) as %XX.
std::string EscapeName(const std::string& Name) {
  // For example " Mic%" becomes "%20Mic%25", while a blank inside a name stays as it is. The '%'
  // itself has to be escaped, or UnescapeName would take a name's own "%41" for an "A". Bytes from
  // 0x80 up pass unchanged, so a UTF-8 name stays readable in the file.
  static const char Hex[] = "0123456789ABCDEF";
  std::string Text;
  for (std::size_t i = 0; i < Name.size(); ++i) {
    // Taken as unsigned, because with a signed char a byte from 0x80 up would be negative, count
    // as less than 0x20 and give a negative index into Hex.
    const auto C = static_cast<unsigned char>(Name[i]);
    const bool AtEnd = i == 0 || i + 1 == Name.size();
    if (C < 0x20 || C == 0x7F || C == '%' || (AtEnd && C == ' ')) {
      Text += '%';
      Text += Hex[C >> 4];
      Text += Hex[C & 15];
    } else {
      Text += static_cast<char>(C);
    }
  }
  return Text;
}

// The reverse of EscapeName. A '%' without two hexadecimal digits after it gives no name at all,
// and the whole file is then refused. Digits in lower case are taken too; they do not disturb the
// checksum, which is computed over the name as EscapeName writes it again.
std::optional<std::string> UnescapeName(const std::string& Text) {
  const auto Digit = [](char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
  };
  std::string Name;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '%') {
      Name += Text[i];
      continue;
    }
    // The length is tested first, so that Text[i + 1] and Text[i + 2] are read only where they
    // exist. With "%25" i is 0 and 2 < 3 passes; with "%2" 2 >= 2 ends it.
    if (i + 2 >= Text.size() || Digit(Text[i + 1]) < 0 || Digit(Text[i + 2]) < 0) {
      return std::nullopt;
    }
    Name += static_cast<char>(Digit(Text[i + 1]) * 16 + Digit(Text[i + 2]));
    // Skips the two digits; the loop's own ++i skips the '%'.
    i += 2;
  }
  return Name;
}

// UTC in whole seconds, for example 0 as "1970-01-01T00:00:00Z". The 'Z' at the end is what
// ParseTime needs to see that the time is UTC.
std::string TimeText(int64_t Seconds) {
  return QDateTime::fromSecsSinceEpoch(Seconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

std::optional<int64_t> ParseTime(const std::string& Text) {
  const QDateTime Time = QDateTime::fromString(QString::fromStdString(Text), Qt::ISODate);
  // A text without the 'Z' is valid to Qt but means local time, so the same file would read as a
  // different moment on a machine in another time zone. Such a time is refused.
  if (!Time.isValid() || Time.timeSpec() != Qt::UTC) return std::nullopt;
  return Time.toSecsSinceEpoch();
}

// The 64-bit FNV-1a hash with its standard start value and prime; the product wraps modulo 2^64.
// It serves both the file names and the checksums, so a change here loses every existing file: its
// name is no longer found and its checksum no longer matches.
uint64_t Fnv1a(const std::string& Text) {
  uint64_t Hash = 14695981039346656037ull;
  for (const char C : Text) {
    // Without the cast a signed char from 0x80 up would be extended with ones and flip the upper
    // 56 bits too, so the hash would depend on the platform's char.
    Hash ^= static_cast<unsigned char>(C);
    Hash *= 1099511628211ull;
  }
  return Hash;
}

// Up to 32 ASCII letters and digits of Name, runs of anything else as one '-'.
std::string NamePart(const std::string& Name) {
  // "USB Audio (1)" gives "USB-Audio-1": the blank and the bracket before the 1 become one '-',
  // and the one that the last bracket leaves is removed after the loop. Different names can give
  // the same part, which is why CalibrationFileName adds a hash of the full names.
  std::string Part;
  for (const char C : Name) {
    const bool Plain = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
    if (Plain) {
      Part += C;
    } else if (!Part.empty() && Part.back() != '-') {
      Part += '-';
    }
    if (Part.size() >= 32) break;
  }
  while (!Part.empty() && Part.back() == '-') Part.pop_back();
  // A name without a single ASCII letter or digit, such as one in another script, leaves nothing;
  // the fixed word keeps the file name's shape.
  return Part.empty() ? "device" : Part;
}

// Reads the keys of one file; the first missing or malformed key ends the reading with the
// reason.
class TReader {
 public:
  explicit TReader(std::string_view Text) : FIni("") { FIni.SetText(Text); }

  // Looks without recording an error, for keys that may be absent. An empty value counts as
  // present.
  bool Has(const char* Section, const char* Key) const {
    return FIni.ReadString(Section, Key, Missing) != Missing;
  }

  // The other reading methods get their text here, so a missing key is recorded in one place. A
  // caller may go on after an empty result and test Error() once at the end.
  std::optional<std::string> String(const char* Section, const std::string& Key) {
    const std::string Value = FIni.ReadString(Section, Key, Missing);
    if (Value == Missing) {
      Fail("[" + std::string(Section) + "] has no key \"" + Key + "\"");
      return std::nullopt;
    }
    return Value;
  }

  // Min and Max are both allowed values. A text that is not a number and a number out of range are
  // recorded in the same way, with the text as the file has it.
  std::optional<int32_t> Integer(const char* Section, const std::string& Key, int32_t Min,
                                 int32_t Max) {
    const std::optional<std::string> Text = String(Section, Key);
    if (!Text) return std::nullopt;
    int32_t Value = 0;
    if (!TextToInt(*Text, Value) || Value < Min || Value > Max) {
      Bad(Section, Key, *Text);
      return std::nullopt;
    }
    return Value;
  }

  // Exactly Count finite numbers, or nothing: one too few, one too many, an infinity or a NaN
  // refuses the whole value. Callers may therefore index the result up to Count - 1 without a
  // further test.
  std::optional<std::vector<Extended>> Reals(const char* Section, const std::string& Key,
                                             std::size_t Count) {
    const std::optional<std::string> Text = String(Section, Key);
    if (!Text) return std::nullopt;
    const std::vector<std::string> Items = Words(*Text);
    // Sized by the words found, not by Count, so the loop below stays within both lists; with a
    // wrong number of words Valid is false from the start and nothing is converted.
    std::vector<Extended> Values(Items.size());
    bool Valid = Items.size() == Count;
    for (std::size_t i = 0; Valid && i < Items.size(); ++i) {
      Valid = TextToFloat(Items[i], Values[i]) && std::isfinite(Values[i]);
    }
    if (!Valid) {
      Bad(Section, Key, *Text);
      return std::nullopt;
    }
    return Values;
  }

  std::optional<TComplex> Complex(const char* Section, const std::string& Key) {
    const std::optional<std::vector<Extended>> Values = Reals(Section, Key, 2);
    if (!Values) return std::nullopt;
    return TComplex{(*Values)[0], (*Values)[1]};
  }

  // Reads the two keys that the input calibration and each compensation step begin with, the time
  // and the reference resistor. It gives a record marked as taken only if both are valid.
  std::optional<TTakenRecord> Taken(const char* Section) {
    const std::optional<std::string> Time = String(Section, "Taken");
    if (!Time) return std::nullopt;
    const std::optional<int64_t> Seconds = ParseTime(*Time);
    if (!Seconds) {
      Bad(Section, "Taken", *Time);
      return std::nullopt;
    }
    const std::optional<std::vector<Extended>> R = Reals(Section, "Reference resistor", 1);
    if (!R) return std::nullopt;
    if (!IsReferenceResistance((*R)[0])) {
      Bad(Section, "Reference resistor", FloatToText((*R)[0]));
      return std::nullopt;
    }
    return TTakenRecord{true, *Seconds, (*R)[0]};
  }

  void Bad(const char* Section, const std::string& Key, const std::string& Value) {
    Fail("[" + std::string(Section) + "] " + Key + "=" + Value + " is not a valid value");
  }
  void Fail(const std::string& Reason) {
    // Only the first reason is kept. What fails later is often a consequence of it, and the user
    // should see the cause.
    if (FError.empty()) FError = Reason;
  }
  const std::string& Error() const { return FError; }

 private:
  // No line of a file can hold it, so it tells a missing key from an empty value.
  const std::string Missing = std::string("\n");
  TIniFile FIni;
  std::string FError;
};

}  // namespace

std::string ExactText(Extended X) {
  // Zero is treated apart so that its sign survives: -0 equals 0 in the comparison, and only
  // signbit tells them apart. The checksums are taken over this text, so any change to the digits
  // or the form of a number makes existing files fail theirs.
  if (X == 0) return std::signbit(X) ? "-0" : "0";
  return FormatGeneral(X, 21, 0.0001L);
}

std::string CalibrationFileName(const std::string& InputDevice, const std::string& OutputDevice,
                                uint32_t SampleRate) {
  const std::string Rate = std::to_string(SampleRate);
  // The full names go into the hash, since NamePart shortens them and folds characters together.
  // The zero bytes keep the borders: without them "ab" with "c" and "a" with "bc" would give the
  // same text.
  const uint64_t Hash = Fnv1a(InputDevice + '\0' + OutputDevice + '\0' + Rate);
  static const char Hex[] = "0123456789abcdef";
  std::string HashText;
  // Starts at the highest four bits and writes all 16 digits, leading zeros included, so the hash
  // part has a fixed length.
  for (int Shift = 60; Shift >= 0; Shift -= 4) HashText += Hex[(Hash >> Shift) & 15];
  return "calibration-" + NamePart(InputDevice) + "_" + NamePart(OutputDevice) + "_" + Rate + "-" +
         HashText + ".ini";
}

namespace {

// The sections and keys of the record as the file holds them, without its comments. Without
// a checksum this is the text that the checksum is taken of; with one, it follows the
// header's other keys.
std::string RecordText(const TCalibrationRecord& Record, const std::string& Checksum) {
  // This one text is both what the file holds and what the checksum is taken over. A new key,
  // another order or another way of writing a value changes the checksum of every record it
  // touches, so files written before are refused. Write an added key only where its value is
  // present, as the channel mismatch does.
  std::string Text;
  const auto Line = [&Text](const std::string& Key, const std::string& Value) {
    Text += Key + "=" + Value + "\n";
  };
  Text += "[" + std::string(HeaderSection) + "]\n";
  // Device names are escaped here and nowhere else on writing, so a line end inside a name cannot
  // begin a new key or section.
  Line("Format", FormatVersion);
  Line("Input device", EscapeName(Record.InputDevice));
  Line("Output device", EscapeName(Record.OutputDevice));
  Line("Sample rate", std::to_string(Record.SampleRate));
  Line("Block size", std::to_string(Record.BlockSize));
  // Left out when empty, since a checksum cannot be part of the text it is taken over.
  // ValuesChecksum and PlanChecksum call with an empty one.
  if (!Checksum.empty()) Line("Checksum", Checksum);
  const auto Taken = [&Line](const TTakenRecord& Step) {
    Line("Taken", TimeText(Step.Time));
    Line("Reference resistor", ExactText(Step.Reference));
  };
  // A calibration that was not taken writes no section at all, and the reader takes a section
  // without "Taken" as not done.
  if (Record.Input.Taken) {
    Text += "\n[" + std::string(InputSection) + "]\n";
    Taken(Record.Input);
    Line("Channels", std::to_string(Record.Tables.size()));
    // One count stands for all channels: the reader expects that many offsets and factors for
    // each, so every table has to have as many steps as the first.
    Line("Steps", std::to_string(Record.Tables.empty() ? 0 : Record.Tables[0].Steps.size()));
    for (std::size_t c = 0; c < Record.Tables.size(); ++c) {
      std::string Offsets;
      std::string Factors;
      for (const TCalibrationStep& Step : Record.Tables[c].Steps) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
        if (!Offsets.empty()) Offsets += ' ';
        Offsets += ExactText(Step.Offset);
        if (!Factors.empty()) Factors += ' ';
        Factors += ExactText(Step.Factor);
      }
      Line("Channel " + std::to_string(c) + " offsets", Offsets);
      Line("Channel " + std::to_string(c) + " factors", Factors);
    }
    // The channels' measured mismatch over the frequencies (uChannelMismatch.h): the
    // high-pass part in Hz, the parts per Hz and per Hz^2, the flat part. Files of earlier
    // versions have none.
    if (Record.Mismatch.Measured) {
      const TChannelMismatch& M = Record.Mismatch;
      Line("Channel mismatch", ExactText(M.HighPassHz) + " " + ExactText(M.PerHz) + " " +
                                   ExactText(M.PerHz2) + " " + ExactText(M.Floor));
    }
  }
  const TCompensation& C = Record.Compensation;
  for (std::size_t s = 0; s < CompensationStepCount; ++s) {
    const auto Step = static_cast<TCompensationStep>(s);
    // Steps not taken leave no section, so their values are neither kept nor covered by the
    // checksum.
    if (!C.Step(Step).Taken) continue;
    Text += "\n[" + std::string(CompensationStepName(Step)) + "]\n";
    Taken(C.Step(Step));
    if (Step == TCompensationStep::Load) {
      Line("Load resistance", ExactText(C.LoadResistance));
      Line("Load tolerance", ExactText(C.LoadTolerance));
    }
    // A negative step means that it is not known. The line is written only when both are known, so
    // the reader never meets a negative number here.
    if (Step == TCompensationStep::Short && C.ShortInputSteps[0] >= 0 &&
        C.ShortInputSteps[1] >= 0) {
      Line("Input steps",
           std::to_string(C.ShortInputSteps[0]) + " " + std::to_string(C.ShortInputSteps[1]));
    }
    // Chooses the array that belongs to the step; the choice for the noise below and the two in
    // ReadCalibrationText must pair the steps with the arrays in the same way, or the values of
    // one step would come back as another's.
    const std::array<TComplex, ImpedancePointCount>& Points =
        Step == TCompensationStep::Short  ? C.Ratio
        : Step == TCompensationStep::Open ? C.OpenAdmittance
                                          : C.LoadFactor;
    const std::array<Extended, ImpedancePointCount>& Noise =
        Step == TCompensationStep::Short  ? C.RatioNoise
        : Step == TCompensationStep::Open ? C.OpenNoise
                                          : C.LoadNoise;
    std::string NoiseText;
    for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
      NoiseText += (i ? " " : "") + ExactText(Noise[i]);
    }
    Line("Noise", NoiseText);
    // The number of points is not written: the reader goes by its own ImpedancePointCount and
    // needs every one of these keys. A different count therefore refuses files written with the
    // old one.
    for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
      Line("Point " + std::to_string(i), ComplexText(Points[i]));
    }
  }
  return Text;
}

// The checksum of the record's values: FNV-1a over their text, as 16 hexadecimal digits.
// Every value is written so that it reads back to the same text, so the checksum of what a
// file's values read back as is the one written with them unless a value was changed.
std::string ValuesChecksum(const TCalibrationRecord& Record) {
  // The empty checksum leaves the key out of the text, so the result is the same whether or not
  // the record came from a file that had one.
  const uint64_t Hash = Fnv1a(RecordText(Record, {}));
  static const char Hex[] = "0123456789abcdef";
  std::string Text;
  for (int Shift = 60; Shift >= 0; Shift -= 4) Text += Hex[(Hash >> Shift) & 15];
  return Text;
}

// The section number follows this prefix directly, hence the blank at its end.
const char* const PlanSectionPrefix = "Plan compensation ";
const char* const PlanChecksumKey = "Plan checksum";
// Which kind of plan compensation a section holds; a section without it (an earlier
// version's) holds a direct one.
const char* const PlanKindKey = "Kind";
// At most this many plan sections are read.
constexpr int32_t MaxPlanSections = 64;

std::string RealsText(const std::vector<Extended>& Values) {
  std::string Text;
  for (std::size_t i = 0; i < Values.size(); ++i) {
    if (i) Text += ' ';
    Text += ExactText(Values[i]);
  }
  return Text;
}

// M chooses which of the corrections is written. Each tone gives two numbers, so three tones make
// six, with tone 2 at places 4 and 5; ReadPlanSection takes them apart by the same rule.
std::string ComplexesText(const std::vector<TPlanCorrection>& C, TComplex TPlanCorrection::*M) {
  std::string Text;
  for (std::size_t i = 0; i < C.size(); ++i) {
    if (i) Text += ' ';
    Text += ComplexText(C[i].*M);
  }
  return Text;
}

// The plan sections, numbered from 0.
std::string PlansText(const std::vector<TPlanCompensation>& Plans) {
  std::string Text;
  // The values here reach the file as they are given, and the plan checksum covers them exactly
  // so. PlanKeys has to list the same keys in the same order, or PlanSectionText would build
  // another text and the checksum would not match.
  const auto Line = [&Text](const std::string& Key, const std::string& Value) {
    Text += Key + "=" + Value + "\n";
  };
  for (std::size_t p = 0; p < Plans.size(); ++p) {
    const TPlanCompensation& C = Plans[p];
    Text += "\n[" + std::string(PlanSectionPrefix) + std::to_string(p) + "]\n";
    Line("Plan", C.Request);
    Line(PlanKindKey, C.Kind == TPlanCompensationKind::Sweep ? "sweep" : "direct");
    Line("Sample rate", std::to_string(C.Plan.SampleRate));
    Line("Period", std::to_string(C.Plan.PeriodLength));
    // The bins are kept so that the reader can tell whether the plan it makes from the request
    // still has the same tones.
    std::string Bins;
    for (std::size_t t = 0; t < C.Plan.Tones.size(); ++t) {
      if (t) Bins += ' ';
      Bins += std::to_string(C.Plan.Tones[t].Bin);
    }
    Line("Bins", Bins);
    Line("Reference resistor", ExactText(C.RefResistance));
    Line("Load resistance", ExactText(C.LoadResistance));
    Line("Load tolerance", ExactText(C.LoadTolerance));
    // Written even when a step is not known, unlike in RecordText, so a negative number can stand
    // here.
    Line("Input steps",
         std::to_string(C.ShortInputSteps[0]) + " " + std::to_string(C.ShortInputSteps[1]));
    for (std::size_t s = 0; s < CompensationStepCount; ++s) {
      // A step that was not taken keeps its key, with "-" for the time; this way every plan
      // section has the same keys.
      Line(std::string(CompensationStepName(static_cast<TCompensationStep>(s))) + " taken",
           C.Taken[s] ? TimeText(C.Time[s]) : std::string("-"));
    }
    Line("Ratio", ComplexesText(C.Corrections, &TPlanCorrection::Ratio));
    Line("Open admittance", ComplexesText(C.Corrections, &TPlanCorrection::OpenAdmittance));
    Line("Load factor", ComplexesText(C.Corrections, &TPlanCorrection::LoadFactor));
    Line("Ratio noise", RealsText(C.RatioNoise));
    Line("Open noise", RealsText(C.OpenNoise));
    Line("Load noise", RealsText(C.LoadNoise));
  }
  return Text;
}

std::string HashText(uint64_t Hash) {
  static const char Hex[] = "0123456789abcdef";
  std::string Text;
  for (int Shift = 60; Shift >= 0; Shift -= 4) Text += Hex[(Hash >> Shift) & 15];
  return Text;
}

// The plan checksum: of the record's values and the plan sections together.
std::string PlanChecksum(const TCalibrationRecord& Record,
                         const std::vector<TPlanCompensation>& Plans) {
  // The record's values are included, so plan sections copied into the file of another record do
  // not pass, even if they are whole in themselves.
  return HashText(Fnv1a(RecordText(Record, {}) + PlansText(Plans)));
}

}  // namespace

std::string CalibrationText(const TCalibrationRecord& Record,
                            const std::vector<TPlanCompensation>& Plans) {
  std::string Text =
      "; Tarnel calibration: the input calibration and the compensation of one input "
      "device,\n"
      "; one output device and one sample rate. The program writes this file and does not\n"
      "; use it when it does not read back completely or its values do not match their\n"
      "; checksum.\n" +
      RecordText(Record, ValuesChecksum(Record));
  // Without plans the header has no plan checksum, and the reader then does not look for plan
  // sections.
  if (Plans.empty()) return Text;
  // The plan checksum goes into the header, after the header's own keys.
  const std::string Header = "Checksum=" + ValuesChecksum(Record) + "\n";
  // The checksum line is searched for with its value and line end, and the new key goes right
  // behind it. It must stand before the first blank line and section, or it would belong to
  // another section than the header.
  const std::size_t At = Text.find(Header);
  if (At != std::string::npos) {
    Text.insert(At + Header.size(),
                std::string(PlanChecksumKey) + "=" + PlanChecksum(Record, Plans) + "\n");
  }
  return Text + PlansText(Plans);
}

namespace {

// The keys of a plan section, in the order that PlansText writes them.
std::vector<std::string> PlanKeys() {
  // The order counts, not only the names: PlanSectionText joins the keys in this order, whatever
  // their order in the file.
  std::vector<std::string> Keys{
      "Plan",       PlanKindKey,          "Sample rate",     "Period",
      "Bins",       "Reference resistor", "Load resistance", "Load tolerance",
      "Input steps"};
  for (std::size_t s = 0; s < CompensationStepCount; ++s) {
    Keys.push_back(std::string(CompensationStepName(static_cast<TCompensationStep>(s))) + " taken");
  }
  for (const char* Key :
       {"Ratio", "Open admittance", "Load factor", "Ratio noise", "Open noise", "Load noise"}) {
    Keys.emplace_back(Key);
  }
  return Keys;
}

// A plan section's text as PlansText writes it, from the values that the file holds.
std::string PlanSectionText(TReader& Reader, const std::string& Name) {
  // Uses the values as text and does not write them anew from numbers. A plan that this version
  // makes differently is dropped by ReadPlanSection, yet its section still has to count in the
  // checksum. So a number respelled from "0.5" to "0.50" fails here, while in the record's own
  // sections it would not.
  std::string Text = "\n[" + Name + "]\n";
  for (const std::string& Key : PlanKeys()) {
    // An earlier version wrote no kind, and its checksum is of the keys it wrote.
    if (Key == PlanKindKey && !Reader.Has(Name.c_str(), PlanKindKey)) continue;
    Text += Key + "=" + Reader.String(Name.c_str(), Key).value_or("") + "\n";
  }
  return Text;
}

// There are three results. Nothing means a malformed section, with the reason in Reader. A
// compensation whose plan has no tones means a well-formed section that does not fit the plan made
// here, which the caller removes after the checksum. Anything else is ready for use.
std::optional<TPlanCompensation> ReadPlanSection(TReader& Reader, const std::string& Name) {
  const char* const S = Name.c_str();
  TPlanCompensation C;
  const std::optional<std::string> Request = Reader.String(S, "Plan");
  const std::optional<int32_t> Rate =
      Reader.Integer(S, "Sample rate", 1, std::numeric_limits<int32_t>::max());
  const std::optional<int32_t> Period =
      Reader.Integer(S, "Period", 1, std::numeric_limits<int32_t>::max());
  const std::optional<std::string> BinsText = Reader.String(S, "Bins");
  if (!Request || !Rate || !Period || !BinsText) return std::nullopt;
  const std::vector<std::string> Bins = Words(*BinsText);
  const std::size_t Count = Bins.size();
  // Count sets how many numbers each later list must have, so it is bounded before anything is
  // sized by it.
  if (Count == 0 || Count > MaxPlanTones) {
    Reader.Bad(S, "Bins", *BinsText);
    return std::nullopt;
  }
  const auto Real = [&](const char* Key) -> Extended {
    const std::optional<std::vector<Extended>> V = Reader.Reals(S, Key, 1);
    // The 0 after a failure does not get out: Reals has recorded the error, and the test of
    // Error() below ends the reading.
    return V ? (*V)[0] : 0;
  };
  C.Request = *Request;
  if (Reader.Has(S, PlanKindKey)) {
    const std::optional<std::string> Kind = Reader.String(S, PlanKindKey);
    if (Kind && *Kind == "sweep") {
      C.Kind = TPlanCompensationKind::Sweep;
    } else if (!Kind || *Kind != "direct") {
      Reader.Bad(S, PlanKindKey, Kind.value_or(""));
      return std::nullopt;
    }
  }
  C.RefResistance = Real("Reference resistor");
  C.LoadResistance = Real("Load resistance");
  C.LoadTolerance = Real("Load tolerance");
  if (const std::optional<std::vector<Extended>> Steps = Reader.Reals(S, "Input steps", 2)) {
    C.ShortInputSteps = {static_cast<int32_t>((*Steps)[0]), static_cast<int32_t>((*Steps)[1])};
  }
  for (std::size_t s = 0; s < CompensationStepCount; ++s) {
    const std::string Key =
        std::string(CompensationStepName(static_cast<TCompensationStep>(s))) + " taken";
    const std::optional<std::string> Time = Reader.String(S, Key);
    // A missing key has already been recorded by String, so going on is enough; "-" leaves the
    // step as not taken.
    if (!Time || *Time == "-") continue;
    const std::optional<int64_t> Seconds = ParseTime(*Time);
    if (!Seconds) {
      Reader.Bad(S, Key, *Time);
      continue;
    }
    C.Taken[s] = true;
    C.Time[s] = *Seconds;
  }
  // Sized before the three calls below, which fill one member of each element and do not add
  // elements.
  C.Corrections.resize(Count);
  const auto Complexes = [&](const char* Key, TComplex TPlanCorrection::*M) {
    if (const std::optional<std::vector<Extended>> V = Reader.Reals(S, Key, 2 * Count)) {
      for (std::size_t t = 0; t < Count; ++t) C.Corrections[t].*M = {(*V)[2 * t], (*V)[2 * t + 1]};
    }
  };
  Complexes("Ratio", &TPlanCorrection::Ratio);
  Complexes("Open admittance", &TPlanCorrection::OpenAdmittance);
  Complexes("Load factor", &TPlanCorrection::LoadFactor);
  const auto Noise = [&](const char* Key, std::vector<Extended>& Into) {
    if (const std::optional<std::vector<Extended>> V = Reader.Reals(S, Key, Count)) Into = *V;
  };
  Noise("Ratio noise", C.RatioNoise);
  Noise("Open noise", C.OpenNoise);
  Noise("Load noise", C.LoadNoise);
  // Gathers all failures since the first keys were read. It has to come before the plan is made,
  // because from there on an unfit section is dropped, not reported.
  if (!Reader.Error().empty()) return std::nullopt;
  // The plan as this version makes it from the request; kept only where it is the same.
  TPlanRequest Asked;
  std::string Refused;
  const bool Read = IsSweepText(C.Request) ? ParseSweepText(C.Request, Asked, Refused)
                                           : ParseFrequencyText(C.Request, Asked, Refused);
  // MakeFrequencyPlan fills C.Plan, and the period, the number of tones and then each bin are
  // compared with the file. The corrections are stored by the tone's place in the plan, so with
  // other tones they would be applied to the wrong frequencies.
  if (!Read || !MakeFrequencyPlan(Asked, static_cast<uint32_t>(*Rate), C.Plan, Refused) ||
      C.Plan.PeriodLength != static_cast<uint32_t>(*Period) || C.Plan.Tones.size() != Count) {
    return TPlanCompensation{};
  }
  for (std::size_t t = 0; t < Count; ++t) {
    if (std::to_string(C.Plan.Tones[t].Bin) != Bins[t]) return TPlanCompensation{};
  }
  return C;
}

}  // namespace

bool ReadCalibrationText(std::string_view Text, TCalibrationRecord& Record, std::string& Error,
                         std::vector<TPlanCompensation>* Plans) {
  TReader Reader(Text);
  if (!Reader.Has(HeaderSection, "Format")) {
    Error = "it is not a calibration file of this program";
    return false;
  }
  // Every line that the program writes ends with a line end: a file cut within a line, in
  // the last digits of a number perhaps, would otherwise read as another calibration.
  if (!Text.empty() && Text.back() != '\n') {
    Error = "it is cut short: its last line has no end";
    return false;
  }
  // Everything is read into New, and the caller's Record and Plans change only after the last
  // check, so a refused file leaves them as they were.
  TCalibrationRecord New;
  const std::optional<std::string> Format = Reader.String(HeaderSection, "Format");
  // Has found this key above, so String gives a value here. The version is tested before any other
  // key, since another format may name or write them differently.
  if (*Format != FormatVersion) {
    Error = "its format " + *Format + " is not known";
    return false;
  }
  const std::optional<std::string> In = Reader.String(HeaderSection, "Input device");
  const std::optional<std::string> Out = Reader.String(HeaderSection, "Output device");
  const std::optional<int32_t> Rate =
      Reader.Integer(HeaderSection, "Sample rate", 1, std::numeric_limits<int32_t>::max());
  const std::optional<int32_t> Block =
      Reader.Integer(HeaderSection, "Block size", 0, static_cast<int32_t>(MaxBlockSize));
  // The four values above are used without a test from here on; this is what ensures that they are
  // there.
  if (!Reader.Error().empty()) {
    Error = Reader.Error();
    return false;
  }
  const std::optional<std::string> InName = UnescapeName(*In);
  const std::optional<std::string> OutName = UnescapeName(*Out);
  if (!InName || !OutName) {
    Error = "a device name is not written as this program writes it";
    return false;
  }
  New.InputDevice = *InName;
  New.OutputDevice = *OutName;
  New.SampleRate = static_cast<uint32_t>(*Rate);
  New.BlockSize = static_cast<uint32_t>(*Block);

  if (Reader.Has(InputSection, "Taken")) {
    const std::optional<TTakenRecord> Taken = Reader.Taken(InputSection);
    const std::optional<int32_t> Channels =
        Reader.Integer(InputSection, "Channels", 1, MaxChannels);
    const std::optional<int32_t> Steps =
        Reader.Integer(InputSection, "Steps", 1, TCalibrIn::DefaultAttenuationCount);
    // Zero channels when either number is missing, so that *Steps below is read only when it has a
    // value.
    const int32_t ChannelCount = Channels && Steps ? *Channels : 0;
    for (int32_t c = 0; Reader.Error().empty() && c < ChannelCount; ++c) {
      const std::string Name = "Channel " + std::to_string(c);
      const auto Count = static_cast<std::size_t>(*Steps);
      const auto Offsets = Reader.Reals(InputSection, Name + " offsets", Count);
      const auto Factors = Reader.Reals(InputSection, Name + " factors", Count);
      if (!Offsets || !Factors) break;
      TChannelCalibration Channel{0, {}};
      for (std::size_t s = 0; s < Count; ++s) {
        // Written as "not greater", which also refuses a NaN, as a plain "<= 0" would not. The
        // break leaves only the loop over the steps; the incomplete channel is still added, but
        // the recorded error refuses the file.
        if (!((*Factors)[s] > 0)) {
          Reader.Bad(InputSection, Name + " factors", FloatToText((*Factors)[s]));
          break;
        }
        // An offset is a mean of samples on the decoded scale, which ends at full scale.
        if (!(std::fabs((*Offsets)[s]) <= 1)) {
          Reader.Bad(InputSection, Name + " offsets", FloatToText((*Offsets)[s]));
          break;
        }
        Channel.Steps.push_back({(*Offsets)[s], (*Factors)[s]});
      }
      New.Tables.push_back(Channel);
    }
    if (Reader.Error().empty() && Reader.Has(InputSection, "Channel mismatch")) {
      const auto M = Reader.Reals(InputSection, "Channel mismatch", 4);
      if (M) {
        for (const Extended X : *M) {
          if (!(X >= 0 && std::isfinite(X))) {
            Reader.Bad(InputSection, "Channel mismatch", FloatToText(X));
            break;
          }
        }
        // The leading true marks the mismatch as measured, which makes RecordText write the line
        // again for the checksum.
        if (Reader.Error().empty()) New.Mismatch = {true, (*M)[0], (*M)[1], (*M)[2], (*M)[3]};
      }
    }
    if (Taken) New.Input = *Taken;
  }

  TCompensation& C = New.Compensation;
  // The loop condition ends the reading at the first error, so a plain break out of an inner loop
  // is enough below.
  for (std::size_t s = 0; Reader.Error().empty() && s < CompensationStepCount; ++s) {
    const auto Step = static_cast<TCompensationStep>(s);
    const char* const Section = CompensationStepName(Step);
    if (!Reader.Has(Section, "Taken")) continue;
    const std::optional<TTakenRecord> Taken = Reader.Taken(Section);
    if (!Taken) break;
    if (Step == TCompensationStep::Load) {
      const auto R = Reader.Reals(Section, "Load resistance", 1);
      if (!R) break;
      if (!((*R)[0] > 0)) {
        Reader.Bad(Section, "Load resistance", FloatToText((*R)[0]));
        break;
      }
      C.LoadResistance = (*R)[0];
      // Files of earlier versions keep no tolerance: the default stands.
      if (Reader.Has(Section, "Load tolerance")) {
        const auto T = Reader.Reals(Section, "Load tolerance", 1);
        if (!T) break;
        if (!((*T)[0] >= 0)) {
          Reader.Bad(Section, "Load tolerance", FloatToText((*T)[0]));
          break;
        }
        C.LoadTolerance = (*T)[0];
      }
    }
    // Files of earlier versions keep no steps: unknown, the calibration's residual stands.
    if (Step == TCompensationStep::Short && Reader.Has(Section, "Input steps")) {
      const auto Steps = Reader.Reals(Section, "Input steps", 2);
      if (!Steps) break;
      for (std::size_t c = 0; c < 2; ++c) {
        const Extended X = (*Steps)[c];
        // Read as real numbers, so a fraction has to be refused here: 2.5 differs from its floor
        // and would otherwise be cut to 2. The range is tested before the cast to int32_t.
        if (!(X >= 0 && X < TCalibrIn::DefaultAttenuationCount && X == std::floor(X))) {
          Reader.Bad(Section, "Input steps", FloatToText(X));
          break;
        }
        C.ShortInputSteps[c] = static_cast<int32_t>(X);
      }
      // The break above leaves only the loop over the two channels; this one leaves the step.
      if (!Reader.Error().empty()) break;
    }
    if (Reader.Has(Section, "Noise")) {
      const auto Noise = Reader.Reals(Section, "Noise", ImpedancePointCount);
      if (!Noise) break;
      for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
        if (!((*Noise)[i] >= 0)) {
          Reader.Bad(Section, "Noise", FloatToText((*Noise)[i]));
          break;
        }
        (Step == TCompensationStep::Short  ? C.RatioNoise
         : Step == TCompensationStep::Open ? C.OpenNoise
                                           : C.LoadNoise)[i] = (*Noise)[i];
      }
    }
    for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
      const std::string Key = "Point " + std::to_string(i);
      const std::optional<TComplex> Value = Reader.Complex(Section, Key);
      if (!Value) break;
      // A zero is refused for the short and load steps but is a valid open admittance.
      if (Step != TCompensationStep::Open && IsZero(*Value)) {
        Reader.Bad(Section, Key, ComplexText(*Value));
        break;
      }
      (Step == TCompensationStep::Short  ? C.Ratio
       : Step == TCompensationStep::Open ? C.OpenAdmittance
                                         : C.LoadFactor)[i] = *Value;
    }
    // Also reached after a bad noise value or point, whose break ends only the inner loop. The
    // step is then marked as taken in New, but the error refuses the file before New is used.
    C.Steps[s] = *Taken;
  }
  const uint32_t B = New.BlockSize;
  // With compensation the block size must be a power of two from 2048 up. B & (B - 1) clears the
  // lowest set bit: 4096 gives 0, while 3072 leaves 2048. Without compensation any size in range
  // passes, 0 included.
  if (Reader.Error().empty() && C.Any() && (B < 2048 || (B & (B - 1)) != 0)) {
    Reader.Bad(HeaderSection, "Block size", std::to_string(B));
  }
  if (!Reader.Error().empty()) {
    Error = Reader.Error();
    return false;
  }
  // Taken last, so that a file with any value changed still runs through the whole reading.
  if (!Reader.Has(HeaderSection, "Checksum")) {
    Error = "it has no checksum of its values (an older version wrote it); calibrate again";
    return false;
  }
  // Computed from the values just read, not from the file's own text. Comments, blank lines and
  // the order of keys may therefore differ, but a changed value, or a key that RecordText would
  // write differently, shows.
  if (*Reader.String(HeaderSection, "Checksum") != ValuesChecksum(New)) {
    Error = "its values do not match their checksum: the file was changed or damaged";
    return false;
  }
  // The plan sections as they were written, and the ones this version's plans still are.
  std::vector<TPlanCompensation> Kept;
  if (Reader.Has(HeaderSection, PlanChecksumKey)) {
    std::string Sections;
    for (int32_t p = 0; p < MaxPlanSections; ++p) {
      const std::string Name = PlanSectionPrefix + std::to_string(p);
      // Sections are numbered without gaps, so the first missing number ends the list.
      if (!Reader.Has(Name.c_str(), "Plan")) break;
      std::optional<TPlanCompensation> C = ReadPlanSection(Reader, Name);
      if (!C) {
        Error = Reader.Error();
        return false;
      }
      // Added for every section, also for one whose plan will be dropped, since the checksum was
      // taken over them all.
      Sections += PlanSectionText(Reader, Name);
      Kept.push_back(*C);
    }
    // The checksum is of the sections' text as written, which their values give back.
    if (*Reader.String(HeaderSection, PlanChecksumKey) !=
        HashText(Fnv1a(RecordText(New, {}) + Sections))) {
      Error =
          "its plan compensations do not match their checksum: the file was changed or "
          "damaged";
      return false;
    }
    // Only now, after the checksum: these are the sections whose plan is no longer the one made
    // from their request. Dropping them is not an error; the record and the other plans stay in
    // use.
    std::erase_if(Kept, [](const TPlanCompensation& C) { return C.Plan.Tones.empty(); });
  }
  Record = New;
  if (Plans) *Plans = std::move(Kept);
  return true;
}

bool SaveCalibration(const std::string& Folder, const TCalibrationRecord& Record,
                     std::string& Error, const std::vector<TPlanCompensation>& Plans) {
  // The folder's bytes as given: a name that is not UTF-8 is still that folder.
  std::error_code Made;
  std::filesystem::create_directories(Folder, Made);
  // The result of create_directories is not looked at. What counts is that a folder stands there
  // afterwards, whether it was just made or existed before.
  if (!std::filesystem::is_directory(Folder, Made)) {
    Error = "the folder " + Folder + " cannot be made";
    return false;
  }
  // The name comes from the record's own devices and rate, so LoadCalibration finds the file when
  // asked for the same three. Another save for them goes to the same file.
  TIniFile Ini((std::filesystem::path(Folder) /
                CalibrationFileName(Record.InputDevice, Record.OutputDevice, Record.SampleRate))
                   .string());
  Ini.SetText(CalibrationText(Record, Plans));
  if (!Ini.UpdateFile()) {
    Error = Ini.ErrorText();
    return false;
  }
  return true;
}

TCalibrationFile LoadCalibration(const std::string& Folder, const std::string& InputDevice,
                                 const std::string& OutputDevice, uint32_t SampleRate,
                                 TCalibrationRecord& Record, std::string& Error,
                                 std::vector<TPlanCompensation>* Plans) {
  // Missing leaves Error untouched, Refused sets it, and Record and Plans change only with Loaded.
  const std::string Name =
      (std::filesystem::path(Folder) / CalibrationFileName(InputDevice, OutputDevice, SampleRate))
          .string();
  std::error_code Missing;
  // A link whose target is gone does not exist to exists(), but it is not reported as missing:
  // something stands at that name, so the reading goes on with it.
  if (!std::filesystem::exists(Name, Missing) && !std::filesystem::is_symlink(Name, Missing)) {
    return TCalibrationFile::Missing;
  }
  std::error_code NoSize;
  // Tested before the file is loaded, so an oversized one is not read into memory; exactly 1048576
  // bytes still pass. When the size cannot be had, file_size returns the largest possible value,
  // which ends here too.
  if (std::filesystem::is_regular_file(Name, NoSize) &&
      std::filesystem::file_size(Name, NoSize) > static_cast<std::uintmax_t>(MaxFileBytes)) {
    Error = Name + " is too large to be a calibration file";
    return TCalibrationFile::Refused;
  }
  const TIniFile Ini(Name);
  if (!Ini.ErrorText().empty()) {
    Error = Ini.ErrorText();
    return TCalibrationFile::Refused;
  }
  TCalibrationRecord New;
  std::vector<TPlanCompensation> NewPlans;
  std::string Reason;
  if (!ReadCalibrationText(Ini.Text(), New, Reason, &NewPlans)) {
    Error = Name + ": " + Reason;
    return TCalibrationFile::Refused;
  }
  // The name alone proves nothing, since a file can be copied or renamed to it. Calibration values
  // of another device would read without any error, so the names and the rate inside the file have
  // to match the ones asked for.
  if (New.InputDevice != InputDevice || New.OutputDevice != OutputDevice ||
      New.SampleRate != SampleRate) {
    Error = Name + ": it holds the calibration of other devices or another rate";
    return TCalibrationFile::Refused;
  }
  Record = New;
  if (Plans) *Plans = std::move(NewPlans);
  return TCalibrationFile::Loaded;
}
