// Locale-independent number text: the general format and the strict parsers.
#include "signal/uNumberText.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace {

bool IsBlank(char C) {
  return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
  return Text;
}

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

// Digits of a mantissa without trailing zeros, and the position of the point removed.
std::string StripZeros(std::string Digits) {
  while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();
  return Digits;
}

}  // namespace

std::string FixedNotation(Extended X, int Decimals) {
  Decimals = std::max(Decimals, 0);
  char Short[64];
  const auto Fits =
      std::to_chars(Short, Short + sizeof Short, X, std::chars_format::fixed, Decimals);
  if (Fits.ec == std::errc()) return std::string(Short, Fits.ptr);
  // Enough for the largest Extended (4933 digits before the point) at every precision.
  std::string Text(static_cast<std::size_t>(Decimals) + 4960, '\0');
  const auto Result =
      std::to_chars(Text.data(), Text.data() + Text.size(), X, std::chars_format::fixed, Decimals);
  if (Result.ec != std::errc()) return X < 0 ? "-inf" : "inf";
  Text.resize(static_cast<std::size_t>(Result.ptr - Text.data()));
  return Text;
}

std::string FormatGeneral(Extended X, int Precision, Extended MinFixed) {
  if (std::isnan(X)) return "NAN";
  if (std::isinf(X)) return X < 0 ? "-INF" : "INF";
  if (X == 0) return "0";
  Precision = std::clamp(Precision, 1, 60);

  // Scientific text of |X| with Precision significant digits: "d.ddddde[+-]xx". to_chars
  // rounds the exact binary value correctly.
  char Buffer[128];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, std::fabs(X),
                                    std::chars_format::scientific, Precision - 1);
  const std::string_view Sci(Buffer, static_cast<size_t>(Result.ptr - Buffer));
  const size_t EPos = Sci.find('e');
  std::string Digits;
  for (char C : Sci.substr(0, EPos))
    if (IsDigit(C)) Digits += C;
  const int Exponent = std::atoi(std::string(Sci.substr(EPos + 1)).c_str());
  Digits = StripZeros(Digits);

  // The rounded magnitude decides the notation: Exponent + 1 digits before the point.
  Extended Rounded = 0;
  std::from_chars(Sci.data(), Sci.data() + Sci.size(), Rounded);
  const bool Fixed = Exponent < Precision && Rounded >= MinFixed;

  // Built by appending only: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
  std::string Text;
  if (X < 0) Text += '-';
  if (Fixed) {
    if (Exponent >= 0) {
      const size_t IntDigits = static_cast<size_t>(Exponent) + 1;
      if (Digits.size() <= IntDigits) {
        Text += Digits;
        Text.append(IntDigits - Digits.size(), '0');
      } else {
        Text.append(Digits, 0, IntDigits);
        Text += '.';
        Text.append(Digits, IntDigits);
      }
    } else {
      Text += "0.";
      Text.append(static_cast<size_t>(-Exponent - 1), '0');
      Text += Digits;
    }
  } else {
    Text += Digits[0];
    if (Digits.size() > 1) {
      Text += '.';
      Text.append(Digits, 1);
    }
    Text += 'E';
    Text += std::to_string(Exponent);
  }
  return Text;
}

std::string FloatToText(Extended X) {
  return FormatGeneral(X, 15, 0.00001L);
}

bool TextToFloat(std::string_view Text, Extended& Value) {
  Text = Trim(Text);
  size_t I = 0;
  if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) ++I;
  size_t Mantissa = 0;
  bool NonZero = false;
  const auto MantissaDigits = [&] {
    for (; I < Text.size() && IsDigit(Text[I]); ++I, ++Mantissa) NonZero |= Text[I] != '0';
  };
  MantissaDigits();
  if (I < Text.size() && Text[I] == '.') {
    ++I;
    MantissaDigits();
  }
  if (Mantissa == 0) return false;
  if (I < Text.size() && (Text[I] == 'e' || Text[I] == 'E')) {
    ++I;
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) ++I;
    size_t ExpDigits = 0;
    while (I < Text.size() && IsDigit(Text[I])) ++I, ++ExpDigits;
    if (ExpDigits == 0) return false;
  }
  if (I != Text.size()) return false;

  // strtold_l rounds correctly and, unlike from_chars, hands a subnormal result back (with
  // ERANGE) instead of refusing it. The syntax is checked above, so it sees only decimal text.
  static const locale_t CLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  const std::string Number(Text);
  char* End = nullptr;
  const Extended Parsed = strtold_l(Number.c_str(), &End, CLocale);
  if (End != Number.c_str() + Number.size()) return false;
  // Outside the range: beyond the largest finite value, or a non-zero value below half the
  // smallest subnormal, which would come back as zero.
  if (!std::isfinite(Parsed)) return false;
  if (Parsed == 0 && NonZero) return false;
  Value = Parsed;
  return true;
}

bool TextToInt(std::string_view Text, int32_t& Value) {
  Text = Trim(Text);
  if (Text.empty()) return false;
  std::string_view Hex;
  if (Text.front() == '$') {
    Hex = Text.substr(1);
  } else if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Hex = Text.substr(2);
  }
  if (!Hex.empty() || Text.front() == '$') {
    if (Hex.empty() || Hex.size() > 8) return false;
    uint32_t Pattern = 0;
    const auto Result = std::from_chars(Hex.data(), Hex.data() + Hex.size(), Pattern, 16);
    if (Result.ec != std::errc() || Result.ptr != Hex.data() + Hex.size()) return false;
    Value = static_cast<int32_t>(Pattern);
    return true;
  }
  // One sign, then digits: a second sign ("+-5", "--5") is no number. from_chars takes the
  // '-' itself but no '+'.
  const size_t DigitsAt = (Text.front() == '+' || Text.front() == '-') ? 1 : 0;
  if (DigitsAt == Text.size() || !IsDigit(Text[DigitsAt])) return false;
  const std::string_view Number = Text.front() == '+' ? Text.substr(1) : Text;
  int32_t Parsed = 0;
  const auto Result = std::from_chars(Number.data(), Number.data() + Number.size(), Parsed);
  if (Result.ec != std::errc() || Result.ptr != Number.data() + Number.size()) return false;
  Value = Parsed;
  return true;
}
