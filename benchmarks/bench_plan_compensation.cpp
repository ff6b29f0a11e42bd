// The compensation of the frequency plans on the simulated card's "Onboard codec" preset at
// 48 kHz: one calibration with the terminals shorted, the short, open and load steps (the
// load a 100 ohm part typed exactly) taken on the dense sweep across the card's band, a
// table of parts read on the Standard plan through the sweep's interpolated corrections,
// then the same steps taken directly on the Standard plan and the same parts read again.
// Each part's reading is the plan estimator's phasors U1 and U2 averaged over ReadSeconds
// after the first reading, and Z is computed from those same phasors through either
// compensation, so that the part's own noise is the same in both.
//   - standard_compensated_worst_error_percent and standard_interpolated_worst_error_percent:
//     the steps as a user takes them (3 s on the plan, DenseSweepStepSeconds on the sweep):
//     the largest |Z - Z_true| / |Z_true| at 100 Hz, 120 Hz, 1 kHz and 10 kHz over the judged
//     parts, compensated directly on the plan and through the sweep.
//   - compensation_interpolation_worst_difference_percent: a second run whose steps record
//     far longer (LongPlanStepSeconds, LongSweepStepSeconds), so that what the two
//     compensations' own noise leaves on the difference is well below the goal: the largest
//     |Z_interpolated - Z_direct| / |Z| at 100 Hz, 1 kHz and 10 kHz over the judged parts,
//     and beside it compensation_interpolation_difference_noise_worst_percent, the largest
//     standard deviation that the steps' noise terms give the difference (K through
//     |Z + R| / |Z|, Y_o through |Z|, S as is). A difference near that is noise; the
//     interpolation's own error lies well below it.
// Every row is printed with both. The 10 kOhm part, a thousand times the reference, is shown
// and not judged: the open step's noise times |Z| alone is some 0.04 % there after 3 s.
//
// The card runs on its manual clock, driven as fast as it computes, so every figure is the
// same on every run. The figures are printed as "name: value" lines; no Google Benchmark loop
// runs.
#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "meter/uCompensation.h"
#include "meter/uPlanInterpolation.h"
#include "meter/uRunController.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"
#include "signal/uFour1.h"
#include "signal/uFrequencyPlan.h"
#include "uBenchCore.h"

namespace {

constexpr uint32_t Rate = 48000;
constexpr Extended TypedReference = 10;
constexpr Extended LoadOhms = 100;
constexpr double ReadSeconds = 8;
// The steps of the run that measures the interpolation's own difference: long enough that
// their noise stays well below it.
constexpr double LongPlanStepSeconds = 180;
constexpr double LongSweepStepSeconds = 900;

struct TPart {
  const char* Name;
  TSimComponent Part;
  // In the worst figures.
  bool Judged;
};

std::vector<TPart> Parts() {
  return {{"10mH_2ohm", TSimComponent::Inductor(10e-3L, 2), true},
          {"2.2uF_0.1ohm", TSimComponent::Capacitor(2.2e-6L, 0.1L), true},
          {"1uF", TSimComponent::Capacitor(1e-6L), true},
          {"100ohm", TSimComponent::Resistor(100), true},
          {"1kohm", TSimComponent::Resistor(1000), true},
          // A thousand times the reference: the open step's noise times |Z| alone is some
          // 0.04 % after a step of 3 s; shown, not judged.
          {"10kohm", TSimComponent::Resistor(10e3L), false}};
}

// Per part, the Standard plan's phasors U1 and U2 averaged over the readings after the
// first: the same blocks read through either compensation.
struct TPhasors {
  std::vector<std::complex<Extended>> U1, U2;
  Extended RefResistance = 0;
};

struct TRun {
  std::vector<TPhasors> Parts;
  TPlanCompensation Direct, Interpolated;
  std::string InterpolatedText, DirectText;
  bool Done = false;
};

bool TakeSteps(TBenchCore& Bench, bool OnDenseSweep) {
  return Bench.TakeStep(TCompensationStep::Short, TSimComponent::Short(), LoadOhms,
                        DefaultLoadStandardTolerance, OnDenseSweep) &&
         Bench.TakeStep(TCompensationStep::Open, TSimComponent::Open(), LoadOhms,
                        DefaultLoadStandardTolerance, OnDenseSweep) &&
         Bench.TakeStep(TCompensationStep::Load, TSimComponent::Resistor(LoadOhms), LoadOhms,
                        DefaultLoadStandardTolerance, OnDenseSweep);
}

std::vector<TPhasors> ReadParts(TBenchCore& Bench, std::string& Text) {
  std::vector<TPhasors> All;
  for (const TPart& P : Parts()) {
    TPhasors Sum;
    int Readings = 0, Seen = 0;
    Bench.Measure(P.Part, [&](double Elapsed, bool NewWindow) {
      if (NewWindow && ++Seen > 1 && Bench.FCore.LastPlanReading()) {
        const TPlanReading& R = *Bench.FCore.LastPlanReading();
        Sum.U1.resize(R.Points.size());
        Sum.U2.resize(R.Points.size());
        for (std::size_t i = 0; i < R.Points.size(); ++i) {
          Sum.U1[i] += std::complex<Extended>(R.Points[i].U1[0], R.Points[i].U1[1]);
          Sum.U2[i] += std::complex<Extended>(R.Points[i].U2[0], R.Points[i].U2[1]);
        }
        Sum.RefResistance = R.RefResistance;
        ++Readings;
      }
      return Readings > 0 && Elapsed >= ReadSeconds;
    });
    All.push_back(Sum);
    Text = Bench.FCore.PlanCompensationText();
  }
  return All;
}

// Z of the phasors through a correction, as the plan estimator computes it.
std::complex<Extended> Through(const TPhasors& P, std::size_t Tone, const TPlanCorrection& C) {
  const TComplex U1{P.U1[Tone].real(), P.U1[Tone].imag()};
  const TComplex U2{P.U2[Tone].real(), P.U2[Tone].imag()};
  const TComplex Zm =
      CScale(CSub(CDiv(U1, CMul(C.Ratio, U2)), TComplex{1.0L, 0.0L}), P.RefResistance);
  const TComplex Z = CompensatedImpedance(Zm, C.OpenAdmittance, C.LoadFactor);
  return {Z[0], Z[1]};
}

TRun Run(double PlanSeconds, double SweepSeconds) {
  TSimCardConfig Config;
  Config.UsePreset(TSimPreset::OnboardCodec);
  Config.WaveIn.MaxRate = Rate;
  Config.WaveOut.MaxRate = Rate;
  const auto Card = std::make_shared<TSimCard>(Config);
  SetDriverTable({Card});
  TRun Result;
  {
    TBenchCore Bench(Card, Rate, TypedReference);
    Bench.FCore.SetPlanStepSeconds(PlanSeconds);
    Bench.FCore.SetSweepStepSeconds(SweepSeconds);
    TPlanRequest Standard;
    Standard.Kind = TPlanKind::Standard;
    Bench.FCore.SetPlanRequest(Standard);
    if (!Bench.Calibrate()) {
      std::fprintf(stderr, "bench_plan_compensation: the calibration did not end\n");
    } else if (!TakeSteps(Bench, true)) {
      std::fprintf(stderr, "bench_plan_compensation: a step on the sweep failed\n");
    } else {
      // Read through the interpolation first, to see that it is applied, then take the
      // steps on the plan itself, which then win.
      ReadParts(Bench, Result.InterpolatedText);
      if (!TakeSteps(Bench, false)) {
        std::fprintf(stderr, "bench_plan_compensation: a step on the plan failed\n");
      } else {
        Result.Parts = ReadParts(Bench, Result.DirectText);
        const TPlanCompensation* Sweep = nullptr;
        for (const TPlanCompensation& C : Bench.FCore.PlanCompensations()) {
          if (C.Kind == TPlanCompensationKind::Sweep) Sweep = &C;
          if (SamePlan(C.Plan, Bench.FCore.RunPlan())) Result.Direct = C;
        }
        Result.Done =
            Sweep && Result.Direct.Corrections.size() == Bench.FCore.RunPlan().Tones.size() &&
            InterpolatePlanCompensation(*Sweep, Bench.FCore.RunPlan(), Result.Interpolated);
      }
    }
  }
  SetDriverTable({});
  return Result;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication Application(argc, argv);
  TPlanRequest Standard;
  Standard.Kind = TPlanKind::Standard;
  TFrequencyPlan Plan;
  std::string Error;
  if (!MakeFrequencyPlan(Standard, Rate, Plan, Error)) return 1;

  // The steps as a user takes them, and long ones for the interpolation's own difference.
  const TRun User = Run(0, DenseSweepStepSeconds);
  const TRun Long = Run(LongPlanStepSeconds, LongSweepStepSeconds);
  if (!User.Done || !Long.Done) return 1;
  const std::vector<TPart> Table = Parts();
  double Difference = 0, DifferenceNoise = 0, Direct = 0, Interpolated = 0;
  const auto Relative = [](std::complex<Extended> A, std::complex<Extended> B) {
    const double V = static_cast<double>(100 * std::abs(A - B) / std::abs(B));
    return std::isnan(V) ? INFINITY : V;
  };
  for (std::size_t p = 0; p < Table.size(); ++p) {
    for (std::size_t t = 0; t < Plan.Tones.size(); ++t) {
      const Extended Hz = Plan.Tones[t].Frequency;
      const std::complex<Extended> Truth = Table[p].Part.Impedance(TwoPi * Hz);
      const double E = Relative(Through(User.Parts[p], t, User.Direct.Corrections[t]), Truth);
      const double I = Relative(Through(User.Parts[p], t, User.Interpolated.Corrections[t]), Truth);
      const std::complex<Extended> ZD = Through(Long.Parts[p], t, Long.Direct.Corrections[t]);
      const double D = Relative(Through(Long.Parts[p], t, Long.Interpolated.Corrections[t]), ZD);
      // The standard deviation that the two compensations' step noise leaves on the
      // difference: K acts as (Z + R) / Z, Y_o as Z, S as 1.
      const Extended Z = std::abs(ZD);
      const Extended Gain = std::abs(ZD + Long.Parts[p].RefResistance) / Z;
      const auto Sq = [](Extended A, Extended B) { return A * A + B * B; };
      const double Noise = static_cast<double>(
          100 *
          std::sqrt(Gain * Gain * Sq(Long.Interpolated.RatioNoise[t], Long.Direct.RatioNoise[t]) +
                    Z * Z * Sq(Long.Interpolated.OpenNoise[t], Long.Direct.OpenNoise[t]) +
                    Sq(Long.Interpolated.LoadNoise[t], Long.Direct.LoadNoise[t])));
      std::printf(
          "  %s at %g Hz: direct %.4f %%, interpolated %.4f %%; long steps: "
          "interpolated vs direct %.5f %% (steps' noise %.5f %%)\n",
          Table[p].Name, static_cast<double>(Hz), E, I, D, Noise);
      if (!Table[p].Judged) continue;
      if (Hz != 120) {
        Difference = std::max(Difference, D);
        DifferenceNoise = std::max(DifferenceNoise, Noise);
      }
      Direct = std::max(Direct, E);
      Interpolated = std::max(Interpolated, I);
    }
  }
  std::printf("compensation applied: %s, then %s\n", User.InterpolatedText.c_str(),
              User.DirectText.c_str());
  std::printf("compensation_interpolation_worst_difference_percent: %.5f\n", Difference);
  std::printf("compensation_interpolation_difference_noise_worst_percent: %.5f\n", DifferenceNoise);
  std::printf("standard_compensated_worst_error_percent: %.4f\n", Direct);
  std::printf("standard_interpolated_worst_error_percent: %.4f\n", Interpolated);
  return 0;
}
