// Wave input: device scan and format search, the buffer ring behind the lead-in, the block
// decoding with its level test, the overrun test and the two-phase close.
#include "input/uWaveIn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/uBufferMemory.h"
#include "platform/uFormatSearch.h"

namespace {

constexpr Extended Overload = 0.99L;
constexpr Extended Underload = 0.33L;

}  // namespace

void DecodeBlock(const char* Data, size_t Channels, size_t SampleBytes, size_t Frames,
                 TSampleDecoder Decode, TDataMatrix& Block) {
  // The handlers of the last block may have changed its shape.
  Block.resize(Channels);
  for (size_t Channel = 0; Channel < Channels; ++Channel) {
    TDataVector& Vector = Block[Channel];
    Vector.resize(Frames);
    for (size_t Frame = 0; Frame < Frames; ++Frame)
      Vector[Frame] = Decode(Data + (Channels * Frame + Channel) * SampleBytes);
  }
}

TWaveIn::TWaveIn() {
  FFormat.wFormatTag = WAVE_FORMAT_PCM;
  FFormat.nChannels = 1;
  FFormat.wBitsPerSample = 8;
  FFormat.nSamplesPerSec = 11025;
  FFormat.cbSize = 0;
  FTime.wType = TIME_SAMPLES;

  SetMessageHandler(MM_WIM_OPEN, [this](WPARAM, LPARAM) { WimOpen(); });
  SetMessageHandler(MM_WIM_DATA, [this](WPARAM Device, LPARAM Header) {
    WimData(static_cast<HWAVEIN>(Device), reinterpret_cast<WAVEHDR*>(Header));
  });
  SetMessageHandler(MM_WIM_CLOSE, [this](WPARAM, LPARAM) { WimClose(); });

  const int32_t Count = GetDeviceCount();
  for (int32_t Index = 0; Index < Count; ++Index) {
    if (TestDevice(Index)) {
      FDevice = Index;
      break;
    }
  }
  if (FDevice >= 0 && QueryFormat())
    ChooseFormat();
  else
    FDevice = -1;
}

TWaveIn::~TWaveIn() {
  Close();
  if (!WaitForMessages([this] { return !FActive; }, FCloseWaitMs)) {
    if (FMessageProc)
      FMessageProc("TWaveIn.Destroy: the device did not report itself closed", false);
    ForceRelease();
  }
  for (WAVEHDR& Buffer : FBuffers) ReleaseLocked(Buffer.lpData);
  ReleaseLocked(FLeadHeader.lpData);
}

void TWaveIn::ForceRelease() {
  // Results are not examined: whatever the device gives back is freed, the rest is kept.
  waveInReset(FHandle);
  auto TakeBack = [this](WAVEHDR& Header) {
    if (Header.lpData == nullptr) return;
    if (waveInUnprepareHeader(FHandle, &Header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR)
      ReleaseLocked(Header.lpData);
    else
      KeepForDevice(Header.lpData);
  };
  for (WAVEHDR& Buffer : FBuffers) TakeBack(Buffer);
  TakeBack(FLeadHeader);
  waveInClose(FHandle);
}

bool TWaveIn::TestDevice(int32_t Index) {
  return Index >= 0 &&
         waveInGetDevCapsA(static_cast<UINT_PTR>(Index), &FCaps, sizeof(WAVEINCAPSA)) ==
             MMSYSERR_NOERROR &&
         FCaps.dwFormats != 0;
}

void TWaveIn::SetDevice(int32_t Index) {
  if (FActive || !TestDevice(Index)) return;
  FDevice = Index;
  ChooseFormat();
}

int32_t TWaveIn::GetDeviceCount() const {
  return static_cast<int32_t>(waveInGetNumDevs());
}

std::string TWaveIn::GetDeviceName(int32_t Index) {
  if (Index < 0 || waveInGetDevCapsA(static_cast<UINT_PTR>(Index), &FCaps, sizeof(WAVEINCAPSA)) !=
                       MMSYSERR_NOERROR)
    return {};
  return std::string(FCaps.szPname, strnlen(FCaps.szPname, MAXPNAMELEN));
}

void TWaveIn::SetSampleRate(uint32_t SamplesPerSec) {
  if (FActive || !TestDevice(FDevice)) return;
  const DWORD Old = FFormat.nSamplesPerSec;
  FFormat.nSamplesPerSec = SamplesPerSec;
  if (!QueryFormat()) {
    FFormat.nSamplesPerSec = Old;
    CompleteFormat();
  }
}

void TWaveIn::SetBlockSize(uint32_t Frames) {
  if (FActive || Frames == 0) return;
  FBlockSize = Frames;
}

void TWaveIn::CompleteFormat() {
  const uint64_t FrameBits = uint64_t{FFormat.nChannels} * FFormat.wBitsPerSample;
  FFormat.nAvgBytesPerSec = static_cast<DWORD>(FrameBits * FFormat.nSamplesPerSec / 8);
  FFormat.nBlockAlign = static_cast<WORD>(FrameBits / 8);
}

bool TWaveIn::QueryFormat() {
  CompleteFormat();
  if (FFormat.wBitsPerSample > 16) return false;
  return waveInOpen(&FHandle, static_cast<UINT>(FDevice), &FFormat, 0, 0, WAVE_FORMAT_QUERY) ==
         MMSYSERR_NOERROR;
}

void TWaveIn::ChooseFormat() {
  if (FActive || !TestDevice(FDevice)) return;
  SearchWaveFormat(FFormat, [this] { return QueryFormat(); });
  CompleteFormat();
}

bool TWaveIn::Check(MMRESULT Code) {
  FLastError = Code;
  if (Code == MMSYSERR_NOERROR) return true;
  char Text[MAXERRORLENGTH] = {};
  waveInGetErrorTextA(Code, Text, MAXERRORLENGTH);
  Text[MAXERRORLENGTH - 1] = '\0';
  if (FMessageProc) FMessageProc("TWaveIn." + FOperation + ": " + Text, false);
  return false;
}

bool TWaveIn::PrepareBuffer(WAVEHDR& Header, uint64_t Bytes) {
  ReleaseLocked(Header.lpData);
  Header.lpData = AllocateLocked(Bytes);
  if (Header.lpData == nullptr) return Check(MMSYSERR_NOMEM);
  Header.dwBufferLength = static_cast<DWORD>(Bytes);
  return Check(waveInPrepareHeader(FHandle, &Header, sizeof(WAVEHDR)));
}

void TWaveIn::Open() {
  if (FDevice < 0 || FActive) return;
  FFailed = false;
  CompleteFormat();
  FOperation = "Open: waveInOpen";
  if (!Check(
          waveInOpen(&FHandle, static_cast<UINT>(FDevice), &FFormat, Handle(), 0, CALLBACK_WINDOW)))
    return;
  const DWORD Rate = FFormat.nSamplesPerSec;
  FLeadLength = Rate / 10 + 100;
  FOperation = "Open: waveInPrepareHeader";
  if (!PrepareBuffer(FLeadHeader, uint64_t{FFormat.nBlockAlign} * FLeadLength)) return;
  FExpectedPos = 0u - 2u - Rate / 256u;
  FBufferCount =
      static_cast<uint32_t>(std::lrint(static_cast<Extended>(Rate) * 0.5L / FBlockSize)) + 2;
  // Decoder and block come before the buffers: when a later buffer cannot be prepared the
  // device is open all the same, and the buffers prepared so far are recorded and decoded.
  FBlock.assign(FFormat.nChannels, TDataVector(FBlockSize));
  FDecode = DecoderFor(FFormat.wBitsPerSample);
  for (size_t Index = FBufferCount; Index < FBuffers.size(); ++Index)
    ReleaseLocked(FBuffers[Index].lpData);
  FBuffers.resize(FBufferCount);
  for (WAVEHDR& Buffer : FBuffers) {
    if (!PrepareBuffer(Buffer, uint64_t{FFormat.nBlockAlign} * FBlockSize)) return;
  }
  FActive = FLastError == MMSYSERR_NOERROR;
}

void TWaveIn::WimOpen() {
  if (OnStart) OnStart(this);
  const bool Started = Start();
  // The second phase of Close, which releases the lead-in buffer, may have run before this
  // message came: the device is closed already and its close message follows.
  const bool CloseSent = FActive && FLeadHeader.lpData == nullptr;
  if (Started || !FActive || FClosing || CloseSent) {
    FActive = Started;
    return;
  }
  // A device that does not start still holds its handle and the buffers it took. Counted as
  // closed, it would never report a close: the owner would wait for the end of a recording
  // that never began. So it is closed here, and the recording ends with OnStop like any
  // other, Failed telling why.
  FFailed = true;
  Close();
}

bool TWaveIn::Start() {
  // The position starts again from its origin after every reset, so the overrun threshold is
  // taken from the position itself rather than carried on from the previous stream.
  const DWORD Position =
      waveInGetPosition(FHandle, &FTime, sizeof(MMTIME)) == MMSYSERR_NOERROR ? FTime.u.sample : 0;
  FExpectedPos = Position - 2u - FFormat.nSamplesPerSec / 256u;
  AddBuffers();
  FOperation = "Start: waveInStart";
  Check(waveInStart(FHandle));
  return FLastError == MMSYSERR_NOERROR;
}

void TWaveIn::Restart() {
  // A close under way takes care of the device itself.
  if (Start() || FClosing) return;
  FFailed = true;
  Close();
}

void TWaveIn::AddBuffers() {
  FOperation = "Add buffers: waveInAddBuffer";
  if (!Check(waveInAddBuffer(FHandle, &FLeadHeader, sizeof(WAVEHDR)))) return;
  FExpectedPos += FLeadLength;
  for (WAVEHDR& Buffer : FBuffers) {
    if (!Check(waveInAddBuffer(FHandle, &Buffer, sizeof(WAVEHDR)))) return;
    FExpectedPos += FBlockSize;
    ++FQueued;
  }
}

void TWaveIn::WimData(HWAVEIN Device, WAVEHDR* Header) {
  // The lead-in only lets the input settle; its samples are thrown away.
  if (Header == &FLeadHeader) return;
  // Not a buffer this component is waiting for.
  if (FQueued == 0) return;
  --FQueued;

  if (FRestarting || FClosing) {
    if (FQueued != 0) return;
    if (FRestarting) {
      FRestarting = false;
      Restart();
    }
    if (FClosing) {
      FClosing = false;
      Close();
    }
    return;
  }

  if (!OnData) {
    Close();
    return;
  }

  // Outside a reset only a failing device returns a buffer before it is full; its tail holds
  // samples of an earlier block, so it is dropped like a gap and the stream starts anew.
  if (Header->dwBytesRecorded < Header->dwBufferLength) {
    FRestarting = true;
    if (OnRestart) OnRestart(this);
    if (FQueued == 0) {
      FRestarting = false;
      Restart();
    }
    return;
  }

  DecodeBlock(Header->lpData, FFormat.nChannels, FFormat.wBitsPerSample / 8, FBlockSize, FDecode,
              FBlock);

  // Every handler due is called; a block during which any of them changed a gain is dropped.
  // It was recorded at the old gain, and the calibration would now correct it for the new
  // one: a later handler with nothing to change must not let it through.
  int32_t LevelResult = 0;
  const auto Note = [&LevelResult](int32_t Result) {
    if (Result != 0) LevelResult = Result;
  };
  for (size_t Channel = 0; Channel < FBlock.size(); ++Channel) {
    Extended Peak = 0;
    for (const Extended Value : FBlock[Channel]) Peak = std::max(Peak, std::fabs(Value));
    if (Peak > Overload && OnOverload) Note(OnOverload(static_cast<int32_t>(Channel)));
    if (Peak < Underload && OnUnderload) Note(OnUnderload(static_cast<int32_t>(Channel)));
  }
  const int32_t Result = LevelResult == 0 ? OnData(FBlock) : 0;

  if (Result != 0) {
    if (FQueued == 0) {
      Close();
    } else {
      FClosing = true;
      waveInReset(Device);
    }
    return;
  }

  if (FQueued == 0) {
    AddBuffers();
    if (OnRestart) OnRestart(this);
    return;
  }
  // The handlers may have asked for a restart or a close (by handling messages themselves).
  // The device has been reset then: a buffer queued now would never come back, and the
  // restart or the close would wait for it forever.
  if (FRestarting || FClosing) return;

  // Overrun test. Shifting both copies by 2^31 - 1 when they lie more than that apart keeps
  // the unsigned comparison right across the wrap of the 32-bit counters.
  waveInGetPosition(Device, &FTime, sizeof(MMTIME));
  uint32_t Position = FTime.u.sample;
  uint32_t Expected = FExpectedPos;
  const int64_t Distance = int64_t{Position} - int64_t{Expected};
  constexpr int64_t HalfRange = std::numeric_limits<int32_t>::max();
  if (Distance > HalfRange || Distance < -HalfRange) {
    Position += static_cast<uint32_t>(HalfRange);
    Expected += static_cast<uint32_t>(HalfRange);
  }
  if (Position > Expected) {
    FRestarting = true;
    if (OnRestart) OnRestart(this);
    return;
  }

  // Only a buffer that the device took back counts as queued: one it refused would never
  // come back, and the restart and the close would wait for it forever.
  if (waveInAddBuffer(Device, Header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR) {
    ++FQueued;
    FExpectedPos += FBlockSize;
  }
}

void TWaveIn::WimClose() {
  FActive = false;
  if (OnStop) OnStop(this);
}

void TWaveIn::Close() {
  if (FClosing) return;
  if (FQueued > 0) {
    FClosing = true;
    FOperation = "Close: waveInReset";
    Check(waveInReset(FHandle));
    return;
  }
  if (!FActive) return;
  FOperation = "Close: waveInUnPrepareHeader";
  for (WAVEHDR& Buffer : FBuffers) {
    if (!Check(waveInUnprepareHeader(FHandle, &Buffer, sizeof(WAVEHDR)))) return;
    ReleaseLocked(Buffer.lpData);
  }
  if (!Check(waveInUnprepareHeader(FHandle, &FLeadHeader, sizeof(WAVEHDR)))) return;
  ReleaseLocked(FLeadHeader.lpData);
  FClosing = false;
  FOperation = "Close: waveInClose";
  Check(waveInClose(FHandle));
}

void TWaveIn::InvalidateInput(void* /*Sender*/) {
  if (FQueued == 0) return;
  FRestarting = true;
  FOperation = "InvalidateInput: waveInReset";
  if (Check(waveInReset(FHandle)) && OnRestart) OnRestart(this);
}
