// Wave input: records one wave-input device as an endless stream of equal blocks.
//
// The component picks the first usable device and the richest PCM format it accepts, keeps
// a ring of block buffers queued behind a lead-in buffer, turns every filled block buffer
// into one TDataMatrix of decoded reals (one vector per channel), tests the level of each
// channel and hands the block to OnData. When the recording fell behind, or when a gain
// changed (InvalidateInput), it throws away what is in flight and starts the stream anew
// behind a fresh lead-in, so no block has a gap and none mixes two gains.
//
// It is driven by the device's notifications (MM_WIM_OPEN, MM_WIM_DATA, MM_WIM_CLOSE) to
// its hidden window, all on the GUI thread. Failing device calls are reported through
// FMessageProc as "TWaveIn." + operation label + ": " + the service's text; nothing throws.
//
// A device that fails while recording (a sound server stopped, a card unplugged) returns
// its buffers unfilled; the stream is then started anew, and when that cannot be done the
// component closes the device itself, so that the recording ends with OnStop like any
// other and Failed tells why. A device that opens but does not start is closed the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/uMMSystem.h"
#include "platform/uMessages.h"
#include "signal/uCommon.h"

// Decodes one block buffer of Frames frames: sample c of frame k lies at byte
// (Channels * k + c) * SampleBytes of Data and goes to Block[c][k]. Block is given Channels
// vectors of Frames values first; when it has that shape already nothing is allocated.
void DecodeBlock(const char* Data, size_t Channels, size_t SampleBytes, size_t Frames,
                 TSampleDecoder Decode, TDataMatrix& Block);

class TWaveIn : public THiddenWindow {
 public:
  // How long the destructor waits for the device's close notification before it gives up.
  static constexpr int CloseWaitMs = 3000;

  TWaveIn();
  // Closes the device and waits (bounded by FCloseWaitMs) until it has reported its close.
  ~TWaveIn() override;

  bool TestDevice(int32_t Index);
  // Ignored while active or for an unusable device; otherwise selects it and its format.
  void SetDevice(int32_t Index);
  int32_t Device() const { return FDevice; }
  int32_t GetDeviceCount() const;
  // The product name, at most 32 characters; empty when the device cannot be asked.
  std::string GetDeviceName(int32_t Index);

  int32_t GetChannels() const { return FFormat.nChannels; }
  uint32_t GetSampleRate() const { return FFormat.nSamplesPerSec; }
  int32_t GetBitsPerSample() const { return FFormat.wBitsPerSample; }
  // Kept only when the device accepts it; ignored while active.
  void SetSampleRate(uint32_t SamplesPerSec);

  uint32_t BlockSize() const { return FBlockSize; }
  // Ignored while active and for 0.
  void SetBlockSize(uint32_t Frames);

  void Open();
  // First call: resets the device if buffers are queued (the last returned buffer calls
  // Close again); second call: unprepares, frees and closes.
  void Close();
  // Drops what is in flight and restarts the stream behind a lead-in. Sender is the
  // mixer-control list whose control changed; it is not used.
  void InvalidateInput(void* Sender);

  // State for the owner and for tests.
  bool Active() const { return FActive; }
  bool Restarting() const { return FRestarting; }
  bool Closing() const { return FClosing; }
  uint32_t LeadLength() const { return FLeadLength; }
  uint32_t BufferCount() const { return FBufferCount; }
  uint32_t Queued() const { return FQueued; }
  uint32_t ExpectedPos() const { return FExpectedPos; }
  MMRESULT LastError() const { return FLastError; }
  // The recording ended because the device could not be started, or started again after a
  // restart; cleared by Open.
  bool Failed() const { return FFailed; }
  const std::string& Operation() const { return FOperation; }
  const WAVEFORMATEX& Format() const { return FFormat; }
  const WAVEHDR& LeadHeader() const { return FLeadHeader; }
  const std::vector<WAVEHDR>& Buffers() const { return FBuffers; }
  HWAVEIN DeviceHandle() const { return FHandle; }

  // Events and handlers; the owner writes them directly.
  TBlockHandler OnData;
  TNotifyEvent OnStart;
  TNotifyEvent OnStop;
  TNotifyEvent OnRestart;
  TMessageProc FMessageProc;
  // Called for each channel whose block peak is above 0.99 or below 0.33, in ascending
  // channel order; a block for which any of them returned non-zero (a gain was changed) is
  // dropped.
  TLevelHandler OnOverload;
  TLevelHandler OnUnderload;
  // The destructor's wait for the close notification, in milliseconds.
  int FCloseWaitMs = CloseWaitMs;

 private:
  void CompleteFormat();
  bool QueryFormat();
  void ChooseFormat();
  void AddBuffers();
  bool Start();
  // Start after a restart; a device that does not start again ends the recording.
  void Restart();
  // Records Code; reports a failure. True on success.
  bool Check(MMRESULT Code);
  // Allocates and prepares one buffer of Bytes bytes under the current label.
  bool PrepareBuffer(WAVEHDR& Header, uint64_t Bytes);
  // The close never came: takes back by force what the device may still hold.
  void ForceRelease();

  void WimOpen();
  void WimData(HWAVEIN Device, WAVEHDR* Header);
  void WimClose();

  WAVEINCAPSA FCaps{};
  HWAVEIN FHandle = 0;
  int32_t FDevice = -1;
  WAVEFORMATEX FFormat{};
  MMTIME FTime{};
  uint32_t FLeadLength = 0;
  WAVEHDR FLeadHeader{};
  uint32_t FBlockSize = 1024;
  std::vector<WAVEHDR> FBuffers;
  uint32_t FBufferCount = 2;
  uint32_t FQueued = 0;
  uint32_t FExpectedPos = 0;
  bool FActive = false;
  bool FRestarting = false;
  bool FClosing = false;
  bool FFailed = false;
  MMRESULT FLastError = MMSYSERR_NOERROR;
  std::string FOperation;
  TSampleDecoder FDecode = nullptr;
  TDataMatrix FBlock;
};
