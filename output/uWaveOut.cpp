// Wave output: device choice and format search, the looped buffers, playback and its
// two-phase stop, and the synthesis of the trapezium and the multi-sine test signals.
#include "output/uWaveOut.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/uBufferMemory.h"
#include "platform/uFormatSearch.h"

#include "signal/uFour1.h"

namespace {

std::string Decimal(uint64_t Value) {
  char Text[24];
  const auto Result = std::to_chars(Text, Text + sizeof(Text), Value);
  return std::string(Text, Result.ptr);
}

constexpr Extended PeakLevel = 0.45L;
constexpr Extended Swing = 0.9L;
constexpr DWORD LoopForever = 0xFFFFFFFFu;

}  // namespace

TWaveOut::TWaveOut() {
  SetMessageHandler(MM_WOM_DONE, [this](WPARAM Device, LPARAM Header) {
    WomDone(static_cast<HWAVEOUT>(Device), reinterpret_cast<WAVEHDR*>(Header));
  });
  SetMessageHandler(MM_WOM_CLOSE, [this](WPARAM, LPARAM) { WomClose(); });

  const int32_t Count = GetDeviceCount();
  for (int32_t Index = 0; Index < Count; ++Index) {
    if (TestDevice(Index)) {
      FDevice = Index;
      break;
    }
  }
  FFormat.wFormatTag = WAVE_FORMAT_PCM;
  FFormat.cbSize = 0;
  SetDefaultFormat();
  FPeriodLength = 1024;
  if (!TestDevice(FDevice) || !QueryFormat()) FDevice = -1;
  FOperation.clear();
}

TWaveOut::~TWaveOut() {
  Stop();
  if (!WaitForMessages([this] { return !FOpen; }, FCloseWaitMs)) {
    if (FMessageProc)
      FMessageProc("TWaveOut.Destroy: the device did not report itself closed", false);
    ForceRelease();
  }
  for (WAVEHDR& Buffer : FBuffers) ReleaseLocked(Buffer.lpData);
}

void TWaveOut::ForceRelease() {
  // Results are not examined: whatever the device gives back is freed, the rest is kept.
  waveOutReset(FHandle);
  for (WAVEHDR& Buffer : FBuffers) {
    if (Buffer.lpData == nullptr) continue;
    if (waveOutUnprepareHeader(FHandle, &Buffer, sizeof(WAVEHDR)) == MMSYSERR_NOERROR)
      ReleaseLocked(Buffer.lpData);
    else
      KeepForDevice(Buffer.lpData);
  }
  waveOutClose(FHandle);
}

int32_t TWaveOut::GetDeviceCount() const {
  return static_cast<int32_t>(waveOutGetNumDevs());
}

std::string TWaveOut::GetDeviceName(int32_t Index) {
  if (Index < 0 || waveOutGetDevCapsA(static_cast<UINT_PTR>(Index), &FCaps, sizeof(WAVEOUTCAPSA)) !=
                       MMSYSERR_NOERROR)
    return {};
  return std::string(FCaps.szPname, strnlen(FCaps.szPname, MAXPNAMELEN));
}

bool TWaveOut::TestDevice(int32_t Index) {
  return Index >= 0 &&
         waveOutGetDevCapsA(static_cast<UINT_PTR>(Index), &FCaps, sizeof(WAVEOUTCAPSA)) ==
             MMSYSERR_NOERROR &&
         FCaps.dwFormats != 0;
}

void TWaveOut::SetDevice(int32_t Index) {
  if (FOpen || !TestDevice(Index)) return;
  FDevice = Index;
  ChooseFormat();
}

bool TWaveOut::QueryFormat() {
  CompleteFormat();
  if (FFormat.wBitsPerSample > 16) return false;
  return waveOutOpen(&FHandle, static_cast<UINT>(FDevice), &FFormat, 0, 0, WAVE_FORMAT_QUERY) ==
         MMSYSERR_NOERROR;
}

void TWaveOut::ChooseFormat() {
  if (FOpen || !TestDevice(FDevice)) return;
  SearchWaveFormat(FFormat, [this] { return QueryFormat(); });
  CompleteFormat();
}

void TWaveOut::SetDefaultFormat() {
  SetChannels(1);
  SetBitsPerSample(8);
  SetSampleRate(11025);
}

void TWaveOut::CompleteFormat() {
  const uint64_t Rate = uint64_t{FFormat.nChannels} * FFormat.nSamplesPerSec;
  const uint64_t RateBits = Rate * FFormat.wBitsPerSample;
  if (Rate > std::numeric_limits<uint32_t>::max() ||
      RateBits > std::numeric_limits<uint32_t>::max())
    throw EIntOverflow("the byte rate of the output format does not fit 32 bits");
  const uint32_t Align = uint32_t{FFormat.nChannels} * FFormat.wBitsPerSample / 8;
  if (Align > std::numeric_limits<WORD>::max())
    throw ERangeError("the block alignment of the output format does not fit 16 bits");
  FFormat.nAvgBytesPerSec = static_cast<DWORD>(RateBits / 8);
  FFormat.nBlockAlign = static_cast<WORD>(Align);
}

void TWaveOut::SetChannels(uint16_t Channels) {
  if (!FOpen) FFormat.nChannels = Channels;
}

void TWaveOut::SetSampleRate(uint32_t SamplesPerSec) {
  if (!FOpen) FFormat.nSamplesPerSec = SamplesPerSec;
}

void TWaveOut::SetBitsPerSample(uint16_t Bits) {
  if (!FOpen) FFormat.wBitsPerSample = Bits;
}

bool TWaveOut::Check(MMRESULT Code) {
  FLastError = Code;
  if (Code == MMSYSERR_NOERROR) return true;
  char Text[MAXERRORLENGTH] = {};
  waveOutGetErrorTextA(Code, Text, MAXERRORLENGTH);
  Text[MAXERRORLENGTH - 1] = '\0';
  if (FMessageProc) FMessageProc("TWaveOut." + FOperation + ": " + Text, false);
  return false;
}

bool TWaveOut::AllocateBuffers(uint32_t Count, uint32_t FrameCount) {
  CompleteFormat();
  for (size_t Index = Count; Index < FBuffers.size(); ++Index)
    ReleaseLocked(FBuffers[Index].lpData);
  FBuffers.resize(Count);
  FPeriodLength = FrameCount;
  for (size_t Index = 0; Index < FBuffers.size(); ++Index) {
    WAVEHDR& Header = FBuffers[Index];
    const uint64_t Bytes = uint64_t{FFormat.nBlockAlign} * FrameCount;
    // Memory of a signal that was made but never played goes before new memory is taken.
    ReleaseLocked(Header.lpData);
    Header.lpData = AllocateLocked(Bytes);
    if (Header.lpData == nullptr) {
      if (FMessageProc) FMessageProc("Cannot allocate buffers for: " + FOperation, false);
      return false;
    }
    Header.dwBufferLength = static_cast<DWORD>(Bytes);
    Header.dwFlags = 0;
    Header.dwLoops = LoopForever;
    if (Index == 0) Header.dwFlags |= WHDR_BEGINLOOP;
    if (Index + 1 == FBuffers.size()) Header.dwFlags |= WHDR_ENDLOOP;
  }
  return true;
}

void TWaveOut::StartPlayback() {
  if (FDevice < 0 || FOpen) return;
  CompleteFormat();
  FOperation = "WaveOutOpen";
  Check(waveOutOpen(&FHandle, static_cast<UINT>(FDevice), &FFormat, Handle(), 0, CALLBACK_WINDOW));
  FOpen = FLastError == MMSYSERR_NOERROR;
  if (!FOpen) return;
  FResetting = false;
  for (WAVEHDR& Buffer : FBuffers) {
    FOperation = "waveOutPrepareHeader";
    if (!Check(waveOutPrepareHeader(FHandle, &Buffer, sizeof(WAVEHDR)))) return;
    FOperation = "waveOutWrite";
    if (!Check(waveOutWrite(FHandle, &Buffer, sizeof(WAVEHDR)))) return;
    ++FQueued;
  }
  FOpen = true;
}

void TWaveOut::Stop() {
  if (FResetting) return;
  if (FQueued > 0) {
    FResetting = true;
    waveOutReset(FHandle);
    return;
  }
  if (!FOpen) return;
  for (WAVEHDR& Buffer : FBuffers) {
    waveOutUnprepareHeader(FHandle, &Buffer, sizeof(WAVEHDR));
    ReleaseLocked(Buffer.lpData);
  }
  FResetting = false;
  waveOutClose(FHandle);
}

void TWaveOut::WomDone(HWAVEOUT Device, WAVEHDR* Header) {
  if (FResetting) {
    --FQueued;
    if (FQueued == 0) {
      FResetting = false;
      Stop();
    }
    return;
  }
  // A buffer that the device does not take back is no longer queued; counting it would make
  // the next Stop wait for a buffer that never comes.
  if (waveOutWrite(Device, Header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR && FQueued > 0) --FQueued;
}

void TWaveOut::WomClose() {
  FOpen = false;
}

// Synthesis.

bool TWaveOut::PrepareSynthesis(const char* Signal) {
  Stop();
  const bool Closed = WaitForMessages([this] { return !FOpen; }, FCloseWaitMs);
  FOperation = std::string("TWaveOut") + Signal;
  if (!Closed && FMessageProc)
    FMessageProc(FOperation + ": the device did not report itself closed", false);
  return Closed;
}

void TWaveOut::RejectArguments(const std::string& Reason) {
  if (FMessageProc) FMessageProc(FOperation + ": Invalid signal arguments: " + Reason, false);
}

void TWaveOut::RejectFormat(const std::string& Reason) {
  if (FMessageProc) FMessageProc(FOperation + ": Invalid output format: " + Reason, false);
}

TSampleEncoder TWaveOut::SampleEncoder() const {
  return EncoderFor(GetBitsPerSample());
}

bool TWaveOut::PeriodFits(uint64_t Frames) {
  if (Frames > std::numeric_limits<uint32_t>::max()) {
    RejectArguments("the period does not fit 32 bits");
    return false;
  }
  try {
    CompleteFormat();
  } catch (const std::exception& Error) {
    RejectFormat(Error.what());
    return false;
  }
  if (FFormat.wBitsPerSample < 8) {
    RejectFormat("fewer than 8 bits per sample");
    return false;
  }
  if (uint64_t{FFormat.nBlockAlign} * Frames > std::numeric_limits<DWORD>::max()) {
    RejectArguments("the period does not fit the buffers");
    return false;
  }
  return true;
}

void TWaveOut::ReportSignalError(uint32_t Index) {
  if (FMessageProc)
    FMessageProc(FOperation + ": Signal creation error. Count= " + Decimal(FPeriodLength) +
                     ", Index= " + Decimal(Index),
                 false);
}

void TWaveOut::PlayTrapezium(Extended RampTime, Extended FlatTime) {
  if (!PrepareSynthesis(".Trapezium")) return;
  const TSampleEncoder Encode = SampleEncoder();
  SetChannels(2);
  const size_t SampleBytes = static_cast<size_t>(GetBitsPerSample() / 8);

  if (!std::isfinite(RampTime) || !std::isfinite(FlatTime) || RampTime < 0 || FlatTime < 0) {
    RejectArguments("the times must be finite and not negative");
    return;
  }
  const Extended Rate = GetSampleRate();
  const Extended EdgeFrames = std::nearbyint(std::max(RampTime * Rate, 1.0L));
  const Extended FlatFrames = std::nearbyint(FlatTime * Rate);
  constexpr Extended MaxFrames = std::numeric_limits<int32_t>::max();
  if (EdgeFrames > MaxFrames || FlatFrames > MaxFrames) {
    RejectArguments("the period does not fit 32 bits");
    return;
  }
  // Whole numbers below 2^31 by now, so the conversions are exact.
  const auto Edge = static_cast<uint32_t>(EdgeFrames);
  const auto Flat = static_cast<uint32_t>(FlatFrames);
  const uint64_t Period = 2 * (uint64_t{Edge} + Flat);
  if (!PeriodFits(Period)) return;
  if (!AllocateBuffers(2, static_cast<uint32_t>(Period))) return;

  const size_t Channels = static_cast<size_t>(GetChannels());
  uint32_t Index = 0;
  try {
    for (WAVEHDR& Buffer : FBuffers) {
      char* Data = Buffer.lpData;
      Index = 0;
      auto Put = [&](Extended Value) {
        for (size_t Channel = 0; Channel < Channels; ++Channel)
          Encode(Data + (Channels * Index + Channel) * SampleBytes, Value);
        ++Index;
      };
      for (uint32_t Step = 1; Step <= Edge; ++Step) Put(Step * Swing / Edge - PeakLevel);
      for (uint32_t Frame = 0; Frame < Flat; ++Frame) Put(PeakLevel);
      for (uint32_t Step = 1; Step <= Edge; ++Step) Put(PeakLevel - Step * Swing / Edge);
      for (uint32_t Frame = 0; Frame < Flat; ++Frame) Put(-PeakLevel);
    }
  } catch (...) {
    ReportSignalError(Index);
    return;
  }
  StartPlayback();
}

void TWaveOut::PlayMultiSin(int32_t LastComponent, int32_t OctaveStep, Extended Gain) {
  if (!PrepareSynthesis(".MultiSin")) return;
  const TSampleEncoder Encode = SampleEncoder();
  SetChannels(2);
  const size_t SampleBytes = static_cast<size_t>(GetBitsPerSample() / 8);

  const uint32_t Rate = GetSampleRate();
  uint32_t Length = 4096;
  if (Rate > 150000)
    Length = 8192;
  else if (Rate < 75000)
    Length = 2048;

  if (LastComponent < 0 || OctaveStep < 0) {
    RejectArguments("LastComponent and OctaveStep must not be negative");
    return;
  }
  // The analysis reads the harmonics below half the period; a harmonic of 2^31 or more does
  // not even fit the integer it is made in.
  const int64_t TopShift = int64_t{LastComponent} * OctaveStep;
  if (TopShift >= 31 || (uint64_t{1} << TopShift) >= Length / 2) {
    RejectArguments("the highest harmonic must lie below " + Decimal(Length / 2));
    return;
  }
  if (!PeriodFits(Length)) return;
  if (!AllocateBuffers(2, Length)) return;

  // The divisor is the period length itself, so every component makes a whole number of
  // cycles in the period played and falls on one bin of the analysis.
  const Extended Divisor = Length;
  auto Sum = [&](uint32_t Frame) {
    Extended Value = 0;
    for (int32_t Component = 0; Component <= LastComponent; ++Component) {
      const Extended Harmonic = static_cast<Extended>(uint32_t{1} << (Component * OctaveStep));
      Value += std::sin(((Harmonic * TwoPi) * Frame) / Divisor);
    }
    return Value;
  };

  const size_t Channels = static_cast<size_t>(GetChannels());
  uint32_t Index = 0;
  try {
    Extended Peak = 0;
    for (Index = 0; Index < Length; ++Index) {
      const Extended Value = Sum(Index);
      if (Value > Peak) Peak = Value;
    }
    const Extended Scale = PeakLevel / Peak * Gain;
    FMultiSinAmplitude = Scale;
    for (WAVEHDR& Buffer : FBuffers) {
      char* Data = Buffer.lpData;
      for (Index = 0; Index < Length; ++Index) {
        const Extended Value = Scale * Sum(Index);
        for (size_t Channel = 0; Channel < Channels; ++Channel)
          Encode(Data + (Channels * Index + Channel) * SampleBytes, Value);
      }
    }
  } catch (...) {
    ReportSignalError(Index);
    return;
  }
  StartPlayback();
}

void TWaveOut::PlayPeriod(const std::vector<Extended>& Period) {
  if (!PrepareSynthesis(".Period")) return;
  const TSampleEncoder Encode = SampleEncoder();
  SetChannels(2);
  const size_t SampleBytes = static_cast<size_t>(GetBitsPerSample() / 8);
  if (Period.empty()) {
    RejectArguments("the period is empty");
    return;
  }
  if (!PeriodFits(Period.size())) return;
  const auto Length = static_cast<uint32_t>(Period.size());
  if (!AllocateBuffers(2, Length)) return;
  const size_t Channels = static_cast<size_t>(GetChannels());
  uint32_t Index = 0;
  try {
    for (WAVEHDR& Buffer : FBuffers) {
      char* Data = Buffer.lpData;
      for (Index = 0; Index < Length; ++Index) {
        for (size_t Channel = 0; Channel < Channels; ++Channel)
          Encode(Data + (Channels * Index + Channel) * SampleBytes, Period[Index]);
      }
    }
  } catch (...) {
    ReportSignalError(Index);
    return;
  }
  StartPlayback();
}
