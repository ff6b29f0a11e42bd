// The equivalent-circuit models (uModelFit.h) fitted to a frequency plan's reading: the
// reading's points as fit points, the fit of a model choice, and its texts for the records
// and the files.
//
// Contract:
//   - A choice is what FitModelsOfChoice takes: a model's name, a family (resistor,
//     capacitor, inductor, speaker) or auto.
//   - The fit points are the reading's points with a finite frequency, impedance and
//     covariance, in the plan's order; points whose covariance is still unknown (too few
//     blocks) are left out, so a reading without a known spread fits nothing. Each point's
//     covariance is the blocks' spread plus the converter's rounding in each part, the
//     readout's bound 1e-5 |Z + R|^2 / R of a 16-bit recording (scaled with the step of
//     other formats) taken as uniform (/ sqrt 3): blocks that repeat exactly (a card without
//     noise) have no spread, and the rounding is what is left of their error. As in the
//     readout, where one block's spread (sqrt(blocks) times the mean's) reaches
//     FitDitheredShare of the bound, the noise dithers the rounding and it averages out
//     with the blocks (/ sqrt(blocks)).
//   - The fit reported is the chosen one (the fitting candidate of lowest BIC); when none
//     fits, the candidate that came nearest (the lowest reduced chi-square among those that
//     were fitted, else the first) with its reason: it gives no values.
//   - The three-point method is computed beside a loudspeaker model's fit (TPlanModel::
//     ThreePoint) on the fit points, with the fit's Re; it states no uncertainty.
//   - The parameters' uncertainties are standard uncertainties (k = 1), from the fit's
//     covariance.
//   - A reading measured through a plan compensation (TPlanCompensation) carries the steps'
//     errors as well, which its blocks cannot show: each step's own noise at the tone
//     (RatioNoise on K, OpenNoise on Y_o, LoadNoise on S) is a fixed error of that tone's
//     point, independent between tones, and enters the point's covariance, carried to Z
//     through the steps after it that were measured through it: with a load step a ratio
//     error e of K moves Z by e R (Z - R_load) / R_load and an open error y by y Z (Z -
//     R_load), since the load absorbs both where Z is the load (without it: -e (Z + R) and
//     y Z^2); a load error s moves Z by s Z. The load's tolerance scales every Z at once: a
//     common factor, fully correlated between the points, that no point's weight can hold
//     (it would distort the chi-square and no residual shows it); it enters the parameters
//     after the fit, as a uniform error of LoadTolerance (/ sqrt 3) on the ohm: by their
//     units, resistances and inductances scale with it, capacitances inversely, frequencies
//     and ratios (Q) not at all. The log covariance takes the same term.
//   - The same holds of an error of K common to every tone, which the short step leaves
//     where the measurement's input attenuation steps are not the short's (the difference
//     of the calibrated steps): a complex gain e whose real and imaginary parts are each
//     of that standard uncertainty (the steps' own factors are real, but the card's paths
//     behind them shift the phase as well: the imaginary part is what bounds an ESL read at
//     the top of the band), it moves every point at once (by e R (Z - R_load) / R_load with
//     a load step, -e (Z + R) without), and enters the parameters through the fit itself,
//     refitted with the points moved by one standard uncertainty of each part in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meter/uModelFit.h"
#include "meter/uPlanEstimator.h"
#include "meter/uPlanRun.h"
#include "meter/uSpeakerParameters.h"

struct TPlanModel {
  // As asked: "auto", "capacitor", "speaker-l2r", ...
  std::string Choice;
  TModelChoice Candidates;
  // The fit reported (see the contract); null only without candidates.
  const TModelFit* Reported() const;
  bool Fits() const { return Candidates.Best() != nullptr; }
  // Why no model fits ("the residuals are above the noise"); empty when one fits.
  std::string Reason() const;
  // Where the fit reported is a loudspeaker model and a result: the classic three-point
  // method on the same points, with the fit's Re, for comparison with the fit's fs, Qms,
  // Qes and Qts.
  std::optional<TThreePoint> ThreePoint;
};

// Whether Choice names any model.
bool IsModelChoice(std::string_view Choice);
// The fewest elements among the models of Choice: a sweep of fewer points can fit none.
std::size_t ModelChoiceElements(std::string_view Choice);

// The converter's rounding bound at 16 bits, relative to |Z + R|^2 / R.
inline constexpr Extended FitRoundingBound = 1e-5L;
// The rms of the dithered rounding over a tone's bin against its bound, the readout's
// (2e-6 against 1e-5): a block spread of at least this share of the bound dithers it.
inline constexpr Extended FitDitheredShare = 0.2L;

// InputBits: the recording's sample format.
std::vector<TFitPoint> PlanFitPoints(const TPlanReading& Reading, int32_t InputBits = 16);

TPlanModel FitPlanReading(const TPlanReading& Reading, std::string_view Choice,
                          int32_t InputBits = 16, const TModelFitOptions& Options = {});

// The same for a reading measured through Compensation (see the contract); a compensation
// of another plan (not one correction per point) adds nothing.
std::vector<TFitPoint> PlanFitPoints(const TPlanReading& Reading,
                                     const TPlanCompensation& Compensation, int32_t InputBits = 16);
// RatioResidual: the standard uncertainty in each part of a relative error of K common to
// every tone (the calibration's residual where the measurement's input steps are not the
// short's, ShortCompensatedTerm; 0 at the short's steps).
TPlanModel FitPlanReading(const TPlanReading& Reading, const TPlanCompensation& Compensation,
                          std::string_view Choice, int32_t InputBits = 16,
                          Extended RatioResidual = 0, const TModelFitOptions& Options = {});
// An error common to every point of Sweep, Z_i moving by Shift_i times a real error of
// standard uncertainty U, added to the parameters of Fit (a result of Sweep) and to its
// log covariance: the fit of the sweep moved by U, the values' change taken as the
// parameters' response (nothing where the moved sweep does not fit). A complex error is
// two calls, with Shift and i Shift.
void AddCommonShift(TModelFit& Fit, const std::vector<TFitPoint>& Sweep,
                    const std::vector<TComplex>& Shift, Extended U,
                    const TModelFitOptions& Options = {});
// The compensation that Reading, a reading of Plan, was measured through when it is
// compensated: the one ChoosePlanCompensation picks among Compensations (taken on the same
// plan, or interpolated from the dense sweep); none otherwise.
std::optional<TPlanCompensation> ReadingCompensation(
    const TPlanReading& Reading, const TFrequencyPlan& Plan,
    const std::vector<TPlanCompensation>& Compensations);
// The fit of Reading, a reading of Plan, as a run measured it: through the compensation of
// Compensations it went through (ReadingCompensation), with ShortCompensatedTerm as the
// ratio's residual where Input (the readout's input of the run's latest window; null for
// none) is calibrated and not at the short's steps.
TPlanModel FitMeasuredReading(const TPlanReading& Reading, const TFrequencyPlan& Plan,
                              const std::vector<TPlanCompensation>& Compensations,
                              const TReadoutInput* Input, std::string_view Choice,
                              int32_t InputBits = 16);
// A relative error of standard uncertainty Relative common to every Z of the sweep, added
// to the parameters of Fit (a result) and to its log covariance by their units (see the
// contract).
void AddCommonScale(TModelFit& Fit, Extended Relative);

// "2.200012 µF ± 0.13 nF", "5.48 ± 0.02" (a quantity without a unit): the value to the
// second digit of its uncertainty, the uncertainty with two digits.
std::string FitValueText(const TFitValue& Value);
// "fs 38.83 Hz, Qms 4.589, Qes 0.7113, Qts 0.6159, Re 6.2 Ω (the fit's)" to four digits, or
// "none: " and the reason.
std::string ThreePointText(const TThreePoint& ThreePoint);
// "capacitor (auto): fits, reduced chi-square 1.03 over 121 points" or "speaker-le
// (speaker): does not fit: the residuals are above the noise (reduced chi-square 35.2)".
std::string PlanModelSummary(const TPlanModel& Model);
