// Streams through the PulseAudio loopback: what is played comes back exactly and in order,
// frames that find no buffer still count in the position, a stalled reader's overrun is
// counted, and a server that stops ends the recording with ALSA's words and no hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AlsaTestSupport.h"

namespace {

using std::chrono::milliseconds;

// One period of the played block: every frame differs from every other, so that a recorded
// frame tells where in the block it lies.
constexpr DWORD BlockFrames = 8820;
// The slope of 3 makes the left sample decodable: frame 0 gives -13000 and frame 8819 gives 13457,
// so the whole block fits 16 bits without wrapping. The search in
// PlayedFramesComeBackExactlyAndInOrder inverts this formula, so both must change together.
int16_t LeftOf(DWORD Frame) {
  return static_cast<int16_t>(3 * static_cast<int>(Frame) - 13000);
}
// Falls by 2 per frame, from 9000 down to -8638. With another slope and offset than the left
// channel, swapped or shifted channels cannot pass for the right ones.
int16_t RightOf(DWORD Frame) {
  return static_cast<int16_t>(9000 - 2 * static_cast<int>(Frame));
}

// A wave header together with the memory it points to. A copy would still point into the
// original's data, and the device keeps the header's address while the buffer is queued, so a
// queued TBuffer must stay where it is.
struct TBuffer {
  explicit TBuffer(DWORD Bytes) : FData(Bytes), FHeader{} {
    FHeader.lpData = reinterpret_cast<char*>(FData.data());
    FHeader.dwBufferLength = Bytes;
  }
  std::vector<BYTE> FData;
  WAVEHDR FHeader;
};

// The table is declared before the windows, so it is built first and destroyed last. Input and
// output have a window each, so counting one direction's messages is not disturbed by the other.
class TLoopbackTest : public ::testing::Test {
 protected:
  TAlsaTable FTable;
  TRecordingWindow FInWindow{{MM_WIM_OPEN, MM_WIM_DATA, MM_WIM_CLOSE}};
  TRecordingWindow FOutWindow{{MM_WOM_OPEN, MM_WOM_DONE, MM_WOM_CLOSE}};
};

// The block of two buffers that loops "for ever", as the output component plays it.
struct TLoopedBlock {
  // Each buffer takes half the block: 4410 frames of 4 bytes (two 16-bit channels), 17640 bytes.
  // Frame 5000, for example, lands in the second buffer at offset 590, in samples 1180 and 1181.
  TLoopedBlock() : FFirst(BlockFrames / 2 * 4), FSecond(BlockFrames / 2 * 4) {
    for (DWORD Frame = 0; Frame < BlockFrames; ++Frame) {
      TBuffer& Buffer = Frame < BlockFrames / 2 ? FFirst : FSecond;
      auto* Samples = reinterpret_cast<int16_t*>(Buffer.FData.data());
      const DWORD At = Frame % (BlockFrames / 2);
      Samples[2 * At] = LeftOf(Frame);
      Samples[2 * At + 1] = RightOf(Frame);
    }
    // The loop begins at the first buffer and ends at the second, so the two repeat as one unit
    // and the pattern runs on across the seam from frame 8819 to frame 0.
    FFirst.FHeader.dwFlags = WHDR_BEGINLOOP;
    FFirst.FHeader.dwLoops = 0xFFFFFFFF;
    FSecond.FHeader.dwFlags = WHDR_ENDLOOP;
    FSecond.FHeader.dwLoops = 0xFFFFFFFF;
  }
  TBuffer FFirst;
  TBuffer FSecond;
};

// Plays the looped block, records it for two seconds, then finds where in the block the recording
// begins and checks one second frame by frame. A dropped, doubled or altered frame shows as a
// mismatch with the expected phase.
TEST_F(TLoopbackTest, PlayedFramesComeBackExactlyAndInOrder) {
  const int In = WaveInNamed(LoopbackName);
  const int Out = WaveOutNamed(LoopbackName);
  ASSERT_GE(In, 0);
  ASSERT_GE(Out, 0);
  const WAVEFORMATEX Format = LoopbackFormat();

  HWAVEOUT Player = 0;
  ASSERT_EQ(waveOutOpen(&Player, static_cast<UINT>(Out), &Format, FOutWindow.Handle(), 0,
                        CALLBACK_WINDOW),
            MMSYSERR_NOERROR);
  TLoopedBlock Block;
  // Playback is queued before the recorder opens. The recording may still begin with silence or
  // anywhere in the block, which is why the phase is searched for later.
  for (TBuffer* Buffer : {&Block.FFirst, &Block.FSecond}) {
    ASSERT_EQ(waveOutPrepareHeader(Player, &Buffer->FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(Player, &Buffer->FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }

  HWAVEIN Recorder = 0;
  ASSERT_EQ(
      waveInOpen(&Recorder, static_cast<UINT>(In), &Format, FInWindow.Handle(), 0, CALLBACK_WINDOW),
      MMSYSERR_NOERROR);
  constexpr DWORD ChunkFrames = 4410;
  // Held by pointer, because the device keeps the address of each queued header and a growing
  // vector would move the buffers.
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  for (int Index = 0; Index < 8; ++Index) {
    Buffers.push_back(std::make_unique<TBuffer>(ChunkFrames * 4));
    ASSERT_EQ(waveInPrepareHeader(Recorder, &Buffers.back()->FHeader, sizeof(WAVEHDR)),
              MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(Recorder, &Buffers.back()->FHeader, sizeof(WAVEHDR)),
              MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(Recorder), MMSYSERR_NOERROR);

  // Two seconds of recording, each buffer queued again as soon as it is back.
  std::vector<int16_t> Recorded;
  // Lives outside the condition, which is evaluated repeatedly: each message is handled once, and
  // no buffer is appended or queued twice.
  size_t Handled = 0;
  const bool Enough = WaitForMessages(
      [&] {
        for (; Handled < FInWindow.FMessages.size(); ++Handled) {
          const TMessage& Message = FInWindow.FMessages[Handled];
          if (Message.Msg != MM_WIM_DATA) continue;
          auto* Header = reinterpret_cast<WAVEHDR*>(Message.lParam);
          const auto* Samples = reinterpret_cast<const int16_t*>(Header->lpData);
          // Bytes to 16-bit samples: a full buffer of 17640 bytes adds 8820 samples, which is 4410
          // frames.
          Recorded.insert(Recorded.end(), Samples, Samples + Header->dwBytesRecorded / 2);
          waveInAddBuffer(Recorder, Header, sizeof(WAVEHDR));
        }
        // Counted in samples: two seconds times two channels times the rate.
        return Recorded.size() >= 2 * 2 * LoopbackRate;
      },
      10000);
  EXPECT_TRUE(Enough) << "recorded " << Recorded.size() / 2 << " frames";

  // Read before the reset, which sets the position back to zero. Frames recorded since the last
  // handled buffer count too, so the position may be ahead of what was collected.
  MMTIME Time{TIME_SAMPLES, {}};
  ASSERT_EQ(waveInGetPosition(Recorder, &Time, sizeof Time), MMSYSERR_NOERROR);
  EXPECT_GE(Time.u.sample, Recorded.size() / 2);

  // The resets hand back the buffers still queued and end the endless loop. Without them the
  // headers could not be unprepared, and closing would be refused.
  EXPECT_EQ(waveInReset(Recorder), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutReset(Player), MMSYSERR_NOERROR);
  ProcessMessages();
  for (auto& Buffer : Buffers) waveInUnprepareHeader(Recorder, &Buffer->FHeader, sizeof(WAVEHDR));
  EXPECT_EQ(waveInClose(Recorder), MMSYSERR_NOERROR);
  for (TBuffer* Buffer : {&Block.FFirst, &Block.FSecond})
    waveOutUnprepareHeader(Player, &Buffer->FHeader, sizeof(WAVEHDR));
  EXPECT_EQ(waveOutClose(Player), MMSYSERR_NOERROR);

  // The first frame of the block's pattern, then a second of frames that must follow it.
  size_t Start = Recorded.size();
  DWORD Phase = 0;
  for (size_t Frame = 0; Frame + 1 < Recorded.size() / 2; ++Frame) {
    // Undoes LeftOf: a sample of -12997 gives 3, hence frame 1, whose right sample must be 8998.
    // Silence gives 13000, which is not divisible by 3, so it is skipped.
    const int Left = Recorded[2 * Frame] + 13000;
    if (Left < 0 || Left % 3 != 0 || Left / 3 >= static_cast<int>(BlockFrames)) continue;
    if (Recorded[2 * Frame + 1] != RightOf(static_cast<DWORD>(Left / 3))) continue;
    Start = Frame;
    Phase = static_cast<DWORD>(Left / 3);
    break;
  }
  // Also keeps the comparison below inside the recording.
  ASSERT_LT(Start + LoopbackRate, Recorded.size() / 2) << "the played block was not found";
  for (size_t Frame = 0; Frame < LoopbackRate; ++Frame) {
    // Wraps at the block's end: with phase 8000, frame 1000 is expected to be block frame 180.
    const DWORD Expected = static_cast<DWORD>((Phase + Frame) % BlockFrames);
    const size_t At = 2 * (Start + Frame);
    ASSERT_EQ(Recorded[At], LeftOf(Expected)) << "left channel, frame " << Frame;
    ASSERT_EQ(Recorded[At + 1], RightOf(Expected)) << "right channel, frame " << Frame;
  }
}

// The two buffers hold 4410 frames and are not queued again, so a position beyond that can only
// come from frames that found no buffer.
TEST_F(TLoopbackTest, FramesWithoutBufferCountInThePosition) {
  const int In = WaveInNamed(LoopbackName);
  ASSERT_GE(In, 0);
  const WAVEFORMATEX Format = LoopbackFormat();
  HWAVEIN Recorder = 0;
  ASSERT_EQ(
      waveInOpen(&Recorder, static_cast<UINT>(In), &Format, FInWindow.Handle(), 0, CALLBACK_WINDOW),
      MMSYSERR_NOERROR);
  // A tenth of a second of buffers, then a GUI thread that stalls for a second.
  TBuffer First(2205 * 4);
  TBuffer Second(2205 * 4);
  for (TBuffer* Buffer : {&First, &Second}) {
    ASSERT_EQ(waveInPrepareHeader(Recorder, &Buffer->FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(Recorder, &Buffer->FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(Recorder), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(milliseconds(1200));
  MMTIME Time{TIME_SAMPLES, {}};
  ASSERT_EQ(waveInGetPosition(Recorder, &Time, sizeof Time), MMSYSERR_NOERROR);
  // Seven tenths of a second, 30870 frames at 44100 Hz, leaves half a second of the sleep for a
  // slow start.
  EXPECT_GE(Time.u.sample, LoopbackRate * 7 / 10);
  // No messages were processed during the sleep, so the two returned buffers are seen only here.
  EXPECT_TRUE(WaitForMessages([&] { return FInWindow.Count(MM_WIM_DATA) == 2; }, 2000));
  EXPECT_EQ(First.FHeader.dwBytesRecorded, First.FHeader.dwBufferLength);

  EXPECT_EQ(waveInReset(Recorder), MMSYSERR_NOERROR);
  for (TBuffer* Buffer : {&First, &Second})
    waveInUnprepareHeader(Recorder, &Buffer->FHeader, sizeof(WAVEHDR));
  EXPECT_EQ(waveInClose(Recorder), MMSYSERR_NOERROR);
}

// A sink that stalls the driver's reader once, as a loaded machine would.
class TStallingSink : public TCaptureSink {
 public:
  // Counts the frames before it sleeps, so those handed over with the stalled call are not missing
  // from the sum.
  void Capture(const BYTE*, UINT FrameCount) override {
    FCaptured += FrameCount;
    if (!FStalled) {
      FStalled = true;
      std::this_thread::sleep_for(milliseconds(1000));
    }
  }
  void Lost(UINT FrameCount) override { FLost += FrameCount; }
  void Fail(MMRESULT Code) override { FFailure = Code; }

  // Atomic, because the driver's reader writes them while the test runs in its own thread.
  std::atomic<uint64_t> FCaptured{0};
  std::atomic<uint64_t> FLost{0};
  std::atomic<MMRESULT> FFailure{MMSYSERR_NOERROR};

 private:
  bool FStalled = false;
};

TEST_F(TLoopbackTest, AStalledReaderCountsTheOverrunAsLost) {
  if (std::string(LoopbackSetting("TARNEL_ALSA_ROUTE", "")) == "pipewire")
    GTEST_SKIP() << "PipeWire's ALSA plugin drops what a stalled reader misses without an xrun "
                    "or any other trace, so the loss cannot be counted";
  const int In = WaveInNamed(LoopbackName);
  ASSERT_GE(In, 0);
  auto& Driver = *FTable.Drivers().front();
  // Declared before the stream, which holds a reference to it, so that it outlives the stream.
  TStallingSink Sink;
  std::unique_ptr<TDriverStream> Stream;
  // Opened on the driver itself, not through waveInOpen, so that the test's own sink receives the
  // frames and the losses.
  ASSERT_EQ(Driver.OpenWaveIn(static_cast<UINT>(In), LoopbackFormat(), Sink, Stream),
            MMSYSERR_NOERROR);
  ASSERT_EQ(Stream->Start(), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(milliseconds(2000));
  EXPECT_EQ(Stream->Stop(), MMSYSERR_NOERROR);
  Stream.reset();
  // An overrun is a loss, not a failure: the stream must go on after it.
  EXPECT_EQ(Sink.FFailure, MMSYSERR_NOERROR);
  // The ring holds a fifth of a second; most of the stalled second is lost, and what was
  // captured and lost together keeps pace with the clock.
  EXPECT_GE(Sink.FLost, LoopbackRate / 2);
  // At least 1.5 of the 2 seconds slept, 66150 frames at 44100 Hz; the rest allows for the start.
  EXPECT_GE(Sink.FCaptured + Sink.FLost, LoopbackRate * 15 / 10);
}

// The capability bits and the answers to format queries must agree: rates above 48000 Hz are
// neither advertised nor accepted, and four channels are refused.
TEST_F(TLoopbackTest, TheServersDeviceAnswersWithARealisticSet) {
  const int In = WaveInNamed(LoopbackName);
  const int Out = WaveOutNamed(LoopbackName);
  ASSERT_GE(In, 0);
  ASSERT_GE(Out, 0);
  WAVEINCAPSA InCaps{};
  ASSERT_EQ(waveInGetDevCapsA(static_cast<UINT>(In), &InCaps, sizeof InCaps), MMSYSERR_NOERROR);
  EXPECT_EQ(InCaps.wChannels, 2);
  EXPECT_TRUE(InCaps.dwFormats & WAVE_FORMAT_4S16);
  EXPECT_TRUE(InCaps.dwFormats & WAVE_FORMAT_48S16);
  EXPECT_FALSE(InCaps.dwFormats & WAVE_FORMAT_96S16);
  WAVEOUTCAPSA OutCaps{};
  ASSERT_EQ(waveOutGetDevCapsA(static_cast<UINT>(Out), &OutCaps, sizeof OutCaps), MMSYSERR_NOERROR);
  EXPECT_EQ(OutCaps.dwFormats, InCaps.dwFormats);

  struct TQuery {
    WAVEFORMATEX Format;
    MMRESULT Result;
  };
  const TQuery Queries[] = {{LoopbackFormat(), MMSYSERR_NOERROR},
                            {LoopbackFormat(1, 8, 11025), MMSYSERR_NOERROR},
                            {LoopbackFormat(2, 16, 48000), MMSYSERR_NOERROR},
                            {LoopbackFormat(4, 16, 44100), WAVERR_BADFORMAT},
                            {LoopbackFormat(2, 16, 88200), WAVERR_BADFORMAT},
                            {LoopbackFormat(2, 16, 384000), WAVERR_BADFORMAT}};
  for (const auto& Query : Queries) {
    const auto& F = Query.Format;
    const std::string Row = std::to_string(F.nChannels) + " channels, " +
                            std::to_string(F.wBitsPerSample) + " bits, " +
                            std::to_string(F.nSamplesPerSec) + " Hz";
    // A query opens nothing, so it needs neither a handle nor a window.
    EXPECT_EQ(waveInOpen(nullptr, static_cast<UINT>(In), &F, 0, 0, WAVE_FORMAT_QUERY), Query.Result)
        << "input, " << Row;
    EXPECT_EQ(waveOutOpen(nullptr, static_cast<UINT>(Out), &F, 0, 0, WAVE_FORMAT_QUERY),
              Query.Result)
        << "output, " << Row;
  }
}

// A source that stalls the driver's writer once, so that the device runs dry.
class TStallingSource : public TPlaybackSource {
 public:
  // Delivers silence and always the full count, so the only gap in playback is the one the sleep
  // makes. The stall waits until more than half a second is rendered, when the device is already
  // playing.
  UINT Render(BYTE* Frames, UINT FrameCount) override {
    std::memset(Frames, 0, size_t{FrameCount} * 4);
    FRendered += FrameCount;
    if (FRendered > LoopbackRate / 2 && !FStalled) {
      FStalled = true;
      std::this_thread::sleep_for(milliseconds(700));
    }
    return FrameCount;
  }
  // There is no loop to report, so the output arguments stay untouched.
  bool CurrentLoop(std::vector<BYTE>&, size_t&, uint64_t&) override { return false; }
  void Fail(MMRESULT Code) override { FFailure = Code; }

  std::atomic<uint64_t> FRendered{0};
  std::atomic<MMRESULT> FFailure{MMSYSERR_NOERROR};

 private:
  bool FStalled = false;
};

// The stall comes just after half a second of frames; reaching two seconds' worth shows that the
// driver asked for more after the device ran dry.
TEST_F(TLoopbackTest, PlaybackGoesOnAfterAnUnderrun) {
  const int Out = WaveOutNamed(LoopbackName);
  ASSERT_GE(Out, 0);
  auto& Driver = *FTable.Drivers().front();
  TStallingSource Source;
  std::unique_ptr<TDriverStream> Stream;
  ASSERT_EQ(Driver.OpenWaveOut(static_cast<UINT>(Out), LoopbackFormat(), Source, Stream),
            MMSYSERR_NOERROR);
  ASSERT_EQ(Stream->Start(), MMSYSERR_NOERROR);
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The deadline ends the wait if rendering stops for good; the count checked below then fails the
  // test instead of hanging it.
  while (Source.FRendered < 2 * LoopbackRate && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(milliseconds(20));
  Stream.reset();
  EXPECT_EQ(Source.FFailure, MMSYSERR_NOERROR);
  EXPECT_GE(Source.FRendered, 2 * LoopbackRate);
}

// The server is declared before the table, so the devices are listed from it and it is destroyed
// last.
TEST(TServerStopTest, EndsTheRecordingWithAnErrorAndNoHang) {
  TPrivateServer Server;
  ASSERT_TRUE(Server.Running());
  TAlsaTable Table;
  TRecordingWindow Window({MM_WIM_OPEN, MM_WIM_DATA, MM_WIM_CLOSE});
  const int In = WaveInNamed(LoopbackName);
  ASSERT_GE(In, 0);
  const WAVEFORMATEX Format = LoopbackFormat();
  HWAVEIN Recorder = 0;
  ASSERT_EQ(
      waveInOpen(&Recorder, static_cast<UINT>(In), &Format, Window.Handle(), 0, CALLBACK_WINDOW),
      MMSYSERR_NOERROR);
  // One second each, while the server stops after 0.3 seconds: neither buffer can fill, so both
  // come back only because the recording ended.
  TBuffer First(44100 * 4);
  TBuffer Second(44100 * 4);
  for (TBuffer* Buffer : {&First, &Second}) {
    ASSERT_EQ(waveInPrepareHeader(Recorder, &Buffer->FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(Recorder, &Buffer->FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(Recorder), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(milliseconds(300));
  Server.Stop();

  // Both buffers come back, and the device then refuses work with ALSA's own words.
  const auto Before = std::chrono::steady_clock::now();
  // Longer than the five seconds the driver allows without frames, so even its slowest way of
  // noticing fits.
  EXPECT_TRUE(WaitForMessages([&] { return Window.Count(MM_WIM_DATA) == 2; }, 8000));
  // The first buffer has been returned by now, so a refusal comes from the failed device and not
  // from a buffer still queued.
  const MMRESULT Code = waveInAddBuffer(Recorder, &First.FHeader, sizeof(WAVEHDR));
  EXPECT_NE(Code, MMSYSERR_NOERROR);
  char Text[MAXERRORLENGTH] = {};
  EXPECT_EQ(waveInGetErrorTextA(Code, Text, sizeof Text), MMSYSERR_NOERROR);
  EXPECT_NE(std::strstr(Text, "ALSA"), nullptr) << Text;
  waveInReset(Recorder);
  for (TBuffer* Buffer : {&First, &Second})
    waveInUnprepareHeader(Recorder, &Buffer->FHeader, sizeof(WAVEHDR));
  // Closing must still succeed on a failed device once its buffers are back.
  EXPECT_EQ(waveInClose(Recorder), MMSYSERR_NOERROR);
  // Covers the cleanup calls as well, since these could also block on a server that is gone.
  EXPECT_LT(std::chrono::steady_clock::now() - Before, std::chrono::seconds(15));
}

}  // namespace
