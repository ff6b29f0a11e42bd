// The result label's number format: the prefix row chosen from the magnitude before
// rounding, three significant digits in the general format, and '.' in every locale.
#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <locale>
#include <string>

#include "meter/uFormatSI.h"

namespace {

constexpr const char* Micro = "\xC2\xB5";

TEST(FormatSITest, Table) {
  struct TCase {
    const char* Name;
    Extended X;
    std::string Text;
  };
  const std::string Mu = Micro;
  const TCase Cases[] = {
      {"1000 is not above 1000 and needs four digits", 1000, "1E3 "},
      {"999.7 rounds to four digits", 999.7L, "1E3 "},
      {"999.5 is a tie and rounds up to even", 999.5L, "1E3 "},
      {"999.4 keeps three digits", 999.4L, "999 "},
      {"milli", 0.0047L, "4.7 m"},
      {"nano", 2.2e-7L, "220 n"},
      {"mega", 1500000, "1.5 M"},
      {"unit row", 2.5L, "2.5 "},
      {"one", 1, "1 "},
      {"just below one", 0.999L, "999 m"},
      {"0.001 opens the milli row", 0.001L, "1 m"},
      {"just below 0.001 rounds up in the micro row", 0.00099999L, "1E3 " + Mu},
      {"1e6 is not above 1e6", 1000000, "1E3 k"},
      {"just above 1e6", 1000001, "1 M"},
      {"just above 1000", 1000.4L, "1 k"},
      {"below 1e6 in the kilo row", 999400, "999 k"},
      {"micro", 1e-6L, "1 " + Mu},
      {"micro, three digits", 0.000123L, "123 " + Mu},
      {"1e-9 opens the nano row", 1e-9L, "1 n"},
      {"below 1e-9 falls to pico", 9.99e-10L, "999 p"},
      {"pico", 1e-12L, "1 p"},
      {"zero is pico", 0, "0 p"},
      {"negative zero prints 0", -0.0L, "0 p"},
      {"negative milli", -0.0047L, "-4.7 m"},
      {"negative kilo", -1500, "-1.5 k"},
      {"negative 1000", -1000, "-1E3 "},
      {"negative nano", -2.2e-7L, "-220 n"},
      {"negative below 1 pico", -1e-13L, "-0.1 p"},
      {"0.00005 is scientific", 5e-17L, "5E-5 p"},
      {"0.0001 is still fixed", 1e-16L, "0.0001 p"},
      {"three digits below 0.001", 1.23456e-16L, "0.000123 p"},
      {"large value in the mega row", 2.5e9L, "2.5E3 M"},
      {"very large value", 1.23456e20L, "1.23E14 M"},
      {"exact tie rounds to even", 1.125L, "1.12 "},
      {"digits are cut at three", 12.3456L, "12.3 "},
      {"trailing zeros removed", 100, "100 "},
      {"0.1 in the milli row", 0.1L, "100 m"},
      {"not a number", std::numeric_limits<Extended>::quiet_NaN(), "NAN p"},
      {"infinity", std::numeric_limits<Extended>::infinity(), "INF M"},
      {"negative infinity", -std::numeric_limits<Extended>::infinity(), "-INF M"},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(FormatSI(Case.X), Case.Text) << Case.Name;
  }
}

TEST(FormatSITest, DecimalPointUnderCommaLocale) {
  const std::string Saved = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  }
  const std::locale SavedGlobal = std::locale::global(std::locale("de_DE.UTF-8"));
  const std::string Text = FormatSI(0.0047L);
  std::locale::global(SavedGlobal);
  std::setlocale(LC_ALL, Saved.c_str());
  EXPECT_EQ(Text, "4.7 m");
}

}  // namespace
