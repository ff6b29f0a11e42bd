#include "uBenchCore.h"

#include <algorithm>

#include "input/uSignalIn.h"
#include "output/uSignalOut.h"
#include "platform/uMessages.h"

TBenchCore::TBenchCore(std::shared_ptr<TSimCard> Card, uint32_t Rate, Extended TypedReference)
    : FCard(std::move(Card)), FRate(Rate) {
  FCore.OnLog = [this](const std::string& Text, bool) { FLog.push_back(Text); };
  FCore.OnResult = [this](const TAnalysisResult& Result) {
    FResult = Result;
    ++FWindows;
  };
  FCore.OnStop = [this](void*) { ++FStops; };
  FCore.Create();
  FCore.SignalIn()->SetDevice(0);
  FCore.SignalOut()->SetDevice(0);
  FCore.Analysis().SetRefResistance(TypedReference);
  FCore.Analysis().SetTimeOfDay([this] { return 0.25 + Seconds() / 86400; });
}

TBenchCore::~TBenchCore() {
  FCore.Destroy();
}

double TBenchCore::Seconds() const {
  return static_cast<double>(FFrames) / FRate;
}

bool TBenchCore::Drive(const std::function<bool()>& Done, double MaxSeconds) {
  const uint64_t Until = FFrames + static_cast<uint64_t>(MaxSeconds * FRate);
  while (!Done() && FFrames < Until) {
    FCard->Advance(256);
    FFrames += 256;
    for (int Round = 0; Round < 4; ++Round) ProcessMessages();
  }
  return Done();
}

bool TBenchCore::Logged(const std::string& Text) const {
  return std::find(FLog.begin(), FLog.end(), Text) != FLog.end();
}

void TBenchCore::Idle() {
  const int Stops = FStops;
  Drive([&] { return FStops > Stops && !FCard->State().In.Open; }, 2);
}

bool TBenchCore::Calibrate() {
  FCard->SetComponent(TSimComponent::Short());
  FCore.SetRunMode(0);
  FCore.ApplyRunMode();
  FCore.StartClick();
  const bool Done = Drive([&] { return Logged("Calibration done."); });
  Idle();
  return Done;
}

bool TBenchCore::TakeStep(TCompensationStep Step, const TSimComponent& Standard, Extended LoadOhms,
                          Extended LoadTolerance, bool OnDenseSweep) {
  FCard->SetComponent(Standard);
  const std::string Done = std::string(CompensationStepName(Step)) + " compensation done.";
  // A step taken before logged the same line: only the lines of this step count.
  const std::size_t From = FLog.size();
  FCore.StartCompensation(Step, LoadOhms, LoadTolerance, OnDenseSweep);
  const bool Taken = Drive(
      [&] {
        return std::find(FLog.begin() + static_cast<std::ptrdiff_t>(From), FLog.end(), Done) !=
               FLog.end();
      },
      60 + std::max(FCore.PlanStepSeconds(), FCore.SweepStepSeconds()));
  Idle();
  return Taken;
}

void TBenchCore::Measure(const TSimComponent& Component,
                         const std::function<bool(double Elapsed, bool NewWindow)>& Until) {
  FCard->SetComponent(Component);
  FCore.SetRunMode(1);
  FCore.ApplyRunMode();
  FCore.StartClick();
  const double Start = Seconds();
  int Seen = FWindows;
  Drive([&] {
    const bool NewWindow = FWindows != Seen;
    Seen = FWindows;
    return Until(Seconds() - Start, NewWindow);
  });
  FCore.StopMeasurement();
  Idle();
}
