// Fuzz target for the result label's number: FormatSI of every 80-bit pattern (the first
// 10 bytes of the input), the invalid encodings of the x87 format included, gives a text of
// a number, a blank and a prefix, and the number reads back as the value it was made from
// to three significant digits.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/uFuzzCheck.h"
#include "meter/uFormatSI.h"
#include "signal/uNumberText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 10) return 0;
  Extended X = 0;  // the six padding bytes stay zero
  std::memcpy(&X, Data, 10);
  const std::string Text = FormatSI(X);
  const size_t Blank = Text.find(' ');
  Require(Blank != std::string::npos && Blank > 0, "a number, a blank and a prefix", Text);
  const std::string Number = Text.substr(0, Blank);
  const std::string Prefix = Text.substr(Blank + 1);
  Require(Prefix.empty() || Prefix == "M" || Prefix == "k" || Prefix == "m" ||
              Prefix == "\xC2\xB5" || Prefix == "n" || Prefix == "p",
          "one of the prefixes", Text);
  if (!std::isfinite(X)) {
    Require(Number == "NAN" || Number == "INF" || Number == "-INF", "not a number as such", Text);
    return 0;
  }
  Extended Shown = 0;
  Require(TextToFloat(Number, Shown), "the number reads back", Text);
  // Each prefix stands for a power of 1000: the value is the number times it.
  const Extended Scale = Prefix == "M"    ? 1e-6L
                         : Prefix == "k"  ? 1e-3L
                         : Prefix == "m"  ? 1e3L
                         : Prefix == "n"  ? 1e9L
                         : Prefix == "p"  ? 1e12L
                         : Prefix.empty() ? 1.0L
                                          : 1e6L;
  // Three digits: half a unit in the third, and a little for the scaling.
  const Extended Scaled = X * Scale;
  Require(std::fabs(Shown - Scaled) <= std::fabs(Scaled) * 0.00501L + LDBL_TRUE_MIN,
          "three digits of the value", Text);
  return 0;
}
