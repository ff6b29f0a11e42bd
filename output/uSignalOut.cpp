// The output controller: wave output and output mixer behind one flat set of operations.
#include "output/uSignalOut.h"

#include <cmath>
#include <utility>

#include "mixer/uMixer.h"
#include "output/uWaveOut.h"

TSignalOut::TSignalOut(TMessageProc MessageProc) : FMessageProc(std::move(MessageProc)) {
  if (FMessageProc) {
    FMessageProc("Creation WaveOut ...", true);
  }
  FWaveOut = std::make_unique<TWaveOut>();
  if (FMessageProc) {
    FMessageProc("Creation MixerOut ...", true);
  }
  FWaveOut->FMessageProc = FMessageProc;
  FMixer = std::make_unique<TMixer>();
  FMixer->SetMessageProc(FMessageProc);
  FMixer->SetOutDevice(FWaveOut->Device());
}

TSignalOut::~TSignalOut() {
  // The handler belongs to the input side, which may already be gone; the close wait and
  // the mixer's restores must not reach it.
  FMixer->SetOnControlChange(nullptr);
  FWaveOut.reset();
  FMixer.reset();
}

int32_t TSignalOut::GetDeviceCount() const {
  return FWaveOut->GetDeviceCount();
}

std::string TSignalOut::GetDeviceName(int32_t Index) const {
  return FWaveOut->GetDeviceName(Index);
}

void TSignalOut::SetDevice(int32_t Index) {
  FWaveOut->SetDevice(Index);
  FMixer->SetOutDevice(FWaveOut->Device());
}

void TSignalOut::BindDeviceAgain(int32_t Index) {
  FMixer->CloseMixer();
  SetDevice(Index);
}

int32_t TSignalOut::GetDevice() const {
  return FWaveOut->Device();
}

uint32_t TSignalOut::GetSampleRate() const {
  return FWaveOut->GetSampleRate();
}

void TSignalOut::SetSampleRate(uint32_t Rate) {
  FWaveOut->SetSampleRate(Rate);
}

int32_t TSignalOut::GetChannelCount() const {
  return FMixer->GetChannelCount();
}

int32_t TSignalOut::GetAttenuation(int32_t Channel) const {
  const Extended Volume = FMixer->GetVolume(Channel);
  if (Volume == 0.0L) {
    return MutedStep;
  }
  return static_cast<int32_t>(std::lrint(std::log2(1.0L / Volume)));
}

bool TSignalOut::SetAttenuation(int32_t Channel, int32_t Step) {
  return FMixer->SetVolume(Channel, StepVolume(Step));
}

void TSignalOut::PlayTrapezium(Extended RampTime, Extended FlatTime) {
  FWaveOut->PlayTrapezium(RampTime, FlatTime);
}

void TSignalOut::PlayMultiSin(int32_t LastComponent, int32_t OctaveStep, Extended Gain) {
  FWaveOut->PlayMultiSin(LastComponent, OctaveStep, Gain);
}

Extended TSignalOut::MultiSinAmplitude() const {
  return FWaveOut->MultiSinAmplitude();
}

void TSignalOut::PlayPeriod(const std::vector<Extended>& Period) {
  FWaveOut->PlayPeriod(Period);
}

void TSignalOut::Stop() {
  FWaveOut->Stop();
}

uint32_t TSignalOut::GetPeriodLength() const {
  return FWaveOut->PeriodLength();
}

void TSignalOut::SetOnMixerChange(TNotifyEvent Event) {
  FMixer->SetOnControlChange(std::move(Event));
}
