// The instrument's readout: what a bench LCR meter shows, computed from the analysis's
// points. Pure functions, so that every rule can be tested as a table.
//
// Per point: the series quantities Rs, Xs, |Z|, θ, Ls or Cs, Q, D and ESR, and the
// parallel equivalents Rp, Xp, Lp, Cp. Over the points: the kind of the part (R, L or C),
// a main and a secondary reading at the test frequency, the fit value of the analysis for
// L and C, the uncertainty of each reading, and the states that replace or qualify a
// value.
//
// Contract:
//   - ComputeReadout neither allocates nor keeps anything: a run controller may call it for
//     every block. The texts are made by the Format... functions (uReadoutText.h), which
//     allocate.
//   - Usable points: those with a frequency, a weight and a finite Z.
//   - Kind: the usable points whose relative uncertainty of |Z| is within BestPointShare of
//     the best decide it by their mean of sin θ = Xs / |Z|, weighted by its inverse variance:
//     below KindReactanceShare in magnitude, or below StateSigmas times its uncertainty (a
//     reactance lost in the noise), the part is a resistor, otherwise an inductor (positive)
//     or a capacitor (negative).
//   - Test point: the one the input fixes (a sweep's test frequency); else the one the
//     options name; else (Auto) the usable point whose expanded
//     relative uncertainty of |Z| is the smallest, so that a point that hum, noise or a
//     level step dominates (its spread shows it) is never the one read; the last readout's
//     point is kept while its relative uncertainty stays within 1 / TestPointHysteresis of
//     the best, so that two similar points do not make the reading jump between them.
//     Before any point has a spread, the point with the largest weight.
//   - Uncertainty: the covariance of each point's Z is the sum of these terms (standard
//     uncertainties; see docs/manual.md for the figures and their reasons):
//       * noise: the spread of the averaged per-block estimates (uBlockSpread.h), scaled by
//         (t / CoverageFactor)^2 with t Student's 97.5 % quantile for Blocks - 1 degrees of
//         freedom (at least 1), so that the expanded term covers a short average as well;
//         unknown below MinSpreadBlocks blocks. Beside it the estimator's bias at a weak
//         point, |Z| times the per-block relative variance, as a bound (/ sqrt 3);
//       * calibration: the ratio of the two channels is known to a relative error with a
//         standard uncertainty of CalibratedTerm in each of its parts after a calibration,
//         ShortCompensatedTerm with a short step applied (UncalibratedTerm without a
//         calibration, a typical card's channel mismatch); with a short step and every
//         averaged block at the input attenuation steps it was recorded at (AtShortSteps),
//         only the short's own quantization, a bound of the rounding below. As
//         Z = R (U1/U2 - 1), a relative error e of U2/U1 moves Z by -e (Z + R): the term is
//         e |Z + R| in each part of Z;
//       * the converter's resolution, a bound of 1e-5 |Z + R|^2 / R (an error of 1e-5 in
//         U2 / U1), averaged over the blocks where their own spread shows noise enough to
//         dither the quantization. The rounding, 1e-5 here and in the short's bound above, is
//         a 16-bit recording's: other formats (InputBits) scale it with their step;
//       * the card's frequency-dependent errors that the calibration cannot remove, each
//         while the compensation step that measures it is not applied, as bounds (/ sqrt 3):
//         the channels' differing filters and skew (the short's K), MismatchRatioBound(f)
//         |Z + R| of the mismatch the input calibration measured (uChannelMismatch.h), or
//         CardRatioBound(f) |Z + R| where it measured none; crosstalk and stray admittance across
//         the terminals (the open's Y_o), CardOpenBound(f, R) |Z|^2; the input's load on the
//         reference and the reference's inductance (the load's S), CardLoadBound(f, R) |Z|;
//       * the reference resistor's tolerance, a bound along Z, unless a load step measured
//         it; with a load step the load standard's tolerance instead;
//       * the compensation's own noise (the steps' standard uncertainties of K, Y_o, S):
//         u_K |Z + R|, u_Y |Z|^2, u_S |Z|.
//     Every term is carried to a reading by its derivatives. The readout shows the expanded
//     uncertainty, CoverageFactor times the standard one (about 95 %). The fit of L or C over
//     all points gets its own uncertainty: the points' noise terms independently, their
//     systematic terms added linearly (they are correlated between the points).
//   - States, with u(|Z|) the standard uncertainty of all terms at a point:
//       NoReading    no block was averaged, or the reference resistance is outside 0.1 ohm
//                    .. 1 Mohm (IsReferenceResistance), or no point has a frequency;
//       Overload     a channel saturated within the averaged blocks;
//       WiringHint   (shown as WIRING) at more than half of the usable points the
//                    resistance is below -StateSigmas u(Rs), or |Z + Rref| < Rref by more
//                    than StateSigmas u: U2 above U1 — the inputs are exchanged;
//       Open         every usable point is unresolved (|Z| < StateSigmas u(|Z|)) and above
//                    Rref, or no point has a weight while the junction carried nothing:
//                    OpenLimit is the largest |Z|^2 / (StateSigmas u(|Z|)) of the points
//                    (OpenRatioWithoutSpread Rref without a usable point or a spread);
//       Short        every usable point is unresolved and at most Rref, or no point has a
//                    weight while the junction carried the node's signal: ShortLimit is the
//                    smallest StateSigmas u(|Z|) of the points;
//       LowSignal    no usable point while the node channel (U1) was weak with nothing left
//                    to raise; or the expanded relative uncertainty of |Z| at the test point
//                    above LowSignalShare: a value too uncertain to be of use;
//       NegativeR    the main reading's resistance (Rs) below -StateSigmas u(Rs): no
//                    passive part reads so; the value is shown marked;
//       Settling     fewer than MinSpreadBlocks blocks at the test point, a level step
//                    within the averaged blocks, or the main reading moved since the last
//                    window by more than SettlingSigmas combined standard uncertainties
//                    (compared only when that window's reading was settled itself);
//       Resonance    the input fixes the test point and its points hold a reactance beyond
//                    StateSigmas of its uncertainty on both sides of zero: the kind is then
//                    the test point's own (so that Auto never reads a negative L or C) and
//                    the fit over the points is not shown; the value is shown marked;
//       Uncalibrated no calibration was done for the input device in use;
//       Uncompensated no compensation step applies to the present devices and rate: the
//                    value stands with the card terms above, and STABLE reads UNCOMPENSATED.
//     Overload, WiringHint, Open and Short hide the value; LowSignal without a usable point
//     hides it, else it qualifies it as NegativeR, Resonance, Settling, Uncalibrated and
//     Uncompensated do. Settling only when a value is shown.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meter/uAnalysis.h"
#include "meter/uBlockSpread.h"
#include "meter/uChannelMismatch.h"
#include "meter/uComplex.h"
#include "signal/uCommon.h"

struct TChannelCalibration;

inline constexpr Extended CalibratedTerm = 1e-4L;
// The calibration's residual left with a short step applied: the step measures the channel
// ratio at every point, and what stays is the difference of the calibrated attenuation steps
// between the step's recording and the measurement's (while the two differ).
inline constexpr Extended ShortCompensatedTerm = 2e-5L;
inline constexpr Extended UncalibratedTerm = 2e-2L;
inline constexpr Extended CoverageFactor = 2;
inline constexpr Extended StateSigmas = 3;
inline constexpr Extended SettlingSigmas = 3;
// Expanded relative uncertainty above which a value is of no use.
inline constexpr Extended LowSignalShare = 0.1L;
inline constexpr Extended OpenRatioWithoutSpread = 1e4L;
// The points whose relative uncertainty is at most this times the best one's decide the kind.
inline constexpr Extended BestPointShare = 4;
// The junction's share of the node (mean |U2 / U1|^2) above which a point without weight
// is a short, and below which it is an open.
inline constexpr Extended ShortJunctionShare = 0.5L;
// The tolerances of the reference resistor that the settings offer (relative), its default.
inline constexpr Extended ReferenceTolerances[] = {1e-2L, 1e-3L, 1e-4L};
inline constexpr Extended DefaultReferenceTolerance = 1e-2L;
// The load standard's tolerance when none is typed.
inline constexpr Extended DefaultLoadTolerance = 1e-2L;
inline constexpr Extended KindReactanceShare = 0.1L;
inline constexpr Extended TestPointHysteresis = 0.8L;
inline constexpr int MaxSignificantDigits = 5;
inline constexpr int DigitsWithoutSpread = 3;

enum class TPartKind { None, Resistor, Inductor, Capacitor };

// R and X are Rs and Xs under the names of the R-X display; Lx and Cx are the fit values.
// Beside the impedance's quantities the admittance's Y = 1 / Z = G + j B: the conductance G
// (1 / Rp), the susceptance B (positive for a capacitor), |Y| and its phase ThetaY = -Theta;
// ThetaRad and ThetaYRad are the two phases in radians.
enum class TQuantity {
  None,
  R,
  X,
  Rs,
  Xs,
  AbsZ,
  Theta,
  Ls,
  Cs,
  Q,
  D,
  Esr,
  Rp,
  Xp,
  Lp,
  Cp,
  Lx,
  Cx,
  G,
  B,
  AbsY,
  ThetaRad,
  ThetaY,
  ThetaYRad
};

// The parameter choices of the display, in the order of its list: the first nine, then the
// rest of the bench meters' twenty pairs.
enum class TParameterSet {
  Auto,
  LsQ,
  LsRs,
  CsD,
  CsEsr,
  CpD,
  RpX,
  RX,
  ZTheta,
  CpQ,
  CpG,
  CpRp,
  CsQ,
  CsRs,
  LpD,
  LpQ,
  LpG,
  LpRp,
  LsD,
  ZThetaRad,
  GB,
  YTheta,
  YThetaRad
};
inline constexpr int ParameterSetCount = 23;

// The equivalent circuit of the automatic choice; the other choices name their own.
enum class TEquivalentCircuit { Series, Parallel };

// The main and secondary quantity of a choice; for Auto those of the part's kind in Circuit
// (|Z| and θ while the kind is unknown).
struct TParameterPair {
  TQuantity Main;
  TQuantity Secondary;
};
TParameterPair ParameterPair(TParameterSet Parameters, TEquivalentCircuit Circuit, TPartKind Kind);

struct TReadoutOptions {
  TParameterSet Parameters = TParameterSet::Auto;
  TEquivalentCircuit Circuit = TEquivalentCircuit::Series;
  // 0 .. 9, or -1: the automatic test point.
  int32_t TestPoint = -1;
  bool operator==(const TReadoutOptions&) const = default;
};

// What the level control saw over the averaged blocks.
struct TLevelEvents {
  // An attenuation was stepped: the blocks around it mix two gains.
  bool LevelChanged = false;
  // A channel's peak was beyond the saturation limit.
  bool Saturated = false;
  // Weak with every attenuation that could raise it already at 0: the node channel (U1)
  // and the junction channel (U2).
  bool NodeWeak = false;
  bool JunctionWeak = false;
  void Merge(const TLevelEvents& Other);
  bool operator==(const TLevelEvents&) const = default;
};

// What the uncertainty budget needs beside the points: which compensation steps act on the
// readings, the tolerances, and the steps' own noise (standard uncertainties per point of
// K, Y_o in siemens, and S, each in each part).
struct TReadoutBudget {
  bool Short = false;
  bool Open = false;
  bool Load = false;
  Extended ReferenceTolerance = DefaultReferenceTolerance;
  Extended LoadTolerance = DefaultLoadTolerance;
  // Every averaged block ran at the input attenuation steps of the short step.
  bool AtShortSteps = false;
  // The recording's sample format: its quantization step sizes the rounding terms.
  int32_t InputBits = 16;
  std::array<Extended, ImpedancePointCount> RatioNoise{};
  std::array<Extended, ImpedancePointCount> OpenNoise{};
  std::array<Extended, ImpedancePointCount> LoadNoise{};
  // The input calibration's measured channel mismatch; unmeasured, the card bounds stand.
  TChannelMismatch Mismatch;
  bool Compensated() const { return Short || Open || Load; }
  bool operator==(const TReadoutBudget&) const = default;
};

// Everything a readout is computed from: one averaging's points and what went with them.
struct TReadoutInput {
  std::array<TPointResult, ImpedancePointCount> Points{};
  int32_t Blocks = 0;
  Extended RefResistance = 10;
  // The analysis's fit values; NaN where the fit has none.
  Extended Lx = 0;
  Extended Cx = 0;
  // The test point that the measurement fixes (TAnalysisResult::TestPoint), -1 for none.
  int32_t TestPoint = -1;
  bool Calibrated = false;
  TLevelEvents Levels;
  TReadoutBudget Budget;
};

TReadoutInput ReadoutInput(const TAnalysisResult& Result, bool Calibrated,
                           const TLevelEvents& Levels, const TReadoutBudget& Budget = {});

// What the last window gave, for the settling test and the sticky test point.
struct TReadoutHistory {
  bool HasPrevious = false;
  TReadoutInput Previous;
  bool PreviousSettled = false;
  int32_t TestPoint = -1;
};

struct TReading {
  TQuantity Quantity = TQuantity::None;
  Extended Value = 0;
  // Expanded (CoverageFactor); NaN while unknown.
  Extended Uncertainty = 0;
};

// One point's quantities; NaN where a quantity has no value (Ls of a capacitor is negative,
// not NaN: the sign is kept).
struct TPointReadout {
  Extended Frequency;
  Extended Weight;
  int32_t Blocks;
  bool HasValue;
  Extended Rs, Xs, AbsZ, Theta;  // ohms, ohms, ohms, degrees
  Extended Ls, Cs, Q, D, Esr;
  Extended Rp, Xp, Lp, Cp;
  // Z with its covariance from the spread and the calibration term (ComputeReadout fills
  // it in; the calibration term alone while the spread is unknown).
  TComplex Z;
  TComplexCovariance ZCovariance;
  bool SpreadKnown;
};

TPointReadout PointReadout(const TPointResult& Point);
// A quantity of the point as a reading: its value and expanded uncertainty (NaN while the
// spread is unknown).
TReading PointReading(const TPointReadout& Point, TQuantity Quantity);
// A quantity of Z = Rs + j Xs at Frequency (Hz), and its derivatives by Rs and Xs.
Extended QuantityValue(TQuantity Quantity, Extended Frequency, const TComplex& Z);
std::array<Extended, 2> QuantityGradient(TQuantity Quantity, Extended Frequency, const TComplex& Z);
// The standard uncertainty of Quantity under the covariance C of Z.
Extended QuantityUncertainty(TQuantity Quantity, Extended Frequency, const TComplex& Z,
                             const TComplexCovariance& C);
// The calibration term's covariance of Z (see the contract).
TComplexCovariance CalibrationCovariance(const TComplex& Z, Extended RefResistance,
                                         bool Calibrated);
// The bounds of the card's frequency-dependent errors (see the contract): relative in the
// channel ratio, in siemens across the terminals, relative in the reference's value.
Extended CardRatioBound(Extended Frequency);
Extended CardOpenBound(Extended Frequency, Extended RefResistance);
Extended CardLoadBound(Extended Frequency, Extended RefResistance);
// Student's 97.5 % quantile for Freedom degrees of freedom (at least 1).
Extended StudentFactor(int32_t Freedom);
// The terms of a point's covariance, in the contract's order: the noise (with the Student
// factor), the estimator's bias bound, the calibration's residual, the channel ratio (u_K
// with a short step, else the card's bound), the terminals' admittance (u_Y, else the
// card's), the converter's resolution, the reference's value (u_S, else the card's load
// bound) and the tolerance (the load standard's with a load step, else the reference's).
enum class TBudgetTerm { Noise, Bias, Calibration, Ratio, Open, Resolution, Load, Tolerance };
inline constexpr std::size_t BudgetTermCount = 8;
struct TBudgetTerms {
  std::array<TComplexCovariance, BudgetTermCount> Terms{};
  const TComplexCovariance& operator[](TBudgetTerm Which) const {
    return Terms[static_cast<std::size_t>(Which)];
  }
};
// The covariance of Z at point Index of Input from every term, its noise part alone, and
// each term on its own.
TComplexCovariance PointCovariance(const TReadoutInput& Input, std::size_t Index,
                                   TComplexCovariance* Noise = nullptr,
                                   TBudgetTerms* Terms = nullptr);

namespace ReadoutState {
inline constexpr uint32_t NoReading = 1u << 0;
inline constexpr uint32_t Overload = 1u << 1;
inline constexpr uint32_t LowSignal = 1u << 2;
inline constexpr uint32_t Open = 1u << 3;
inline constexpr uint32_t Short = 1u << 4;
inline constexpr uint32_t Settling = 1u << 5;
inline constexpr uint32_t Uncalibrated = 1u << 6;
inline constexpr uint32_t WiringHint = 1u << 7;
inline constexpr uint32_t Uncompensated = 1u << 8;
inline constexpr uint32_t NegativeR = 1u << 9;
inline constexpr uint32_t Resonance = 1u << 10;
}  // namespace ReadoutState

struct TReadout {
  std::array<TPointReadout, ImpedancePointCount> Points{};
  // -1 when no point can be read.
  int32_t TestPoint = -1;
  // The input fixed the test point (a sweep's test frequency): the options' choice of a
  // point does not apply.
  bool TestPointFixed = false;
  Extended TestFrequency = 0;
  TPartKind Kind = TPartKind::None;
  TReading Main;
  TReading Secondary;
  // The analysis's fit for an inductance or a capacitance as the main reading; its digits
  // follow the main reading's relative uncertainty.
  TReading Fit;
  uint32_t States = ReadoutState::NoReading;
  // Ohms: the limits behind Open and Short (NaN where not judged).
  Extended OpenLimit = 0;
  Extended ShortLimit = 0;
  int32_t Blocks = 0;
  // Whether Main and Secondary are worth showing.
  bool HasValue = false;
  // From the running average of an open window rather than a whole window.
  bool Running = false;

  bool Has(uint32_t State) const { return (States & State) != 0; }
};

TReadout ComputeReadout(const TReadoutInput& Input, const TReadoutOptions& Options,
                        const TReadoutHistory& History);
// A readout that a later one may be compared with: a shown, settled value or a steady
// state (open, short, weak), not one that was still moving.
bool IsSettled(const TReadout& Readout);

// What runs now: nothing, a calibration, a measurement.
enum class TRunPhase { Idle, Calibrating, Measuring };

// What a calibration found: the gain of channel 1 against channel 0 and the offset of each
// channel, at the most sensitive step (0), in full-scale units.
struct TCalibrationSummary {
  int32_t Steps = 0;
  Extended GainMismatch = 0;  // gain of channel 1 / gain of channel 0, minus 1
  std::array<Extended, 2> Offset{};
};
TCalibrationSummary SummariseCalibration(const std::vector<TChannelCalibration>& Channels);
