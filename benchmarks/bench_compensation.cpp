// Accuracy of the meter with the open, short and load compensation on the simulated card's
// "Onboard codec" preset at 44.1 kHz: one calibration with the terminals shorted, the rows
// of every component without the compensation, the three steps (the load a 100 ohm part
// whose true value is typed exactly), and the same rows with it. A row's reading is taken
// after 1 s and after 5 s of recording; the worst single point of the chart counts the
// points whose true |Z| lies from 0.3 ohm to 3 kohm. Resistors show whether a resistor
// reads as one: the mean inductance of their windows against its noise. Two figures
// measure what the analysis's weighting does to forms applied elsewhere than where the
// compensation applies them.
//
// The card runs on its manual clock, driven as fast as it computes, and the analysis's
// windows end by the recorded time, so every figure is the same on every run. The figures
// are printed as "name: value" lines; no Google Benchmark loop runs.
#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/uSignalIn.h"
#include "meter/uCompensation.h"
#include "meter/uRunController.h"
#include "output/uSignalOut.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"
#include "platform/uMessages.h"
#include "signal/uFour1.h"
#include "uBenchCore.h"

namespace {

constexpr uint32_t Rate = 44100;
constexpr Extended TypedReference = 10;
constexpr Extended LoadOhms = 100;

struct TCase {
  const char* Name;
  TSimComponent Component;
  bool Inductor;
  Extended Truth;
};

// The meter core over the card, with its log kept and its windows counted.
class TBench : public TBenchCore {
 public:
  explicit TBench(std::shared_ptr<TSimCard> Card)
      : TBenchCore(std::move(Card), Rate, TypedReference) {}

  bool TakeStep(TCompensationStep Step, const TSimComponent& Standard) {
    return TBenchCore::TakeStep(Step, Standard, LoadOhms, DefaultLoadStandardTolerance);
  }

  // Measures Component for Seconds of recording; every window's result goes to Window.
  void Measure(const TSimComponent& Component, double For,
               const std::function<void(double At, const TAnalysisResult& R)>& Window) {
    double Last = 0;
    // Until a window has ended For seconds after the start.
    TBenchCore::Measure(Component, [&](double Elapsed, bool NewWindow) {
      if (NewWindow) {
        Last = Elapsed;
        Window(Last, LastResult());
      }
      return Last >= For;
    });
  }
};

Extended Omega(std::size_t i) {
  return static_cast<Extended>(std::size_t{1} << i) * (Rate * TwoPi / 2048);
}

// The largest |Z| error, percent, over the points whose true |Z| lies from 0.3 to 3000 ohms.
double WorstPoint(const TAnalysisResult& R, const TSimComponent& Component) {
  double Worst = 0;
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const Extended Truth = std::abs(Component.Impedance(Omega(i)));
    if (Truth < 0.3L || Truth > 3000) continue;
    const Extended Read = std::sqrt(CSqrAbs(R.Points[i].Z));
    const double Error = static_cast<double>(100 * std::fabs(Read - Truth) / Truth);
    Worst = std::isnan(Error) ? INFINITY : std::max(Worst, Error);
  }
  return Worst;
}

struct TWorst {
  double Error = 0;
  double Point = 0;
};

// The rows of every case, named behind Prefix.
TWorst Rows(TBench& Bench, const std::vector<TCase>& Cases, const std::string& Prefix) {
  TWorst Worst;
  for (const TCase& Case : Cases) {
    double After1 = NAN, After5 = NAN, Within = NAN, Point = NAN;
    Bench.Measure(Case.Component, 5, [&](double At, const TAnalysisResult& R) {
      const Extended Read = Case.Inductor ? R.Lx : R.Cx;
      const double Error = static_cast<double>(100 * std::fabs(Read - Case.Truth) / Case.Truth);
      if (std::isnan(Within) && Error < 1) Within = At;
      if (std::isnan(After1) && At >= 1) After1 = Error;
      if (At >= 5 && std::isnan(After5)) {
        After5 = Error;
        Point = WorstPoint(R, Case.Component);
      }
    });
    std::printf("%s%s_error_after_1s_percent: %.4f\n", Prefix.c_str(), Case.Name, After1);
    std::printf("%s%s_error_after_5s_percent: %.4f\n", Prefix.c_str(), Case.Name, After5);
    std::printf("%s%s_time_to_within_1_percent_s: %.2f\n", Prefix.c_str(), Case.Name, Within);
    std::printf("%s%s_worst_point_percent: %.4f\n", Prefix.c_str(), Case.Name, Point);
    Worst.Error = std::isnan(After5) ? INFINITY : std::max(Worst.Error, After5);
    Worst.Point = std::isnan(Point) ? INFINITY : std::max(Worst.Point, Point);
  }
  return Worst;
}

// The inductance that a resistor reads: the mean of the windows after the first against
// the noise of one window and against the mean's own standard error. Returns the worst
// ratio to the window's noise.
double ResistorRows(TBench& Bench, const std::string& Prefix) {
  double Worst = 0;
  for (const Extended Ohms : {1.0L, 47.0L, 1000.0L}) {
    std::vector<double> Lx;
    Bench.Measure(TSimComponent::Resistor(Ohms), 6, [&](double At, const TAnalysisResult& R) {
      if (At >= 1) Lx.push_back(static_cast<double>(R.Lx));
    });
    double Mean = 0;
    for (const double L : Lx) Mean += L / static_cast<double>(Lx.size());
    double Spread = 0;
    for (const double L : Lx) Spread += (L - Mean) * (L - Mean);
    const double Noise = std::sqrt(Spread / static_cast<double>(Lx.size() - 1));
    const double Error = Noise / std::sqrt(static_cast<double>(Lx.size()));
    const std::string Name = Prefix + "resistor_" + std::to_string(static_cast<int>(Ohms)) + "ohm";
    std::printf("%s_lx_H: %.3e\n", Name.c_str(), Mean);
    std::printf("%s_lx_window_noise_H: %.3e\n", Name.c_str(), Noise);
    std::printf("%s_lx_over_window_noise: %.2f\n", Name.c_str(), std::fabs(Mean) / Noise);
    std::printf("%s_lx_over_mean_error: %.2f\n", Name.c_str(), std::fabs(Mean) / Error);
    Worst = std::max(Worst, std::fabs(Mean) / Noise);
  }
  return Worst;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication Application(argc, argv);
  TSimCardConfig Config;
  Config.UsePreset(TSimPreset::OnboardCodec);
  Config.WaveIn.MaxRate = Rate;
  Config.WaveOut.MaxRate = Rate;
  const auto Card = std::make_shared<TSimCard>(Config);
  SetDriverTable({Card});
  {
    TBench Bench(Card);
    if (!Bench.Calibrate()) {
      std::fprintf(stderr, "bench_compensation: the calibration did not end\n");
      return 1;
    }
    const std::vector<TCase> Cases = {
        {"coil_10mH_2ohm", TSimComponent::Inductor(10e-3L, 2), true, 10e-3L},
        {"coil_1mH_0.5ohm", TSimComponent::Inductor(1e-3L, 0.5L), true, 1e-3L},
        {"coil_100uH_0.1ohm", TSimComponent::Inductor(100e-6L, 0.1L), true, 100e-6L},
        {"capacitor_10uF_0.05ohm", TSimComponent::Capacitor(10e-6L, 0.05L), false, 10e-6L},
        {"capacitor_1uF", TSimComponent::Capacitor(1e-6L), false, 1e-6L},
        {"capacitor_100nF", TSimComponent::Capacitor(100e-9L), false, 100e-9L},
    };
    const TWorst Plain = Rows(Bench, Cases, "uncompensated_");
    const double PlainResistor = ResistorRows(Bench, "uncompensated_");

    // The short alone, and the open read through the analysis's weighted mean, against the
    // open step's least-squares quotient from blocks of the same card.
    bool Taken = Bench.TakeStep(TCompensationStep::Short, TSimComponent::Short());
    std::array<TComplex, ImpedancePointCount> WeightedOpen{};
    Bench.Measure(TSimComponent::Open(), 3, [&](double, const TAnalysisResult& R) {
      for (std::size_t i = 0; i < ImpedancePointCount; ++i) WeightedOpen[i] = CRecip(R.Points[i].Z);
    });
    Taken = Taken && Bench.TakeStep(TCompensationStep::Open, TSimComponent::Open());
    Taken = Taken && Bench.TakeStep(TCompensationStep::Load, TSimComponent::Resistor(LoadOhms));
    if (!Taken) {
      std::fprintf(stderr, "bench_compensation: a compensation step failed\n");
      return 1;
    }
    const TCompensation& C = Bench.FCore.Calibration().Compensation;
    double OpenBias = 0;
    for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
      const double Ratio =
          static_cast<double>(std::sqrt(CSqrAbs(WeightedOpen[i]) / CSqrAbs(C.OpenAdmittance[i])));
      OpenBias += 100 * (Ratio - 1) / ImpedancePointCount;
    }

    const TWorst Compensated = Rows(Bench, Cases, "compensated_");
    const double CompensatedResistor = ResistorRows(Bench, "compensated_");

    // The short applied to the window's averaged impedance instead of in every block, then
    // open and load as the compensation applies them: how far that reads off.
    double AfterAverage = 0;
    const TSimComponent Small = TSimComponent::Inductor(100e-6L, 0.1L);
    Bench.Measure(Small, 3, [&](double At, const TAnalysisResult& R) {
      if (At < 1) return;
      for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
        const TComplex Raw = Bench.FCore.Analysis().Points()[i].Sum;
        const TComplex Ratio = CAdd(CScale(Raw, 1 / TypedReference), {1, 0});
        const TComplex Zm = CScale(CSub(CDiv(Ratio, C.Ratio[i]), {1, 0}), TypedReference);
        const TComplex Z = CompensatedImpedance(Zm, C.OpenAdmittance[i], C.LoadFactor[i]);
        const Extended Difference =
            std::sqrt(CSqrAbs(CSub(Z, R.Points[i].Z)) / CSqrAbs(R.Points[i].Z));
        AfterAverage = std::max(AfterAverage, static_cast<double>(100 * Difference));
      }
    });

    std::printf("accuracy_uncompensated_worst_error_percent: %.4f\n", Plain.Error);
    std::printf("point_uncompensated_worst_error_percent: %.4f\n", Plain.Point);
    std::printf("resistor_uncompensated_worst_lx_over_window_noise: %.2f\n", PlainResistor);
    std::printf("accuracy_compensated_worst_error_percent: %.4f\n", Compensated.Error);
    std::printf("point_compensated_worst_error_percent: %.4f\n", Compensated.Point);
    std::printf("resistor_compensated_worst_lx_over_window_noise: %.2f\n", CompensatedResistor);
    std::printf("open_admittance_by_the_weighted_mean_over_least_squares_percent: %.3f\n",
                OpenBias);
    std::printf("short_applied_after_the_average_worst_difference_percent: %.5f\n", AfterAverage);
  }
  SetDriverTable({});
  return 0;
}
