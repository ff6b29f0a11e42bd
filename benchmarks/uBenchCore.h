// The meter core over a simulated card on its manual clock, for the benchmarks that measure
// a table of parts as fast as the card computes: its log kept, its windows counted, the
// calibration, the compensation steps and a measurement driven to their ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meter/uRunController.h"
#include "platform/sim/uSimCard.h"

class TBenchCore {
 public:
  // Rate: the card's sample rate, which sets the recorded time; the reference is typed as
  // TypedReference ohms.
  TBenchCore(std::shared_ptr<TSimCard> Card, uint32_t Rate, Extended TypedReference);
  ~TBenchCore();
  TBenchCore(const TBenchCore&) = delete;
  TBenchCore& operator=(const TBenchCore&) = delete;

  // Recorded time since the start, in seconds.
  double Seconds() const;
  // Advances the card until Done holds (true) or MaxSeconds of recording have passed.
  bool Drive(const std::function<bool()>& Done, double MaxSeconds = 60);
  bool Logged(const std::string& Text) const;
  // Until the run has stopped and the input is closed.
  void Idle();

  // A calibration with the terminals shorted; true when it was done.
  bool Calibrate();
  // The compensation step Step on Standard (the load typed as LoadOhms with LoadTolerance),
  // on the plan of the runs or, OnDenseSweep, on the dense sweep that other plans interpolate.
  bool TakeStep(TCompensationStep Step, const TSimComponent& Standard, Extended LoadOhms,
                Extended LoadTolerance, bool OnDenseSweep = false);
  // Measures Component until Until returns true; it is asked at every slice of recording,
  // with the recorded time since the start and whether a window ended since it was asked
  // last (its result in LastResult(), its readout in FCore.WindowReadout()).
  void Measure(const TSimComponent& Component,
               const std::function<bool(double Elapsed, bool NewWindow)>& Until);
  const TAnalysisResult& LastResult() const { return FResult; }

  TRunController FCore;

 private:
  std::shared_ptr<TSimCard> FCard;
  uint32_t FRate;
  std::vector<std::string> FLog;
  TAnalysisResult FResult{};
  int FWindows = 0;
  int FStops = 0;
  uint64_t FFrames = 0;
};
