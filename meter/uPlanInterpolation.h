// Compensation for any frequency plan: the short, open and load steps taken once on a dense
// log sweep across the card's band, their per-tone corrections interpolated to the tones of
// the plan that is measured.
//
// Contract:
//   - DenseSweepRequest(Rate) is the sweep that such a compensation is taken on: from
//     MinPlanFrequency to MaxPlanFrequencyShare of the rate at DenseSweepPointsPerOctave
//     points per octave (1/16 octave: the densest sweep from 10 Hz that the finest grid
//     keeps apart). A compensation taken on that plan is kept as TPlanCompensationKind::Sweep.
//   - InterpolatePlanCompensation puts a sweep compensation on another plan's tones: in
//     x = ln f, a cubic through the four sweep tones nearest each tone (Lagrange, so that a
//     cubic in ln f is reproduced exactly), of quantities that are smooth on a card: K as
//     ln |K| and its phase unwrapped along the sweep, Y_o as its conductance G and B / f
//     (a capacitance and its losses give constants there), S as ln |S| and its phase. The
//     noise terms are those of the interpolated value, sqrt(sum w_j^2 u_j^2) over the four
//     tones' weights w_j and noise u_j, since each tone's noise is its own. A tone may lie
//     beyond the sweep's ends by at most one of the sweep's steps (the sweep's last point
//     lies up to a step below its upper end); farther out, or with a sweep of fewer than four
//     tones, the plan takes nothing (false). Taken, Time, the reference, the load and the
//     input steps are the sweep's.
//   - ChoosePlanCompensation decides which kept compensation applies to a measurement on
//     a plan with a reference: a direct one on the same plan (SamePlan) with that reference
//     first; else the dense sweep's of the same rate and reference, interpolated; else none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meter/uPlanRun.h"
#include "signal/uFrequencyPlan.h"

inline constexpr uint32_t DenseSweepPointsPerOctave = 16;
// Seconds that a step on the dense sweep records at least (the run controller's
// SweepStepSeconds).
inline constexpr double DenseSweepStepSeconds = 30;

TPlanRequest DenseSweepRequest(uint32_t Rate);
// Whether Plan is DenseSweepRequest's plan at its rate.
bool IsDenseSweepPlan(const TFrequencyPlan& Plan);

// The weights of the four-point cubic in ln f through the tones from First at Hz; the
// tones' frequencies ascend. First is chosen so that Hz lies in the middle interval where
// it can.
struct TCubicWeights {
  std::size_t First = 0;
  Extended W[4] = {0, 0, 0, 0};
};
TCubicWeights CubicWeights(const std::vector<Extended>& Frequencies, Extended Hz);

bool InterpolatePlanCompensation(const TPlanCompensation& Sweep, const TFrequencyPlan& Plan,
                                 TPlanCompensation& Out);

enum class TPlanCompensationChoice { None, Direct, Interpolated };

struct TChosenPlanCompensation {
  TPlanCompensationChoice Choice = TPlanCompensationChoice::None;
  // The compensation on the plan's tones: the kept one, or the interpolated one.
  TPlanCompensation Compensation;
  // The index of the kept compensation it came from; Kept.size() for none.
  std::size_t From = 0;
  // What a reading says of it: "taken on this plan", "interpolated from the 10 Hz to
  // 21.4 kHz sweep" (the sweep's first and last tones); "" for none.
  std::string Text;
};

TChosenPlanCompensation ChoosePlanCompensation(const std::vector<TPlanCompensation>& Kept,
                                               const TFrequencyPlan& Plan, Extended RefResistance);
