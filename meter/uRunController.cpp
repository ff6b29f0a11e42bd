// The run transitions, the phase handlers, the level handlers, the calibration traces and
// the measurement's block handler of the run controller.
#include "meter/uRunController.h"

#include <algorithm>
#include <cmath>

#include "input/uSignalIn.h"
#include "meter/uSettings.h"
#include "output/uSignalOut.h"
#include "platform/uDriver.h"

TRunController::TRunController() = default;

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
  FAnalysis.FSampleRateSource = [In] { return In->GetSampleRate(); };
  FAnalysis.FBlockSizeSource = [In] { return In->BlockSize; };
  FSignalIn->BlockSize = FSignalIn->GetSampleRate() / 10;
}

void TRunController::Destroy() {
  // The input goes first: its device may still post to handlers that use the output.
  FSignalIn.reset();
  FSignalOut.reset();
  FAnalysis.FSampleRateSource = nullptr;
  FAnalysis.FBlockSizeSource = nullptr;
}

void TRunController::RescanDevices() {
  const TBusy Busy(*this);
  const std::string InName = FSignalIn->GetDevice() >= 0
                                 ? FSignalIn->GetDeviceName(FSignalIn->GetDevice())
                                 : std::string();
  const std::string OutName = FSignalOut->GetDevice() >= 0
                                  ? FSignalOut->GetDeviceName(FSignalOut->GetDevice())
                                  : std::string();
  const int32_t InBefore = FSignalIn->GetDevice();
  const int32_t OutBefore = FSignalOut->GetDevice();
  RescanDrivers();
  TSignalIn* const In = FSignalIn.get();
  TSignalOut* const Out = FSignalOut.get();
  In->BindDeviceAgain(ChooseDevice(InBefore, InName, In->GetDeviceCount(),
                                   [In](int32_t i) { return In->GetDeviceName(i); }));
  Out->BindDeviceAgain(ChooseDevice(OutBefore, OutName, Out->GetDeviceCount(),
                                    [Out](int32_t i) { return Out->GetDeviceName(i); }));
  Log("Devices: " + std::to_string(In->GetDeviceCount()) + " inputs, " +
          std::to_string(Out->GetDeviceCount()) + " outputs.",
      true);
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
  if (OnRunStarted) OnRunStarted(TRunKind::Calibration);
  FSignalIn->StartOffsetCalibration();
  FStartClick = [this] { StopCalibration(); };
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
  FSignalIn->StartAmplitudeCalibration(Frequency);
}

void TRunController::OnStopAmplitudeCalibr(void* Sender) {
  const TBusy Busy(*this);
  FSignalIn->Stop();
  FSignalOut->Stop();
  FSignalIn->SetOnStop([this](void* S) { HandleStop(S); });
  HandleStop(Sender);
  FStartClick = [this] { StartCalibration(); };
  Log("Calibration done.", true);
  SetRunMode(1);
  ApplyRunMode();
}

void TRunController::CalibrationFailed(void* Sender) {
  const TBusy Busy(*this);
  FSignalIn->SetOnStop([this](void* S) { HandleStop(S); });
  FSignalIn->Stop();
  FSignalOut->Stop();
  HandleStop(Sender);
  FStartClick = [this] { StartCalibration(); };
  Log("Calibration failed.", false);
}

void TRunController::StopCalibration() {
  const TBusy Busy(*this);
  // First, so that stopping the input cannot move the calibration to its next phase.
  FSignalIn->SetOnStop([this](void* Sender) { HandleStop(Sender); });
  FSignalIn->Stop();
  FSignalOut->Stop();
  FStartClick = [this] { StartCalibration(); };
  Log("Calibration aborted.", false);
}

void TRunController::StartMeasurement() {
  const TBusy Busy(*this);
  FSignalIn->Stop();
  FSignalOut->Stop();
  if (OnClearLog) OnClearLog();
  Log("Start measurement...", true);
  for (int32_t c = 0; c < FSignalOut->GetChannelCount(); ++c) FSignalOut->SetAttenuation(c, 0);
  if (FSignalIn->GetSampleRate() < FSignalOut->GetSampleRate()) {
    FSignalOut->SetSampleRate(FSignalIn->GetSampleRate());
  }
  if (FSignalOut->GetSampleRate() < FSignalIn->GetSampleRate()) {
    FSignalIn->SetSampleRate(FSignalOut->GetSampleRate());
  }
  FSignalOut->PlayMultiSin(9, 1);
  FSignalIn->BlockSize = FSignalOut->GetPeriodLength();
  FSignalIn->SetOnOverload([this](int32_t Channel) { return InputOverload(Channel); });
  FSignalIn->SetOnUnderload([this](int32_t Channel) { return InputUnderload(Channel); });
  FAnalysis.Restart();
  if (OnRunStarted) OnRunStarted(TRunKind::Measurement);
  FStartClick = [this] { StopMeasurement(); };
  FSignalIn->StartMeasurement();
}

void TRunController::StopMeasurement() {
  const TBusy Busy(*this);
  FSignalIn->Stop();
  FSignalOut->Stop();
  FStartClick = [this] { StartMeasurement(); };
  Log("Stop measurement.", true);
}

void TRunController::HandleStart(void* Sender) {
  const TBusy Busy(*this);
  if (OnStart) OnStart(Sender);
}

void TRunController::HandleStop(void* Sender) {
  const TBusy Busy(*this);
  // A device that failed has ended the run by itself; the next click starts one again.
  const bool Failed = FSignalIn && FSignalIn->DeviceFailed();
  if (Failed) {
    FSignalOut->Stop();
    ApplyRunMode();
  }
  if (OnStop) OnStop(Sender);
  if (Failed) Log("The recording ended: the input device failed.", false);
}

int32_t TRunController::PlotCalibrBlock(TDataMatrix& Data) {
  const TBusy Busy(*this);
  const uint32_t Rate = FSignalIn->GetSampleRate();
  if (Rate == 0 || Data.size() < 2) return 0;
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
  const int32_t Other = Channel == 0 ? 1 : 0;
  if (FSignalOut->GetAttenuation(Channel) > FSignalOut->GetAttenuation(Other)) {
    FSignalOut->SetAttenuation(Other, FSignalOut->GetAttenuation(Other) + 1);
  } else {
    FSignalOut->SetAttenuation(Channel, FSignalOut->GetAttenuation(Channel) + 1);
  }
  return 1;
}

int32_t TRunController::InputOverload(int32_t Channel) {
  const TBusy Busy(*this);
  Log("Saturation. Channel: " + std::to_string(Channel), false);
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
    return 1;
  }
  const int32_t Other = Channel == 0 ? 1 : 0;
  if (FSignalOut->GetAttenuation(Channel) < FSignalOut->GetAttenuation(Other)) {
    FSignalOut->SetAttenuation(Other, FSignalOut->GetAttenuation(Other) - 1);
    return 1;
  }
  if (FSignalOut->GetAttenuation(Channel) > 0) {
    FSignalOut->SetAttenuation(Channel, FSignalOut->GetAttenuation(Channel) - 1);
    return 1;
  }
  return 0;
}

int32_t TRunController::AnalyseBlock(TDataMatrix& Data) {
  const TBusy Busy(*this);
  const bool Swapped = FSwapSource && FSwapSource();
  std::optional<TAnalysisResult> Result = FAnalysis.AnalyseBlock(Data, Swapped);
  if (Result) {
    FLastResult = std::move(Result);
    if (OnResult) OnResult(*FLastResult);
  }
  return 0;
}
