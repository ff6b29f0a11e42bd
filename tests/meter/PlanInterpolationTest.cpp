// The compensation taken on the dense sweep and interpolated to other plans' tones: a card's
// smooth corrections come back at any tone, the noise of a tone on the sweep is that tone's,
// and the choice of which kept compensation a plan takes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "meter/uPlanInterpolation.h"
#include "signal/uFour1.h"

namespace {

using TC = std::complex<Extended>;

TC ToStd(const TComplex& V) {
  return {V[0], V[1]};
}
TComplex FromStd(const TC& V) {
  return {V.real(), V.imag()};
}

// A card's corrections as smooth functions of frequency: unequal first-order high-passes
// and second-order low-passes in the two channels, a skew that turns K's phase through
// several turns over the band, an input of 10 kOhm with 100 pF of lossy capacitance across
// it, and a load factor off 1 by a reference lead's inductance.
TPlanCorrection Card(Extended Hz) {
  const TC j(0, 1);
  const auto HighPass = [&](Extended Corner) { return j * Hz / Corner / (1.0L + j * Hz / Corner); };
  const auto LowPass = [&](Extended Corner) {
    const Extended x = Hz / Corner;
    return 1.0L / (1.0L - x * x + j * x / 0.7L);
  };
  const Extended Omega = TwoPi * Hz;
  const TC K = 1.003L * HighPass(5.0L) / HighPass(5.2L) * LowPass(20.9e3L) / LowPass(20.85e3L) *
               std::exp(-j * Omega * 40e-6L);
  const TC Y = 1e-4L + Omega * 100e-12L * (0.01L + j);
  const TC S = 1.0L / (1.0L + j * Omega * 20e-9L / 10.0L);
  return {FromStd(K), FromStd(Y), FromStd(S)};
}

TFrequencyPlan MakePlan(const TPlanRequest& Request, uint32_t Rate = 48000) {
  TFrequencyPlan Plan;
  std::string Error;
  EXPECT_TRUE(MakeFrequencyPlan(Request, Rate, Plan, Error)) << Error;
  return Plan;
}

TFrequencyPlan FrequencyPlan(const char* Text, uint32_t Rate = 48000) {
  TPlanRequest Request;
  std::string Error;
  const bool Read = IsSweepText(Text) ? ParseSweepText(Text, Request, Error)
                                      : ParseFrequencyText(Text, Request, Error);
  EXPECT_TRUE(Read) << Error;
  return MakePlan(Request, Rate);
}

// A compensation with all three steps on Plan, of the card's corrections, each tone with a
// noise of its own.
TPlanCompensation Taken(const TFrequencyPlan& Plan, TPlanCompensationKind Kind,
                        Extended Reference = 10) {
  TPlanCompensation C;
  C.Plan = Plan;
  C.Kind = Kind;
  C.RefResistance = Reference;
  C.LoadResistance = 100;
  C.Taken = {true, true, true};
  for (std::size_t t = 0; t < Plan.Tones.size(); ++t) {
    C.Corrections.push_back(Card(Plan.Tones[t].Frequency));
    C.RatioNoise.push_back(1e-6L * (1 + t % 3));
    C.OpenNoise.push_back(1e-9L * (1 + t % 5));
    C.LoadNoise.push_back(1e-6L * (1 + t % 7));
  }
  return C;
}

Extended RelativeError(const TComplex& Got, const TComplex& Want) {
  return std::abs(ToStd(Got) - ToStd(Want)) / std::abs(ToStd(Want));
}

}  // namespace

// The dense sweep's corrections come back at tones between its own, across the band and up
// to the top of it above the sweep's last tone; K's phase turns through several turns there.
TEST(PlanInterpolation, SmoothCorrectionsComeBackBetweenTheSweepsTones) {
  const TFrequencyPlan Dense = MakePlan(DenseSweepRequest(48000));
  ASSERT_TRUE(IsDenseSweepPlan(Dense));
  const TPlanCompensation Sweep = Taken(Dense, TPlanCompensationKind::Sweep);
  for (const char* Text : {"standard", "10,13.7,33.3,777,4321,15k,21.6k", "11:21.5k:7/oct"}) {
    SCOPED_TRACE(Text);
    const TFrequencyPlan Plan = FrequencyPlan(Text);
    TPlanCompensation Out;
    ASSERT_TRUE(InterpolatePlanCompensation(Sweep, Plan, Out));
    ASSERT_EQ(Out.Corrections.size(), Plan.Tones.size());
    EXPECT_TRUE(SamePlan(Out.Plan, Plan));
    EXPECT_EQ(Out.Taken, Sweep.Taken);
    for (std::size_t t = 0; t < Plan.Tones.size(); ++t) {
      const Extended Hz = Plan.Tones[t].Frequency;
      SCOPED_TRACE(Hz);
      const TPlanCorrection Want = Card(Hz);
      EXPECT_LT(RelativeError(Out.Corrections[t].Ratio, Want.Ratio), 2e-6L);
      EXPECT_LT(RelativeError(Out.Corrections[t].OpenAdmittance, Want.OpenAdmittance), 1e-8L);
      EXPECT_LT(RelativeError(Out.Corrections[t].LoadFactor, Want.LoadFactor), 1e-9L);
      EXPECT_GT(Out.RatioNoise[t], 0);
      EXPECT_GT(Out.OpenNoise[t], 0);
      EXPECT_GT(Out.LoadNoise[t], 0);
    }
  }
}

// A tone on one of the sweep's tones takes that tone's corrections and noise, not a blend
// of its neighbours'; a tone between two of them has the noise of the cubic's blend of
// four, sqrt(sum w^2) = sqrt(164) / 16 of the tones' own midway on an even spacing; a tone
// farther than a step beyond the sweep's ends takes nothing.
TEST(PlanInterpolation, ATonesOnTheSweepAndBeyondIt) {
  const TFrequencyPlan Narrow = FrequencyPlan("100:1k:16/oct");
  TPlanCompensation Sweep = Taken(Narrow, TPlanCompensationKind::Sweep);
  const std::size_t On = 17;
  TFrequencyPlan Plan = FrequencyPlan("1k");
  Plan.Tones[0] = Narrow.Tones[On];
  TPlanCompensation Out;
  ASSERT_TRUE(InterpolatePlanCompensation(Sweep, Plan, Out));
  EXPECT_LT(RelativeError(Out.Corrections[0].Ratio, Sweep.Corrections[On].Ratio), 1e-15L);
  EXPECT_LT(RelativeError(Out.Corrections[0].OpenAdmittance, Sweep.Corrections[On].OpenAdmittance),
            1e-15L);
  EXPECT_NEAR(Out.RatioNoise[0], Sweep.RatioNoise[On], 1e-12L * Sweep.RatioNoise[On]);
  EXPECT_NEAR(Out.OpenNoise[0], Sweep.OpenNoise[On], 1e-12L * Sweep.OpenNoise[On]);
  EXPECT_NEAR(Out.LoadNoise[0], Sweep.LoadNoise[On], 1e-12L * Sweep.LoadNoise[On]);

  Sweep.OpenNoise.assign(Narrow.Tones.size(), 1e-9L);
  const Extended Midway = std::sqrt(Narrow.Tones[On].Frequency * Narrow.Tones[On + 1].Frequency);
  Plan.Tones[0].Frequency = Midway;
  ASSERT_TRUE(InterpolatePlanCompensation(Sweep, Plan, Out));
  // The sweep's tones lie on a 0.5 Hz grid, so the spacing is even to some 1 %.
  EXPECT_NEAR(Out.OpenNoise[0], 1e-9L * std::sqrt(164.0L) / 16, 0.01e-9L);

  EXPECT_FALSE(InterpolatePlanCompensation(Sweep, FrequencyPlan("standard"), Out));
  EXPECT_FALSE(InterpolatePlanCompensation(Sweep, FrequencyPlan("90"), Out));
  EXPECT_TRUE(InterpolatePlanCompensation(Sweep, FrequencyPlan("97"), Out));
  // The sweep's last tone is 995.5 Hz; a step above it is 1039 Hz.
  EXPECT_TRUE(InterpolatePlanCompensation(Sweep, FrequencyPlan("1.03k"), Out));
  EXPECT_FALSE(InterpolatePlanCompensation(Sweep, FrequencyPlan("1.05k"), Out));
}

// Which kept compensation a plan takes: a direct one on that plan with the reference in use,
// else the dense sweep's of the same rate and reference, interpolated, else none.
TEST(PlanInterpolation, DirectWinsThenTheSweepThenNone) {
  const TFrequencyPlan Dense = MakePlan(DenseSweepRequest(48000));
  const TFrequencyPlan Standard = FrequencyPlan("standard");
  const TFrequencyPlan Spot = FrequencyPlan("1k");
  const TPlanCompensation Sweep = Taken(Dense, TPlanCompensationKind::Sweep);
  TPlanCompensation Direct = Taken(Standard, TPlanCompensationKind::Direct);
  // Told apart from the sweep's by its values.
  for (TPlanCorrection& C : Direct.Corrections) C.LoadFactor = CScale(C.LoadFactor, 1.01L);
  TPlanCompensation OtherReference = Direct;
  OtherReference.RefResistance = 4.7L;
  // A direct compensation on a sweep that would cover the plan is not interpolated.
  const TPlanCompensation DirectOnASweep =
      Taken(FrequencyPlan("20:20k:12/oct"), TPlanCompensationKind::Direct);
  const TPlanCompensation Sweep44 =
      Taken(MakePlan(DenseSweepRequest(44100), 44100), TPlanCompensationKind::Sweep);

  using C = TPlanCompensationChoice;
  const struct {
    const char* Name;
    std::vector<TPlanCompensation> Kept;
    const TFrequencyPlan& Plan;
    Extended Reference;
    C Choice;
  } Cases[] = {
      {"direct on the plan", {Sweep, Direct}, Standard, 10, C::Direct},
      {"direct after the sweep in the list", {Direct, Sweep}, Standard, 10, C::Direct},
      {"the sweep for another plan", {Direct, Sweep}, Spot, 10, C::Interpolated},
      {"the sweep where the direct has another reference",
       {OtherReference, Sweep},
       Standard,
       10,
       C::Interpolated},
      {"the direct of that reference", {OtherReference, Sweep}, Standard, 4.7L, C::Direct},
      {"nothing of that reference", {Direct, Sweep}, Spot, 4.7L, C::None},
      {"no sweep", {Direct, DirectOnASweep}, Spot, 10, C::None},
      {"the sweep of another rate", {Sweep44}, Spot, 10, C::None},
      {"nothing kept", {}, Standard, 10, C::None},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TChosenPlanCompensation Chosen =
        ChoosePlanCompensation(Case.Kept, Case.Plan, Case.Reference);
    EXPECT_EQ(Chosen.Choice, Case.Choice);
    if (Chosen.Choice == C::None) {
      EXPECT_EQ(Chosen.From, Case.Kept.size());
      EXPECT_EQ(Chosen.Text, "");
      continue;
    }
    ASSERT_LT(Chosen.From, Case.Kept.size());
    const TPlanCompensation& From = Case.Kept[Chosen.From];
    ASSERT_EQ(Chosen.Compensation.Corrections.size(), Case.Plan.Tones.size());
    EXPECT_TRUE(SamePlan(Chosen.Compensation.Plan, Case.Plan));
    EXPECT_EQ(Chosen.Compensation.RefResistance, Case.Reference);
    const TPlanCorrection Want =
        Chosen.Choice == C::Direct ? From.Corrections[0] : Card(Case.Plan.Tones[0].Frequency);
    EXPECT_LT(RelativeError(Chosen.Compensation.Corrections[0].LoadFactor, Want.LoadFactor), 1e-9L);
    if (Chosen.Choice == C::Direct) {
      EXPECT_TRUE(SamePlan(From.Plan, Case.Plan));
      EXPECT_EQ(Chosen.Text, "taken on this plan");
    } else {
      EXPECT_EQ(From.Kind, TPlanCompensationKind::Sweep);
      EXPECT_EQ(Chosen.Text, "interpolated from the 10 Hz to 21.4 kHz sweep");
    }
  }
}
