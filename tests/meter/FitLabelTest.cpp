// The fit label against the readout of its window, as a table: the states that leave the
// fit without meaning, a resistor, a kind the label does not name, and a fit that differs
// from the test point's reading by more than the two uncertainties.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "meter/uFitLabel.h"

namespace {

namespace S = ReadoutState;
constexpr Extended F = 1000;
constexpr Extended Omega = 2 * 3.14159265358979323846L * F;

// A readout whose test point holds Z with a standard uncertainty of Sigma ohms in each part.
TReadout ReadoutOf(TPartKind Kind, const TComplex& Z, Extended Sigma, uint32_t States = 0) {
  TReadout R;
  R.States = States;
  R.HasValue = (States & (S::NoReading | S::Overload | S::Open | S::Short)) == 0;
  R.Kind = Kind;
  R.TestPoint = 5;
  R.TestFrequency = F;
  TPointReadout& P = R.Points[5];
  P.Frequency = F;
  P.HasValue = true;
  P.SpreadKnown = std::isfinite(Sigma);
  P.Z = Z;
  P.ZCovariance = {Sigma * Sigma, Sigma * Sigma, 0};
  R.OpenLimit = 1.2e6L;
  R.ShortLimit = 0.003L;
  return R;
}

TAnalysisResult LabelOf(const std::string& Label, Extended Lx, Extended Cx) {
  TAnalysisResult Result{};
  Result.Label = Label;
  Result.Lx = Lx;
  Result.Cx = Cx;
  return Result;
}

}  // namespace

TEST(FitLabel, AgreesOrSaysWhyNot) {
  // 10 mH with 2 ohm: X = 62.83 ohm at 1 kHz; 1 uF: X = -159.15 ohm.
  const TComplex Coil{2, Omega * 0.01L};
  const TComplex Cap{0.5L, -1 / (Omega * 1e-6L)};
  struct TCase {
    const char* Name;
    TReadout Readout;
    TAnalysisResult Result;
    bool Agrees;
    const char* ReasonHas;
  };
  const TCase Cases[] = {
      {"coil within the point's uncertainty", ReadoutOf(TPartKind::Inductor, Coil, 0.01L),
       LabelOf("Lx= 10 mH", 0.01L + 1e-6L, NAN), true, ""},
      {"coil fit 1 % off, point known to 0.03 %", ReadoutOf(TPartKind::Inductor, Coil, 0.01L),
       LabelOf("Lx= 10.1 mH", 0.0101L, NAN), false, "differ by more than their uncertainties"},
      {"coil fit 1 % off, point known to 5 %", ReadoutOf(TPartKind::Inductor, Coil, 1.5L),
       LabelOf("Lx= 10.1 mH", 0.0101L, NAN), true, ""},
      {"capacitor fit nine times the reading", ReadoutOf(TPartKind::Capacitor, Cap, 0.01L),
       LabelOf("Cx= 8.92 uF", -1, 8.92e-6L), false, "Cs = "},
      {"capacitor within", ReadoutOf(TPartKind::Capacitor, Cap, 0.01L),
       LabelOf("Cx= 1 uF", -1, 1e-6L), true, ""},
      {"spread not known yet", ReadoutOf(TPartKind::Capacitor, Cap, NAN),
       LabelOf("Cx= 8.92 uF", -1, 8.92e-6L), true, ""},
      {"50 mohm read as a resistor", ReadoutOf(TPartKind::Resistor, {0.05L, 1e-5L}, 1e-4L),
       LabelOf("Cx= 168 F", -1, 168), false, "resistor"},
      {"a resistor's Lx= 0 pH", ReadoutOf(TPartKind::Resistor, {47, 0}, 0.01L),
       LabelOf("Lx= 0 pH", 0, NAN), false, "resistor"},
      {"short", ReadoutOf(TPartKind::None, {0.001L, 0}, 0.001L, S::Short),
       LabelOf("Cx= 7.66 F", -1, 7.66L), false, "SHORT: below 3"},
      {"open", ReadoutOf(TPartKind::None, {1e9L, -1e9L}, 1e9L, S::Open),
       LabelOf("Cx= 58 nF", -1, 58e-9L), false, "OPEN: beyond 1.2"},
      {"overload", ReadoutOf(TPartKind::None, Coil, 0.01L, S::Overload),
       LabelOf("Lx= 10 mH", 0.01L, NAN), false, "no value (OVERLOAD)"},
      {"inductance label, capacitor read", ReadoutOf(TPartKind::Capacitor, Cap, 0.01L),
       LabelOf("Lx= 3 mH", 0.003L, NAN), false, "reads a capacitor"},
      {"capacitance label, coil read", ReadoutOf(TPartKind::Inductor, Coil, 0.01L),
       LabelOf("Cx= 3 uF", -1, 3e-6L), false, "reads an inductor"},
      {"undetermined label claims nothing", ReadoutOf(TPartKind::Inductor, Coil, 0.01L),
       LabelOf("Lx, Cx= ?", -1, -1), true, ""},
      {"no reading", ReadoutOf(TPartKind::None, Coil, 0.01L, S::NoReading),
       LabelOf("Lx= 10 mH", 0.01L, NAN), true, ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TFitLabelAgreement A = JudgeFitLabel(Case.Result, &Case.Readout);
    EXPECT_EQ(A.Agrees, Case.Agrees) << A.Reason;
    EXPECT_EQ(A.Reason.empty(), Case.Agrees);
    EXPECT_NE(A.Reason.find(Case.ReasonHas), std::string::npos) << A.Reason;
  }
  EXPECT_TRUE(JudgeFitLabel(LabelOf("Cx= 168 F", -1, 168), nullptr).Agrees);
}

TEST(FitLabel, TheFitsOwnUncertaintyWidensTheBand) {
  const TComplex Coil{2, Omega * 0.01L};
  TReadout R = ReadoutOf(TPartKind::Inductor, Coil, 0.01L);
  const TAnalysisResult Result = LabelOf("Lx= 10.1 mH", 0.0101L, NAN);
  ASSERT_FALSE(JudgeFitLabel(Result, &R).Agrees);
  // A fit known to 2 % covers a 1 % difference.
  R.Fit = {TQuantity::Lx, 0.0101L, 0.0002L};
  EXPECT_TRUE(JudgeFitLabel(Result, &R).Agrees);
  // An uncertainty given for another value is not this fit's.
  R.Fit = {TQuantity::Lx, 0.02L, 0.0002L};
  EXPECT_FALSE(JudgeFitLabel(Result, &R).Agrees);
}
