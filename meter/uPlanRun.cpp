// The window result of a plan reading and the compensation steps taken on a plan.
#include "meter/uPlanRun.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "meter/uFormatSI.h"
#include "signal/uFour1.h"

namespace {
constexpr Extended NaN = std::numeric_limits<Extended>::quiet_NaN();
}  // namespace

std::size_t NearestTone(const TFrequencyPlan& Plan, Extended Frequency) {
  std::size_t Nearest = 0;
  Extended Best = std::numeric_limits<Extended>::infinity();
  if (!(Frequency > 0)) return Nearest;
  for (std::size_t t = 0; t < Plan.Tones.size(); ++t) {
    const Extended Tone = Plan.Tones[t].Frequency;
    if (!(Tone > 0)) continue;
    const Extended Distance = std::fabs(std::log(Tone / Frequency));
    if (Distance < Best) {
      Best = Distance;
      Nearest = t;
    }
  }
  return Nearest;
}

std::vector<std::size_t> PlanReadoutTones(const TFrequencyPlan& Plan, std::size_t TestTone) {
  const std::size_t Count = Plan.Tones.size();
  std::vector<std::size_t> Tones;
  if (Count == 0) return Tones;
  if (TestTone >= Count) TestTone = 0;
  switch (Plan.Kind) {
    case TPlanKind::Spot:
    case TPlanKind::Standard:
    case TPlanKind::List:
      Tones.push_back(TestTone);
      return Tones;
    case TPlanKind::Sweep:
      break;
    case TPlanKind::Octaves:
    case TPlanKind::OctavesPrecise:
      for (std::size_t i = 0; i < Count && i < ImpedancePointCount; ++i) Tones.push_back(i);
      return Tones;
  }
  // The test tone and its neighbours within LocalOctaves on each side, widened to
  // MinLocalTones where the sweep is coarse and cut to the nearest ImpedancePointCount where
  // it is fine: tones are added outwards by their distance in log frequency.
  const auto Distance = [&](std::size_t t) {
    return std::fabs(std::log2(Plan.Tones[t].Frequency / Plan.Tones[TestTone].Frequency));
  };
  std::size_t Low = TestTone;
  std::size_t High = TestTone;
  while (High - Low + 1 < std::min(Count, ImpedancePointCount)) {
    const bool CanLow = Low > 0;
    const bool CanHigh = High + 1 < Count;
    const Extended DLow = CanLow ? Distance(Low - 1) : std::numeric_limits<Extended>::infinity();
    const Extended DHigh = CanHigh ? Distance(High + 1) : std::numeric_limits<Extended>::infinity();
    const bool TakeLow = DLow <= DHigh;
    const Extended D = TakeLow ? DLow : DHigh;
    if (High - Low + 1 >= MinLocalTones && !(D <= LocalOctaves)) break;
    if (TakeLow) {
      --Low;
    } else {
      ++High;
    }
  }
  for (std::size_t t = Low; t <= High; ++t) Tones.push_back(t);
  return Tones;
}

int32_t PlanReadoutTestPoint(const TFrequencyPlan& Plan, const std::vector<std::size_t>& Tones,
                             std::size_t TestTone) {
  if (Plan.Kind != TPlanKind::Sweep) return -1;
  for (std::size_t i = 0; i < Tones.size() && i < ImpedancePointCount; ++i) {
    if (Tones[i] == TestTone) return static_cast<int32_t>(i);
  }
  return -1;
}

namespace {
TPointResult PlanPointResult(const TPlanReading& Reading, const TFrequencyPlan& Plan,
                             std::size_t Tone) {
  const TPlanPoint& P = Reading.Points[Tone];
  const Extended U1Power = CSqrAbs(P.U1);
  const Extended U2Power = CSqrAbs(P.U2);
  // The junction's power over the blocks stands for the point's weight, as the analysis's
  // weight grows with the signal that reaches the estimate.
  const Extended Weight = static_cast<Extended>(Reading.Blocks) * U2Power;
  TPointResult Point;
  Point.Frequency = Plan.Tones[Tone].Frequency;
  Point.Z = IsFinite(P.Z) ? P.Z : TComplex{NaN, NaN};
  Point.Weight = std::isfinite(Weight) ? Weight : 0;
  Point.ZCovariance = P.ZCovariance;
  Point.Blocks = Reading.Blocks;
  Point.JunctionShare = U1Power > 0 ? U2Power / U1Power : NaN;
  return Point;
}
}  // namespace

std::vector<TPointResult> PlanPointResults(const TPlanReading& Reading,
                                           const TFrequencyPlan& Plan) {
  std::vector<TPointResult> Points;
  const std::size_t Count = std::min(Reading.Points.size(), Plan.Tones.size());
  Points.reserve(Count);
  for (std::size_t t = 0; t < Count; ++t) Points.push_back(PlanPointResult(Reading, Plan, t));
  return Points;
}

TAnalysisResult PlanWindowResult(const TPlanReading& Reading, const TFrequencyPlan& Plan,
                                 const std::vector<std::size_t>& Tones, int32_t TestPoint) {
  TAnalysisResult Result{};
  const TComplexCovariance Unknown{NaN, NaN, NaN};
  for (TPointResult& Point : Result.Points) {
    Point = {NaN, {NaN, NaN}, 0, Unknown, 0, NaN};
  }
  TLCFit Fit;
  for (std::size_t i = 0; i < Tones.size() && i < ImpedancePointCount; ++i) {
    const std::size_t t = Tones[i];
    if (t >= Reading.Points.size() || t >= Plan.Tones.size()) continue;
    TPointResult& Point = Result.Points[i];
    Point = PlanPointResult(Reading, Plan, t);
    const Extended Omega = TwoPi * Point.Frequency;
    if (IsFinite(Point.Z) && !IsZero(Point.Z) && Omega > 0 && Point.Weight > 0) {
      Fit.Add(Point.Weight, CRecip(Point.Z), Omega);
    }
  }
  PutLCFit(Fit, Result);
  Result.Blocks = Reading.Blocks;
  Result.RefResistance = Reading.RefResistance;
  Result.Compensated = false;
  Result.TestPoint = TestPoint;
  return Result;
}

bool SamePlan(const TFrequencyPlan& A, const TFrequencyPlan& B) {
  if (A.SampleRate != B.SampleRate || A.PeriodLength != B.PeriodLength ||
      A.Tones.size() != B.Tones.size()) {
    return false;
  }
  for (std::size_t i = 0; i < A.Tones.size(); ++i) {
    if (A.Tones[i].Bin != B.Tones[i].Bin) return false;
  }
  return true;
}

bool TPlanCompensation::Any() const {
  for (const bool T : Taken) {
    if (T) return true;
  }
  return false;
}

std::vector<TPlanCorrection> TPlanCompensation::CorrectionsBefore(TCompensationStep Step) const {
  std::vector<TPlanCorrection> Before(Plan.Tones.size());
  if (Corrections.size() != Before.size()) return Before;
  for (std::size_t i = 0; i < Before.size(); ++i) {
    if (Step != TCompensationStep::Short && Taken[0]) Before[i].Ratio = Corrections[i].Ratio;
    if (Step == TCompensationStep::Load && Taken[1]) {
      Before[i].OpenAdmittance = Corrections[i].OpenAdmittance;
    }
  }
  return Before;
}

bool TakePlanStep(TPlanCompensation& Compensation, TCompensationStep Step,
                  const TPlanReading& Reading, Extended LoadResistance, int64_t Now,
                  std::string& Error, Extended LoadTolerance) {
  const std::size_t Count = Compensation.Plan.Tones.size();
  if (Reading.Points.size() != Count || Count == 0) {
    Error = "the reading is not one of the plan";
    return false;
  }
  if (Step == TCompensationStep::Load && !(LoadResistance > 0 && std::isfinite(LoadResistance))) {
    Error = "the load's value is not a positive resistance";
    return false;
  }
  std::vector<TPlanCorrection> New = Compensation.Corrections;
  New.resize(Count);
  std::vector<Extended> Noise(Count, 0.0L);
  for (std::size_t i = 0; i < Count; ++i) {
    const TPlanPoint& P = Reading.Points[i];
    TComplex Value{NaN, NaN};
    switch (Step) {
      case TCompensationStep::Short:
        Value = IsZero(P.U2) ? TComplex{NaN, NaN} : CDiv(P.U1, P.U2);
        break;
      case TCompensationStep::Open:
        Value = IsZero(P.Z) ? TComplex{NaN, NaN} : CRecip(P.Z);
        break;
      case TCompensationStep::Load:
        Value = IsZero(P.Z) ? TComplex{NaN, NaN} : CDiv({LoadResistance, 0.0L}, P.Z);
        break;
    }
    if (!IsFinite(Value)) {
      Error = "no finite value at " + FormatSI(Compensation.Plan.Tones[i].Frequency) + "Hz";
      return false;
    }
    // The standard uncertainty of Z in each part, carried to the step's quantity.
    const Extended ZNoise = std::sqrt((P.ZCovariance.ReRe + P.ZCovariance.ImIm) / 2);
    const Extended ZPower = CSqrAbs(P.Z);
    Extended U = 0;
    switch (Step) {
      case TCompensationStep::Short:
        U = Reading.RefResistance > 0 ? ZNoise / Reading.RefResistance : 0;
        break;
      case TCompensationStep::Open:
        U = ZPower > 0 ? ZNoise / ZPower : 0;
        break;
      case TCompensationStep::Load:
        U = ZPower > 0 ? LoadResistance * ZNoise / ZPower : 0;
        break;
    }
    Noise[i] = std::isfinite(U) ? U : 0;
    switch (Step) {
      case TCompensationStep::Short:
        New[i] = {Value, ComplexZero, {1.0L, 0.0L}};
        break;
      case TCompensationStep::Open:
        New[i].OpenAdmittance = Value;
        New[i].LoadFactor = {1.0L, 0.0L};
        break;
      case TCompensationStep::Load:
        New[i].LoadFactor = Value;
        break;
    }
  }
  const auto s = static_cast<std::size_t>(Step);
  if (!Compensation.Taken[0] && Step != TCompensationStep::Short) {
    for (TPlanCorrection& C : New) C.Ratio = {1.0L, 0.0L};
  }
  Compensation.Corrections = std::move(New);
  for (std::vector<Extended>* V :
       {&Compensation.RatioNoise, &Compensation.OpenNoise, &Compensation.LoadNoise}) {
    V->resize(Count, 0.0L);
  }
  switch (Step) {
    case TCompensationStep::Short:
      Compensation.RatioNoise = Noise;
      Compensation.OpenNoise.assign(Count, 0.0L);
      Compensation.LoadNoise.assign(Count, 0.0L);
      break;
    case TCompensationStep::Open:
      Compensation.OpenNoise = Noise;
      Compensation.LoadNoise.assign(Count, 0.0L);
      break;
    case TCompensationStep::Load:
      Compensation.LoadNoise = Noise;
      Compensation.LoadTolerance = LoadTolerance;
      break;
  }
  for (std::size_t Later = s; Later < CompensationStepCount; ++Later) {
    Compensation.Taken[Later] = false;
    Compensation.Time[Later] = 0;
  }
  Compensation.Taken[s] = true;
  Compensation.Time[s] = Now;
  Compensation.RefResistance = Reading.RefResistance;
  if (Step == TCompensationStep::Load) Compensation.LoadResistance = LoadResistance;
  return true;
}

TReadoutBudget PlanReadoutBudget(const TPlanCompensation& Compensation,
                                 const std::vector<std::size_t>& Tones) {
  TReadoutBudget Budget;
  Budget.Short = Compensation.Taken[0];
  Budget.Open = Compensation.Taken[1];
  Budget.Load = Compensation.Taken[2];
  Budget.LoadTolerance = Compensation.LoadTolerance;
  const auto At = [](const std::vector<Extended>& V, std::size_t t) {
    return t < V.size() ? V[t] : 0.0L;
  };
  for (std::size_t i = 0; i < Tones.size() && i < ImpedancePointCount; ++i) {
    Budget.RatioNoise[i] = At(Compensation.RatioNoise, Tones[i]);
    Budget.OpenNoise[i] = At(Compensation.OpenNoise, Tones[i]);
    Budget.LoadNoise[i] = At(Compensation.LoadNoise, Tones[i]);
  }
  return Budget;
}
