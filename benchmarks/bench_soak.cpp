// A soak of the meter core without a window: the real-time simulated card (its Default
// preset, whose imperfections the calibration removes), one calibration, then a 10 mH coil
// measured for minutes while the event loop stalls now and then (the card overruns, the input
// restarts) and another program moves the held mixer controls (the mixers put them back, the
// input drops what it recorded meanwhile). The figures:
//   soak_worst_error_percent   the worst inductance error of any averaging window
//   soak_rss_growth_kb         resident memory at the end against after the first minute's
//                              warm-up (the first fifth of the run, at most a minute)
//   soak_stalls_survived       stalls after which readings came again
//   soak_windows               averaging windows measured
// No Google Benchmark loop runs: the run is bound to real time. The length in seconds is
// given as --soak-seconds=N (180 unless given); other arguments, such as the ones
// scripts/bench passes to every benchmark program, are ignored.
#include <unistd.h>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string_view>
#include <thread>

#include "input/uSignalIn.h"
#include "meter/uRunController.h"
#include "output/uSignalOut.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"
#include "uBenchSupport.h"

namespace {

using TClock = std::chrono::steady_clock;

long ResidentKb() {
  std::ifstream Statm("/proc/self/statm");
  long Pages = 0;
  long Resident = 0;
  Statm >> Pages >> Resident;
  return Resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char* argv[]) {
  double Seconds = 180.0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view Arg(argv[i]);
    constexpr std::string_view Option = "--soak-seconds=";
    if (Arg.starts_with(Option)) Seconds = std::max(10.0, std::atof(argv[i] + Option.size()));
  }
  int QtArgCount = 1;
  QCoreApplication Application(QtArgCount, argv);
  TSimCardConfig Config;
  Config.Clock = TSimClock::RealTime;
  const auto Card = std::make_shared<TSimCard>(Config);
  SetDriverTable({Card});

  TRunController Core;
  int Errors = 0;
  Core.OnLog = [&Errors](const std::string&, bool Normal) { Errors += Normal ? 0 : 1; };
  bool Calibrated = false;
  Core.OnRunMode = [&Calibrated](int Mode) { Calibrated = Calibrated || Mode == 1; };
  constexpr Extended Truth = 10e-3L;
  double Worst = 0;
  int Windows = 0;
  TClock::time_point LastWindow;
  Core.OnResult = [&](const TAnalysisResult& Result) {
    ++Windows;
    LastWindow = TClock::now();
    const double Error = static_cast<double>(100 * std::fabs(Result.Lx - Truth) / Truth);
    Worst = std::isfinite(Error) ? std::max(Worst, Error) : INFINITY;
  };
  Core.Create();
  Core.SignalIn()->SetDevice(0);
  Core.SignalOut()->SetDevice(0);

  Card->SetComponent(TSimComponent::Short());
  Core.ApplyRunMode();
  Core.StartClick();
  if (!WaitFor([&] { return Calibrated; }, 60000)) {
    std::fprintf(stderr, "bench_soak: the calibration did not end\n");
    return 1;
  }
  Card->SetComponent(TSimComponent::Inductor(Truth, 2));
  Core.StartClick();
  if (!WaitFor([&] { return Windows > 0; }, 10000)) {
    std::fprintf(stderr, "bench_soak: no reading came\n");
    return 1;
  }

  // The disturbances, at random moments that repeat from run to run.
  std::mt19937 Random(20261222);
  const DWORD RecordingVolume = Config.Mixer.FindControl(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 0,
                                                         MIXERCONTROL_CONTROLTYPE_VOLUME);
  int Stalls = 0;
  int Survived = 0;
  int MixerChanges = 0;
  const auto Start = TClock::now();
  const auto End = Start + std::chrono::duration<double>(Seconds);
  const auto WarmedUp = Start + std::chrono::duration<double>(std::min(60.0, Seconds / 5));
  long RssAfterWarmUp = 0;
  auto NextStall = Start + std::chrono::milliseconds(3000 + Random() % 5000);
  auto NextChange = Start + std::chrono::milliseconds(1000 + Random() % 4000);
  while (TClock::now() < End) {
    WaitFor([] { return false; }, 50);
    const auto Now = TClock::now();
    if (RssAfterWarmUp == 0 && Now >= WarmedUp) RssAfterWarmUp = ResidentKb();
    if (Now >= NextStall) {
      // The GUI thread of a busy desktop: nothing is handled for a while.
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + Random() % 900));
      ++Stalls;
      const auto Stalled = TClock::now();
      if (WaitFor([&] { return LastWindow > Stalled; }, 8000)) ++Survived;
      NextStall = TClock::now() + std::chrono::milliseconds(4000 + Random() % 8000);
    }
    if (Now >= NextChange) {
      const DWORD Level = 20000 + Random() % 40000;
      Card->SimulateExternalChange(0, RecordingVolume, {Level, Level});
      ++MixerChanges;
      NextChange = Now + std::chrono::milliseconds(2000 + Random() % 6000);
    }
  }
  const long RssAtEnd = ResidentKb();
  Core.StartClick();
  WaitFor([] { return false; }, 500);
  Core.Destroy();

  std::fflush(stdout);
  PrintFigure("soak_seconds", Seconds, 0);
  PrintFigure("soak_worst_error_percent", Worst, 4);
  PrintFigure("soak_rss_growth_kb", static_cast<double>(RssAtEnd - RssAfterWarmUp), 0);
  PrintFigure("soak_stalls_survived", Survived, 0);
  PrintFigure("soak_stalls", Stalls, 0);
  PrintFigure("soak_mixer_changes", MixerChanges, 0);
  PrintFigure("soak_windows", Windows, 0);
  PrintFigure("soak_error_lines", Errors, 0);
  return 0;
}
