// Fuzz target for the number texts. The input is taken three ways:
// - its first 10 bytes as an 80-bit real, when arithmetic can give that pattern: the 21-digit
// general text of a finite value reads
//   back as exactly that value, its 15-digit text (the settings' form) reads back to within
//   the rounding, and the 17-digit text of its double reads back as that double;
// - its first 4 bytes as an integer: the decimal and hexadecimal texts read back;
// - the whole input as text: each parser accepts exactly what an independent reading of
//   the grammar in uNumberText.h accepts, where the value is clearly inside the range.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/uFuzzCheck.h"
#include "signal/uNumberText.h"

namespace {

bool IsBlank(char C) {
  return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}
bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}
bool IsHexDigit(char C) {
  return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

std::string_view Trimmed(std::string_view Text) {
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
  return Text;
}

// An 80-bit pattern that arithmetic can give: the explicit integer bit is set exactly when
// the exponent is not zero. The others (pseudo-denormals, unnormals, pseudo-infinities and
// pseudo-NaNs) only come from stray bytes; FormatSI's target feeds them in for crashes.
bool IsArithmeticEncoding(const uint8_t* Bytes) {
  const bool Integer = (Bytes[7] & 0x80) != 0;
  const bool ZeroExponent = Bytes[8] == 0 && (Bytes[9] & 0x7F) == 0;
  return Integer != ZeroExponent;
}

void CheckReal(Extended X) {
  if (!std::isfinite(X)) return;
  const std::string Exact = FormatGeneral(X, 21, 0.00001L);
  Extended Back = 0;
  Require(TextToFloat(Exact, Back) && Back == X, "a finite real reads back from 21 digits", Exact);

  const std::string Short = FloatToText(X);
  Back = 0;
  Require(TextToFloat(Short, Back), "the 15-digit text of a finite real reads back", Short);
  // Half a unit in the 15th digit, and the spacing of the subnormals.
  const Extended Tolerance = std::fabs(X) * 5.1e-15L + LDBL_TRUE_MIN;
  Require(std::fabs(Back - X) <= Tolerance, "the 15-digit text is the value rounded", Short);

  const double D = static_cast<double>(X);
  if (std::isfinite(D)) {
    const std::string DoubleText = FormatGeneral(D, 17, 0.00001L);
    Back = 0;
    Require(TextToFloat(DoubleText, Back) && static_cast<double>(Back) == D,
            "a double reads back from 17 digits", DoubleText);
  }
}

void CheckInteger(int32_t V) {
  char Hex[16];
  std::snprintf(Hex, sizeof Hex, "%X", static_cast<uint32_t>(V));
  const std::string Texts[] = {std::to_string(V), " \t" + std::to_string(V) + "\r\n",
                               std::string("$") + Hex, std::string("0x") + Hex};
  for (const std::string& Text : Texts) {
    int32_t Back = V ^ 1;
    Require(TextToInt(Text, Back) && Back == V, "an integer reads back", Text);
  }
  if (V >= 0) {
    int32_t Back = V ^ 1;
    Require(TextToInt("+" + std::to_string(V), Back) && Back == V, "a signed integer reads back",
            std::to_string(V));
  }
}

// The integer grammar: decimal with one optional sign and in range, or "0x", "0X" or "$"
// and one to eight hexadecimal digits. Returns false when the text is none.
bool ReadsAsInteger(std::string_view Text, int32_t& Value) {
  Text = Trimmed(Text);
  const size_t HexPrefix = Text.substr(0, 1) == "$"                                 ? 1
                           : Text.substr(0, 2) == "0x" || Text.substr(0, 2) == "0X" ? 2
                                                                                    : 0;
  if (HexPrefix > 0) {
    const std::string_view Hex = Text.substr(HexPrefix);
    if (Hex.empty() || Hex.size() > 8) return false;
    uint32_t Pattern = 0;
    for (const char C : Hex) {
      if (!IsHexDigit(C)) return false;
      Pattern = Pattern * 16 + static_cast<uint32_t>(IsDigit(C) ? C - '0' : (C | 0x20) - 'a' + 10);
    }
    Value = static_cast<int32_t>(Pattern);
    return true;
  }
  const bool Negative = !Text.empty() && Text.front() == '-';
  if (!Text.empty() && (Text.front() == '+' || Text.front() == '-')) Text.remove_prefix(1);
  if (Text.empty()) return false;
  int64_t Magnitude = 0;
  for (const char C : Text) {
    if (!IsDigit(C)) return false;
    Magnitude = std::min<int64_t>(Magnitude * 10 + (C - '0'), int64_t(1) << 40);
  }
  const int64_t Signed = Negative ? -Magnitude : Magnitude;
  if (Signed < INT32_MIN || Signed > INT32_MAX) return false;
  Value = static_cast<int32_t>(Signed);
  return true;
}

// The real grammar. Returns false when the text is none; otherwise whether its value is
// zero, its sign, and the decimal exponent of its first non-zero digit.
bool ReadsAsReal(std::string_view Text, bool& Zero, int64_t& Exponent, bool& Negative) {
  Text = Trimmed(Text);
  size_t I = 0;
  Negative = I < Text.size() && Text[I] == '-';
  if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) ++I;
  int64_t Digits = 0, IntegerDigits = 0;
  int64_t First = -1;  // the first non-zero digit's place among the digits
  bool AfterPoint = false;
  for (; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '.' && !AfterPoint) {
      AfterPoint = true;
      continue;
    }
    if (!IsDigit(C)) break;
    if (C != '0' && First < 0) First = Digits;
    ++Digits;
    if (!AfterPoint) ++IntegerDigits;
  }
  Zero = First < 0;
  if (Digits == 0) return false;
  int64_t Power = 0;
  if (I < Text.size() && (Text[I] == 'e' || Text[I] == 'E')) {
    ++I;
    const bool NegativePower = I < Text.size() && Text[I] == '-';
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) ++I;
    size_t PowerDigits = 0;
    for (; I < Text.size() && IsDigit(Text[I]); ++I, ++PowerDigits) {
      Power = std::min<int64_t>(Power * 10 + (Text[I] - '0'), int64_t(1) << 40);
    }
    if (PowerDigits == 0) return false;
    if (NegativePower) Power = -Power;
  }
  if (I != Text.size()) return false;
  Exponent = IntegerDigits - 1 - First + Power;
  return true;
}

void CheckText(std::string_view Text) {
  int32_t Expected = 0, Int = 0;
  const bool IntGrammar = ReadsAsInteger(Text, Expected);
  const bool IntParsed = TextToInt(Text, Int);
  Require(IntParsed == IntGrammar,
          IntGrammar ? "an integer text is read" : "a non-integer is refused", Text);
  Require(!IntParsed || Int == Expected, "an integer text gives its value", Text);

  bool Zero = false, Negative = false;
  int64_t Exponent = 0;
  const bool RealGrammar = ReadsAsReal(Text, Zero, Exponent, Negative);
  Extended Real = 7;
  const bool RealParsed = TextToFloat(Text, Real);
  Require(RealGrammar || !RealParsed, "a text outside the real grammar is refused", Text);
  if (!RealGrammar) return;
  if (Zero) {
    Require(RealParsed && Real == 0, "a zero text reads as zero", Text);
    return;
  }
  // The range is about 3.6e-4951 to 1.19e4932; near its edges either answer is fine here.
  if (Exponent >= -4940 && Exponent <= 4931) {
    Require(RealParsed, "a real text well inside the range is read", Text);
  }
  if (Exponent > 4933 || Exponent < -4952) {
    Require(!RealParsed, "a real text far outside the range is refused", Text);
  }
  if (RealParsed) {
    Require(std::isfinite(Real) && Real != 0 && std::signbit(Real) == Negative,
            "a real text gives a finite value of its sign", Text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size >= 10 && IsArithmeticEncoding(Data)) {
    Extended X = 0;  // the six padding bytes stay zero
    std::memcpy(&X, Data, 10);
    CheckReal(X);
  }
  if (Size >= 4) {
    int32_t V = 0;
    std::memcpy(&V, Data, 4);
    CheckInteger(V);
  }
  CheckText(std::string_view(reinterpret_cast<const char*>(Data), Size));
  return 0;
}
