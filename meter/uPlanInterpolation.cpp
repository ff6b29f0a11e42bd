// Sweep compensations interpolated to the tones of any plan.
#include "meter/uPlanInterpolation.h"

#include <algorithm>
#include <cmath>

#include "meter/uFormatSI.h"
#include "signal/uFour1.h"

TPlanRequest DenseSweepRequest(uint32_t Rate) {
  TPlanRequest Request;
  Request.Kind = TPlanKind::Sweep;
  Request.F1 = MinPlanFrequency;
  Request.F2 = MaxPlanFrequencyShare * Rate;
  Request.PointsPer = DenseSweepPointsPerOctave;
  return Request;
}

bool IsDenseSweepPlan(const TFrequencyPlan& Plan) {
  if (Plan.Kind != TPlanKind::Sweep) return false;
  TFrequencyPlan Dense;
  std::string Error;
  return MakeFrequencyPlan(DenseSweepRequest(Plan.SampleRate), Plan.SampleRate, Dense, Error) &&
         SamePlan(Dense, Plan);
}

TCubicWeights CubicWeights(const std::vector<Extended>& Frequencies, Extended Hz) {
  TCubicWeights Weights;
  const std::size_t Count = Frequencies.size();
  if (Count < 4) return Weights;
  // The interval that holds Hz, and the tones on either side of it.
  const auto Above = std::upper_bound(Frequencies.begin(), Frequencies.end(), Hz);
  const std::size_t Below =
      Above == Frequencies.begin() ? 0 : static_cast<std::size_t>(Above - Frequencies.begin()) - 1;
  Weights.First = std::min(Below > 0 ? Below - 1 : 0, Count - 4);
  Extended X[4];
  for (std::size_t j = 0; j < 4; ++j) X[j] = std::log(Frequencies[Weights.First + j]);
  const Extended At = std::log(Hz);
  for (std::size_t j = 0; j < 4; ++j) {
    Extended W = 1;
    for (std::size_t m = 0; m < 4; ++m) {
      if (m != j) W *= (At - X[m]) / (X[j] - X[m]);
    }
    Weights.W[j] = W;
  }
  return Weights;
}

namespace {

// ln |V| and the phase of V, unwrapped along the values.
void LogPolar(const std::vector<TComplex>& Values, std::vector<Extended>& Magnitude,
              std::vector<Extended>& Phase) {
  Magnitude.resize(Values.size());
  Phase.resize(Values.size());
  for (std::size_t i = 0; i < Values.size(); ++i) {
    Magnitude[i] = std::log(std::sqrt(CSqrAbs(Values[i])));
    Extended P = std::atan2(Values[i][1], Values[i][0]);
    if (i > 0) P += TwoPi * std::round((Phase[i - 1] - P) / TwoPi);
    Phase[i] = P;
  }
}

Extended Weighted(const TCubicWeights& W, const std::vector<Extended>& Values) {
  Extended Sum = 0;
  for (std::size_t j = 0; j < 4; ++j) Sum += W.W[j] * Values[W.First + j];
  return Sum;
}

// The noise of the interpolated value from each tone's own.
Extended WeightedNoise(const TCubicWeights& W, const std::vector<Extended>& Noise) {
  if (Noise.empty()) return 0;
  Extended Sum = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    const std::size_t t = W.First + j;
    const Extended U = t < Noise.size() ? Noise[t] : 0;
    Sum += W.W[j] * W.W[j] * U * U;
  }
  return std::sqrt(Sum);
}

TComplex FromLogPolar(Extended Magnitude, Extended Phase) {
  const Extended M = std::exp(Magnitude);
  return {M * std::cos(Phase), M * std::sin(Phase)};
}

}  // namespace

bool InterpolatePlanCompensation(const TPlanCompensation& Sweep, const TFrequencyPlan& Plan,
                                 TPlanCompensation& Out) {
  const std::size_t Count = Sweep.Plan.Tones.size();
  if (Count < 4 || Sweep.Corrections.size() != Count || Plan.Tones.empty()) return false;
  std::vector<Extended> F(Count);
  for (std::size_t i = 0; i < Count; ++i) F[i] = Sweep.Plan.Tones[i].Frequency;
  // At most one of the sweep's steps beyond either end.
  const Extended Lowest = F[0] * F[0] / F[1];
  const Extended Highest = F[Count - 1] * F[Count - 1] / F[Count - 2];
  for (const TPlanTone& Tone : Plan.Tones) {
    if (!(Tone.Frequency >= Lowest && Tone.Frequency <= Highest)) return false;
  }
  std::vector<TComplex> Ratio(Count), Load(Count);
  std::vector<Extended> G(Count), C(Count);
  for (std::size_t i = 0; i < Count; ++i) {
    const TPlanCorrection& K = Sweep.Corrections[i];
    Ratio[i] = K.Ratio;
    Load[i] = K.LoadFactor;
    G[i] = K.OpenAdmittance[0];
    C[i] = K.OpenAdmittance[1] / F[i];
  }
  std::vector<Extended> RatioMagnitude, RatioPhase, LoadMagnitude, LoadPhase;
  LogPolar(Ratio, RatioMagnitude, RatioPhase);
  LogPolar(Load, LoadMagnitude, LoadPhase);

  TPlanCompensation Result;
  Result.Plan = Plan;
  Result.Request = Sweep.Request;
  Result.Kind = Sweep.Kind;
  Result.RefResistance = Sweep.RefResistance;
  Result.LoadResistance = Sweep.LoadResistance;
  Result.Taken = Sweep.Taken;
  Result.Time = Sweep.Time;
  Result.LoadTolerance = Sweep.LoadTolerance;
  Result.ShortInputSteps = Sweep.ShortInputSteps;
  for (const TPlanTone& Tone : Plan.Tones) {
    const TCubicWeights W = CubicWeights(F, Tone.Frequency);
    TPlanCorrection K;
    K.Ratio = FromLogPolar(Weighted(W, RatioMagnitude), Weighted(W, RatioPhase));
    K.OpenAdmittance = {Weighted(W, G), Tone.Frequency * Weighted(W, C)};
    K.LoadFactor = FromLogPolar(Weighted(W, LoadMagnitude), Weighted(W, LoadPhase));
    if (!IsFinite(K.Ratio) || !IsFinite(K.OpenAdmittance) || !IsFinite(K.LoadFactor)) return false;
    Result.Corrections.push_back(K);
    Result.RatioNoise.push_back(WeightedNoise(W, Sweep.RatioNoise));
    Result.OpenNoise.push_back(WeightedNoise(W, Sweep.OpenNoise));
    Result.LoadNoise.push_back(WeightedNoise(W, Sweep.LoadNoise));
  }
  Out = std::move(Result);
  return true;
}

TChosenPlanCompensation ChoosePlanCompensation(const std::vector<TPlanCompensation>& Kept,
                                               const TFrequencyPlan& Plan, Extended RefResistance) {
  TChosenPlanCompensation Chosen;
  Chosen.From = Kept.size();
  for (std::size_t i = 0; i < Kept.size(); ++i) {
    const TPlanCompensation& C = Kept[i];
    if (C.Any() && C.RefResistance == RefResistance && SamePlan(C.Plan, Plan)) {
      Chosen.Choice = TPlanCompensationChoice::Direct;
      Chosen.Compensation = C;
      Chosen.From = i;
      Chosen.Text = "taken on this plan";
      return Chosen;
    }
  }
  for (std::size_t i = 0; i < Kept.size(); ++i) {
    const TPlanCompensation& C = Kept[i];
    if (C.Kind != TPlanCompensationKind::Sweep || !C.Any() || C.RefResistance != RefResistance ||
        C.Plan.SampleRate != Plan.SampleRate) {
      continue;
    }
    if (InterpolatePlanCompensation(C, Plan, Chosen.Compensation)) {
      Chosen.Choice = TPlanCompensationChoice::Interpolated;
      Chosen.From = i;
      Chosen.Text = "interpolated from the " + FormatSI(C.Plan.Tones.front().Frequency) + "Hz to " +
                    FormatSI(C.Plan.Tones.back().Frequency) + "Hz sweep";
      return Chosen;
    }
  }
  return Chosen;
}
