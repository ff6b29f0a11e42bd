// The readout of a sweep at its test frequency: the tone nearest the frequency asked for,
// its neighbours as the points that decide the part's kind and the fit, and the marking of
// a resonance among them, on sweep readings made from a network's exact impedance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "meter/uPlanRun.h"
#include "meter/uReadout.h"
#include "platform/sim/uSimCircuit.h"
#include "signal/uFour1.h"
#include "signal/uFrequencyPlan.h"

namespace {

constexpr uint32_t Rate = 48000;
constexpr Extended Ref = 100;

TFrequencyPlan MakePlan(const std::string& Text) {
  TPlanRequest Request;
  std::string Error;
  const bool Read = IsSweepText(Text) ? ParseSweepText(Text, Request, Error)
                                      : ParseFrequencyText(Text, Request, Error);
  EXPECT_TRUE(Read) << Error;
  TFrequencyPlan Plan;
  EXPECT_TRUE(MakeFrequencyPlan(Request, Rate, Plan, Error)) << Error;
  return Plan;
}

TComplex ImpedanceAt(const TSimComponent& Part, Extended Frequency) {
  const TSimComplex Z = Part.Impedance(TwoPi * Frequency);
  return {Z.real(), Z.imag()};
}

// A reading of Part at every tone: its exact impedance, with a spread of Relative |Z| in
// each part over enough blocks for the readout to know it.
TPlanReading ReadingOf(const TSimComponent& Part, const TFrequencyPlan& Plan,
                       Extended Relative = 1e-4L) {
  TPlanReading Reading;
  Reading.Blocks = 20;
  Reading.Complete = true;
  Reading.RefResistance = Ref;
  for (const TPlanTone& Tone : Plan.Tones) {
    TPlanPoint P{};
    P.Frequency = Tone.Frequency;
    P.Z = ImpedanceAt(Part, Tone.Frequency);
    const Extended U = Relative * std::sqrt(CSqrAbs(P.Z));
    P.ZCovariance = {U * U, U * U, 0};
    P.RelativeUncertainty = Relative;
    // The node's phasor and the junction's through the reference: U2 = U1 Z / (Z + R).
    P.U1 = {0.1L, 0};
    P.U2 = CScale(CDiv(P.Z, CAdd(P.Z, {Ref, 0})), 0.1L);
    Reading.Points.push_back(P);
  }
  return Reading;
}

TReadout ReadAt(const TPlanReading& Reading, const TFrequencyPlan& Plan, std::size_t Test) {
  const std::vector<std::size_t> Tones = PlanReadoutTones(Plan, Test);
  const TAnalysisResult Result =
      PlanWindowResult(Reading, Plan, Tones, PlanReadoutTestPoint(Plan, Tones, Test));
  return ComputeReadout(ReadoutInput(Result, true, {}), {}, {});
}

// The tank below its resonance (7.34 kHz) reads as the inductor it is there, above it as a
// capacitor: the series equivalents of the network at the frequency used, never the
// negative value of the other kind that a fit over the whole sweep gave.
TEST(SweepReadout, ATankReadsAsTheKindItShowsAtTheTestFrequency) {
  const TSimComponent Tank =
      TSimComponent::Parallel(TSimComponent::Inductor(10e-3L, 4), TSimComponent::Capacitor(47e-9L));
  const TFrequencyPlan Plan = MakePlan("20:20k:12/oct");
  const TPlanReading Reading = ReadingOf(Tank, Plan);
  struct TCase {
    Extended Asked;
    TQuantity Main;
  };
  const TCase Cases[] = {{906, TQuantity::Ls},
                         {1000, TQuantity::Ls},
                         {3000, TQuantity::Ls},
                         {12000, TQuantity::Cs},
                         {15000, TQuantity::Cs}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Asked);
    const std::size_t Test = NearestTone(Plan, Case.Asked);
    const TReadout R = ReadAt(Reading, Plan, Test);
    ASSERT_TRUE(R.HasValue);
    EXPECT_EQ(R.TestFrequency, Plan.Tones[Test].Frequency);
    EXPECT_FALSE(R.Has(ReadoutState::Resonance));
    EXPECT_EQ(R.Main.Quantity, Case.Main);
    const Extended Truth =
        QuantityValue(Case.Main, R.TestFrequency, ImpedanceAt(Tank, R.TestFrequency));
    EXPECT_GT(Truth, 0);
    EXPECT_NEAR(R.Main.Value, Truth, 1e-9L * Truth);
    // The fit over the neighbours: the same kind, within a few per cent of the point's
    // equivalent that moves with frequency around it.
    ASSERT_EQ(R.Fit.Quantity, Case.Main == TQuantity::Ls ? TQuantity::Lx : TQuantity::Cx);
    EXPECT_NEAR(R.Fit.Value, Truth, 0.05L * Truth);
  }
  // At 1 kHz the inductor's 10 mH, raised by the capacitor's share of its reactance; at
  // 15 kHz the capacitance, lowered by the inductor's.
  const TReadout At1k = ReadAt(Reading, Plan, NearestTone(Plan, 1000));
  EXPECT_NEAR(At1k.Main.Value, 10e-3L, 0.03L * 10e-3L);
  const TReadout At15k = ReadAt(Reading, Plan, NearestTone(Plan, 15000));
  EXPECT_GT(At15k.Main.Value, 30e-9L);
  EXPECT_LT(At15k.Main.Value, 47e-9L);
}

// At every tone of the sweep: an L or a C as the main reading is never negative, the fit
// shown never either, and RESONANCE marks the tones whose neighbours straddle the
// resonance, only those near it.
TEST(SweepReadout, NoToneReadsANegativeInductanceOrCapacitance) {
  const TSimComponent Tank =
      TSimComponent::Parallel(TSimComponent::Inductor(10e-3L, 4), TSimComponent::Capacitor(47e-9L));
  const Extended Resonance = 1 / (TwoPi * std::sqrt(10e-3L * 47e-9L));
  for (const char* Sweep : {"20:20k:12/oct", "20:20k:6/oct", "20:20k:3/oct", "1k:20k:48/oct"}) {
    SCOPED_TRACE(Sweep);
    const TFrequencyPlan Plan = MakePlan(Sweep);
    const TPlanReading Reading = ReadingOf(Tank, Plan);
    int Marked = 0;
    for (std::size_t t = 0; t < Plan.Tones.size(); ++t) {
      SCOPED_TRACE(Plan.Tones[t].Frequency);
      const TReadout R = ReadAt(Reading, Plan, t);
      ASSERT_TRUE(R.HasValue);
      EXPECT_EQ(R.TestFrequency, Plan.Tones[t].Frequency);
      const TQuantity M = R.Main.Quantity;
      if (M == TQuantity::Ls || M == TQuantity::Cs || M == TQuantity::Lp || M == TQuantity::Cp) {
        EXPECT_GT(R.Main.Value, 0);
      }
      if (R.Fit.Quantity != TQuantity::None) {
        EXPECT_GE(R.Fit.Value, 0);
      }
      if (R.Has(ReadoutState::Resonance)) {
        ++Marked;
        EXPECT_EQ(R.Fit.Quantity, TQuantity::None);
        EXPECT_LT(std::fabs(std::log2(R.TestFrequency / Resonance)), 1.0L);
      }
    }
    EXPECT_GT(Marked, 0);
  }
}

// The test tone and its neighbours: within 1/6 octave, at least three, at most the
// readout's ten, the test tone among them; a frequency asked for is moved to the nearest
// tone. The other plans read as before: the octave kinds all ten points at the readout's
// own choice, a list its one test tone.
TEST(SweepReadout, TheNeighboursOfTheNearestToneAreRead) {
  struct TCase {
    const char* Plan;
    Extended Asked;
    Extended Expected;  // the tone's frequency where known, else 0
    std::size_t Count;  // points read
  };
  const TCase Cases[] = {
      {"20:20k:12/oct", 1000, 1016, 5}, {"20:20k:12/oct", 1040, 1016, 5},
      {"20:20k:12/oct", 20, 20, 3},     {"20:20k:12/oct", 1e6, 19331, 3},
      {"20:20k:3/oct", 1000, 0, 3},     {"1k:20k:48/oct", 5000, 0, 10},
      {"20:20k:12/oct", 0, 20, 3},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Plan) + " at " + std::to_string(static_cast<double>(Case.Asked)));
    const TFrequencyPlan Plan = MakePlan(Case.Plan);
    const std::size_t Test = NearestTone(Plan, Case.Asked);
    if (Case.Expected > 0) {
      EXPECT_NEAR(Plan.Tones[Test].Frequency, Case.Expected, 0.5L);
    }
    const auto Away = [&](std::size_t t) {
      return Case.Asked > 0 ? std::fabs(std::log(Plan.Tones[t].Frequency / Case.Asked)) : 0;
    };
    for (std::size_t t = 0; t < Plan.Tones.size(); ++t) EXPECT_LE(Away(Test), Away(t)) << t;
    const std::vector<std::size_t> Tones = PlanReadoutTones(Plan, Test);
    EXPECT_EQ(Tones.size(), Case.Count);
    const int32_t Point = PlanReadoutTestPoint(Plan, Tones, Test);
    ASSERT_GE(Point, 0);
    EXPECT_EQ(Tones[static_cast<std::size_t>(Point)], Test);
    for (std::size_t i = 1; i < Tones.size(); ++i) EXPECT_EQ(Tones[i], Tones[i - 1] + 1);
    if (Tones.size() > MinLocalTones) {
      for (const std::size_t t : Tones) {
        EXPECT_LE(std::fabs(std::log2(Plan.Tones[t].Frequency / Plan.Tones[Test].Frequency)),
                  LocalOctaves);
      }
    }
  }
  for (const char* Other : {"octaves", "octaves-precise"}) {
    const TFrequencyPlan Plan = MakePlan(Other);
    const std::vector<std::size_t> Tones = PlanReadoutTones(Plan, 3);
    EXPECT_EQ(Tones, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(PlanReadoutTestPoint(Plan, Tones, 3), -1);
  }
  const TFrequencyPlan List = MakePlan("100,120,1k,10k");
  EXPECT_EQ(PlanReadoutTones(List, 2), std::vector<std::size_t>{2});
  EXPECT_EQ(PlanReadoutTestPoint(List, {2}, 2), -1);
}

}  // namespace
