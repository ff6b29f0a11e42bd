// Shared pieces of the simulated card's tests: a card installed as the only driver, a
// window that records its messages, and wave devices opened through the calls that close
// themselves again.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/sim/uSimCard.h"
#include "platform/uMessages.h"

struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
};

class TMessageLog {
 public:
  TMessageLog() {
    for (UINT Msg : {MM_WOM_OPEN, MM_WOM_CLOSE, MM_WOM_DONE, MM_WIM_OPEN, MM_WIM_CLOSE, MM_WIM_DATA,
                     MM_MIXM_CONTROL_CHANGE})
      FWindow.SetMessageHandler(Msg, [this, Msg](WPARAM W, LPARAM L) {
        FMessages.push_back({Msg, W, L});
      });
  }
  HWND Handle() const { return FWindow.Handle(); }
  // Handles what is pending and returns the messages of number Msg received so far.
  std::vector<TMessage> Take(UINT Msg) {
    ProcessMessages();
    std::vector<TMessage> Result;
    for (const TMessage& Message : FMessages)
      if (Message.Msg == Msg) Result.push_back(Message);
    return Result;
  }
  void Clear() {
    ProcessMessages();
    FMessages.clear();
  }

 private:
  THiddenWindow FWindow;
  std::vector<TMessage> FMessages;
};

inline WAVEFORMATEX Pcm(WORD Channels, WORD Bits, DWORD Rate) {
  WAVEFORMATEX Format{};
  Format.wFormatTag = WAVE_FORMAT_PCM;
  Format.nChannels = Channels;
  Format.nSamplesPerSec = Rate;
  Format.wBitsPerSample = Bits;
  Format.nBlockAlign = static_cast<WORD>(Channels * Bits / 8);
  Format.nAvgBytesPerSec = Rate * Format.nBlockAlign;
  return Format;
}

struct TBuffer {
  explicit TBuffer(size_t Bytes) : Data(Bytes) {
    Header.lpData = Data.data();
    Header.dwBufferLength = static_cast<DWORD>(Bytes);
  }
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;
  int16_t Sample16(size_t Index) const {
    int16_t Value;
    std::memcpy(&Value, Data.data() + 2 * Index, 2);
    return Value;
  }
  std::vector<char> Data;
  WAVEHDR Header{};
};

// A wave-input device opened through the calls; closes itself, returning its buffers.
class TInput {
 public:
  TInput(const WAVEFORMATEX& Format, HWND Window = 0, UINT Device = 0) : FFormat(Format) {
    Result = waveInOpen(&Handle, Device, &Format, Window, 0, Window ? CALLBACK_WINDOW : 0);
  }
  ~TInput() {
    if (Result != MMSYSERR_NOERROR) return;
    waveInReset(Handle);
    for (auto& Buffer : FBuffers) waveInUnprepareHeader(Handle, &Buffer->Header, sizeof(WAVEHDR));
    waveInClose(Handle);
  }
  TBuffer& Add(UINT Frames) {
    FBuffers.push_back(std::make_unique<TBuffer>(size_t{Frames} * FFormat.nBlockAlign));
    TBuffer& Buffer = *FBuffers.back();
    EXPECT_EQ(waveInPrepareHeader(Handle, &Buffer.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInAddBuffer(Handle, &Buffer.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    return Buffer;
  }
  DWORD Position() {
    MMTIME Time{};
    Time.wType = TIME_SAMPLES;
    EXPECT_EQ(waveInGetPosition(Handle, &Time, sizeof Time), MMSYSERR_NOERROR);
    return Time.u.sample;
  }

  MMRESULT Result;
  HWAVEIN Handle = 0;

 private:
  WAVEFORMATEX FFormat;
  std::deque<std::unique_ptr<TBuffer>> FBuffers;
};

// A wave-output device opened through the calls; closes itself.
class TOutput {
 public:
  TOutput(const WAVEFORMATEX& Format, HWND Window = 0, UINT Device = 0) : FFormat(Format) {
    Result = waveOutOpen(&Handle, Device, &Format, Window, 0, Window ? CALLBACK_WINDOW : 0);
  }
  ~TOutput() {
    if (Result != MMSYSERR_NOERROR) return;
    waveOutReset(Handle);
    for (auto& Buffer : FBuffers) waveOutUnprepareHeader(Handle, &Buffer->Header, sizeof(WAVEHDR));
    waveOutClose(Handle);
  }
  // Writes a buffer holding Frames frames; Fill(frame, channel) gives each sample in full
  // scale (16 bits only).
  template <typename TFill>
  TBuffer& Write(UINT Frames, TFill Fill, DWORD Flags = 0, DWORD Loops = 0) {
    FBuffers.push_back(std::make_unique<TBuffer>(size_t{Frames} * FFormat.nBlockAlign));
    TBuffer& Buffer = *FBuffers.back();
    for (UINT T = 0; T < Frames; ++T) {
      for (WORD C = 0; C < FFormat.nChannels; ++C) {
        const auto Sample = static_cast<int16_t>(
            std::lrint(std::clamp<long double>(Fill(T, C) * 32767.5L, -32768, 32767)));
        std::memcpy(Buffer.Data.data() + (size_t{T} * FFormat.nChannels + C) * 2, &Sample, 2);
      }
    }
    Buffer.Header.dwFlags = Flags;
    Buffer.Header.dwLoops = Loops;
    EXPECT_EQ(waveOutPrepareHeader(Handle, &Buffer.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    Buffer.Header.dwFlags |= Flags;
    Buffer.Header.dwLoops = Loops;
    EXPECT_EQ(waveOutWrite(Handle, &Buffer.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    return Buffer;
  }

  MMRESULT Result;
  HWAVEOUT Handle = 0;

 private:
  WAVEFORMATEX FFormat;
  std::deque<std::unique_ptr<TBuffer>> FBuffers;
};

// The card of a test, alone in the driver table, with the manual clock and, unless the test
// says otherwise, without imperfections so that recordings are exact.
class TSimCardTest : public ::testing::Test {
 protected:
  static TSimCardConfig ExactConfig() {
    TSimCardConfig Config;
    Config.Clock = TSimClock::Manual;
    Config.Imperfections = false;
    return Config;
  }
  void Install(TSimCardConfig Config) {
    FCard = std::make_shared<TSimCard>(std::move(Config));
    SetDriverTable({FCard});
  }
  void SetUp() override { Install(ExactConfig()); }
  void TearDown() override {
    ClearFaults();
    SetDriverTable({});
  }
  // Sets a control's values through the calls, by mixer index.
  MMRESULT SetControl(DWORD ControlID, std::vector<DWORD> Values, DWORD Channels, DWORD Items = 0) {
    MIXERCONTROLDETAILS Details{};
    Details.cbStruct = MIXERCONTROLDETAILS_SIZE;
    Details.dwControlID = ControlID;
    Details.cChannels = Channels;
    Details.cMultipleItems = Items;
    Details.cbDetails = 4;
    Details.paDetails = Values.data();
    return mixerSetControlDetails(0, &Details, MIXER_OBJECTF_MIXER);
  }
  DWORD Control(DWORD Destination, DWORD Source, DWORD Type) const {
    return FCard->Config().Mixer.FindControl(Destination, Source, Type);
  }
  // Full volumes everywhere on the signal path and the line input selected.
  void OpenSignalPath() {
    const DWORD Speakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    const DWORD Recording = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    ASSERT_EQ(SetControl(Control(Speakers, 0, MIXERCONTROL_CONTROLTYPE_VOLUME), {65535}, 1), 0u);
    ASSERT_EQ(SetControl(Control(Recording, 0, MIXERCONTROL_CONTROLTYPE_VOLUME), {65535}, 1), 0u);
    ASSERT_EQ(SetControl(Control(Recording, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                                 MIXERCONTROL_CONTROLTYPE_VOLUME),
                         {65535}, 1),
              0u);
    ASSERT_EQ(SetControl(Control(Recording, 0, MIXERCONTROL_CONTROLTYPE_MUX), {1, 0, 0}, 1, 3), 0u);
  }

  std::shared_ptr<TSimCard> FCard;
};

constexpr long double TestPi = 3.141592653589793238462643383279502884L;

// Decoded 16-bit stereo (or mono) frames of a filled buffer: [channel][frame].
inline std::vector<std::vector<long double>> Decode(const TBuffer& Buffer, WORD Channels) {
  const size_t Frames = Buffer.Header.dwBytesRecorded / (2u * Channels);
  std::vector<std::vector<long double>> Result(Channels, std::vector<long double>(Frames));
  for (size_t T = 0; T < Frames; ++T)
    for (WORD C = 0; C < Channels; ++C) Result[C][T] = Buffer.Sample16(T * Channels + C) / 32767.5L;
  return Result;
}

// The complex amplitude of harmonic H in one period X (the plain sum; blocks are short).
inline std::complex<long double> Harmonic(const std::vector<long double>& X, int H) {
  std::complex<long double> Sum = 0;
  const size_t N = X.size();
  for (size_t T = 0; T < N; ++T)
    Sum += X[T] * std::polar(1.0L, -2 * TestPi * static_cast<long double>((H * T) % N) / N);
  return Sum * (2.0L / N);
}

// A period of N frames holding the ten harmonics 1, 2, 4, ..., 512, each of amplitude A,
// all starting at phase 0 (peak 10 A at frame 0).
inline long double MultiTone(UINT T, UINT N, long double A = 0.045L) {
  long double Sum = 0;
  for (int K = 0; K < 10; ++K)
    Sum += A * std::cos(2 * TestPi * static_cast<long double>((uint64_t{T} << K) % N) / N);
  return Sum;
}

// Plays one period of a signal in a loop of two buffers that repeats (nearly) forever, as
// the program does.
template <typename TFill>
void PlayLoop(TOutput& Output, UINT Period, TFill Fill) {
  Output.Write(Period, Fill, WHDR_BEGINLOOP, 0xFFFFFFFF);
  Output.Write(Period, Fill, WHDR_ENDLOOP, 0);
}
