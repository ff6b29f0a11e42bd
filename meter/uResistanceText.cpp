// The parser of typed resistances.
#include "meter/uResistanceText.h"

#include <string>

#include "signal/uNumberText.h"

namespace {

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
  return Text;
}

// The unit after the number, if any.
std::string_view WithoutUnit(std::string_view Text) {
  for (const std::string_view Unit : {"\u03A9", "ohm", "Ohm"}) {
    if (Text.size() >= Unit.size() && Text.substr(Text.size() - Unit.size()) == Unit) {
      return Trim(Text.substr(0, Text.size() - Unit.size()));
    }
  }
  return Text;
}

// The exponent that a prefix letter stands for.
bool PrefixExponent(char C, const char*& Exponent) {
  switch (C) {
    case 'm':
      Exponent = "e-3";
      return true;
    case 'k':
    case 'K':
      Exponent = "e3";
      return true;
    case 'M':
      Exponent = "e6";
      return true;
    case 'R':
    case 'r':
      Exponent = "e0";
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TextToResistance(std::string_view Text, Extended& Ohms) {
  if (TextToFloat(Text, Ohms)) return true;
  Text = WithoutUnit(Trim(Text));
  if (Text.empty()) return false;
  if (TextToFloat(Text, Ohms)) return true;

  // A prefix inside or after the number: "4k7", "10k", "10 k", "470m".
  std::size_t Pos = 0;
  while (Pos < Text.size() && (IsDigit(Text[Pos]) || Text[Pos] == '.')) ++Pos;
  const std::string_view Whole = Text.substr(0, Pos);
  std::size_t PrefixPos = Pos;
  while (PrefixPos < Text.size() && Text[PrefixPos] == ' ') ++PrefixPos;
  const char* Exponent = nullptr;
  if (Whole.empty() || PrefixPos >= Text.size() || !PrefixExponent(Text[PrefixPos], Exponent)) {
    return false;
  }
  const std::string_view Fraction = Text.substr(PrefixPos + 1);
  for (const char C : Fraction) {
    if (!IsDigit(C)) return false;
  }
  if (!Fraction.empty() && (Whole.find('.') != std::string_view::npos || PrefixPos != Pos)) {
    return false;
  }
  std::string Number(Whole);
  if (!Fraction.empty()) {
    Number += '.';
    Number += Fraction;
  }
  Number += Exponent;
  return TextToFloat(Number, Ohms);
}
