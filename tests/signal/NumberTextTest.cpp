// The general number format and the strict parsers, also under a comma locale.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <string>

#include "signal/uNumberText.h"

namespace {

// Checks number formatting and strict parsing against tables, then by reading formatted values
// back, and finally under a locale with a decimal comma. Parsers report success as a bool and
// deliver the number through a reference, which must keep its old value on failure. The tests
// therefore preload that variable with a number that no row expects. Comparisons of floating-point
// values are exact.
struct TFormatCase {
  const char* Name;
  Extended X;
  int Precision;
  // Magnitudes below this bound are written in scientific notation; the bound itself is still
  // fixed.
  Extended MinFixed;
  const char* Text;
};

// Precision counts significant digits and also limits the integer digits of fixed notation: at 15,
// 1e14 is written out while 1e15 becomes 1E15. The choice follows rounding, so 999.7 at three
// digits turns into 1000, has four integer digits and gives 1E3. Trailing zeros are dropped, and
// negative zero loses its sign.
const TFormatCase FormatCases[] = {
    {"integer", 10, 15, 0.00001L, "10"},
    {"short fraction", 4.7L, 15, 0.00001L, "4.7"},
    {"double rounded to 15 digits", static_cast<double>(4.7), 15, 0.00001L, "4.7"},
    {"third", 1.0L / 3, 15, 0.00001L, "0.333333333333333"},
    {"power of two volume", 0.125, 15, 0.00001L, "0.125"},
    {"smallest fixed", 0.00001L, 15, 0.00001L, "0.00001"},
    {"below fixed range", 1.52587890625e-5L, 15, 0.00001L, "0.0000152587890625"},
    {"scientific below 1e-5", 3.0517578125e-6L, 15, 0.00001L, "3.0517578125E-6"},
    {"fifteen integer digits", 1e14L, 15, 0.00001L, "100000000000000"},
    {"sixteen integer digits", 1e15L, 15, 0.00001L, "1E15"},
    {"negative", -2.5L, 15, 0.00001L, "-2.5"},
    {"zero", 0.0L, 15, 0.00001L, "0"},
    {"negative zero", -0.0L, 3, 0.0001L, "0"},
    {"rounds up to four digits", 999.7L, 3, 0.0001L, "1E3"},
    {"half rounds to even digit", 999.5L, 3, 0.0001L, "1E3"},
    {"three digits", 999.4L, 3, 0.0001L, "999"},
    {"tiny", 0.00005L, 3, 0.0001L, "5E-5"},
    {"fixed at 0.0001", 0.0001L, 3, 0.0001L, "0.0001"},
    {"rounded fraction", 2.25678L, 3, 0.0001L, "2.26"},
    {"infinity", 1.0L / 0.0L, 3, 0.0001L, "INF"},
};

TEST(FormatGeneral, Table) {
  for (const TFormatCase& C : FormatCases)
    EXPECT_EQ(FormatGeneral(C.X, C.Precision, C.MinFixed), C.Text) << C.Name;
}

struct TFloatCase {
  const char* Text;
  bool Valid;
  // Ignored when Valid is false.
  Extended Value;
};

// Outer spaces, one sign and a missing digit group on one side of the point are accepted, but an
// exponent needs digits. Half the smallest subnormal is about 1.82e-4951, so 1.9e-4951 rounds up
// to it and is valid, while 1.8e-4951 rounds to zero and is rejected. A text that really means
// zero, like 0e-9999, is valid whatever its exponent.
const TFloatCase FloatCases[] = {
    {"10", true, 10},
    {" 4.7 ", true, 4.7L},
    {"+1.5E-3", true, 0.0015L},
    {"-2e2", true, -200},
    {".5", true, 0.5L},
    {"5.", true, 5},
    {"", false, 0},
    {"-", false, 0},
    {"1e", false, 0},
    {"1e+", false, 0},
    {"1,5", false, 0},
    {"0x10", false, 0},
    {"1 2", false, 0},
    {"1e5000", false, 0},
    {"nan", false, 0},
    {"+-1", false, 0},
    {"--1", false, 0},
    {"1e+-5", false, 0},
    // The edges of the range: subnormals are inside it, texts that round to zero or
    // beyond the largest value are outside.
    {"1e-4940", true, 1e-4940L},
    {"-1e-4940", true, -1e-4940L},
    {"3.64519953188247460253e-4951", true, LDBL_TRUE_MIN},
    {"1.9e-4951", true, LDBL_TRUE_MIN},
    {"1.8e-4951", false, 0},
    {"1e-5000", false, 0},
    {"0e-9999", true, 0},
    {"3.3621031431120935063e-4932", true, LDBL_MIN},
    {"3.36210314311209e-4932", true, 3.36210314311209e-4932L},
    {"1.18973149535723176502e4932", true, LDBL_MAX},
    {"1.18973149535723176509e4932", false, 0},
};

TEST(TextToFloat, Table) {
  for (const TFloatCase& C : FloatCases) {
    Extended Value = -7;
    EXPECT_EQ(TextToFloat(C.Text, Value), C.Valid) << '"' << C.Text << '"';
    // On failure the preloaded -7 must still be there.
    EXPECT_EQ(Value, C.Valid ? C.Value : -7) << '"' << C.Text << '"';
  }
}

// Near the edges of the range, where the subnormals begin and end: the shortest text and
// the 21-digit text of each value read back as exactly that value.
TEST(TextToFloat, ReadsBackTheTextOfEveryFiniteValue) {
  const struct {
    const char* Name;
    Extended X;
  } Cases[] = {
      {"smallest normal", LDBL_MIN},
      {"just above the smallest normal", std::nextafter(LDBL_MIN, 1.0L)},
      {"two above the smallest normal", std::nextafter(std::nextafter(LDBL_MIN, 1.0L), 1.0L)},
      {"largest subnormal", std::nextafter(LDBL_MIN, 0.0L)},
      {"half the smallest normal", LDBL_MIN / 2},
      {"smallest subnormal", LDBL_TRUE_MIN},
      {"negative subnormal", -3 * LDBL_TRUE_MIN},
      {"largest value", LDBL_MAX},
      {"smallest normal double", DBL_MIN},
      {"a tenth", 0.1L},
  };
  for (const auto& C : Cases) {
    char Shortest[64];
    // to_chars writes no terminating zero, so the returned end pointer is needed to bound the
    // string.
    const auto End = std::to_chars(Shortest, Shortest + sizeof Shortest, C.X).ptr;
    // For a 64-bit mantissa, 21 significant digits are enough to identify each value; fewer could
    // read back as a neighbour.
    for (const std::string& Text : {std::string(Shortest, End), FormatGeneral(C.X, 21, 0.00001L)}) {
      Extended Value = -7;
      EXPECT_TRUE(TextToFloat(Text, Value)) << C.Name << ": " << Text;
      EXPECT_EQ(Value, C.X) << C.Name << ": " << Text;
    }
  }
}

struct TIntCase {
  const char* Text;
  bool Valid;
  int32_t Value;
};

// Decimal texts must fit the signed 32-bit range, but hexadecimal ones, marked by $ or 0x, may
// fill all 32 bits: $FFFFFFFF gives -1, while the nine digits of $123456789 are rejected. A single
// sign is allowed directly before decimal digits, and none after a prefix.
const TIntCase IntCases[] = {
    {"12", true, 12},          {" -5 ", true, -5},
    {"+7", true, 7},           {"$FF", true, 255},
    {"0x10", true, 16},        {"0X1f", true, 31},
    {"$FFFFFFFF", true, -1},   {"2147483647", true, 2147483647},
    {"2147483648", false, 0},  {"0x", false, 0},
    {"$", false, 0},           {"1.5", false, 0},
    {"abc", false, 0},         {"", false, 0},
    {"$123456789", false, 0},  {"-2147483648", true, INT32_MIN},
    {"-2147483649", false, 0}, {"+-5", false, 0},
    {"-+5", false, 0},         {"--5", false, 0},
    {"++5", false, 0},         {"- 5", false, 0},
    {"+", false, 0},           {"0x-5", false, 0},
    {"$+5", false, 0},         {"0x+5", false, 0},
};

TEST(TextToInt, Table) {
  for (const TIntCase& C : IntCases) {
    // No valid row yields -99, so a write on failure would be noticed.
    int32_t Value = -99;
    EXPECT_EQ(TextToInt(C.Text, Value), C.Valid) << '"' << C.Text << '"';
    EXPECT_EQ(Value, C.Valid ? C.Value : -99) << '"' << C.Text << '"';
  }
}

// The conversions must not follow the C locale's decimal comma.
TEST(NumberText, IgnoresCommaLocale) {
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string Old = std::setlocale(LC_ALL, nullptr);
  // A failed call leaves the locale as it was, so skipping here needs no restoring.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale missing";
  Extended Value = 0;
  const bool Parsed = TextToFloat("4.7", Value);
  const std::string Text = FloatToText(4.7L);
  // The locale belongs to the whole process, so it is put back before the checks and before other
  // tests run.
  std::setlocale(LC_ALL, Old.c_str());
  EXPECT_TRUE(Parsed);
  EXPECT_EQ(Value, 4.7L);
  EXPECT_EQ(Text, "4.7");
}

}  // namespace
