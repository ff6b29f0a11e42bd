// The fitted curve and the residuals of a model fit, on synthetic sweeps of known parts: the
// curve follows the part's true impedance between the points and at the sweep's ends, and
// the residuals are measured minus fitted in units of each part's own σ, scattering at 1
// when the noise is as stated.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SyntheticSweep.h"
#include "meter/uModelCurve.h"
#include "meter/uModelFit.h"

namespace {

const TNetwork& NetworkOf(TFitModel Model) {
  static const std::vector<TNetwork> All = Networks();
  for (const TNetwork& N : All) {
    if (N.Model == Model) return N;
  }
  throw std::invalid_argument("no network");
}

Extended MeanSquare(const std::vector<TFitResidual>& Residuals, bool Im) {
  Extended Sum = 0;
  for (const TFitResidual& R : Residuals) Sum += Im ? R.Im * R.Im : R.Re * R.Re;
  return Sum / static_cast<Extended>(Residuals.size());
}

}  // namespace

TEST(ModelCurve, FollowsThePartBetweenThePointsOverTheSweep) {
  // The speaker's resonance and the capacitor's self-resonance lie between points of a
  // sparse sweep; the denser curve must still follow the part there.
  for (const TFitModel Model : {TFitModel::Capacitor, TFitModel::Speaker, TFitModel::Inductor}) {
    const TNetwork& N = NetworkOf(Model);
    SCOPED_TRACE(N.Text);
    const TSimComponent Part = PartOfText(N.Text);
    const std::vector<TFitPoint> Sweep = SyntheticSweep(Part, {.Relative = 1e-6L, .Seed = 4}, 40);
    const TModelFit Fit = FitModel(Sweep, Model);
    ASSERT_TRUE(Fit.IsResult()) << Fit.Reason;
    const std::vector<TCurvePoint> Curve = FittedCurve(Fit, Sweep, 301);
    ASSERT_EQ(Curve.size(), 301u);
    EXPECT_EQ(Curve.front().Frequency, Sweep.front().Frequency);
    EXPECT_EQ(Curve.back().Frequency, Sweep.back().Frequency);
    const Extended Step = std::log(Curve[1].Frequency / Curve[0].Frequency);
    EXPECT_NEAR(static_cast<double>(Step), std::log(1000.0) / 300, 1e-9) << "log-spaced";
    for (std::size_t I = 1; I < Curve.size(); ++I) {
      const TCurvePoint& C = Curve[I];
      EXPECT_NEAR(static_cast<double>(std::log(C.Frequency / Curve[I - 1].Frequency)),
                  static_cast<double>(Step), 1e-9);
      const TSimComplex Truth = Part.Impedance(2 * Pi * C.Frequency);
      const Extended Error = std::hypot(C.Z[0] - Truth.real(), C.Z[1] - Truth.imag());
      ASSERT_LT(Error, 1e-4L * std::abs(Truth))
          << "at " << static_cast<double>(C.Frequency) << " Hz";
    }
  }
}

TEST(ModelCurve, ResidualsAreMeasuredMinusFittedInEachPartsSigma) {
  const TNetwork& N = NetworkOf(TFitModel::Capacitor);
  const std::vector<TFitPoint> Sweep =
      SyntheticSweep(PartOfText(N.Text), {.Relative = 1e-5L, .Seed = 21});
  const TModelFit Fit = FitModel(Sweep, N.Model);
  ASSERT_TRUE(Fit.IsResult()) << Fit.Reason;
  const std::vector<TFitResidual> Residuals = FitResiduals(Fit, Sweep);
  ASSERT_EQ(Residuals.size(), Sweep.size());
  // At the stated noise each part scatters with a variance near 1 (200 points: ±0.2 is
  // more than three standard errors); the imaginary part's σ is 1.5 times the real part's,
  // so dividing both by the same σ would put one of them far off.
  EXPECT_NEAR(static_cast<double>(MeanSquare(Residuals, false)), 1, 0.2);
  EXPECT_NEAR(static_cast<double>(MeanSquare(Residuals, true)), 1, 0.2);
  for (std::size_t I = 0; I < Sweep.size(); ++I) {
    EXPECT_EQ(Residuals[I].Frequency, Sweep[I].Frequency);
  }

  // A point moved up by 6 σ in Re and down by 4 σ in Im, against the same fit.
  const std::size_t K = 57;
  std::vector<TFitPoint> Moved = Sweep;
  Moved[K].Z[0] += 6 * std::sqrt(Sweep[K].Covariance.ReRe);
  Moved[K].Z[1] -= 4 * std::sqrt(Sweep[K].Covariance.ImIm);
  const std::vector<TFitResidual> After = FitResiduals(Fit, Moved);
  EXPECT_NEAR(static_cast<double>(After[K].Re - Residuals[K].Re), 6, 1e-6);
  EXPECT_NEAR(static_cast<double>(After[K].Im - Residuals[K].Im), -4, 1e-6);
}

TEST(ModelCurve, NoCurveNorResidualsWithoutAResult) {
  const TNetwork& Speaker = NetworkOf(TFitModel::Speaker);
  const std::vector<TFitPoint> Sweep =
      SyntheticSweep(PartOfText(Speaker.Text), {.Relative = 1e-5L, .Seed = 8});
  // A capacitor model on a loudspeaker does not fit and has no values to draw.
  const TModelFit Wrong = FitModel(Sweep, TFitModel::Capacitor);
  ASSERT_FALSE(Wrong.IsResult());
  EXPECT_TRUE(FittedCurve(Wrong, Sweep).empty());
  EXPECT_TRUE(FitResiduals(Wrong, Sweep).empty());

  TPlanModel Model;
  Model.Choice = "capacitor";
  Model.Candidates = ChooseModel(Sweep, FitModelsOfChoice("capacitor"));
  EXPECT_TRUE(PlanModelCurve(Model, Sweep).Empty());
  Model.Choice = "auto";
  Model.Candidates = ChooseModel(Sweep, FitModelsOfChoice("auto"));
  const TModelCurve Curve = PlanModelCurve(Model, Sweep);
  ASSERT_FALSE(Curve.Empty());
  EXPECT_EQ(Curve.Model, "speaker-le");
  EXPECT_EQ(Curve.Curve.size(), ModelCurvePoints);
  EXPECT_EQ(Curve.Residuals.size(), Sweep.size());
}
