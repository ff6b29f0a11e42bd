// The run transitions, the phase handlers, the level handlers, the calibration traces and
// the measurement's block handler of the run controller.
#include "meter/uRunController.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "input/uCalibrIn.h"
#include "input/uSignalIn.h"
#include "meter/uCompensationText.h"
#include "meter/uOutputLevel.h"
#include "meter/uPlanInterpolation.h"
#include "meter/uSettings.h"
#include "output/uSignalOut.h"
#include "platform/uDriver.h"
#include "signal/uFrequencyPlan.h"
#include "signal/uNumberText.h"

namespace {
// The peak of the output's own test signals (uWaveOut.cpp), which a plan's period keeps.
constexpr Extended PlanPeakLevel = 0.45L;
}  // namespace

TRunController::TRunController() {
  FReadout.Calibrated = [this] { return FKept.Calibrated(); };
  FReadout.Budget = [this](bool Compensated, const TLevelEvents& Levels) {
    if (FPlanRun) return PlanBudget(Compensated, Levels);
    TReadoutBudget Budget = FKept.ReadoutBudget(Compensated);
    // The short's own rounding stands for the calibration's residual only where the blocks
    // ran at the input steps the short was recorded at.
    const std::array<int32_t, 2>& Steps = FKept.Calibration().Compensation.ShortInputSteps;
    Budget.AtShortSteps = Compensated && !Levels.LevelChanged && FSignalIn && Steps[0] >= 0 &&
                          Steps[0] == FSignalIn->GetAttenuation(0) &&
                          Steps[1] == FSignalIn->GetAttenuation(1);
    // The rounding terms follow the step of the format the blocks were recorded in.
    if (FSignalIn) Budget.InputBits = FSignalIn->GetBitsPerSample();
    return Budget;
  };
  FReadout.OnReadout = [this](const TReadout& Readout) {
    if (OnReadout) OnReadout(Readout);
  };
  FKept.Log = [this](const std::string& Text, bool Normal) { Log(Text, Normal); };
  FKept.OnChanged = [this] {
    if (OnCalibrationChanged) OnCalibrationChanged();
  };
  FKept.Now = [this] { return Now(); };
}

TRunController::~TRunController() {
  Destroy();
}

TRunController::TBusy::TBusy(TRunController& Controller) : FController(Controller) {
  ++FController.FHandlerDepth;
}

TRunController::TBusy::~TBusy() {
  if (--FController.FHandlerDepth == 0 && FController.OnIdle) FController.OnIdle();
}

void TRunController::Log(const std::string& Text, bool Normal) {
  if (OnLog) OnLog(Text, Normal);
}

void TRunController::Create() {
  const TBusy Busy(*this);
  const TMessageProc Messages = [this](const std::string& Text, bool Normal) { Log(Text, Normal); };
  FSignalIn = std::make_unique<TSignalIn>(Messages);
  FSignalOut = std::make_unique<TSignalOut>(Messages);
  TSignalIn* const In = FSignalIn.get();
  FSignalOut->SetOnMixerChange([In](void* Sender) { In->InvalidateInput(Sender); });
  FSignalIn->SetOnData([this](TDataMatrix& Data) { return AnalyseBlock(Data); });
  FSignalIn->OnStart = [this](void* Sender) { HandleStart(Sender); };
  FSignalIn->SetOnStop([this](void* Sender) { HandleStop(Sender); });
  FKept.SetDevices(In, FSignalOut.get());
  FAnalysis.SetSampleRateSource([In] { return In->GetSampleRate(); });
  FAnalysis.SetBlockSizeSource([In] { return In->BlockSize; });
  FSignalIn->BlockSize = FSignalIn->GetSampleRate() / 10;
}

void TRunController::Destroy() {
  FStep.reset();
  // The input goes first: its device may still post to handlers that use the output.
  FKept.SetDevices(nullptr, FSignalOut.get());
  FSignalIn.reset();
  FKept.SetDevices(nullptr, nullptr);
  FSignalOut.reset();
  FAnalysis.SetSampleRateSource(nullptr);
  FAnalysis.SetBlockSizeSource(nullptr);
}

void TRunController::BindStoredDevices(const TSettings& Settings) {
  const TBusy Busy(*this);
  FStoredInput = Settings.InputName;
  FStoredOutput = Settings.OutputName;
  TSignalIn* const In = FSignalIn.get();
  TSignalOut* const Out = FSignalOut.get();
  const int32_t InIndex = ChooseDevice(Settings.Input, Settings.InputName, In->GetDeviceCount(),
                                       [In](int32_t i) { return In->GetDeviceName(i); });
  const int32_t OutIndex = ChooseDevice(Settings.Output, Settings.OutputName, Out->GetDeviceCount(),
                                        [Out](int32_t i) { return Out->GetDeviceName(i); });
  BindFoundDevice(*In, InIndex, false, Settings.InputName, "Input");
  BindFoundDevice(*Out, OutIndex, false, Settings.OutputName, "Output");
}

void TRunController::RescanDevices() {
  const TBusy Busy(*this);
  // A controller without a device (a start without cards) looks for the stored name.
  const std::string InName =
      FSignalIn->GetDevice() >= 0 ? FSignalIn->GetDeviceName(FSignalIn->GetDevice()) : FStoredInput;
  const std::string OutName = FSignalOut->GetDevice() >= 0
                                  ? FSignalOut->GetDeviceName(FSignalOut->GetDevice())
                                  : FStoredOutput;
  const int32_t InBefore = FSignalIn->GetDevice();
  const int32_t OutBefore = FSignalOut->GetDevice();
  RescanDrivers();
  TSignalIn* const In = FSignalIn.get();
  TSignalOut* const Out = FSignalOut.get();
  BindFoundDevice(*In,
                  ChooseDevice(InBefore, InName, In->GetDeviceCount(),
                               [In](int32_t i) { return In->GetDeviceName(i); }),
                  true, {}, nullptr);
  BindFoundDevice(*Out,
                  ChooseDevice(OutBefore, OutName, Out->GetDeviceCount(),
                               [Out](int32_t i) { return Out->GetDeviceName(i); }),
                  true, {}, nullptr);
  UpdateCalibration();
  Log("Devices: " + std::to_string(In->GetDeviceCount()) + " inputs, " +
          std::to_string(Out->GetDeviceCount()) + " outputs.",
      true);
}

template <typename TController>
void TRunController::BindFoundDevice(TController& Controller, int32_t Index, bool Again,
                                     const std::string& Name, const char* Role) {
  const auto Bind = [&](int32_t i) {
    if (Again) {
      Controller.BindDeviceAgain(i);
    } else {
      Controller.SetDevice(i);
    }
    return Controller.GetDevice() == i;
  };
  const int32_t Count = Controller.GetDeviceCount();
  const bool There = Index >= 0 && Index < Count;
  // Without devices there is nothing to choose; binding still makes the mixer give back
  // what it held of a device that went.
  if (Count == 0) {
    Bind(Index);
    return;
  }
  if (There && Bind(Index)) return;
  // A device that is not there, or that does not work: the first one that does, bound as
  // any other (the output's format is chosen only by binding it).
  for (int32_t i = 0; i < Count; ++i) {
    if (i == Index || !Bind(i)) continue;
    if (Role && (Index >= 0 || !Name.empty())) {
      Log(std::string(Role) + " device " +
              (Name.empty() ? std::to_string(Index) : "\"" + Name + "\"") +
              (There ? " of the settings cannot be used" : " of the settings is not there") +
              "; using \"" + Controller.GetDeviceName(i) + "\".",
          false);
    }
    return;
  }
}

void TRunController::ApplyRunMode() {
  switch (FRunMode) {
    case 0:
      FStartClick = [this] { StartCalibration(); };
      break;
    case 1:
      FStartClick = [this] { StartMeasurement(); };
      break;
    default:
      return;
  }
  if (OnRunMode) OnRunMode(FRunMode);
}

void TRunController::StartClick() {
  // Copied first: the action re-points FStartClick while it runs.
  const std::function<void()> Action = FStartClick;
  if (Action) Action();
}

void TRunController::StartCalibration() {
  const TBusy Busy(*this);
  FSignalIn->Stop();
  FSignalOut->Stop();
  if (OnClearLog) OnClearLog();
  Log("Offset calibration...", true);
  FSignalIn->SetOnStop([this](void* Sender) { OnStopOffSetCalibr(Sender); });
  FSignalIn->SetOnOverload([this](int32_t Channel) { return OutputOverload(Channel); });
  FSignalIn->SetOnUnderload(nullptr);
  FSignalIn->SetOnCalibrationData([this](TDataMatrix& Data) { return PlotCalibrBlock(Data); });
  FSignalIn->SetOnFailure([this](void* Sender) { CalibrationFailed(Sender); });
  // The tables are rewritten from here on; only a calibration that ends makes them good.
  FKept.InputTablesRewritten();
  FCalibrationSpectra.clear();
  FCalibrationFundamental = 0;
  FPhase = TRunPhase::Calibrating;
  if (OnRunStarted) OnRunStarted(TRunKind::Calibration);
  FSignalIn->StartOffsetCalibration();
  // A first step that fails has run CalibrationFailed already, which points the start at a
  // new calibration; a stop would only abort what is not running.
  if (FPhase == TRunPhase::Calibrating) FStartClick = [this] { StopCalibration(); };
}

void TRunController::OnStopOffSetCalibr(void* Sender) {
  const TBusy Busy(*this);
  Log("Amplitude calibration...", true);
  bool LevelsSet = true;
  for (int32_t c = 0; c < FSignalOut->GetChannelCount(); ++c) {
    LevelsSet = FSignalOut->SetAttenuation(c, 0) && LevelsSet;
  }
  // The amplitude factors are taken at full output level; at any other they would be wrong.
  if (!LevelsSet) {
    CalibrationFailed(Sender);
    return;
  }
  FSignalOut->PlayTrapezium(0.0001L, 0.001L);
  FSignalIn->SetOnStop([this](void* Sender) { OnStopAmplitudeCalibr(Sender); });
  const Extended Frequency = static_cast<Extended>(FSignalOut->GetSampleRate()) /
                             static_cast<Extended>(FSignalOut->GetPeriodLength());
  FCalibrationFundamental = Frequency;
  FSignalIn->StartAmplitudeCalibration(Frequency);
}

void TRunController::OnStopAmplitudeCalibr(void* Sender) {
  const TBusy Busy(*this);
  FSignalIn->Stop();
  FSignalOut->Stop();
  FSignalIn->SetOnStop([this](void* S) { HandleStop(S); });
  HandleStop(Sender);
  FStartClick = [this] { StartCalibration(); };
  FPhase = TRunPhase::Idle;
  FCalibrationFundamental = 0;
  // Measured through the old tables, as the octave compensation: the keeper drops both.
  const bool PlansDropped = !FKept.PlanCompensations().empty();
  FKept.CalibrationTaken(FCalibrationSpectra);
  FCalibrationSpectra.clear();
  if (PlansDropped) {
    Log("The compensations taken on frequency plans are dropped; take them again.", true);
  }
  Log("Calibration done.", true);
  SetRunMode(1);
  ApplyRunMode();
  if (OnCalibrated) OnCalibrated(SummariseCalibration(FSignalIn->CalibrIn().Channels()));
}

void TRunController::CalibrationFailed(void* Sender) {
  const TBusy Busy(*this);
  FSignalIn->SetOnStop([this](void* S) { HandleStop(S); });
  FSignalIn->Stop();
  FSignalOut->Stop();
  HandleStop(Sender);
  FStartClick = [this] { StartCalibration(); };
  FPhase = TRunPhase::Idle;
  FCalibrationFundamental = 0;
  FCalibrationSpectra.clear();
  Log("Calibration failed.", false);
}

void TRunController::StopCalibration() {
  const TBusy Busy(*this);
  // First, so that stopping the input cannot move the calibration to its next phase.
  FSignalIn->SetOnStop([this](void* Sender) { HandleStop(Sender); });
  FSignalIn->Stop();
  FSignalOut->Stop();
  FStartClick = [this] { StartCalibration(); };
  FPhase = TRunPhase::Idle;
  FCalibrationFundamental = 0;
  FCalibrationSpectra.clear();
  Log("Calibration aborted.", false);
}

void TRunController::StartMeasurement() {
  const TBusy Busy(*this);
  FSignalIn->Stop();
  FSignalOut->Stop();
  if (OnClearLog) OnClearLog();
  Log("Start measurement...", true);
  for (int32_t c = 0; c < FSignalOut->GetChannelCount(); ++c) FSignalOut->SetAttenuation(c, 0);
  FOutputFloor = {};
  MatchSampleRates();
  FPlanRun = FPlanRequest.Kind != TPlanKind::Octaves;
  FLastPlanReading.reset();
  if (FPlanRun) {
    if (!PlayPlan(FPlanRequest)) {
      FPhase = TRunPhase::Idle;
      PointStartAtTheMode();
      return;
    }
    FSignalIn->BlockSize = FRunPlan.PeriodLength;
    FSignalIn->SetOnOverload([this](int32_t Channel) { return PlanLevel(InputOverload(Channel)); });
    FSignalIn->SetOnUnderload(
        [this](int32_t Channel) { return PlanLevel(InputUnderload(Channel)); });
  } else {
    PlayMultiSin();
    FSignalIn->BlockSize = FSignalOut->GetPeriodLength();
    FSignalIn->SetOnOverload([this](int32_t Channel) { return InputOverload(Channel); });
    FSignalIn->SetOnUnderload([this](int32_t Channel) { return InputUnderload(Channel); });
  }
  // The octave compensation's warnings are about the octave blocks; a plan's are its own.
  FKept.WarnBeforeRun(!FPlanRun);
  if (FPlanRun) {
    FPlanEstimator.SetPlan(FRunPlan);
    FPlanEstimator.SetRefResistance(FAnalysis.RefResistance());
    FPlanSkip = 0;
    ApplyPlanCompensation();
  }
  FAnalysis.Restart();
  // A new run reads a new part: nothing of the last one's readout carries over.
  FReadout.Restart();
  FPhase = TRunPhase::Measuring;
  if (OnRunStarted) OnRunStarted(TRunKind::Measurement);
  FStartClick = [this] { StopMeasurement(); };
  FSignalIn->StartMeasurement();
}

void TRunController::MatchSampleRates() {
  if (FSignalIn->GetSampleRate() < FSignalOut->GetSampleRate()) {
    FSignalOut->SetSampleRate(FSignalIn->GetSampleRate());
  }
  if (FSignalOut->GetSampleRate() < FSignalIn->GetSampleRate()) {
    FSignalIn->SetSampleRate(FSignalOut->GetSampleRate());
  }
}

void TRunController::StopMeasurement() {
  const TBusy Busy(*this);
  FSignalIn->Stop();
  FSignalOut->Stop();
  FStartClick = [this] { StartMeasurement(); };
  FPhase = TRunPhase::Idle;
  Log("Stop measurement.", true);
}

void TRunController::HandleStart(void* Sender) {
  const TBusy Busy(*this);
  if (OnStart) OnStart(Sender);
}

void TRunController::HandleStop(void* Sender) {
  const TBusy Busy(*this);
  if (FStep) EndCompensationStep();
  // A device that failed has ended the run by itself; the next click starts one again.
  const bool Failed = FSignalIn && FSignalIn->DeviceFailed();
  if (Failed) {
    FSignalOut->Stop();
    FPhase = TRunPhase::Idle;
    ApplyRunMode();
  }
  if (OnStop) OnStop(Sender);
  if (Failed) Log("The recording ended: the input device failed.", false);
}

int32_t TRunController::PlotCalibrBlock(TDataMatrix& Data) {
  const TBusy Busy(*this);
  const uint32_t Rate = FSignalIn->GetSampleRate();
  if (Rate == 0 || Data.size() < 2) return 0;
  // An amplitude block, as recorded: the steps it was recorded at are the channels' present
  // ones. Only read, so the calibration goes on with the block as before.
  if (FCalibrationFundamental > 0) {
    FCalibrationSpectra.push_back(
        CalibrationSpectrum(Data, static_cast<Extended>(Rate), FCalibrationFundamental,
                            FSignalIn->GetAttenuation(0), FSignalIn->GetAttenuation(1)));
  }
  const Extended Dt = 1000.0L / Rate;
  const long Highest = static_cast<long>(std::min(Data[0].size(), Data[1].size())) - 1;
  const long N = std::min(std::lrint(10.0L / Dt), Highest);
  const std::size_t Count = N < 0 ? 0 : static_cast<std::size_t>(N) + 1;
  FTrace.TimeMs.resize(Count);
  FTrace.Channel0.resize(Count);
  FTrace.Channel1.resize(Count);
  for (std::size_t k = 0; k < Count; ++k) {
    FTrace.TimeMs[k] = static_cast<Extended>(static_cast<long>(k)) * Dt;
    FTrace.Channel0[k] = Data[0][k];
    FTrace.Channel1[k] = Data[1][k];
  }
  if (OnCalibrationTrace) OnCalibrationTrace(FTrace);
  return 0;
}

int32_t TRunController::OutputOverload(int32_t Channel) {
  const TBusy Busy(*this);
  Log("Saturation. Channel: " + std::to_string(Channel), false);
  FReadout.NoteSaturation();
  const int32_t Other = Channel == 0 ? 1 : 0;
  const int32_t Lowered =
      FSignalOut->GetAttenuation(Channel) > FSignalOut->GetAttenuation(Other) ? Other : Channel;
  const int32_t Step = FSignalOut->GetAttenuation(Lowered) + 1;
  FSignalOut->SetAttenuation(Lowered, Step);
  // Above this step the input saturated at its top step: a weak channel must not turn this
  // output up into it again (see InputUnderload).
  if (Lowered >= 0 && static_cast<std::size_t>(Lowered) < FOutputFloor.size()) {
    int32_t& Floor = FOutputFloor[static_cast<std::size_t>(Lowered)];
    Floor = std::max(Floor, Step);
  }
  return 1;
}

int32_t TRunController::InputOverload(int32_t Channel) {
  const TBusy Busy(*this);
  Log("Saturation. Channel: " + std::to_string(Channel), false);
  FReadout.NoteSaturation();
  if (FSignalIn->GetAttenuation(Channel) < FSignalIn->GetAttenuationCount() - 1) {
    FSignalIn->SetAttenuation(Channel, FSignalIn->GetAttenuation(Channel) + 1);
  } else {
    OutputOverload(Channel);
  }
  return 1;
}

int32_t TRunController::InputUnderload(int32_t Channel) {
  const TBusy Busy(*this);
  if (FSignalIn->GetAttenuation(Channel) > 0) {
    FSignalIn->SetAttenuation(Channel, FSignalIn->GetAttenuation(Channel) - 1);
    FReadout.NoteLevelChange();
    return 1;
  }
  // An output is turned up only as far as the saturation of this run left it: the output
  // drives both channels, and one step more would saturate again the channel that the
  // saturation handler took it down for, whose handler would turn it down again, and so on
  // at every other block, with no block left for the analysis.
  const auto Raise = [this](int32_t Output) {
    const int32_t Step = FSignalOut->GetAttenuation(Output) - 1;
    if (Output >= 0 && static_cast<std::size_t>(Output) < FOutputFloor.size() &&
        Step < FOutputFloor[static_cast<std::size_t>(Output)])
      return false;
    FSignalOut->SetAttenuation(Output, Step);
    FReadout.NoteLevelChange();
    return true;
  };
  const int32_t Other = Channel == 0 ? 1 : 0;
  if (FSignalOut->GetAttenuation(Channel) < FSignalOut->GetAttenuation(Other)) {
    if (Raise(Other)) return 1;
  } else if (FSignalOut->GetAttenuation(Channel) > 0) {
    if (Raise(Channel)) return 1;
  }
  FReadout.NoteWeak(Channel, FSwapSource && FSwapSource());
  return 0;
}

int32_t TRunController::AnalyseBlock(TDataMatrix& Data) {
  const TBusy Busy(*this);
  if (FStep) return StepBlock(Data);
  const bool Swapped = FSwapSource && FSwapSource();
  const TSpeedSetting Speed = FSpeedSource ? FSpeedSource() : TSpeedSetting{};
  FAnalysis.SetWindowBlocks(OctaveWindowBlocks(Speed));
  FPlanEstimator.SetAveraging({Speed, 0, FAveragingTarget});
  if (FPlanRun) return PlanBlock(Data, Swapped);
  const int32_t BlocksBefore = FAnalysis.BlockCount();
  std::optional<TAnalysisResult> Result = FAnalysis.AnalyseBlock(Data, Swapped);
  const bool Taken = Result || FAnalysis.BlockCount() != BlocksBefore;
  if (Taken) FReadout.TakeBlock();
  if (Result) {
    FLastResult = std::move(Result);
    FReadout.EndReadoutWindow(*FLastResult);
    if (OnResult) OnResult(*FLastResult);
    FReadout.ShowReadout(*FReadout.WindowReadout());
  } else if (Taken) {
    FReadout.ShowRunningReadout();
  }
  return 0;
}

// ---- Compensation and the kept calibration ----

int64_t TRunController::Now() const {
  if (FNow) return FNow();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void TRunController::UpdateCalibration() {
  const TBusy Busy(*this);
  FKept.UpdateCalibration();
}

void TRunController::PointStartAtTheMode() {
  if (FRunMode == 0) {
    FStartClick = [this] { StartCalibration(); };
  } else if (FRunMode == 1) {
    FStartClick = [this] { StartMeasurement(); };
  }
}

void TRunController::StartCompensation(TCompensationStep Step, Extended LoadResistance,
                                       Extended LoadTolerance, bool OnDenseSweep) {
  const TBusy Busy(*this);
  const std::string Name = CompensationStepName(Step);
  if (Step == TCompensationStep::Load && !IsLoadResistance(LoadResistance)) {
    Log(std::string("Load compensation: the load's value must be a resistance ") +
            ResistanceRangeText + ".",
        false);
    return;
  }
  FSignalIn->Stop();
  FSignalOut->Stop();
  if (OnClearLog) OnClearLog();
  Log(Name + " compensation...", true);
  for (int32_t c = 0; c < FSignalOut->GetChannelCount(); ++c) FSignalOut->SetAttenuation(c, 0);
  FOutputFloor = {};
  MatchSampleRates();
  FPlanRun = OnDenseSweep || FPlanRequest.Kind != TPlanKind::Octaves;
  if (FPlanRun) {
    if (!PlayPlan(OnDenseSweep ? DenseSweepRequest(FSignalOut->GetSampleRate()) : FPlanRequest)) {
      FPhase = TRunPhase::Idle;
      PointStartAtTheMode();
      return;
    }
    FSignalIn->BlockSize = FRunPlan.PeriodLength;
    FSignalIn->SetOnOverload(
        [this](int32_t Channel) { return StepLevel(PlanLevel(InputOverload(Channel))); });
    FSignalIn->SetOnUnderload(
        [this](int32_t Channel) { return StepLevel(PlanLevel(InputUnderload(Channel))); });
    FPlanEstimator.SetPlan(FRunPlan);
    FPlanEstimator.SetRefResistance(FAnalysis.RefResistance());
    FPlanSkip = 0;
    // Measured through the steps before it, where they were taken with this reference; the
    // record of the present devices holds them.
    FKept.UpdateCalibration();
    const TPlanCompensation* Kept = FindPlanCompensation();
    if (Kept && Kept->RefResistance == FAnalysis.RefResistance()) {
      FPlanEstimator.SetCorrections(Kept->CorrectionsBefore(Step));
    }
  } else {
    PlayMultiSin();
    FSignalIn->BlockSize = FSignalOut->GetPeriodLength();
    FSignalIn->SetOnOverload([this](int32_t Channel) { return StepLevel(InputOverload(Channel)); });
    FSignalIn->SetOnUnderload(
        [this](int32_t Channel) { return StepLevel(InputUnderload(Channel)); });
  }
  FKept.WarnBeforeRun(false);
  FStepCorrections = PointCorrections(FKept.Calibration().Compensation);
  FStepSums.Reset();
  FStep = TStepRun{Step, LoadResistance, LoadTolerance, 0, false, OnDenseSweep};
  FPhase = TRunPhase::Measuring;
  if (OnRunStarted) OnRunStarted(TRunKind::Measurement);
  FStartClick = [this] { StopCompensation(); };
  FSignalIn->StartMeasurement();
}

void TRunController::StopCompensation() {
  const TBusy Busy(*this);
  FStep.reset();
  FSignalIn->Stop();
  FSignalOut->Stop();
  PointStartAtTheMode();
  FPhase = TRunPhase::Idle;
  Log("Compensation aborted.", false);
}

int32_t TRunController::StepLevel(int32_t Changed) {
  // The blocks before the change were taken at the old level.
  if (Changed != 0 && FStep) {
    FStepSums.Reset();
    FStep->Frames = 0;
  }
  return Changed;
}

int32_t TRunController::StepBlock(TDataMatrix& Data) {
  if (FStep->Complete) return 1;
  const bool Swapped = FSwapSource && FSwapSource();
  const std::size_t Frames = Data.empty() ? 0 : Data[0].size();
  if (FPlanRun) {
    if (FPlanSkip > 0) {
      --FPlanSkip;
      return 0;
    }
    if (!FPlanEstimator.AddBlock(Data, Swapped)) return 0;
  } else if (!FStepSums.AddBlock(FStep->Step, Data, Swapped, FStepCorrections)) {
    return 0;
  }
  FStep->Frames += Frames;
  if (FStep->Frames < StepFramesNeeded()) return 0;
  // A plan's blocks may be long: the step's noise needs the spread of a few of them.
  if (FPlanRun && FPlanEstimator.Blocks() < MinSpreadBlocks) return 0;
  FStep->Complete = true;
  return 1;
}

uint64_t TRunController::StepFramesNeeded() const {
  const uint64_t Rate = FSignalIn->GetSampleRate();
  const uint64_t Frames =
      static_cast<uint64_t>(CompensationWindows) * AveragingWindowMs * Rate / 1000;
  if (!FStep || !FPlanRun) return Frames;
  const double Seconds = FStep->OnDenseSweep ? FSweepStepSeconds : FPlanStepSeconds;
  return std::max(Frames, static_cast<uint64_t>(std::llround(Seconds * Rate)));
}

double TRunController::CompensationProgress() const {
  if (!FStep || !FSignalIn) return 0;
  if (FStep->Complete) return 1;
  const uint64_t Needed = StepFramesNeeded();
  return Needed == 0
             ? 0
             : std::min(1.0, static_cast<double>(FStep->Frames) / static_cast<double>(Needed));
}

void TRunController::EndCompensationStep() {
  const TStepRun Run = *FStep;
  FStep.reset();
  FSignalOut->Stop();
  PointStartAtTheMode();
  FPhase = TRunPhase::Idle;
  const std::string Name = CompensationStepName(Run.Step);
  if (!Run.Complete) {
    Log(Name + " compensation failed: the recording ended before the step had its blocks.", false);
    return;
  }
  if (FPlanRun) {
    EndPlanStep(Run.Step, Run.LoadResistance, Run.LoadTolerance);
    return;
  }
  TCompensation Taken;
  std::string Error;
  const TCalibrationRecord& Record = FKept.Calibration();
  if (!TakeCompensationStep(Record.Compensation, Run.Step, FStepSums, FAnalysis.RefResistance(),
                            Run.LoadResistance, Now(), Taken, Error, Run.LoadTolerance)) {
    Log(Name + " compensation failed: " + Error + ".", false);
    return;
  }
  // A level step starts the sums again, so every summed block ran at the present steps.
  if (Run.Step == TCompensationStep::Short) {
    Taken.ShortInputSteps = {FSignalIn->GetAttenuation(0), FSignalIn->GetAttenuation(1)};
  }
  bool Dropped = false;
  for (std::size_t s = static_cast<std::size_t>(Run.Step) + 1; s < CompensationStepCount; ++s) {
    Dropped = Dropped || Record.Compensation.Steps[s].Taken;
  }
  FKept.KeepCompensation(Taken, FSignalIn->BlockSize);
  for (const std::string& Line :
       CompensationReport(Run.Step, Taken, FSignalIn->GetSampleRate(), FSignalIn->BlockSize)) {
    Log(Line, true);
  }
  if (Dropped) {
    Log("The steps after it were measured through the old one and are dropped; take them "
        "again.",
        true);
  }
  FKept.StoreCalibration();
  FKept.ApplyCorrections();
  Log(Name + " compensation done.", true);
  if (OnCompensationStep) OnCompensationStep(Run.Step);
  if (OnCalibrationChanged) OnCalibrationChanged();
}

bool TRunController::RestorePreviousCalibration() {
  const TBusy Busy(*this);
  if (FPhase != TRunPhase::Idle) return false;
  return FKept.RestorePreviousCalibration();
}

// ---- Frequency plans ----

bool TRunController::PlayPlan(const TPlanRequest& Request) {
  std::string Error;
  TFrequencyPlan Plan;
  if (!MakeFrequencyPlan(Request, FSignalOut->GetSampleRate(), Plan, Error)) {
    Log("Frequency plan " + PlanRequestText(Request) + ": " + Error + ".", false);
    return false;
  }
  FRunRequest = Request;
  FRunPlan = std::move(Plan);
  const Extended Crest = PlayPlanPeriod();
  const std::size_t Count = FRunPlan.Tones.size();
  std::string Line = std::string("Frequency plan: ") + PlanKindName(FRunPlan.Kind) + ", " +
                     std::to_string(Count) + (Count == 1 ? " tone" : " tones") + ", period " +
                     std::to_string(FRunPlan.PeriodLength) + " frames, crest factor " +
                     FormatGeneral(Crest, 3, 0.001L) + ".";
  Log(Line, true);
  for (const TPlanTone& Tone : FRunPlan.Tones) {
    if (Tone.Frequency != Tone.Requested || (Tone.Flags & PlanTone::Mains) != 0) {
      if (FRunPlan.Kind != TPlanKind::Sweep) Log("  " + DescribePlanTone(Tone), true);
    }
  }
  return true;
}

Extended TRunController::PlayPlanPeriod() {
  const TPlanSignal Signal =
      MakePlanSignal(FRunPlan, PlanPeakLevel * OutputLevelGain(FOutputLevel));
  FSignalOut->PlayPeriod(Signal.Period);
  FToneAmplitude = Signal.Amplitudes.empty() ? 0 : Signal.Amplitudes.front();
  FPlayedLevel = FOutputLevel;
  return Signal.CrestFactor;
}

void TRunController::PlayMultiSin() {
  FSignalOut->PlayMultiSin(9, 1, OutputLevelGain(FOutputLevel));
  FToneAmplitude = FSignalOut->MultiSinAmplitude();
  FPlayedLevel = FOutputLevel;
}

void TRunController::SetOutputLevel(Extended Db) {
  if (!IsOutputLevel(Db) || Db == FOutputLevel) return;
  FOutputLevel = Db;
  // A compensation step keeps the level it began with; a calibration plays no test signal.
  if (FPhase != TRunPhase::Measuring || FStep || !FSignalIn || !FSignalOut) return;
  const TBusy Busy(*this);
  if (FPlanRun) {
    PlayPlanPeriod();
  } else {
    PlayMultiSin();
  }
  // What is in flight was recorded at the old level: the stream starts anew behind a lead-in,
  // and the averaging starts again as at a run's start.
  FSignalIn->InvalidateInput(nullptr);
  FOutputFloor = {};
  FAnalysis.Restart();
  FReadout.Restart();
  if (FPlanRun) {
    FPlanEstimator.Restart();
    FPlanSkip = 1;
  }
  Log("Output level " + FormatGeneral(FOutputLevel, 4, 0.01L) + " dB.", true);
}

Extended TRunController::OutputMixerFactor() const {
  // Every measurement starts with the outputs at step 0; the level control steps them only
  // while one runs.
  if (!FSignalOut || FPhase != TRunPhase::Measuring) return 1.0L;
  std::vector<int32_t> Steps;
  for (int32_t c = 0; c < std::min<int32_t>(FSignalOut->GetChannelCount(), 2); ++c) {
    Steps.push_back(FSignalOut->GetAttenuation(c));
  }
  return MixerFactor(Steps);
}

const TPlanCompensation* TRunController::FindPlanCompensation() const {
  for (const TPlanCompensation& C : FKept.PlanCompensations()) {
    if (SamePlan(C.Plan, FRunPlan)) return &C;
  }
  return nullptr;
}

void TRunController::ApplyPlanCompensation() {
  FPlanCompensated = false;
  FAppliedPlanCompensation = {};
  FPlanCompensationText.clear();
  FPlanCompensationChoice = TPlanCompensationChoice::None;
  const TPlanCompensation* C = FindPlanCompensation();
  if (!FApplyPlanCompensation) return;
  const TChosenPlanCompensation Chosen =
      ChoosePlanCompensation(FKept.PlanCompensations(), FRunPlan, FAnalysis.RefResistance());
  if (Chosen.Choice != TPlanCompensationChoice::None) {
    FAppliedPlanCompensation = Chosen.Compensation;
    FPlanCompensationText = Chosen.Text;
    FPlanCompensationChoice = Chosen.Choice;
    if (Chosen.Choice == TPlanCompensationChoice::Interpolated) {
      Log("Compensation " + FPlanCompensationText + ".", true);
    }
    FPlanEstimator.SetCorrections(FAppliedPlanCompensation.Corrections);
    FPlanCompensated = true;
    return;
  }
  if (!C || !C->Any()) {
    // The sweep's of this rate, which would have applied with its own reference.
    for (const TPlanCompensation& S : FKept.PlanCompensations()) {
      if (S.Kind == TPlanCompensationKind::Sweep && S.Any() &&
          S.Plan.SampleRate == FRunPlan.SampleRate &&
          S.RefResistance != FAnalysis.RefResistance()) {
        Log("The compensation of the sweep was taken with a reference of " +
                FormatGeneral(S.RefResistance, 6, 0.0001L) + " ohms, not " +
                FormatGeneral(FAnalysis.RefResistance(), 6, 0.0001L) + ": it is not applied.",
            false);
        return;
      }
    }
    if (!FKept.PlanCompensations().empty() || FKept.CompensationApplied()) {
      Log("The compensation was taken on another frequency plan: it is not applied to this "
          "one.",
          false);
    }
    return;
  }
  if (C->RefResistance != FAnalysis.RefResistance()) {
    Log("The compensation of this plan was taken with a reference of " +
            FormatGeneral(C->RefResistance, 6, 0.0001L) + " ohms, not " +
            FormatGeneral(FAnalysis.RefResistance(), 6, 0.0001L) + ": it is not applied.",
        false);
  }
}

std::size_t TRunController::PlanReadTone() const {
  if (FRunPlan.Kind != TPlanKind::Sweep) return FPlanTestTone;
  return NearestTone(FRunPlan,
                     FPlanTestFrequency > 0 ? FPlanTestFrequency : DefaultSweepTestFrequency);
}

int32_t TRunController::PlanLevel(int32_t Changed) {
  // The blocks before the change were taken at the old level, and the next one may mix both.
  if (Changed != 0 && FPlanRun) {
    FPlanEstimator.Restart();
    FPlanSkip = 1;
  }
  return Changed;
}

int32_t TRunController::PlanBlock(TDataMatrix& Data, bool Swapped) {
  if (FPlanSkip > 0) {
    --FPlanSkip;
    return 0;
  }
  if (!FPlanEstimator.AddBlock(Data, Swapped)) return 0;
  FReadout.TakeBlock();
  const TPlanReading& Reading = FPlanEstimator.Reading();
  if (!Reading.Complete) return 0;
  FLastPlanReading = Reading;
  FLastPlanReading->Compensated = FPlanCompensated;
  if (FPlanReadingSink) FPlanReadingSink();
  const std::size_t Test = PlanReadTone();
  const std::vector<std::size_t> Tones = PlanReadoutTones(FRunPlan, Test);
  FLastResult =
      PlanWindowResult(Reading, FRunPlan, Tones, PlanReadoutTestPoint(FRunPlan, Tones, Test));
  FLastResult->Compensated = FPlanCompensated;
  FPlanEstimator.Restart();
  FReadout.EndReadoutWindow(*FLastResult);
  if (OnResult) OnResult(*FLastResult);
  FReadout.ShowReadout(*FReadout.WindowReadout());
  return 0;
}

TReadoutBudget TRunController::PlanBudget(bool Compensated, const TLevelEvents& Levels) {
  // The input calibration's mismatch, as any reading has it.
  TReadoutBudget Budget = FKept.ReadoutBudget(false);
  const TPlanCompensation* C =
      Compensated && FPlanCompensated ? &FAppliedPlanCompensation : nullptr;
  if (!C) return Budget;
  const TChannelMismatch Mismatch = Budget.Mismatch;
  Budget = PlanReadoutBudget(*C, PlanReadoutTones(FRunPlan, PlanReadTone()));
  Budget.Mismatch = Mismatch;
  Budget.AtShortSteps = !Levels.LevelChanged && FSignalIn && C->ShortInputSteps[0] >= 0 &&
                        C->ShortInputSteps[0] == FSignalIn->GetAttenuation(0) &&
                        C->ShortInputSteps[1] == FSignalIn->GetAttenuation(1);
  return Budget;
}

void TRunController::EndPlanStep(TCompensationStep Step, Extended LoadResistance,
                                 Extended LoadTolerance) {
  const std::string Name = CompensationStepName(Step);
  const TPlanCompensation* Kept = FindPlanCompensation();
  TPlanCompensation Taken;
  if (Kept && Kept->RefResistance == FAnalysis.RefResistance()) {
    Taken = *Kept;
  } else {
    Taken.Plan = FRunPlan;
  }
  Taken.Request = PlanRequestText(FRunRequest);
  Taken.Kind =
      IsDenseSweepPlan(FRunPlan) ? TPlanCompensationKind::Sweep : TPlanCompensationKind::Direct;
  std::string Error;
  if (!TakePlanStep(Taken, Step, FPlanEstimator.Reading(), LoadResistance, Now(), Error,
                    LoadTolerance)) {
    Log(Name + " compensation failed: " + Error + ".", false);
    return;
  }
  // Every summed block ran at the present steps: a level step starts the blocks again.
  if (Step == TCompensationStep::Short) {
    Taken.ShortInputSteps = {FSignalIn->GetAttenuation(0), FSignalIn->GetAttenuation(1)};
  }
  FKept.KeepPlanCompensation(std::move(Taken));
  FApplyPlanCompensation = true;
  Log(Name + " compensation taken on the frequency plan " + PlanRequestText(FRunRequest) + " (" +
          std::to_string(FRunPlan.Tones.size()) + " points, " +
          std::to_string(FPlanEstimator.Blocks()) + " blocks).",
      true);
  Log(Name + " compensation done.", true);
  if (OnCompensationStep) OnCompensationStep(Step);
  if (OnCalibrationChanged) OnCalibrationChanged();
}
