// Fuzz target for the settings file, in memory: the input is a file's bytes. Reading and
// giving the text back changes no byte; the window's close (the four keys written with the
// values its start read) changes only those keys' lines and adds only their lines (and no
// second section where an editor shows one), keeps every other line byte for byte, keeps a
// missing final line end missing, and writes where the next start reads; a second close
// with the values read back changes nothing.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/uFuzzCheck.h"
#include "meter/uIniFile.h"
#include "signal/uNumberText.h"

namespace {

const std::string Section = "Tarnel";
const char* const Keys[] = {"Input", "Output", "Reference resistor", "Swap L<->R"};

struct TLine {
  std::string_view Text, End;
  bool operator==(const TLine&) const = default;
};

// The file's lines, each with its own end: the carriage returns before a line break, and
// the break (none for an unterminated last line).
std::vector<TLine> Lines(std::string_view Text) {
  std::vector<TLine> Result;
  while (!Text.empty()) {
    const size_t Break = Text.find('\n');
    const size_t Next = Break == std::string_view::npos ? Text.size() : Break + 1;
    size_t TextEnd = Break == std::string_view::npos ? Text.size() : Break;
    while (TextEnd > 0 && Text[TextEnd - 1] == '\r') --TextEnd;
    Result.push_back({Text.substr(0, TextEnd), Text.substr(TextEnd, Next - TextEnd)});
    Text.remove_prefix(Next);
  }
  return Result;
}

bool HasBreak(std::string_view End) {
  return !End.empty() && End.back() == '\n';
}

// Blanks around names and values, as uIniFile.h has them.
bool IsBlank(char C) {
  return C == ' ' || C == '\t' || C == '\r';
}

bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    const auto Lower = [](char C) { return (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C; };
    if (Lower(A[I]) != Lower(B[I])) return false;
  }
  return true;
}

// The part of a line that a write of its key keeps: up to the "=" and the blanks after it.
// Empty unless the line is "key=..." for one of the four keys (after blanks).
std::string_view KeptPart(std::string_view Line) {
  const size_t Eq = Line.find('=');
  if (Eq == std::string_view::npos) return {};
  std::string_view Key = Line.substr(0, Eq);
  while (!Key.empty() && IsBlank(Key.front())) Key.remove_prefix(1);
  while (!Key.empty() && IsBlank(Key.back())) Key.remove_suffix(1);
  bool Ours = false;
  for (const char* K : Keys) Ours |= SameName(Key, K);
  if (!Ours) return {};
  size_t Start = Eq + 1;
  while (Start < Line.size() && IsBlank(Line[Start])) ++Start;
  return Line.substr(0, Start);
}

// A line that a close may add: a blank line and the section before new keys, or a new key.
bool MayBeAdded(std::string_view Line) {
  if (Line.empty() || Line == "[" + Section + "]") return true;
  for (const char* K : Keys) {
    if (Line.substr(0, std::string_view(K).size() + 1) == std::string(K) + "=") return true;
  }
  return false;
}

struct TValues {
  int32_t Input, Output;
  Extended Reference;
  bool Swap;
};

TValues ReadAll(const TIniFile& Ini) {
  return {Ini.ReadInteger(Section, "Input", 0), Ini.ReadInteger(Section, "Output", 0),
          Ini.ReadFloat(Section, "Reference resistor", 10),
          Ini.ReadBool(Section, "Swap L<->R", false)};
}

void WriteAll(TIniFile& Ini, const TValues& V) {
  Ini.WriteInteger(Section, "Input", V.Input);
  Ini.WriteInteger(Section, "Output", V.Output);
  Ini.WriteFloat(Section, "Reference resistor", static_cast<double>(V.Reference));
  Ini.WriteBool(Section, "Swap L<->R", V.Swap);
}

// Whether Line is the section's header as an editor shows it: blanks (carriage returns
// included) around the line and the name, and the name's case, do not count.
bool ShowsAsSection(std::string_view Line) {
  while (!Line.empty() && IsBlank(Line.back())) Line.remove_suffix(1);
  while (!Line.empty() && IsBlank(Line.front())) Line.remove_prefix(1);
  if (Line.size() < 2 || Line.front() != '[' || Line.back() != ']') return false;
  Line = Line.substr(1, Line.size() - 2);
  while (!Line.empty() && IsBlank(Line.back())) Line.remove_suffix(1);
  while (!Line.empty() && IsBlank(Line.front())) Line.remove_prefix(1);
  return SameName(Line, Section);
}

// Every line of In is in Out, in order: as it was, or (a line of one of the four keys) with
// a new value after its kept part. Out's other lines are lines a close may add. Only In's
// last line may gain a line end, when it had none.
void CheckKeptLines(std::string_view InText, std::string_view OutText) {
  const std::vector<TLine> In = Lines(InText), Out = Lines(OutText);
  bool HasSection = false;
  for (const TLine& Line : In) HasSection |= ShowsAsSection(Line.Text);
  const auto Added = [&](const TLine& Line) {
    Require(MayBeAdded(Line.Text), "only the keys' lines are added", Line.Text);
    Require(!HasSection || !ShowsAsSection(Line.Text), "no second section is added", OutText);
  };
  size_t J = 0;
  for (size_t I = 0; I < In.size(); ++I) {
    const bool Last = I + 1 == In.size();
    const auto EndKept = [&](const TLine& O) {
      return O.End == In[I].End || (Last && !HasBreak(In[I].End) && HasBreak(O.End));
    };
    for (;; ++J) {
      Require(J < Out.size(), "every line is kept", In[I].Text);
      const std::string_view Kept = KeptPart(In[I].Text);
      if (Out[J].Text == In[I].Text && EndKept(Out[J])) break;
      if (!Kept.empty() && Out[J].Text.substr(0, Kept.size()) == Kept && EndKept(Out[J])) break;
      Added(Out[J]);
    }
    ++J;
  }
  for (; J < Out.size(); ++J) Added(Out[J]);
  if (!In.empty() && !HasBreak(In.back().End)) {
    Require(!Out.empty() && Out.back().End == In.back().End, "a missing final line end stays",
            OutText);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view In(reinterpret_cast<const char*>(Data), Size);
  TIniFile Ini("");  // no such file: the text comes from the input
  Ini.SetText(In);
  Require(Ini.Text() == In, "reading changes no byte", In);

  const TValues Start = ReadAll(Ini);
  WriteAll(Ini, Start);
  const std::string Closed = Ini.Text();
  const std::string_view Mark = "\xEF\xBB\xBF";
  const size_t MarkSize = In.substr(0, 3) == Mark ? 3 : 0;
  Require(Closed.substr(0, MarkSize) == Mark.substr(0, MarkSize), "a byte-order mark stays",
          Closed);
  CheckKeptLines(In.substr(MarkSize), std::string_view(Closed).substr(MarkSize));

  // The next start reads what the close wrote, and each value reads back.
  TIniFile Next("");
  Next.SetText(Closed);
  Require(Next.ReadString(Section, "Input", "") == std::to_string(Start.Input),
          "Input is read back", Closed);
  Require(Next.ReadString(Section, "Output", "") == std::to_string(Start.Output),
          "Output is read back", Closed);
  Require(Next.ReadString(Section, "Reference resistor", "") ==
              FloatToText(static_cast<double>(Start.Reference)),
          "the reference is read back", Closed);
  Require(Next.ReadString(Section, "Swap L<->R", "") == (Start.Swap ? "1" : "0"),
          "the swap is read back", Closed);
  const TValues Again = ReadAll(Next);
  Require(Again.Input == Start.Input && Again.Output == Start.Output && Again.Swap == Start.Swap,
          "the values read back", Closed);
  Extended Reference = NAN;
  Require(TextToFloat(FloatToText(static_cast<double>(Start.Reference)), Reference) &&
              Again.Reference == Reference,
          "the written reference reads as written", Closed);

  WriteAll(Next, Again);
  Require(Next.Text() == Closed, "a second close changes nothing", Next.Text());
  return 0;
}
