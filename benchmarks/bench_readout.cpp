// How soon the readout reads, on the meter core without a window and the real-time
// simulated card with its default settings: one calibration with the terminals shorted,
// then each part measured in turn as a user does, each run from the click on Start to the
// first readout with a value and to the first settled one (not SETTLING), and that
// reading's error against the part's true value.
//
// The first run after the calibration starts from the attenuations the calibration left,
// so the level control steps first; later runs start from the last run's. The figures:
//   time_to_first_reading_s, time_to_stable_reading_s   the worst over the later runs
//   ..._after_calibration_s                             the first run
//   <part>_time_to_first_reading_s, <part>_time_to_stable_reading_s,
//   <part>_stable_reading_error_percent                 per run
// printed as "name: value" lines. No Google Benchmark loop runs: the run is bound to
// real time.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "input/uSignalIn.h"
#include "meter/uRunController.h"
#include "output/uSignalOut.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"
#include "uBenchSupport.h"

namespace {

using TClock = std::chrono::steady_clock;

struct TCase {
  const char* Name;
  TSimComponent Component;
  Extended Truth;
};

struct TTimes {
  double First = NAN;
  double Stable = NAN;
  double ErrorPercent = NAN;
};

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication Application(argc, argv);
  const std::shared_ptr<TDriver> Card = CreateDefaultSimCard();
  auto& Sim = dynamic_cast<TSimCard&>(*Card);
  SetDriverTable({Card});

  TRunController Core;
  bool Stopped = false;
  bool Calibrated = false;
  Core.OnStop = [&](void*) { Stopped = true; };
  Core.OnCalibrated = [&](const TCalibrationSummary&) { Calibrated = true; };
  Core.Create();
  Core.SignalIn()->SetDevice(0);
  Core.SignalOut()->SetDevice(0);

  Sim.SetComponent(TSimComponent::Short());
  Core.SetRunMode(0);
  Core.ApplyRunMode();
  Core.StartClick();
  if (!WaitFor([&] { return Calibrated && !Core.InHandler(); }, 30000)) {
    std::fprintf(stderr, "bench_readout: the calibration did not end\n");
    return 1;
  }

  const TCase Cases[] = {
      {"coil_10mH_2ohm", TSimComponent::Inductor(10e-3L, 2), 10e-3L},
      {"capacitor_2.2uF", TSimComponent::Capacitor(2.2e-6L), 2.2e-6L},
      {"resistor_100ohm", TSimComponent::Resistor(100), 100},
      {"coil_1mH_0.5ohm", TSimComponent::Inductor(1e-3L, 0.5L), 1e-3L},
      {"capacitor_100nF", TSimComponent::Capacitor(100e-9L), 100e-9L},
      {"resistor_10ohm", TSimComponent::Resistor(10), 10},
  };
  TTimes AfterCalibration;
  double WorstFirst = 0;
  double WorstStable = 0;
  bool First = true;
  for (const TCase& Case : Cases) {
    Sim.SetComponent(Case.Component);
    TTimes Times;
    TClock::time_point Start;
    Core.OnReadout = [&](const TReadout& R) {
      if (!R.HasValue) return;
      const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
      if (std::isnan(Times.First)) Times.First = Seconds;
      if (std::isnan(Times.Stable) && IsSettled(R)) {
        Times.Stable = Seconds;
        Times.ErrorPercent =
            static_cast<double>(100 * std::fabs(R.Main.Value - Case.Truth) / Case.Truth);
      }
    };
    Stopped = false;
    Start = TClock::now();
    Core.StartClick();
    WaitFor([&] { return !std::isnan(Times.Stable); }, 10000);
    Core.OnReadout = nullptr;
    Core.StopMeasurement();
    WaitFor([&] { return Stopped && !Core.InHandler(); }, 5000);

    std::printf("%s_time_to_first_reading_s: %.3f\n", Case.Name, Times.First);
    std::printf("%s_time_to_stable_reading_s: %.3f\n", Case.Name, Times.Stable);
    std::printf("%s_stable_reading_error_percent: %.4f\n", Case.Name, Times.ErrorPercent);
    if (First) {
      AfterCalibration = Times;
      First = false;
      continue;
    }
    WorstFirst = std::isnan(Times.First) ? INFINITY : std::max(WorstFirst, Times.First);
    WorstStable = std::isnan(Times.Stable) ? INFINITY : std::max(WorstStable, Times.Stable);
  }
  std::printf("time_to_first_reading_after_calibration_s: %.3f\n", AfterCalibration.First);
  std::printf("time_to_stable_reading_after_calibration_s: %.3f\n", AfterCalibration.Stable);
  std::printf("time_to_first_reading_s: %.3f\n", WorstFirst);
  std::printf("time_to_stable_reading_s: %.3f\n", WorstStable);
  Core.Destroy();
  return 0;
}
