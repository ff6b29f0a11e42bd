// The output controller: the one object through which the window drives the output side.
// It owns the wave output and the mixer of the same device and forwards to them; its only
// logic of its own is the conversion between attenuation steps and mixer volumes.
//
// Contract:
//   - Everything runs on the GUI thread.
//   - An attenuation step n stands for the volume 1/2^n. GetAttenuation reads 255 for a
//     channel whose remembered volume is 0 (never set, muted, or no such channel).
//   - Steps of 31 and above keep the channel at volume 0, so one step above 255 stays
//     muted; negative steps give full volume.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "signal/uCommon.h"

class TWaveOut;
class TMixer;

class TSignalOut {
 public:
  static constexpr int32_t MutedStep = 255;

  explicit TSignalOut(TMessageProc MessageProc);
  // Frees the wave output first (it stops and waits for the device to close), then the
  // mixer (which restores what it held).
  ~TSignalOut();
  TSignalOut(const TSignalOut&) = delete;
  TSignalOut& operator=(const TSignalOut&) = delete;

  int32_t GetDeviceCount() const;
  std::string GetDeviceName(int32_t Index) const;
  // The mixer is bound to the wave output's device afterwards, also when the index was
  // refused.
  void SetDevice(int32_t Index);
  // After the driver table changed (RescanDrivers): gives back the mixer's controls and binds
  // the device and its mixer anew, also at the index it had, which SetDevice would ignore.
  void BindDeviceAgain(int32_t Index);
  int32_t GetDevice() const;
  uint32_t GetSampleRate() const;
  // Ignored while playing.
  void SetSampleRate(uint32_t Rate);
  // Channels of the output mixer line.
  int32_t GetChannelCount() const;

  int32_t GetAttenuation(int32_t Channel) const;
  // False when the mixer did not take the volume (it has reported why).
  bool SetAttenuation(int32_t Channel, int32_t Step);

  void PlayTrapezium(Extended RampTime, Extended FlatTime);
  // Gain: the output level's factor (uWaveOut.h).
  void PlayMultiSin(int32_t LastComponent, int32_t OctaveStep, Extended Gain = 1.0L);
  // The amplitude of each sine of the last multi-sine, full-scale units; 0 before one.
  Extended MultiSinAmplitude() const;
  // One period of a frequency plan's signal (MakePlanSignal), played in a loop.
  void PlayPeriod(const std::vector<Extended>& Period);
  // Returns at once; the device finishes closing through its notifications.
  void Stop();
  // Frames per period of the current test signal.
  uint32_t GetPeriodLength() const;

  // Called with the mixer as sender after the mixer changed one of its controls.
  void SetOnMixerChange(TNotifyEvent Event);

 private:
  std::unique_ptr<TWaveOut> FWaveOut;
  std::unique_ptr<TMixer> FMixer;
  TMessageProc FMessageProc;
};
