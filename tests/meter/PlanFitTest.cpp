// The fit points of a plan reading and what a plan compensation adds to them and to the
// fitted parameters: the steps' own noise per point, carried through the steps after them,
// and the errors common to every point (the load's tolerance, a ratio error of K) on the
// parameters alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SyntheticSweep.h"
#include "meter/uPlanFit.h"

namespace {

TPlanPoint PlanPoint(Extended Frequency, const TComplex& Z, const TComplexCovariance& C) {
  return {Frequency, 0, Z, C, 0, ComplexZero, ComplexZero};
}

TPlanReading ReadingOf(const std::vector<TFitPoint>& Sweep, int32_t Blocks = 3) {
  TPlanReading Reading;
  Reading.Blocks = Blocks;
  Reading.RefResistance = 10;
  Reading.Compensated = true;
  for (const TFitPoint& P : Sweep) {
    Reading.Points.push_back(PlanPoint(P.Frequency, P.Z, P.Covariance));
  }
  return Reading;
}

TPlanCompensation CompensationOf(std::size_t Tones, bool Short, bool Open, bool Load) {
  TPlanCompensation C;
  C.RefResistance = 10;
  C.Taken = {Short, Open, Load};
  C.LoadResistance = Load ? 10 : 0;
  C.Corrections.resize(Tones);
  C.RatioNoise.assign(Tones, 0.0L);
  C.OpenNoise.assign(Tones, 0.0L);
  C.LoadNoise.assign(Tones, 0.0L);
  return C;
}

// The variance in each part that the compensation adds to each point, by the steps taken:
// the ratio's and the open's errors vanish where Z is the load, which absorbs them.
TEST(PlanFit, PointsCarryTheStepsNoiseThroughTheLaterSteps) {
  struct TCase {
    const char* Name;
    bool Short, Open, Load;
    Extended Ratio, OpenY, LoadS;
    TComplex Z;
    Extended Expected;
  };
  const Extended u = 1e-5L;
  const TCase Cases[] = {
      {"short alone: (Z + R) e", true, false, false, u, 0, 0, {40, 0}, 50 * 50 * u * u},
      {"short alone, reactive Z", true, false, false, u, 0, 0, {0, 30}, (100 + 900) * u * u},
      {"short under a load, at the load", true, true, true, u, 0, 0, {10, 0}, 0},
      {"short under a load: e R (Z - Rl) / Rl", true, true, true, u, 0, 0, {40, 0}, 900 * u * u},
      {"open alone: y Z^2", true, true, false, 0, u, 0, {40, 0}, 1600 * 1600 * u * u},
      {"open under a load, at the load", true, true, true, 0, u, 0, {10, 0}, 0},
      {"open under a load: y Z (Z - Rl)", true, true, true, 0, u, 0, {40, 0}, 1200 * 1200 * u * u},
      {"load: s Z", true, true, true, 0, 0, u, {0, 40}, 1600 * u * u},
      {"noise of a step not taken", false, false, true, u, u, 0, {40, 0}, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TPlanReading Reading = ReadingOf({{1000, Case.Z, {0, 0, 0}}});
    TPlanCompensation C = CompensationOf(1, Case.Short, Case.Open, Case.Load);
    C.RatioNoise[0] = Case.Ratio;
    C.OpenNoise[0] = Case.OpenY;
    C.LoadNoise[0] = Case.LoadS;
    const std::vector<TFitPoint> Plain = PlanFitPoints(Reading);
    const std::vector<TFitPoint> With = PlanFitPoints(Reading, C);
    ASSERT_EQ(Plain.size(), 1u);
    ASSERT_EQ(With.size(), 1u);
    const Extended Scale = std::fmax(Case.Expected, u * u);
    EXPECT_NEAR(With[0].Covariance.ReRe - Plain[0].Covariance.ReRe, Case.Expected, 1e-9 * Scale);
    EXPECT_NEAR(With[0].Covariance.ImIm - Plain[0].Covariance.ImIm, Case.Expected, 1e-9 * Scale);
    EXPECT_NEAR(With[0].Covariance.ReIm, Plain[0].Covariance.ReIm, 1e-9 * Scale);
  }
  // A compensation of another plan (not a correction per point) adds nothing.
  const TPlanReading Reading = ReadingOf({{1000, {40, 0}, {0, 0, 0}}, {2000, {40, 0}, {0, 0, 0}}});
  TPlanCompensation Other = CompensationOf(3, true, false, false);
  Other.RatioNoise.assign(3, u);
  EXPECT_EQ(PlanFitPoints(Reading, Other)[0].Covariance.ReRe,
            PlanFitPoints(Reading)[0].Covariance.ReRe);
}

// The converter's rounding: its full bound where the blocks repeat, averaged with the blocks
// where their spread dithers it.
TEST(PlanFit, RoundingAveragesOutWhereTheNoiseDithersIt) {
  const Extended R = 10;
  const TComplex Z{40, 0};
  const Extended Bound = FitRoundingBound * 50 * 50 / R;
  const int32_t Blocks = 16;
  // One block's spread: sqrt(Blocks) times the mean's.
  const Extended Below = 0.5L * FitDitheredShare * Bound / std::sqrt(Blocks);
  const Extended Above = 2 * FitDitheredShare * Bound / std::sqrt(Blocks);
  struct TCase {
    Extended Spread;
    Extended Rounding;
  };
  const TCase Cases[] = {
      {0, Bound * Bound / 3},
      {Below, Bound * Bound / 3},
      {Above, Bound * Bound / 3 / Blocks},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(static_cast<double>(Case.Spread));
    const Extended V = Case.Spread * Case.Spread;
    const TPlanReading Reading = ReadingOf({{1000, Z, {V, V, 0}}}, Blocks);
    const std::vector<TFitPoint> Points = PlanFitPoints(Reading);
    ASSERT_EQ(Points.size(), 1u);
    EXPECT_NEAR(Points[0].Covariance.ReRe, V + Case.Rounding, 1e-9 * (V + Case.Rounding));
  }
}

// The load's tolerance scales every Z: resistances and inductances with it, capacitances
// inversely, the resonance and the Q factors not at all.
TEST(PlanFit, LoadToleranceEntersTheParametersByTheirUnits) {
  const std::vector<TFitPoint> Sweep =
      SyntheticSweep(PartOfText("6.2+0.45mH+(40||25mH||470u)"), {.Relative = 1e-5L, .Seed = 5});
  const TPlanReading Reading = ReadingOf(Sweep);
  TPlanCompensation C = CompensationOf(Sweep.size(), true, true, true);
  C.LoadTolerance = 1e-3L;
  const TPlanModel Plain = FitPlanReading(Reading, "speaker-le");
  const TPlanModel With = FitPlanReading(Reading, C, "speaker-le");
  ASSERT_TRUE(Plain.Fits());
  ASSERT_TRUE(With.Fits());
  const Extended Relative = 1e-3L / std::sqrt(3.0L);
  const struct {
    const char* Name;
    int Exponent;
  } Expected[] = {{"Re", 1}, {"Le", 1},  {"Res", 1}, {"Lces", 1}, {"Cmes", -1},
                  {"fs", 0}, {"Qms", 0}, {"Qes", 0}, {"Qts", 0}};
  for (const auto& E : Expected) {
    SCOPED_TRACE(E.Name);
    const TFitValue* P = Plain.Reported()->Parameter(E.Name);
    const TFitValue* W = With.Reported()->Parameter(E.Name);
    ASSERT_TRUE(P && W);
    EXPECT_EQ(W->Value, P->Value);
    const Extended Added = W->Uncertainty * W->Uncertainty - P->Uncertainty * P->Uncertainty;
    const Extended Want = E.Exponent * E.Exponent * Relative * Relative * P->Value * P->Value;
    EXPECT_NEAR(Added, Want, 1e-6 * (Want + P->Uncertainty * P->Uncertainty));
  }
  // The log covariance holds the same term, so that a quantity propagated from it (Bl, Vas)
  // carries it too.
  const TModelFit& F = *With.Reported();
  const TModelFit& G = *Plain.Reported();
  EXPECT_NEAR(F.LogCovariance[0] - G.LogCovariance[0], Relative * Relative, 1e-9);
  EXPECT_NEAR(F.LogCovariance[4] - G.LogCovariance[4], -Relative * Relative, 1e-9);
}

// An error common to every point enters through the fit: a constant offset of R's points
// moves R by the offset, a constant reactance not at all.
TEST(PlanFit, CommonShiftEntersThroughTheFit) {
  std::vector<TFitPoint> Sweep;
  for (int i = 0; i < 20; ++i) Sweep.push_back({100.0L * (i + 1), {100, 0}, {1e-4L, 1e-4L, 0}});
  TModelFit Fit = FitModel(Sweep, TFitModel::Resistor);
  ASSERT_TRUE(Fit.IsResult());
  const Extended Before = Fit.Parameters[0].Uncertainty;
  const Extended U = 0.05L;
  AddCommonShift(Fit, Sweep, std::vector<TComplex>(Sweep.size(), TComplex{0.0L, 1.0L}), U);
  EXPECT_NEAR(Fit.Parameters[0].Uncertainty, Before, 1e-9L * Before);
  AddCommonShift(Fit, Sweep, std::vector<TComplex>(Sweep.size(), TComplex{1.0L, 0.0L}), U);
  EXPECT_NEAR(Fit.Parameters[0].Uncertainty * Fit.Parameters[0].Uncertainty,
              Before * Before + U * U, 1e-6L * U * U);
  // The log covariance takes it too (to second order: ln(1 + U / R)^2).
  EXPECT_NEAR(Fit.LogCovariance[0], Before * Before / 1e4L + U * U / 1e4L, 1e-3L * U * U / 1e4L);
}

}  // namespace
