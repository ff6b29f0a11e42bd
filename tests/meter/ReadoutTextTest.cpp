// The readout's texts as tables: the digits that the uncertainty allows, the SI prefixes
// (never "1E3"), the state words, the next step for the status line, the calibration
// summary, and the resistances typed into the reference box.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "input/uCalibrIn.h"
#include "meter/uReadout.h"
#include "meter/uReadoutText.h"
#include "meter/uResistanceText.h"

namespace {

namespace S = ReadoutState;
const Extended NaN = std::numeric_limits<Extended>::quiet_NaN();
const std::string Ohm = "\u03A9";
const std::string Micro = "\u00B5";

TEST(ReadoutText, DigitsFollowTheUncertainty) {
  struct TCase {
    const char* Name;
    TReading Reading;
    const char* Value;
    std::string Unit;
    std::string Uncertainty;
  };
  const TCase Cases[] = {
      {"5 digits at most", {TQuantity::Ls, 0.0100002L, 3e-9L}, "10.000", "mH", "0.000003 mH"},
      {"digits at the uncertainty's decade",
       {TQuantity::Ls, 0.0100002L, 3e-6L},
       "10.000",
       "mH",
       "0.003 mH"},
      {"a coarse uncertainty", {TQuantity::Ls, 0.0100002L, 3e-4L}, "10.0", "mH", "0.3 mH"},
      {"an uncertainty that rounds up a decade",
       {TQuantity::Rs, 10.00002L, 0.0096L},
       "10.00",
       Ohm,
       "0.01 " + Ohm},
      {"no known uncertainty: 3 digits", {TQuantity::Cs, 2.2e-6L, NaN}, "2.20", Micro + "F", ""},
      {"just below 1000 goes up a prefix",
       {TQuantity::R, 999.9996L, 0.002L},
       "1.0000",
       "k" + Ohm,
       "0.000002 k" + Ohm},
      {"one milli, not 1E3 micro", {TQuantity::Lp, 0.00099999999L, NaN}, "1.00", "mH", ""},
      {"9.99998 keeps 5 digits", {TQuantity::Rs, 9.99998L, 0.004L}, "10.000", Ohm, "0.004 " + Ohm},
      {"9.999996 rounds to 10.000, not 10.0000",
       {TQuantity::Rs, 9.999996L, 0.00004L},
       "10.000",
       Ohm,
       "0.00004 " + Ohm},
      {"negative", {TQuantity::Rs, -5.00002L, 0.004L}, "-5.000", Ohm, "0.004 " + Ohm},
      {"zero takes the uncertainty's prefix",
       {TQuantity::X, 0, 0.004L},
       "0",
       "m" + Ohm,
       "4 m" + Ohm},
      {"a tiny negative that rounds to zero",
       {TQuantity::X, -1e-7L, 0.004L},
       "0",
       "m" + Ohm,
       "4 m" + Ohm},
      {"mega", {TQuantity::Rp, 1.5e6L, NaN}, "1.50", "M" + Ohm, ""},
      {"halves to even on the exact value", {TQuantity::Rs, 12.5L, 1}, "12", Ohm, "1 " + Ohm},
      {"halves to even, upwards", {TQuantity::Rs, 13.5L, 1}, "14", Ohm, "1 " + Ohm},
      {"Q has no prefix", {TQuantity::Q, 11.7812L, 0.01L}, "11.78", "", "0.01"},
      {"D below one", {TQuantity::D, 0.0123456L, 0.00002L}, "0.01235", "", "0.00002"},
      {"degrees", {TQuantity::Theta, 80.3541L, 0.02L}, "80.35", "\u00B0", "0.02 \u00B0"},
      {"no value", {TQuantity::Cs, NaN, NaN}, "\u2014", "F", ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TReadingText Text = FormatReading(Case.Reading);
    EXPECT_EQ(Text.Value, Case.Value);
    EXPECT_EQ(Text.Unit, Case.Unit);
    EXPECT_EQ(Text.Uncertainty, Case.Uncertainty);
  }
  const TReadingText Narrow = FormatReading({TQuantity::Ls, 0.0100002L, 3e-9L}, 4);
  EXPECT_EQ(Narrow.Value, "10.00") << "a table's four digits";
  EXPECT_EQ(Narrow.Uncertainty, "0.000003 mH");
  EXPECT_EQ(FormatQuantity(1.2345e6L, "\u03A9"), "1.23 M" + Ohm);
  EXPECT_EQ(FormatQuantity(187.5L, "Hz"), "188 Hz");
  EXPECT_EQ(FormatQuantity(187.5L, "Hz", 4), "187.5 Hz");
  EXPECT_EQ(FormatQuantity(23.4375L, "Hz", 4), "23.44 Hz");
  EXPECT_EQ(FormatQuantity(12000, "Hz", 4), "12.00 kHz");
}

// A value far beyond any part, as a wrong compensation can give one, is still its digits:
// the text of a number that reads back as the value, never a buffer's leftovers.
TEST(ReadoutText, HugeValuesAreStillNumbers) {
  for (const Extended Value : {1e40L, -3.3e200L, 1e400L, 1e4900L}) {
    SCOPED_TRACE(static_cast<double>(std::log10(std::fabs(Value))));
    for (const Extended Uncertainty : {NaN, std::fabs(Value) * 1e-3L}) {
      const TReadingText Text = FormatReading({TQuantity::Rs, Value, Uncertainty});
      ASSERT_FALSE(Text.Value.empty());
      EXPECT_EQ(Text.Value.find_first_not_of("-0123456789."), std::string::npos) << Text.Value;
      const Extended Scale = Text.Unit == "G\u03A9" ? 1e9L : 1;
      EXPECT_NEAR(static_cast<double>(std::strtold(Text.Value.c_str(), nullptr) * Scale / Value), 1,
                  1e-2)
          << Text.Value;
    }
  }
}

TEST(ReadoutText, DecimalPointUnderCommaLocale) {
  const std::string Saved = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  const TReadingText Text = FormatReading({TQuantity::Ls, 0.0100002L, 3e-6L});
  std::setlocale(LC_NUMERIC, Saved.c_str());
  EXPECT_EQ(Text.Value, "10.000");
  EXPECT_EQ(Text.Uncertainty, "0.003 mH");
}

TEST(ReadoutText, StateWords) {
  struct TCase {
    uint32_t States;
    bool HasValue;
    const char* Primary;
    std::vector<std::string> All;
  };
  const TCase Cases[] = {
      {0, true, "STABLE", {"STABLE"}},
      {S::Settling | S::Uncalibrated, true, "SETTLING", {"SETTLING", "UNCALIBRATED"}},
      {S::LowSignal | S::Settling, true, "LOW SIGNAL", {"LOW SIGNAL", "SETTLING"}},
      {S::Overload | S::Short, false, "OVERLOAD", {"OVERLOAD", "SHORT"}},
      {S::Open, false, "OPEN", {"OPEN"}},
      {S::NoReading | S::Uncalibrated, false, "NO READING", {"NO READING", "UNCALIBRATED"}},
      {S::WiringHint, false, "WIRING", {"WIRING"}},
      {S::Uncompensated, true, "UNCOMPENSATED", {"UNCOMPENSATED"}},
      {S::Settling | S::Uncompensated, true, "SETTLING", {"SETTLING", "UNCOMPENSATED"}},
      {S::NegativeR | S::Uncompensated | S::Uncalibrated,
       true,
       "NEGATIVE R",
       {"NEGATIVE R", "UNCOMPENSATED", "UNCALIBRATED"}},
      {S::Short | S::Uncompensated, false, "SHORT", {"SHORT", "UNCOMPENSATED"}},
      {S::Resonance | S::Settling, true, "RESONANCE", {"RESONANCE", "SETTLING"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Primary);
    TReadout R;
    R.States = Case.States;
    R.HasValue = Case.HasValue;
    EXPECT_STREQ(PrimaryStateName(R), Case.Primary);
    EXPECT_EQ(StateNames(R), Case.All);
  }
}

TEST(ReadoutText, NextStep) {
  const auto Readout = [](uint32_t States, bool HasValue) {
    TReadout R;
    R.States = States;
    R.HasValue = HasValue;
    R.OpenLimit = 1.2e6L;
    R.ShortLimit = 0.003L;
    return R;
  };
  struct TCase {
    const char* Name;
    int RunMode;
    TRunPhase Phase;
    bool Calibrated;
    std::optional<TReadout> Readout;
    std::string Text;
  };
  const TCase Cases[] = {
      {"calibration mode", 0, TRunPhase::Idle, false, {}, "Short the terminals and press Start"},
      {"calibrating",
       0,
       TRunPhase::Calibrating,
       false,
       {},
       "Calibrating: keep the terminals shorted until the calibration is done"},
      {"after a calibration",
       1,
       TRunPhase::Idle,
       true,
       {},
       "Remove the short, connect the part, press Start"},
      {"measurement mode, never calibrated",
       1,
       TRunPhase::Idle,
       false,
       {},
       "Not calibrated: select Calibration for full accuracy, or connect the part and press "
       "Start"},
      {"no reading yet",
       1,
       TRunPhase::Measuring,
       true,
       {},
       "Measuring: the first reading follows in a moment"},
      {"open", 1, TRunPhase::Measuring, true, Readout(S::Open, false),
       "Nothing measurable between the terminals (OPEN: beyond 1.20 M" + Ohm +
           "): connect the part"},
      {"short", 1, TRunPhase::Measuring, true, Readout(S::Short, false),
       "The terminals are shorted (SHORT: below 3.00 m" + Ohm +
           "): remove the short, connect the part"},
      {"swapped", 1, TRunPhase::Measuring, true, Readout(S::WiringHint, false),
       "WIRING: the inputs look exchanged \u2014 tick Swap or change the cables"},
      {"no test signal", 1, TRunPhase::Measuring, true, Readout(S::LowSignal, false),
       "No test signal at the node: check the line output, its volume and the wiring"},
      {"weak", 1, TRunPhase::Measuring, true, Readout(S::LowSignal, true),
       "Weak signal: the reading's uncertainty is above 10 %; a reference resistor nearer to the "
       "part's impedance reads it better"},
      {"negative resistance", 1, TRunPhase::Measuring, true, Readout(S::NegativeR, true),
       "Negative resistance beyond its uncertainty: take the compensation steps, or check the "
       "wiring"},
      {"uncompensated", 1, TRunPhase::Measuring, true, Readout(S::Uncompensated, true),
       "Uncompensated: the reading carries the card's own errors; take the short, open and load "
       "steps for full accuracy"},
      {"settling", 1, TRunPhase::Measuring, true, Readout(S::Settling, true),
       "Settling: wait for a stable reading"},
      {"stable", 1, TRunPhase::Measuring, true, Readout(0, true),
       "Stable reading; press Stop to end the measurement"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(NextStepText(Case.RunMode, Case.Phase, Case.Calibrated,
                           Case.Readout ? &*Case.Readout : nullptr),
              Case.Text);
  }
}

TEST(ReadoutText, CalibrationSummary) {
  const auto Channel = [](Extended Offset, Extended Factor) {
    return TChannelCalibration{0, {{Offset, Factor}, {0, 2 * Factor}, {0, 4 * Factor}}};
  };
  struct TCase {
    const char* Name;
    std::vector<TChannelCalibration> Channels;
    std::string Text;
  };
  const TCase Cases[] = {
      {"channel 1 1.2 % low",
       {Channel(0.0046L, 1), Channel(-0.0039L, 1 / 0.988L)},
       "Calibration: 3 steps, gain R/L -1.20 %, offsets L +0.46 % and R -0.39 % of full scale"},
      {"equal channels",
       {Channel(0, 1), Channel(0, 1)},
       "Calibration: 3 steps, gain R/L +0.00 %, offsets L +0.00 % and R +0.00 % of full scale"},
      {"no table",
       {},
       "Calibration: 0 steps, gain R/L +0.00 %, offsets L +0.00 % and R +0.00 % of "
       "full scale"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(CalibrationSummaryText(SummariseCalibration(Case.Channels)), Case.Text);
  }
}

TEST(ReadoutText, TypedResistances) {
  struct TCase {
    const char* Text;
    bool Valid;
    Extended Ohms;
  };
  const TCase Cases[] = {
      {"10", true, 10},     {" 1.5e1 ", true, 15},     {"4.7", true, 4.7L},  {"4k7", true, 4700},
      {"10k", true, 10000}, {"10 k", true, 10000},     {"1.5k", true, 1500}, {"2K2", true, 2200},
      {"1M", true, 1e6L},   {"470m", true, 0.47L},     {"4R7", true, 4.7L},  {"10R", true, 10},
      {"10 ohm", true, 10}, {"4k7\u03A9", true, 4700}, {"-5", true, -5},     {"0", true, 0},
      {"-", false, 0},      {"1e", false, 0},          {"4,7", false, 0},    {"", false, 0},
      {"k", false, 0},      {"4k7k", false, 0},        {"1.5k7", false, 0},  {"10 k7", false, 0},
      {"10x", false, 0},    {"ohm", false, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    Extended Ohms = -123;
    EXPECT_EQ(TextToResistance(Case.Text, Ohms), Case.Valid);
    EXPECT_EQ(Ohms, Case.Valid ? Case.Ohms : -123);
  }
}

}  // namespace
