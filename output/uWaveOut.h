// Wave output: plays the test signals on one wave-output device.
//
// The component chooses a device and the richest output format it accepts, owns the output
// buffers, and plays them as one loop block, over and over, until it is stopped. The two
// synthesis operations (PlayTrapezium, PlayMultiSin, PlayPeriod) stop what plays, fill two buffers
// of one period each with the same period of their signal and start playback.
//
// It is driven by the device's notifications (MM_WOM_DONE, MM_WOM_CLOSE) to its hidden
// window, all on the GUI thread. Failing device calls are reported through FMessageProc as
// "TWaveOut." + operation label + ": " + the service's text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/uMMSystem.h"
#include "platform/uMessages.h"
#include "signal/uCommon.h"

class TWaveOut : public THiddenWindow {
 public:
  // How long the destructor and the synthesis wait for the device's close notification.
  static constexpr int CloseWaitMs = 3000;

  TWaveOut();
  // Stops the device and waits (bounded by FCloseWaitMs) until it has reported its close.
  ~TWaveOut() override;

  int32_t GetDeviceCount() const;
  // The product name, at most 32 characters; empty when the device cannot be asked.
  std::string GetDeviceName(int32_t Index);
  bool TestDevice(int32_t Index);
  // Ignored while open or for an unusable device; otherwise selects it and its format.
  virtual void SetDevice(int32_t Index);
  int32_t Device() const { return FDevice; }
  uint32_t PeriodLength() const { return FPeriodLength; }

  bool QueryFormat();
  void ChooseFormat();
  void SetDefaultFormat();
  // Fills in the byte rate and the block alignment. Raises EIntOverflow when the byte rate
  // does not fit 32 bits and ERangeError when the block alignment does not fit 16 bits.
  void CompleteFormat();
  // Each is ignored while the device is open; nothing is checked against the device.
  void SetChannels(uint16_t Channels);
  void SetSampleRate(uint32_t SamplesPerSec);
  void SetBitsPerSample(uint16_t Bits);
  int32_t GetChannels() const { return FFormat.nChannels; }
  uint32_t GetSampleRate() const { return FFormat.nSamplesPerSec; }
  int32_t GetBitsPerSample() const { return FFormat.wBitsPerSample; }

  // Count buffers of FrameCount frames each, flagged as one loop block; false (reported)
  // when the memory cannot be had.
  bool AllocateBuffers(uint32_t Count, uint32_t FrameCount);
  void StartPlayback();
  // Safe in any state: resets the device when buffers are queued (the last returned buffer
  // calls Stop again), otherwise unprepares, frees and closes.
  void Stop();
  // Records Code; reports a failure. True on success.
  bool Check(MMRESULT Code);

  // A symmetric trapezium of peak 0.45: edges of RampTime, plateaus of FlatTime seconds.
  void PlayTrapezium(Extended RampTime, Extended FlatTime);
  // The sum of LastComponent + 1 zero-phase sines at the harmonics 2^(k * OctaveStep) of the
  // period, scaled to a peak of 0.45, times Gain (the output level; 1 leaves every sample as
  // it is without it).
  void PlayMultiSin(int32_t LastComponent, int32_t OctaveStep, Extended Gain = 1.0L);
  // The amplitude of each sine of the multi-sine last made, in full-scale units (its scale
  // with the gain); 0 before one was made.
  Extended MultiSinAmplitude() const { return FMultiSinAmplitude; }
  // Period as given (values within +-1, as the encoder takes them) on both channels, over
  // and over; a period of a frequency plan (MakePlanSignal). An empty period is refused.
  void PlayPeriod(const std::vector<Extended>& Period);

  // State for the owner and for tests.
  bool IsOpen() const { return FOpen; }
  bool Resetting() const { return FResetting; }
  uint32_t Queued() const { return FQueued; }
  MMRESULT LastError() const { return FLastError; }
  const std::string& Operation() const { return FOperation; }
  const WAVEFORMATEX& Format() const { return FFormat; }
  const std::vector<WAVEHDR>& Buffers() const { return FBuffers; }
  HWAVEOUT DeviceHandle() const { return FHandle; }

  TMessageProc FMessageProc;
  // The wait for the close notification, in milliseconds.
  int FCloseWaitMs = CloseWaitMs;

 protected:
  // The encoder of the synthesis: 16 bits per sample use EncodeSample16, every other depth
  // EncodeSample8.
  virtual TSampleEncoder SampleEncoder() const;

 private:
  // Stop, then wait for the close; labels the synthesis. False (reported) when the device
  // did not close.
  bool PrepareSynthesis(const char* Signal);
  // Report arguments or an output format that no signal can be made from, under the
  // synthesis label.
  void RejectArguments(const std::string& Reason);
  void RejectFormat(const std::string& Reason);
  // True when Frames frames of the current format fit one buffer; reports otherwise.
  bool PeriodFits(uint64_t Frames);
  void ReportSignalError(uint32_t Index);
  // The close never came: takes back by force what the device may still hold.
  void ForceRelease();

  void WomDone(HWAVEOUT Device, WAVEHDR* Header);
  void WomClose();

  WAVEOUTCAPSA FCaps{};
  HWAVEOUT FHandle = 0;
  int32_t FDevice = 0;
  WAVEFORMATEX FFormat{};
  uint32_t FPeriodLength = 1024;
  Extended FMultiSinAmplitude = 0;
  std::vector<WAVEHDR> FBuffers;
  bool FOpen = false;
  uint32_t FQueued = 0;
  bool FResetting = false;
  MMRESULT FLastError = MMSYSERR_NOERROR;
  std::string FOperation;
};
