// The model fits of a frequency plan's reading and their texts.
#include "meter/uPlanFit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "meter/uPlanInterpolation.h"
#include "meter/uReadoutText.h"

const TModelFit* TPlanModel::Reported() const {
  if (const TModelFit* Best = Candidates.Best()) return Best;
  const TModelFit* Nearest = nullptr;
  for (const TModelFit& Fit : Candidates.Fits) {
    if (Fit.Status == TFitStatus::Invalid || !std::isfinite(Fit.ReducedChiSquare)) continue;
    if (!Nearest || Fit.ReducedChiSquare < Nearest->ReducedChiSquare) Nearest = &Fit;
  }
  if (Nearest) return Nearest;
  return Candidates.Fits.empty() ? nullptr : &Candidates.Fits.front();
}

std::string TPlanModel::Reason() const {
  if (Fits()) return {};
  const TModelFit* Fit = Reported();
  if (!Fit) return "no model named";
  return Fit->Reason.empty() ? std::string("the model does not fit") : Fit->Reason;
}

bool IsModelChoice(std::string_view Choice) {
  return !FitModelsOfChoice(Choice).empty();
}

std::size_t ModelChoiceElements(std::string_view Choice) {
  std::size_t Fewest = 0;
  for (const TFitModel Model : FitModelsOfChoice(Choice)) {
    const std::size_t N = FitModelElements(Model).size();
    if (Fewest == 0 || N < Fewest) Fewest = N;
  }
  return Fewest;
}

namespace {

// The compensation steps' own noise at tone Tone, carried to Z (see the contract).
TComplexCovariance StepCovariance(const TPlanCompensation& C, std::size_t Tone, const TComplex& Z,
                                  Extended R) {
  const auto At = [Tone](const std::vector<Extended>& V) {
    return Tone < V.size() && std::isfinite(V[Tone]) ? V[Tone] : 0.0L;
  };
  const bool Load = C.Taken[2] && C.LoadResistance > 0;
  const Extended Rl = C.LoadResistance;
  // The coefficients of the ratio's and the open's errors in Z.
  const TComplex Ratio = Load ? CScale(CSub(Z, {Rl, 0.0L}), R / Rl) : CAdd(Z, {R, 0.0L});
  const TComplex Open = Load ? CMul(Z, CSub(Z, {Rl, 0.0L})) : CMul(Z, Z);
  const Extended V = (C.Taken[0] ? CSqrAbs(Ratio) * At(C.RatioNoise) * At(C.RatioNoise) : 0) +
                     (C.Taken[1] ? CSqrAbs(Open) * At(C.OpenNoise) * At(C.OpenNoise) : 0) +
                     (Load ? CSqrAbs(Z) * At(C.LoadNoise) * At(C.LoadNoise) : 0);
  return {V, V, 0};
}

std::vector<TFitPoint> FitPoints(const TPlanReading& Reading, const TPlanCompensation* Compensation,
                                 int32_t InputBits) {
  const Extended R = Reading.RefResistance;
  const Extended Step = FitRoundingBound * std::ldexp(1.0L, 16 - std::clamp(InputBits, 8, 32));
  if (Compensation && Compensation->Corrections.size() != Reading.Points.size()) {
    Compensation = nullptr;
  }
  std::vector<TFitPoint> Points;
  Points.reserve(Reading.Points.size());
  for (std::size_t i = 0; i < Reading.Points.size(); ++i) {
    const TPlanPoint& P = Reading.Points[i];
    const TComplexCovariance& C = P.ZCovariance;
    if (!std::isfinite(P.Frequency) || !(P.Frequency > 0) || !std::isfinite(P.Z[0]) ||
        !std::isfinite(P.Z[1]) || !std::isfinite(C.ReRe) || !std::isfinite(C.ImIm) ||
        !std::isfinite(C.ReIm)) {
      continue;
    }
    TComplexCovariance Total = C;
    if (R > 0) {
      const Extended Zr = std::hypot(P.Z[0] + R, P.Z[1]);
      const Extended Bound = Step * Zr * Zr / R;
      // The rounding is a fixed error while the blocks are alike; where one block's own
      // spread reaches its rms, the noise dithers it and it averages out with the blocks.
      const Extended Blocks = std::max<Extended>(Reading.Blocks, 1);
      const Extended BlockSpread = std::sqrt(Blocks * (C.ReRe + C.ImIm) / 2);
      const bool Dithered = BlockSpread >= FitDitheredShare * Bound;
      const Extended U = Bound / std::sqrt(3.0L) / (Dithered ? std::sqrt(Blocks) : 1);
      Total.ReRe += U * U;
      Total.ImIm += U * U;
      if (Compensation) {
        const TComplexCovariance S = StepCovariance(*Compensation, i, P.Z, R);
        Total.ReRe += S.ReRe;
        Total.ImIm += S.ImIm;
        Total.ReIm += S.ReIm;
      }
    }
    Points.push_back({P.Frequency, P.Z, Total});
  }
  return Points;
}

// How a quantity of Unit scales when the ohm does.
int OhmExponent(const std::string& Unit) {
  if (Unit == "\u03A9" || Unit == "H") return 1;
  if (Unit == "F") return -1;
  return 0;
}

}  // namespace

std::vector<TFitPoint> PlanFitPoints(const TPlanReading& Reading, int32_t InputBits) {
  return FitPoints(Reading, nullptr, InputBits);
}

std::vector<TFitPoint> PlanFitPoints(const TPlanReading& Reading,
                                     const TPlanCompensation& Compensation, int32_t InputBits) {
  return FitPoints(Reading, &Compensation, InputBits);
}

namespace {

void AddThreePoint(TPlanModel& Model, const std::vector<TFitPoint>& Points) {
  const TModelFit* Fit = Model.Candidates.Best();
  if (!Fit || (Fit->Model != TFitModel::Speaker && Fit->Model != TFitModel::SpeakerLossy)) return;
  const TFitValue* Re = Fit->Parameter("Re");
  if (Re) Model.ThreePoint = ThreePointSpeaker(Points, Re->Value);
}

}  // namespace

TPlanModel FitPlanReading(const TPlanReading& Reading, std::string_view Choice, int32_t InputBits,
                          const TModelFitOptions& Options) {
  TPlanModel Model;
  Model.Choice = std::string(Choice);
  const std::vector<TFitPoint> Points = PlanFitPoints(Reading, InputBits);
  Model.Candidates = ChooseModel(Points, FitModelsOfChoice(Choice), Options);
  AddThreePoint(Model, Points);
  return Model;
}

TPlanModel FitPlanReading(const TPlanReading& Reading, const TPlanCompensation& Compensation,
                          std::string_view Choice, int32_t InputBits, Extended RatioResidual,
                          const TModelFitOptions& Options) {
  TPlanModel Model;
  Model.Choice = std::string(Choice);
  const std::vector<TFitPoint> Points = PlanFitPoints(Reading, Compensation, InputBits);
  Model.Candidates = ChooseModel(Points, FitModelsOfChoice(Choice), Options);
  AddThreePoint(Model, Points);
  if (RatioResidual > 0 && Compensation.Taken[0] &&
      Compensation.Corrections.size() == Reading.Points.size()) {
    const Extended R = Reading.RefResistance;
    const Extended Rl = Compensation.LoadResistance;
    const bool Load = Compensation.Taken[2] && Rl > 0;
    std::vector<TComplex> Shift;
    for (const TFitPoint& P : Points) {
      Shift.push_back(Load ? CScale(CSub(P.Z, {Rl, 0.0L}), R / Rl) : CAdd(P.Z, {R, 0.0L}));
    }
    // The imaginary part of the gain error: the same shifts turned by a quarter turn.
    std::vector<TComplex> Turned;
    for (const TComplex& S : Shift) Turned.push_back(CMul(S, {0.0L, 1.0L}));
    for (TModelFit& Fit : Model.Candidates.Fits) {
      AddCommonShift(Fit, Points, Shift, RatioResidual, Options);
      AddCommonShift(Fit, Points, Turned, RatioResidual, Options);
    }
  }
  if (Compensation.Taken[2] && Compensation.Corrections.size() == Reading.Points.size() &&
      std::isfinite(Compensation.LoadTolerance) && Compensation.LoadTolerance > 0) {
    for (TModelFit& Fit : Model.Candidates.Fits) {
      if (Fit.IsResult()) AddCommonScale(Fit, Compensation.LoadTolerance / std::sqrt(3.0L));
    }
  }
  return Model;
}

void AddCommonShift(TModelFit& Fit, const std::vector<TFitPoint>& Sweep,
                    const std::vector<TComplex>& Shift, Extended U,
                    const TModelFitOptions& Options) {
  if (!Fit.IsResult() || !(U > 0) || Shift.size() != Sweep.size()) return;
  std::vector<TFitPoint> Shifted = Sweep;
  for (std::size_t i = 0; i < Shifted.size(); ++i) {
    Shifted[i].Z = CAdd(Shifted[i].Z, CScale(Shift[i], U));
  }
  const TModelFit Moved = FitModel(Shifted, Fit.Model, Options);
  const std::size_t N = Fit.Values.size();
  if (!Moved.IsResult() || Moved.Values.size() != N ||
      Moved.Parameters.size() != Fit.Parameters.size()) {
    return;
  }
  for (std::size_t i = 0; i < Fit.Parameters.size(); ++i) {
    TFitValue& P = Fit.Parameters[i];
    const Extended D = Moved.Parameters[i].Value - P.Value;
    P.Uncertainty = std::sqrt(P.Uncertainty * P.Uncertainty + D * D);
  }
  if (Fit.LogCovariance.size() != N * N) return;
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j < N; ++j) {
      Fit.LogCovariance[i * N + j] +=
          std::log(Moved.Values[i] / Fit.Values[i]) * std::log(Moved.Values[j] / Fit.Values[j]);
    }
  }
}

std::optional<TPlanCompensation> ReadingCompensation(
    const TPlanReading& Reading, const TFrequencyPlan& Plan,
    const std::vector<TPlanCompensation>& Compensations) {
  if (!Reading.Compensated) return std::nullopt;
  TChosenPlanCompensation Chosen =
      ChoosePlanCompensation(Compensations, Plan, Reading.RefResistance);
  if (Chosen.Choice == TPlanCompensationChoice::None || !Chosen.Compensation.Any()) {
    return std::nullopt;
  }
  return std::move(Chosen.Compensation);
}

TPlanModel FitMeasuredReading(const TPlanReading& Reading, const TFrequencyPlan& Plan,
                              const std::vector<TPlanCompensation>& Compensations,
                              const TReadoutInput* Input, std::string_view Choice,
                              int32_t InputBits) {
  const std::optional<TPlanCompensation> Compensation =
      ReadingCompensation(Reading, Plan, Compensations);
  if (!Compensation) return FitPlanReading(Reading, Choice, InputBits);
  // The calibration's residual of the input steps, where they are not the short's.
  const Extended Residual =
      Input && Input->Calibrated && !Input->Budget.AtShortSteps ? ShortCompensatedTerm : 0;
  return FitPlanReading(Reading, *Compensation, Choice, InputBits, Residual);
}

void AddCommonScale(TModelFit& Fit, Extended Relative) {
  if (!Fit.IsResult() || !(Relative > 0)) return;
  const std::vector<TElementName> Elements = FitModelElements(Fit.Model);
  const std::size_t N = Elements.size();
  if (Fit.LogCovariance.size() == N * N) {
    for (std::size_t i = 0; i < N; ++i) {
      for (std::size_t j = 0; j < N; ++j) {
        Fit.LogCovariance[i * N + j] +=
            OhmExponent(Elements[i].Unit) * OhmExponent(Elements[j].Unit) * Relative * Relative;
      }
    }
  }
  for (TFitValue& P : Fit.Parameters) {
    const Extended U = OhmExponent(P.Unit) * Relative * P.Value;
    P.Uncertainty = std::sqrt(P.Uncertainty * P.Uncertainty + U * U);
  }
}

namespace {

int Decade(Extended X) {
  return static_cast<int>(std::floor(std::log10(std::fabs(static_cast<double>(X)))));
}

}  // namespace

// A number without a prefix, to Decimals decimals.
std::string Fixed(Extended X, int Decimals) {
  char Buffer[64];
  std::snprintf(Buffer, sizeof Buffer, "%.*f", std::clamp(Decimals, 0, 15), static_cast<double>(X));
  return Buffer;
}

std::string FitValueText(const TFitValue& Value) {
  const char* Unit = Value.Unit.c_str();
  const bool Known = std::isfinite(Value.Uncertainty) && Value.Uncertainty > 0;
  if (!std::isfinite(Value.Value)) return "none";
  if (Value.Unit.empty()) {
    // A ratio (Q): no prefix.
    const int Decimals = Known ? 1 - Decade(Value.Uncertainty) : 4;
    return Known ? Fixed(Value.Value, Decimals) + " \u00B1 " + Fixed(Value.Uncertainty, Decimals)
                 : Fixed(Value.Value, Decimals);
  }
  if (!Known || Value.Value == 0) return FormatQuantity(Value.Value, Unit, 6);
  // Down to the second digit of the uncertainty, at least three digits.
  const int Digits = std::clamp(Decade(Value.Value) - Decade(Value.Uncertainty) + 2, 3, 12);
  return FormatQuantity(Value.Value, Unit, Digits) + " \u00B1 " +
         FormatQuantity(Value.Uncertainty, Unit, 2);
}

std::string ThreePointText(const TThreePoint& T) {
  if (!T.Valid) return "none: " + T.Reason;
  char Buffer[160];
  std::snprintf(Buffer, sizeof Buffer, "Qms %.4g, Qes %.4g, Qts %.4g, Re ",
                static_cast<double>(T.Qms), static_cast<double>(T.Qes), static_cast<double>(T.Qts));
  return "fs " + FormatQuantity(T.Fs, "Hz", 4) + ", " + Buffer + FormatQuantity(T.Re, "\u03A9", 4) +
         " (the fit's)";
}

std::string PlanModelSummary(const TPlanModel& Model) {
  const TModelFit* Fit = Model.Reported();
  if (!Fit) return Model.Choice + ": no model of that name";
  std::string Text = FitModelName(Fit->Model);
  if (Model.Choice != Text) Text += " (" + Model.Choice + ")";
  char Chi[32];
  std::snprintf(Chi, sizeof Chi, "%.3g", static_cast<double>(Fit->ReducedChiSquare));
  if (Model.Fits()) {
    return Text + ": fits, reduced chi-square " + Chi + " over " + std::to_string(Fit->Points) +
           " points";
  }
  Text += ": does not fit: " + Model.Reason();
  if (Fit->Status != TFitStatus::Invalid && std::isfinite(Fit->ReducedChiSquare)) {
    Text += std::string(" (reduced chi-square ") + Chi + ")";
  }
  return Text;
}
