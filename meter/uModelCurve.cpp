// The fitted curve and the residuals of a model fit.
#include "meter/uModelCurve.h"

#include <algorithm>
#include <cmath>

std::vector<TCurvePoint> FittedCurve(const TModelFit& Fit, const std::vector<TFitPoint>& Sweep,
                                     std::size_t Count) {
  std::vector<TCurvePoint> Curve;
  if (!Fit.IsResult() || Sweep.empty() || Count < 2) return Curve;
  const auto [Lowest, Highest] = std::minmax_element(
      Sweep.begin(), Sweep.end(),
      [](const TFitPoint& A, const TFitPoint& B) { return A.Frequency < B.Frequency; });
  const Extended Low = Lowest->Frequency;
  const Extended High = Highest->Frequency;
  if (!(Low > 0) || !std::isfinite(High)) return Curve;
  Curve.reserve(Count);
  for (std::size_t I = 0; I < Count; ++I) {
    const Extended T = static_cast<Extended>(I) / static_cast<Extended>(Count - 1);
    // The ends exactly, not as the power leaves them.
    const Extended F = I == 0 ? Low : I + 1 == Count ? High : Low * std::pow(High / Low, T);
    Curve.push_back({F, FitModelImpedance(Fit.Model, Fit.Values, F)});
  }
  return Curve;
}

std::vector<TFitResidual> FitResiduals(const TModelFit& Fit, const std::vector<TFitPoint>& Sweep) {
  std::vector<TFitResidual> Residuals;
  if (!Fit.IsResult()) return Residuals;
  Residuals.reserve(Sweep.size());
  for (const TFitPoint& P : Sweep) {
    const bool HasRe = P.Covariance.ReRe > 0;
    const bool HasIm = P.Covariance.ImIm > 0;
    if (!HasRe && !HasIm) continue;
    const TComplex Z = FitModelImpedance(Fit.Model, Fit.Values, P.Frequency);
    TFitResidual R;
    R.Frequency = P.Frequency;
    R.Re = HasRe ? (P.Z[0] - Z[0]) / std::sqrt(P.Covariance.ReRe) : NAN;
    R.Im = HasIm ? (P.Z[1] - Z[1]) / std::sqrt(P.Covariance.ImIm) : NAN;
    Residuals.push_back(R);
  }
  return Residuals;
}

TModelCurve PlanModelCurve(const TPlanModel& Model, const std::vector<TFitPoint>& Sweep,
                           std::size_t Count) {
  TModelCurve Curve;
  const TModelFit* Fit = Model.Candidates.Best();
  if (!Fit) return Curve;
  Curve.Model = FitModelName(Fit->Model);
  Curve.Curve = FittedCurve(*Fit, Sweep, Count);
  Curve.Residuals = FitResiduals(*Fit, Sweep);
  return Curve;
}

TThreePoint ModelThreePoint(const TPlanModel& Model, const std::vector<TFitPoint>& Sweep) {
  const TModelFit* Fit = Model.Candidates.Best();
  const TFitValue* Re = Fit ? Fit->Parameter("Re") : nullptr;
  if (!Re || (Fit->Model != TFitModel::Speaker && Fit->Model != TFitModel::SpeakerLossy)) {
    TThreePoint None;
    None.Reason = "no loudspeaker model fits";
    return None;
  }
  return ThreePointSpeaker(Sweep, Re->Value);
}
