// What a measurement on a frequency plan (signal/uFrequencyPlan.h) makes of the plan
// estimator's readings (meter/uPlanEstimator.h): the window result that the readout reads,
// and the compensation steps taken directly on a plan.
//
// Contract:
//   - The readout reads at most ImpedancePointCount points. PlanReadoutTones names the tones
//     of a plan that it gets: for Spot, Standard and List the test tone alone (the first, or
//     the one chosen), so that the reading is the one at that frequency; for the octave kinds
//     all ten; for a sweep the test tone (the one nearest the test frequency, NearestTone)
//     with its neighbours within LocalOctaves on each side, at least MinLocalTones and at
//     most ImpedancePointCount of the nearest, in the plan's order, so that the part's kind,
//     the fit and the test point's quantities are those of the curve there and not of a
//     resonance elsewhere in the sweep. PlanReadoutTestPoint says which of them the readout
//     reads: a sweep's test tone; -1 (the readout's own choice) for the other kinds.
//   - PlanWindowResult fills the window result with those tones' points (frequency as used,
//     Z, covariance, blocks, the junction's share) and the test point; the remaining points
//     have no frequency and no value. The inductance and capacitance fit runs over the given
//     points as the analysis's window end does. Compensated is false: the readout's compensation
//     budget holds the octave steps' noise, which says nothing of a plan's frequencies, so its
//     uncertainty takes the card's bounds instead (wider, never narrower).
//   - A plan compensation belongs to one plan at one rate (SamePlan: the rate, the period
//     and every tone's bin) and one reference resistance. Its steps are taken in order:
//     the short gives K = U1 / U2 per tone from the averaged phasors of an uncorrected
//     reading; the open, measured through K, gives Y_o = 1 / Z; the load, measured through
//     K and Y_o, gives S = R_load / Z. A step drops the steps after it, as the octave
//     compensation does.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "meter/uAnalysis.h"
#include "meter/uCompensation.h"
#include "meter/uPlanEstimator.h"
#include "meter/uReadout.h"
#include "signal/uFrequencyPlan.h"

// A sweep's test frequency unless one is chosen: a bench meter's default.
inline constexpr Extended DefaultSweepTestFrequency = 1000;
// The neighbours of a sweep's test tone that the readout reads with it: those within this
// many octaves on each side (with a margin for the tones' rounding onto bins), at least
// MinLocalTones in all.
inline constexpr Extended LocalOctaves = 1.0L / 6 + 0.01L;
inline constexpr std::size_t MinLocalTones = 3;

// The tone nearest Frequency in log frequency (the lower one of two as near); 0 for a plan
// without tones or a frequency that is not positive.
std::size_t NearestTone(const TFrequencyPlan& Plan, Extended Frequency);

// The plan's tones that the readout reads, by index into Plan.Tones (see the contract);
// TestTone outside the tones is taken as the first.
std::vector<std::size_t> PlanReadoutTones(const TFrequencyPlan& Plan, std::size_t TestTone = 0);
// The index into Tones of the point that the readout reads (see the contract), or -1.
int32_t PlanReadoutTestPoint(const TFrequencyPlan& Plan, const std::vector<std::size_t>& Tones,
                             std::size_t TestTone);

// Every point of the reading as a point result (frequency as used, Z, covariance, blocks,
// the junction's share, a weight that grows with the junction's power), in the plan's order.
std::vector<TPointResult> PlanPointResults(const TPlanReading& Reading, const TFrequencyPlan& Plan);

TAnalysisResult PlanWindowResult(const TPlanReading& Reading, const TFrequencyPlan& Plan,
                                 const std::vector<std::size_t>& Tones, int32_t TestPoint = -1);

// The same rate, period and bins.
bool SamePlan(const TFrequencyPlan& A, const TFrequencyPlan& B);

// Direct: taken on the plan it applies to. Sweep: taken on the dense sweep across the card's
// band (uPlanInterpolation.h), whose corrections other plans take by interpolation.
enum class TPlanCompensationKind { Direct, Sweep };

struct TPlanCompensation {
  TFrequencyPlan Plan;
  TPlanCompensationKind Kind = TPlanCompensationKind::Direct;
  // What the user asked for, as PlanRequestText writes it.
  std::string Request;
  Extended RefResistance = 0;
  Extended LoadResistance = 0;
  // Per step (TCompensationStep order): taken, and when (seconds since 1970).
  std::array<bool, CompensationStepCount> Taken{};
  std::array<int64_t, CompensationStepCount> Time{};
  Extended LoadTolerance = DefaultLoadStandardTolerance;
  // One per tone.
  std::vector<TPlanCorrection> Corrections;
  // Per tone, the standard uncertainty in each part that the step's own noise leaves on K,
  // Y_o (siemens) and S, from the step reading's covariance; 0 without the step.
  std::vector<Extended> RatioNoise, OpenNoise, LoadNoise;
  // The input attenuation steps while the short recorded; -1 where unknown.
  std::array<int32_t, 2> ShortInputSteps{-1, -1};

  bool Any() const;
  // The corrections through the steps before Step, for measuring Step itself.
  std::vector<TPlanCorrection> CorrectionsBefore(TCompensationStep Step) const;
};

// Takes Step from Reading (measured through Compensation.CorrectionsBefore(Step)) into
// Compensation, whose plan must be the reading's; false with the reason in Error (a point
// without a finite value, a load that is not positive), Compensation untouched.
bool TakePlanStep(TPlanCompensation& Compensation, TCompensationStep Step,
                  const TPlanReading& Reading, Extended LoadResistance, int64_t Now,
                  std::string& Error, Extended LoadTolerance = DefaultLoadStandardTolerance);

// The readout's compensation budget of a measurement through Compensation, at the plan's
// tones that the readout reads (PlanReadoutTones), in the readout's point order.
TReadoutBudget PlanReadoutBudget(const TPlanCompensation& Compensation,
                                 const std::vector<std::size_t>& Tones);
