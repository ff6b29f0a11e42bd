// The readout's quantities, states and texts.
#include "meter/uReadout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "input/uCalibrIn.h"
#include "meter/uSettings.h"
#include "signal/uFour1.h"
#include "signal/uNumberText.h"

namespace {

constexpr Extended NaN = std::numeric_limits<Extended>::quiet_NaN();
constexpr Extended DegreesPerRadian = 360 / TwoPi;

bool IsCandidate(const TPointResult& P) {
  return std::isfinite(P.Frequency) && P.Frequency > 0 && std::isfinite(P.Weight) && P.Weight > 0;
}

bool HasPointValue(const TPointResult& P) {
  return IsCandidate(P) && IsFinite(P.Z);
}

bool SpreadKnown(const TPointResult& P) {
  return P.Blocks >= MinSpreadBlocks && std::isfinite(P.ZCovariance.ReRe) &&
         std::isfinite(P.ZCovariance.ImIm) && std::isfinite(P.ZCovariance.ReIm);
}

TComplexCovariance Sum(const TComplexCovariance& A, const TComplexCovariance& B) {
  return {A.ReRe + B.ReRe, A.ImIm + B.ImIm, A.ReIm + B.ReIm};
}

TComplexCovariance Scaled(const TComplexCovariance& C, Extended F) {
  return {F * C.ReRe, F * C.ImIm, F * C.ReIm};
}

// A standard uncertainty U in each part of Z, the parts independent.
TComplexCovariance Isotropic(Extended U) {
  return {U * U, U * U, 0};
}

// A relative standard uncertainty U of a real factor on Z: along Z.
TComplexCovariance AlongZ(const TComplex& Z, Extended U) {
  const Extended U2 = U * U;
  return {U2 * Z[0] * Z[0], U2 * Z[1] * Z[1], U2 * Z[0] * Z[1]};
}

constexpr Extended Sqrt3 = 1.7320508075688772935L;

Extended Spread(Extended Gr, Extended Gi, const TComplexCovariance& C) {
  const Extended U2 = Gr * Gr * C.ReRe + 2 * Gr * Gi * C.ReIm + Gi * Gi * C.ImIm;
  return std::sqrt(std::fmax(U2, 0.0L));
}

// Every term of the point, with its noise part alone in Noise.
TComplexCovariance TotalCovariance(const TReadoutInput& Input, std::size_t Index,
                                   TComplexCovariance* Noise = nullptr) {
  return PointCovariance(Input, Index, Noise);
}

Extended AbsZUncertainty(const TReadoutInput& Input, std::size_t Index) {
  const TPointResult& P = Input.Points[Index];
  return QuantityUncertainty(TQuantity::AbsZ, P.Frequency, P.Z, TotalCovariance(Input, Index));
}

// The expanded relative uncertainty of |Z| at a usable point; infinite where it is unknown.
Extended RelativeUncertainty(const TReadoutInput& Input, std::size_t Index) {
  const TPointResult& P = Input.Points[Index];
  if (!HasPointValue(P) || !SpreadKnown(P)) return std::numeric_limits<Extended>::infinity();
  const Extended M = std::hypot(P.Z[0], P.Z[1]);
  const Extended R = CoverageFactor * AbsZUncertainty(Input, Index) / M;
  return std::isfinite(R) ? R : std::numeric_limits<Extended>::infinity();
}

// The mean of sin(theta) over the best points, weighted by its inverse variance, and its
// uncertainty: a reactance within the noise makes no inductor or capacitor. Only >= 0: that
// point alone decides.
TPartKind KindOf(const TReadoutInput& Input, int32_t Only = -1) {
  Extended Best = std::numeric_limits<Extended>::infinity();
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    Best = std::min(Best, RelativeUncertainty(Input, i));
  }
  const bool Ranked = std::isfinite(Best) && Only < 0;
  Extended SumW = 0;
  Extended SumS = 0;
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const TPointResult& P = Input.Points[i];
    if (!HasPointValue(P)) continue;
    if (Only >= 0 && i != static_cast<std::size_t>(Only)) continue;
    if (Ranked && !(RelativeUncertainty(Input, i) <= BestPointShare * Best)) continue;
    const Extended R = P.Z[0];
    const Extended X = P.Z[1];
    const Extended M = std::hypot(R, X);
    if (!(M > 0)) continue;
    const TComplexCovariance C = TotalCovariance(Input, i);
    const Extended M3 = M * M * M;
    const Extended U = Spread(-R * X / M3, R * R / M3, C);
    const Extended W = U > 0 ? 1 / (U * U) : 0;
    if (!(W > 0) || !std::isfinite(W)) {
      // No uncertainty at all: the point decides alone.
      return std::fabs(X / M) < KindReactanceShare ? TPartKind::Resistor
             : X > 0                               ? TPartKind::Inductor
                                                   : TPartKind::Capacitor;
    }
    SumW += W;
    SumS += W * X / M;
  }
  if (!(SumW > 0)) return TPartKind::None;
  const Extended S = SumS / SumW;
  const Extended US = 1 / std::sqrt(SumW);
  if (std::fabs(S) < std::fmax(KindReactanceShare, StateSigmas * US)) return TPartKind::Resistor;
  return S > 0 ? TPartKind::Inductor : TPartKind::Capacitor;
}

// Whether the usable points hold a reactance beyond StateSigmas of its uncertainty on both
// sides of zero: a resonance lies among them.
bool ReactanceChangesSign(const TReadoutInput& Input) {
  bool Positive = false;
  bool Negative = false;
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const TPointResult& P = Input.Points[i];
    if (!HasPointValue(P)) continue;
    const Extended U = StateSigmas * std::sqrt(std::fmax(TotalCovariance(Input, i).ImIm, 0.0L));
    Positive = Positive || P.Z[1] > U;
    Negative = Negative || P.Z[1] < -U;
  }
  return Positive && Negative;
}

int32_t TestPointOf(const TReadoutInput& Input, const TReadoutOptions& Options,
                    const TReadoutHistory& History) {
  constexpr auto Count = static_cast<int32_t>(ImpedancePointCount);
  if (Input.TestPoint >= 0 && Input.TestPoint < Count) return Input.TestPoint;
  if (Options.TestPoint >= 0 && Options.TestPoint < Count) return Options.TestPoint;
  int32_t Best = -1;
  Extended BestU = std::numeric_limits<Extended>::infinity();
  for (int32_t i = 0; i < Count; ++i) {
    const Extended U = RelativeUncertainty(Input, static_cast<std::size_t>(i));
    if (U < BestU) {
      Best = i;
      BestU = U;
    }
  }
  if (Best < 0) {
    // No spread yet: the largest weight.
    for (int32_t i = 0; i < Count; ++i) {
      const TPointResult& P = Input.Points[static_cast<std::size_t>(i)];
      if (IsCandidate(P) &&
          (Best < 0 || P.Weight > Input.Points[static_cast<std::size_t>(Best)].Weight)) {
        Best = i;
      }
    }
    return Best;
  }
  const int32_t Last = History.TestPoint;
  if (Last >= 0 && Last < Count &&
      RelativeUncertainty(Input, static_cast<std::size_t>(Last)) * TestPointHysteresis <= BestU) {
    return Last;
  }
  return Best;
}

// U2 above U1, or a negative resistance, beyond the uncertainty at most points.
bool LooksSwapped(const TReadoutInput& Input) {
  const Extended R = Input.RefResistance;
  int Points = 0;
  int Reversed = 0;
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const TPointResult& P = Input.Points[i];
    if (!HasPointValue(P)) continue;
    ++Points;
    const TComplexCovariance C = TotalCovariance(Input, i);
    const bool Negative = P.Z[0] < -StateSigmas * std::sqrt(C.ReRe);
    const Extended A = std::hypot(P.Z[0] + R, P.Z[1]);
    const Extended UA = A > 0 ? Spread((P.Z[0] + R) / A, P.Z[1] / A, C) : 0;
    const bool JunctionAboveNode = A < R - StateSigmas * UA;
    if (Negative || JunctionAboveNode) ++Reversed;
  }
  return 2 * Reversed > Points;
}

// Whether the main reading moved since the last settled window.
bool Moved(const TReadoutHistory& History, int32_t Test, TQuantity Quantity, Extended Value,
           Extended Uncertainty) {
  if (!History.HasPrevious || !History.PreviousSettled) return false;
  const auto Index = static_cast<std::size_t>(Test);
  const TPointResult& Before = History.Previous.Points[Index];
  if (!HasPointValue(Before)) return true;
  const Extended Was = QuantityValue(Quantity, Before.Frequency, Before.Z);
  // The noise alone: the systematic terms move both readings alike.
  TComplexCovariance Noise{};
  TotalCovariance(History.Previous, Index, &Noise);
  const Extended UWas = QuantityUncertainty(Quantity, Before.Frequency, Before.Z, Noise);
  const Extended Limit = SettlingSigmas * std::sqrt(Uncertainty * Uncertainty + UWas * UWas);
  return !(std::fabs(Value - Was) <= Limit);
}

// The fit's value (Inductance: Lx, else Cx) over the usable points with their weights, and
// its standard uncertainty from the points' terms.
Extended FitUncertainty(const TReadoutInput& Input, bool Inductance) {
  Extended S[2] = {0, 0};  // Lx = -S4 / S3, Cx = S5 / S6
  struct TGradient {
    Extended A[2];  // d numerator, d denominator by Re Y and Im Y
    Extended B[2];
  };
  std::array<TGradient, ImpedancePointCount> G{};
  std::array<bool, ImpedancePointCount> Used{};
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const TPointResult& P = Input.Points[i];
    const Extended W = TwoPi * P.Frequency;
    if (!HasPointValue(P) || !(W > 0)) continue;
    const TComplex Y = CRecip(P.Z);
    if (!IsFinite(Y)) continue;
    const Extended A = CSqrAbs(Y);
    const Extended Wt = P.Weight;
    Used[i] = true;
    if (Inductance) {
      S[0] += Wt * Y[1] * W;   // S4
      S[1] += Wt * A * W * W;  // S3
      G[i] = {{0, Wt * W}, {2 * Wt * W * W * Y[0], 2 * Wt * W * W * Y[1]}};
    } else {
      S[0] += Wt * A / (W * W);  // S5
      S[1] += Wt * Y[1] / W;     // S6
      G[i] = {{2 * Wt * Y[0] / (W * W), 2 * Wt * Y[1] / (W * W)}, {0, Wt / W}};
    }
  }
  if (!(S[1] != 0) || !std::isfinite(S[1])) return NaN;
  // F = N / D (up to the sign): dF = (dN - F dD) / D.
  const Extended F = S[0] / S[1];
  Extended NoiseVariance = 0;
  Extended Systematic = 0;
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    if (!Used[i]) continue;
    const TPointResult& P = Input.Points[i];
    const Extended GYr = (G[i].A[0] - F * G[i].B[0]) / S[1];
    const Extended GYi = (G[i].A[1] - F * G[i].B[1]) / S[1];
    // dY = -Y^2 dZ.
    const TComplex Y = CRecip(P.Z);
    const TComplex M = CScale(CMul(Y, Y), -1);
    const Extended Gr = GYr * M[0] + GYi * M[1];
    const Extended Gi = -GYr * M[1] + GYi * M[0];
    TComplexCovariance Noise{};
    const TComplexCovariance Total = TotalCovariance(Input, i, &Noise);
    const TComplexCovariance Rest = {Total.ReRe - Noise.ReRe, Total.ImIm - Noise.ImIm,
                                     Total.ReIm - Noise.ReIm};
    const Extended UN = Spread(Gr, Gi, Noise);
    NoiseVariance += UN * UN;
    Systematic += Spread(Gr, Gi, Rest);
  }
  return std::sqrt(NoiseVariance + Systematic * Systematic);
}

}  // namespace

void TLevelEvents::Merge(const TLevelEvents& Other) {
  LevelChanged = LevelChanged || Other.LevelChanged;
  Saturated = Saturated || Other.Saturated;
  NodeWeak = NodeWeak || Other.NodeWeak;
  JunctionWeak = JunctionWeak || Other.JunctionWeak;
}

TReadoutInput ReadoutInput(const TAnalysisResult& Result, bool Calibrated,
                           const TLevelEvents& Levels, const TReadoutBudget& Budget) {
  TReadoutInput Input;
  Input.Points = Result.Points;
  Input.Blocks = Result.Blocks;
  Input.RefResistance = Result.RefResistance;
  Input.Lx = Result.Lx;
  Input.Cx = Result.Cx;
  Input.TestPoint = Result.TestPoint;
  Input.Calibrated = Calibrated;
  Input.Levels = Levels;
  Input.Budget = Budget;
  return Input;
}

Extended QuantityValue(TQuantity Quantity, Extended Frequency, const TComplex& Z) {
  const Extended R = Z[0];
  const Extended X = Z[1];
  const Extended M2 = R * R + X * X;
  const Extended W = TwoPi * Frequency;
  switch (Quantity) {
    case TQuantity::R:
    case TQuantity::Rs:
    case TQuantity::Esr:
      return R;
    case TQuantity::X:
    case TQuantity::Xs:
      return X;
    case TQuantity::AbsZ:
      return std::hypot(R, X);
    case TQuantity::Theta:
      return std::atan2(X, R) * DegreesPerRadian;
    case TQuantity::Ls:
      return X / W;
    case TQuantity::Cs:
      return -1 / (W * X);
    case TQuantity::Q:
      return std::fabs(X) / R;
    case TQuantity::D:
      return R / std::fabs(X);
    case TQuantity::Rp:
      return M2 / R;
    case TQuantity::Xp:
      return M2 / X;
    case TQuantity::Lp:
      return M2 / X / W;
    case TQuantity::Cp:
      return -X / (M2 * W);
    case TQuantity::G:
      return R / M2;
    case TQuantity::B:
      return -X / M2;
    case TQuantity::AbsY:
      return 1 / std::hypot(R, X);
    case TQuantity::ThetaRad:
      return std::atan2(X, R);
    case TQuantity::ThetaY:
      return -std::atan2(X, R) * DegreesPerRadian;
    case TQuantity::ThetaYRad:
      return -std::atan2(X, R);
    case TQuantity::None:
    case TQuantity::Lx:
    case TQuantity::Cx:
      break;
  }
  return NaN;
}

std::array<Extended, 2> QuantityGradient(TQuantity Quantity, Extended Frequency,
                                         const TComplex& Z) {
  const Extended R = Z[0];
  const Extended X = Z[1];
  const Extended M2 = R * R + X * X;
  const Extended M = std::sqrt(M2);
  const Extended W = TwoPi * Frequency;
  const Extended SignX = X < 0 ? -1 : 1;
  switch (Quantity) {
    case TQuantity::R:
    case TQuantity::Rs:
    case TQuantity::Esr:
      return {1, 0};
    case TQuantity::X:
    case TQuantity::Xs:
      return {0, 1};
    case TQuantity::AbsZ:
      return {R / M, X / M};
    case TQuantity::Theta:
      return {-X / M2 * DegreesPerRadian, R / M2 * DegreesPerRadian};
    case TQuantity::Ls:
      return {0, 1 / W};
    case TQuantity::Cs:
      return {0, 1 / (W * X * X)};
    case TQuantity::Q:
      return {-std::fabs(X) / (R * R), SignX / R};
    case TQuantity::D:
      return {1 / std::fabs(X), -R * SignX / (X * X)};
    case TQuantity::Rp:
      return {1 - X * X / (R * R), 2 * X / R};
    case TQuantity::Xp:
      return {2 * R / X, 1 - R * R / (X * X)};
    case TQuantity::Lp:
      return {2 * R / X / W, (1 - R * R / (X * X)) / W};
    case TQuantity::Cp:
      return {2 * R * X / (M2 * M2 * W), (X * X - R * R) / (M2 * M2 * W)};
    case TQuantity::G:
      return {(X * X - R * R) / (M2 * M2), -2 * R * X / (M2 * M2)};
    case TQuantity::B:
      return {2 * R * X / (M2 * M2), (X * X - R * R) / (M2 * M2)};
    case TQuantity::AbsY:
      return {-R / (M2 * M), -X / (M2 * M)};
    case TQuantity::ThetaRad:
      return {-X / M2, R / M2};
    case TQuantity::ThetaY:
      return {X / M2 * DegreesPerRadian, -R / M2 * DegreesPerRadian};
    case TQuantity::ThetaYRad:
      return {X / M2, -R / M2};
    case TQuantity::None:
    case TQuantity::Lx:
    case TQuantity::Cx:
      break;
  }
  return {NaN, NaN};
}

Extended QuantityUncertainty(TQuantity Quantity, Extended Frequency, const TComplex& Z,
                             const TComplexCovariance& C) {
  const std::array<Extended, 2> G = QuantityGradient(Quantity, Frequency, Z);
  return Spread(G[0], G[1], C);
}

TComplexCovariance CalibrationCovariance(const TComplex& Z, Extended RefResistance,
                                         bool Calibrated) {
  const Extended Term = Calibrated ? CalibratedTerm : UncalibratedTerm;
  const Extended A = std::hypot(Z[0] + RefResistance, Z[1]);
  const Extended V = Term * Term * A * A;
  return {V, V, 0};
}

// The figures behind the card's bounds, half as large again as the "Onboard codec" card's
// errors that the compensation steps measure (docs/manual.md): DC-blocking high-passes
// whose corners differ by 0.3 Hz, anti-alias filters and skew that differ by f / 1.7 MHz,
// crosstalk of 1.5e-4 between the inputs with 2 pF across the terminals, line inputs of
// 6.7 kOhm and 7.5 pF across the reference and 30 nH in its leads.
constexpr Extended CardHighPassHz = 0.3L;
constexpr Extended CardLowPassHz = 1.7e6L;
constexpr Extended CardRatioFloor = 1e-4L;
constexpr Extended CardCrosstalk = 1.5e-4L;
constexpr Extended CardStrayCapacitance = 2e-12L;
constexpr Extended CardInputResistance = 6.7e3L;
// A 16-bit recording without dither: its quantization leaves a junction tone wrong by about
// this share of the node's tone, which no step removes (it follows the signal). The "Ideal"
// card, noiseless, reads 1 nF 1.4 % off at 12 kHz (U2 / U1 = 7.5e-4) after every step.
// Other formats scale it, and CardQuantizationRms, with their step (RoundingScale).
constexpr Extended CardResolution = 1e-5L;
// The same error's rms over a bin when the quantization is dithered: a step of 2^-15 of full
// scale, LSB / sqrt(12) sqrt(2 / N) over N = 2048 points, against a tone of some 0.15 of full
// scale. A block spread of at least this shows noise enough to dither.
constexpr Extended CardQuantizationRms = 2e-6L;
constexpr Extended CardInputCapacitance = 7.5e-12L;
constexpr Extended CardReferenceInductance = 30e-9L;

// The recording's quantization step against the 16-bit one the figures above stand for: the
// decoder's scale is 2^(Bits - 1) - 1/2 steps to full scale. A converter finer than its
// format is rounded to the format all the same, so the format's bits are what counts; an
// unknown format counts as 16 bits.
Extended RoundingScale(int32_t Bits) {
  if (Bits < 2 || Bits > 32) return 1;
  return (32768 - 0.5L) / (std::ldexp(1.0L, Bits - 1) - 0.5L);
}

Extended CardRatioBound(Extended Frequency) {
  if (!(Frequency > 0)) return std::numeric_limits<Extended>::infinity();
  return std::sqrt(std::pow(CardHighPassHz / Frequency, 2) +
                   std::pow(Frequency / CardLowPassHz, 2) + CardRatioFloor * CardRatioFloor);
}

Extended CardOpenBound(Extended Frequency, Extended RefResistance) {
  return CardCrosstalk / RefResistance + TwoPi * Frequency * CardStrayCapacitance;
}

Extended CardLoadBound(Extended Frequency, Extended RefResistance) {
  const Extended W = TwoPi * Frequency;
  return RefResistance / CardInputResistance + W * RefResistance * CardInputCapacitance +
         W * CardReferenceInductance / RefResistance;
}

Extended StudentFactor(int32_t Freedom) {
  static constexpr Extended Table[] = {
      12.706L, 4.303L, 3.182L, 2.776L, 2.571L, 2.447L, 2.365L, 2.306L, 2.262L, 2.228L,
      2.201L,  2.179L, 2.160L, 2.145L, 2.131L, 2.120L, 2.110L, 2.101L, 2.093L, 2.086L,
      2.080L,  2.074L, 2.069L, 2.064L, 2.060L, 2.056L, 2.052L, 2.048L, 2.045L, 2.042L};
  constexpr int32_t Count = static_cast<int32_t>(std::size(Table));
  if (Freedom < 1) return Table[0];
  if (Freedom <= Count) return Table[Freedom - 1];
  // 1.96 + 2.4 / nu, within 0.3 % of the quantile beyond 30 degrees of freedom.
  return 1.95996L + 2.4L / static_cast<Extended>(Freedom);
}

TComplexCovariance PointCovariance(const TReadoutInput& Input, std::size_t Index,
                                   TComplexCovariance* Noise, TBudgetTerms* Terms) {
  const TPointResult& P = Input.Points[Index];
  const TReadoutBudget& B = Input.Budget;
  const Extended R = Input.RefResistance;
  const TComplex& Z = P.Z;
  const Extended AbsZ2 = Z[0] * Z[0] + Z[1] * Z[1];
  const Extended AbsZ = std::sqrt(AbsZ2);
  const Extended ZR = std::hypot(Z[0] + R, Z[1]);
  const Extended F = P.Frequency;

  TBudgetTerms T{};
  const auto Term = [&](TBudgetTerm Which) -> TComplexCovariance& {
    return T.Terms[static_cast<std::size_t>(Which)];
  };
  // With a short step the calibration's residual is the difference of the calibrated
  // attenuation steps between the step's recording and the measurement's; at the same steps
  // none is left, only the short's own quantization: an error of up to Rounding in
  // its U2 / U1 (the same converter, the same tones, a bound), which its noise leaves in
  // place where the blocks are too alike to dither it.
  const Extended Rounding = CardResolution * RoundingScale(B.InputBits);
  const Extended ShortResidual = B.AtShortSteps ? Rounding / Sqrt3 : ShortCompensatedTerm;
  Term(TBudgetTerm::Calibration) = Input.Calibrated && B.Short
                                       ? Isotropic(ShortResidual * ZR)
                                       : CalibrationCovariance(Z, R, Input.Calibrated);
  if (SpreadKnown(P)) {
    const Extended Student = std::fmax(1.0L, StudentFactor(P.Blocks - 1) / CoverageFactor);
    Term(TBudgetTerm::Noise) = Scaled(P.ZCovariance, Student * Student);
    // The weighted mean's bias at a weak point: |Z| times a block's relative variance; beyond
    // 1 the blocks are pure noise, and the bias stays below |Z| itself.
    const Extended Relative = std::fmin(
        1.0L, static_cast<Extended>(P.Blocks) * (P.ZCovariance.ReRe + P.ZCovariance.ImIm) / AbsZ2);
    if (std::isfinite(Relative)) Term(TBudgetTerm::Bias) = Isotropic(AbsZ * Relative / Sqrt3);
  }
  const Extended RatioBound =
      B.Mismatch.Measured ? MismatchRatioBound(B.Mismatch, F) : CardRatioBound(F);
  Term(TBudgetTerm::Ratio) =
      Isotropic(B.Short ? B.RatioNoise[Index] * ZR : RatioBound * ZR / Sqrt3);
  Term(TBudgetTerm::Open) =
      Isotropic(B.Open ? B.OpenNoise[Index] * AbsZ2 : CardOpenBound(F, R) * AbsZ2 / Sqrt3);
  // The quantization's error in Z, -e (Z + R)^2 / R for an error e of U2 / U1: a fixed bias
  // while the blocks are alike; where their own spread reaches its rms, the noise dithers it
  // and it averages out with the blocks.
  const Extended Resolution = Rounding * ZR * ZR / R;
  const Extended BlockSpread = SpreadKnown(P)
                                   ? std::sqrt(static_cast<Extended>(P.Blocks) *
                                               (P.ZCovariance.ReRe + P.ZCovariance.ImIm) / 2)
                                   : 0;
  const bool Dithered = BlockSpread >= CardQuantizationRms / CardResolution * Resolution;
  Term(TBudgetTerm::Resolution) =
      Isotropic(Resolution / Sqrt3 / (Dithered ? std::sqrt(static_cast<Extended>(P.Blocks)) : 1));
  if (B.Load) {
    Term(TBudgetTerm::Load) = Isotropic(B.LoadNoise[Index] * AbsZ);
    Term(TBudgetTerm::Tolerance) = AlongZ(Z, B.LoadTolerance / Sqrt3);
  } else {
    Term(TBudgetTerm::Load) = Isotropic(CardLoadBound(F, R) * AbsZ / Sqrt3);
    Term(TBudgetTerm::Tolerance) = AlongZ(Z, B.ReferenceTolerance / Sqrt3);
  }
  TComplexCovariance Total{0, 0, 0};
  for (const TComplexCovariance& C : T.Terms) Total = Sum(Total, C);
  if (Noise) *Noise = Term(TBudgetTerm::Noise);
  if (Terms) *Terms = T;
  return Total;
}

TPointReadout PointReadout(const TPointResult& Point) {
  TPointReadout P{};
  P.Frequency = Point.Frequency;
  P.Weight = Point.Weight;
  P.Blocks = Point.Blocks;
  P.HasValue = HasPointValue(Point);
  const auto Value = [&](TQuantity Q) {
    return P.HasValue ? QuantityValue(Q, Point.Frequency, Point.Z) : NaN;
  };
  P.Rs = Value(TQuantity::Rs);
  P.Xs = Value(TQuantity::Xs);
  P.AbsZ = Value(TQuantity::AbsZ);
  P.Theta = Value(TQuantity::Theta);
  P.Ls = Value(TQuantity::Ls);
  P.Cs = Value(TQuantity::Cs);
  P.Q = Value(TQuantity::Q);
  P.D = Value(TQuantity::D);
  P.Esr = Value(TQuantity::Esr);
  P.Rp = Value(TQuantity::Rp);
  P.Xp = Value(TQuantity::Xp);
  P.Lp = Value(TQuantity::Lp);
  P.Cp = Value(TQuantity::Cp);
  P.Z = Point.Z;
  P.ZCovariance = Point.ZCovariance;
  P.SpreadKnown = SpreadKnown(Point);
  return P;
}

TReading PointReading(const TPointReadout& Point, TQuantity Quantity) {
  if (!Point.HasValue) return {Quantity, NaN, NaN};
  const Extended U = QuantityUncertainty(Quantity, Point.Frequency, Point.Z, Point.ZCovariance);
  return {Quantity, QuantityValue(Quantity, Point.Frequency, Point.Z),
          Point.SpreadKnown ? CoverageFactor * U : NaN};
}

TReadout ComputeReadout(const TReadoutInput& Input, const TReadoutOptions& Options,
                        const TReadoutHistory& History) {
  namespace S = ReadoutState;
  TReadout Out;
  Out.Blocks = Input.Blocks;
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    Out.Points[i] = PointReadout(Input.Points[i]);
    Out.Points[i].ZCovariance = TotalCovariance(Input, i);
  }
  Out.OpenLimit = NaN;
  Out.ShortLimit = NaN;
  Out.States = (Input.Calibrated ? 0 : S::Uncalibrated) |
               (Input.Budget.Compensated() ? 0 : S::Uncompensated);

  const int32_t Test = TestPointOf(Input, Options, History);
  Out.TestPoint = Test;
  Out.TestPointFixed =
      Input.TestPoint >= 0 && Input.TestPoint < static_cast<int32_t>(ImpedancePointCount);
  const Extended R = Input.RefResistance;
  bool AnyFrequency = false;
  for (const TPointResult& P : Input.Points) {
    AnyFrequency = AnyFrequency || (std::isfinite(P.Frequency) && P.Frequency > 0);
  }
  if (Input.Blocks <= 0 || !IsReferenceResistance(R) || !AnyFrequency) {
    Out.States |= S::NoReading;
    return Out;
  }
  if (Input.Levels.Saturated) {
    Out.States |= S::Overload;
    return Out;
  }
  if (LooksSwapped(Input)) {
    Out.States |= S::WiringHint;
    return Out;
  }

  // Short and open from every usable point.
  int Usable = 0;
  int ShortPoints = 0;
  int OpenPoints = 0;
  bool AllKnown = true;
  Extended ShortLimit = std::numeric_limits<Extended>::infinity();
  Extended OpenLimit = 0;
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const TPointResult& P = Input.Points[i];
    if (!HasPointValue(P)) continue;
    ++Usable;
    AllKnown = AllKnown && SpreadKnown(P);
    const Extended M = std::hypot(P.Z[0], P.Z[1]);
    const Extended UM = AbsZUncertainty(Input, i);
    if (M >= StateSigmas * UM) continue;
    if (M <= R) {
      ++ShortPoints;
      ShortLimit = std::fmin(ShortLimit, StateSigmas * UM);
    } else {
      ++OpenPoints;
      OpenLimit = std::fmax(OpenLimit, M * M / (StateSigmas * UM));
    }
  }
  if (Usable == 0) {
    // No point has an estimate: the junction carried either the node's signal (a short with
    // no noise to tell it from one) or nothing.
    int Shorted = 0;
    int Known = 0;
    for (const TPointResult& P : Input.Points) {
      if (!std::isfinite(P.JunctionShare)) continue;
      ++Known;
      if (P.JunctionShare > ShortJunctionShare) ++Shorted;
    }
    if (Input.Levels.NodeWeak || Known == 0) {
      Out.States |= S::LowSignal;
    } else if (2 * Shorted > Known) {
      Out.States |= S::Short;
      Out.ShortLimit = StateSigmas * CalibratedTerm * R;
    } else {
      Out.States |= S::Open;
      Out.OpenLimit = OpenRatioWithoutSpread * R;
    }
    return Out;
  }
  if (ShortPoints == Usable) {
    Out.States |= S::Short;
    Out.ShortLimit = ShortLimit;
    return Out;
  }
  if (OpenPoints == Usable && AllKnown) {
    Out.States |= S::Open;
    Out.OpenLimit = OpenLimit;
    return Out;
  }
  if (Test < 0 || !HasPointValue(Input.Points[static_cast<std::size_t>(Test)])) {
    Out.States |= S::LowSignal;
    return Out;
  }

  const TPointResult& P = Input.Points[static_cast<std::size_t>(Test)];
  Out.TestFrequency = P.Frequency;
  const bool Known = SpreadKnown(P);
  const TComplexCovariance C = TotalCovariance(Input, static_cast<std::size_t>(Test));
  if (Known && RelativeUncertainty(Input, static_cast<std::size_t>(Test)) > LowSignalShare) {
    Out.States |= S::LowSignal;
  }
  Out.HasValue = true;
  Out.Kind = KindOf(Input);
  // Around a test point that the input fixes, its neighbours decide the kind; where they
  // lie on both sides of a resonance, the test point alone does, and the fit over them
  // stands for no part.
  const bool Resonance = Input.TestPoint >= 0 && ReactanceChangesSign(Input);
  if (Resonance) {
    Out.States |= S::Resonance;
    Out.Kind = KindOf(Input, Test);
  }
  const TParameterPair Pair = ParameterPair(Options.Parameters, Options.Circuit, Out.Kind);
  const auto Reading = [&](TQuantity Quantity) {
    const Extended U = QuantityUncertainty(Quantity, P.Frequency, P.Z, C);
    return TReading{Quantity, QuantityValue(Quantity, P.Frequency, P.Z),
                    Known ? CoverageFactor * U : NaN};
  };
  Out.Main = Reading(Pair.Main);
  Out.Secondary = Reading(Pair.Secondary);
  if (P.Z[0] < -StateSigmas * std::sqrt(C.ReRe)) Out.States |= S::NegativeR;
  const bool Inductance = Pair.Main == TQuantity::Ls || Pair.Main == TQuantity::Lp;
  const bool Capacitance = Pair.Main == TQuantity::Cs || Pair.Main == TQuantity::Cp;
  const Extended FitValue = Inductance ? Input.Lx : Capacitance ? Input.Cx : NaN;
  if (!Resonance && std::isfinite(FitValue) && FitValue >= 0) {
    bool AllSpread = true;
    for (const TPointResult& Point : Input.Points) {
      AllSpread = AllSpread && (!HasPointValue(Point) || SpreadKnown(Point));
    }
    const Extended U = FitUncertainty(Input, Inductance);
    Out.Fit = {Inductance ? TQuantity::Lx : TQuantity::Cx, FitValue,
               AllSpread && std::isfinite(U) ? CoverageFactor * U : NaN};
  }

  TComplexCovariance Noise{};
  TotalCovariance(Input, static_cast<std::size_t>(Test), &Noise);
  const Extended UMain = QuantityUncertainty(Pair.Main, P.Frequency, P.Z, Noise);
  if (P.Blocks < MinSpreadBlocks || Input.Levels.LevelChanged ||
      Moved(History, Test, Pair.Main, Out.Main.Value, UMain)) {
    Out.States |= S::Settling;
  }
  return Out;
}

bool IsSettled(const TReadout& Readout) {
  namespace S = ReadoutState;
  return !Readout.Has(S::NoReading | S::Overload) &&
         !(Readout.HasValue && Readout.Has(S::Settling));
}

TCalibrationSummary SummariseCalibration(const std::vector<TChannelCalibration>& Channels) {
  TCalibrationSummary Summary;
  if (Channels.empty() || Channels[0].Steps.empty()) return Summary;
  Summary.Steps = static_cast<int32_t>(Channels[0].Steps.size());
  for (std::size_t c = 0; c < std::min<std::size_t>(Channels.size(), 2); ++c) {
    if (!Channels[c].Steps.empty()) Summary.Offset[c] = Channels[c].Steps[0].Offset;
  }
  // The factors undo each channel's gain, so the gains stand in their inverse ratio.
  if (Channels.size() >= 2 && !Channels[1].Steps.empty() && Channels[1].Steps[0].Factor != 0) {
    Summary.GainMismatch = Channels[0].Steps[0].Factor / Channels[1].Steps[0].Factor - 1;
  }
  return Summary;
}

TParameterPair ParameterPair(TParameterSet Parameters, TEquivalentCircuit Circuit, TPartKind Kind) {
  using Q = TQuantity;
  const bool Series = Circuit == TEquivalentCircuit::Series;
  switch (Parameters) {
    case TParameterSet::LsQ:
      return {Q::Ls, Q::Q};
    case TParameterSet::LsRs:
      return {Q::Ls, Q::Rs};
    case TParameterSet::CsD:
      return {Q::Cs, Q::D};
    case TParameterSet::CsEsr:
      return {Q::Cs, Q::Esr};
    case TParameterSet::CpD:
      return {Q::Cp, Q::D};
    case TParameterSet::RpX:
      return {Q::Rp, Q::Xp};
    case TParameterSet::RX:
      return {Q::R, Q::X};
    case TParameterSet::ZTheta:
      return {Q::AbsZ, Q::Theta};
    case TParameterSet::CpQ:
      return {Q::Cp, Q::Q};
    case TParameterSet::CpG:
      return {Q::Cp, Q::G};
    case TParameterSet::CpRp:
      return {Q::Cp, Q::Rp};
    case TParameterSet::CsQ:
      return {Q::Cs, Q::Q};
    case TParameterSet::CsRs:
      return {Q::Cs, Q::Rs};
    case TParameterSet::LpD:
      return {Q::Lp, Q::D};
    case TParameterSet::LpQ:
      return {Q::Lp, Q::Q};
    case TParameterSet::LpG:
      return {Q::Lp, Q::G};
    case TParameterSet::LpRp:
      return {Q::Lp, Q::Rp};
    case TParameterSet::LsD:
      return {Q::Ls, Q::D};
    case TParameterSet::ZThetaRad:
      return {Q::AbsZ, Q::ThetaRad};
    case TParameterSet::GB:
      return {Q::G, Q::B};
    case TParameterSet::YTheta:
      return {Q::AbsY, Q::ThetaY};
    case TParameterSet::YThetaRad:
      return {Q::AbsY, Q::ThetaYRad};
    case TParameterSet::Auto:
      break;
  }
  switch (Kind) {
    case TPartKind::Resistor:
      return Series ? TParameterPair{Q::R, Q::X} : TParameterPair{Q::Rp, Q::Xp};
    case TPartKind::Inductor:
      return {Series ? Q::Ls : Q::Lp, Q::Q};
    case TPartKind::Capacitor:
      return {Series ? Q::Cs : Q::Cp, Q::D};
    case TPartKind::None:
      break;
  }
  return {Q::AbsZ, Q::Theta};
}
