// The host streams driven frame by frame through a scripted driver: output loops, resets and
// the loop block a driver may ask for; input filling, partial buffers, lost frames and the
// wrapping position; and both directions with the driver on a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "FakeDriver.h"

namespace {

WAVEFORMATEX Pcm(WORD Channels, DWORD Rate, WORD Bits) {
  WAVEFORMATEX Format{};
  Format.wFormatTag = WAVE_FORMAT_PCM;
  Format.nChannels = Channels;
  Format.nSamplesPerSec = Rate;
  Format.wBitsPerSample = Bits;
  Format.nBlockAlign = static_cast<WORD>(Channels * Bits / 8);
  Format.nAvgBytesPerSec = Rate * Format.nBlockAlign;
  return Format;
}

using TBytes = std::vector<BYTE>;
constexpr BYTE Silence8 = 0x80;
constexpr BYTE Guard = 0xA5;

// A buffer with its header; the header's address stays fixed for the buffer's life. One guard
// byte past the end gives an empty buffer an address of its own.
struct TBuffer {
  TBuffer(TBytes Bytes, DWORD Flags, DWORD Loops) : FData(std::move(Bytes)) {
    FHeader.dwBufferLength = static_cast<DWORD>(FData.size());
    FData.push_back(Guard);
    FHeader.lpData = reinterpret_cast<char*>(FData.data());
    FHeader.dwFlags = Flags;
    FHeader.dwLoops = Loops;
  }
  TBytes FData;
  WAVEHDR FHeader{};
};

class WaveStream : public ::testing::Test {
 protected:
  void SetUp() override { SetDriverTable({FDriver}); }
  void TearDown() override {
    FWindow.Take();
    SetInputPositionOrigin(0);
    SetDriverTable({});
  }

  TBuffer& Buffer(TBytes Bytes, DWORD Flags = 0, DWORD Loops = 0) {
    return FBuffers.emplace_back(std::move(Bytes), Flags, Loops);
  }
  TBuffer& Empty(DWORD Bytes) { return Buffer(TBytes(Bytes, 0xEE)); }

  std::vector<TMessage> Done(UINT Msg, HWAVEOUT Handle, const std::vector<TBuffer*>& Buffers) {
    std::vector<TMessage> Result;
    for (auto* Item : Buffers)
      Result.push_back({Msg, Handle, reinterpret_cast<LPARAM>(&Item->FHeader)});
    return Result;
  }

  std::shared_ptr<TFakeDriver> FDriver = std::make_shared<TFakeDriver>("F");
  TRecordingWindow FWindow;
  std::deque<TBuffer> FBuffers;
};

// Wave output.

class WaveOutStream : public WaveStream {
 protected:
  void Open(const WAVEFORMATEX& Format = Pcm(1, 11025, 8)) {
    ASSERT_EQ(waveOutOpen(&FOut, 0, &Format, FWindow.Handle(), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    ASSERT_NE(FDriver->FSource, nullptr);
    FWindow.Take();
  }
  void Write(TBuffer& Item) {
    ASSERT_EQ(waveOutPrepareHeader(FOut, &Item.FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(FOut, &Item.FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  TBytes Render(UINT Frames, UINT* Played = nullptr) {
    TBytes Result(size_t{Frames} * FAlign, 0xEE);
    const UINT Count = FDriver->FSource->Render(Result.data(), Frames);
    if (Played != nullptr) *Played = Count;
    return Result;
  }
  void Close() {
    for (auto& Item : FBuffers) EXPECT_EQ(Item.FHeader.dwFlags & WHDR_INQUEUE, 0u);
    EXPECT_EQ(waveOutClose(FOut), MMSYSERR_NOERROR);
  }

  HWAVEOUT FOut = 0;
  UINT FAlign = 1;
};

struct TBufferSpec {
  TBytes FBytes;
  DWORD FFlags;
  DWORD FLoops;
};

struct TLoopCase {
  const char* FName;
  std::vector<TBufferSpec> FBuffers;
  std::vector<UINT> FChunks;  // frames per Render call
  TBytes FExpected;           // what the driver receives, silence included
};

constexpr DWORD Begin = WHDR_BEGINLOOP;
constexpr DWORD End = WHDR_ENDLOOP;
constexpr BYTE S = Silence8;

const TLoopCase LoopCases[] = {
    {"two-buffer block three times between plain buffers",
     {{{1, 2}, 0, 0}, {{3, 4}, Begin, 3}, {{5}, End, 0}, {{6}, 0, 0}},
     {16},
     {1, 2, 3, 4, 5, 3, 4, 5, 3, 4, 5, 6, S, S, S, S}},
    {"the same frame by frame",
     {{{1, 2}, 0, 0}, {{3, 4}, Begin, 3}, {{5}, End, 0}, {{6}, 0, 0}},
     std::vector<UINT>(14, 1),
     {1, 2, 3, 4, 5, 3, 4, 5, 3, 4, 5, 6, S, S}},
    {"the same in uneven pieces",
     {{{1, 2}, 0, 0}, {{3, 4}, Begin, 3}, {{5}, End, 0}, {{6}, 0, 0}},
     {3, 5, 0, 6},
     {1, 2, 3, 4, 5, 3, 4, 5, 3, 4, 5, 6, S, S}},
    {"one buffer with both flags",
     {{{7, 8}, Begin | End, 2}, {{9}, 0, 0}},
     {6},
     {7, 8, 7, 8, 9, S}},
    {"loop count 0 plays the block once", {{{1}, Begin, 0}, {{2}, End, 0}}, {3}, {1, 2, S}},
    {"loop count of the BEGINLOOP buffer counts",
     {{{1}, Begin, 2}, {{2}, End, 9}},
     {5},
     {1, 2, 1, 2, S}},
    {"ENDLOOP outside a loop is a plain buffer", {{{1}, End, 4}, {{2}, 0, 0}}, {3}, {1, 2, S}},
    {"BEGINLOOP inside a loop does not nest",
     {{{1}, Begin, 2}, {{2}, Begin, 5}, {{3}, End, 0}},
     {7},
     {1, 2, 3, 1, 2, 3, S}},
    {"empty buffers in and out of a loop",
     {{{}, 0, 0}, {{1}, Begin, 2}, {{}, 0, 0}, {{2}, End, 0}, {{}, Begin | End, 5}, {{3}, 0, 0}},
     {6},
     {1, 2, 1, 2, 3, S}},
};

TEST_F(WaveOutStream, PlaysLoopsAndReturnsEveryBufferInOrder) {
  for (const auto& Case : LoopCases) {
    SCOPED_TRACE(Case.FName);
    FBuffers.clear();
    Open();
    std::vector<TBuffer*> Written;
    for (const auto& Spec : Case.FBuffers) {
      Written.push_back(&Buffer(Spec.FBytes, Spec.FFlags, Spec.FLoops));
      Write(*Written.back());
    }
    TBytes Output;
    UINT FromBuffers = 0;
    for (UINT Chunk : Case.FChunks) {
      UINT Played = 0;
      const TBytes Piece = Render(Chunk, &Played);
      Output.insert(Output.end(), Piece.begin(), Piece.end());
      FromBuffers += Played;
    }
    EXPECT_EQ(Output, Case.FExpected);
    EXPECT_EQ(FromBuffers, std::count_if(Case.FExpected.begin(), Case.FExpected.end(),
                                         [](BYTE Value) { return Value != S; }));
    EXPECT_EQ(FWindow.Take(), Done(MM_WOM_DONE, FOut, Written));
    for (auto* Item : Written)
      EXPECT_EQ(Item->FHeader.dwFlags,
                WHDR_PREPARED | WHDR_DONE | (Item->FHeader.dwFlags & (Begin | End)));
    Close();
  }
}

TEST_F(WaveOutStream, LoopedBuffersComeBackOnlyAfterTheLastRepetition) {
  Open();
  auto& Before = Buffer({1, 2});
  auto& First = Buffer({3, 4}, Begin, 3);
  auto& Last = Buffer({5}, End);
  for (auto* Item : {&Before, &First, &Last}) Write(*Item);

  Render(2);
  EXPECT_EQ(FWindow.Take(), Done(MM_WOM_DONE, FOut, {&Before}));
  Render(3 * 2 + 2);
  EXPECT_TRUE(FWindow.Take().empty()) << "one frame of the last repetition is left";
  EXPECT_TRUE(First.FHeader.dwFlags & WHDR_INQUEUE);
  EXPECT_TRUE(Last.FHeader.dwFlags & WHDR_INQUEUE);
  EXPECT_EQ(waveOutClose(FOut), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(FOut, &First.FHeader, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  Render(1);
  EXPECT_EQ(FWindow.Take(), Done(MM_WOM_DONE, FOut, {&First, &Last}));
  Close();
}

TEST_F(WaveOutStream, ResetInsideAnEndlessLoopReturnsEveryBufferInOrder) {
  Open();
  auto& First = Buffer({1, 2}, Begin, 0xFFFFFFFF);
  auto& Last = Buffer({3}, End);
  auto& After = Buffer({4});
  for (auto* Item : {&First, &Last, &After}) Write(*Item);
  UINT Played = 0;
  const TBytes Output = Render(3000, &Played);
  EXPECT_EQ(Played, 3000u);
  EXPECT_EQ(Output[2999], 3);
  EXPECT_TRUE(FWindow.Take().empty());

  EXPECT_EQ(waveOutReset(FOut), MMSYSERR_NOERROR);
  EXPECT_EQ(FDriver->FStops, 1);
  EXPECT_EQ(FWindow.Take(), Done(MM_WOM_DONE, FOut, {&First, &Last, &After}));
  EXPECT_EQ(Render(4, &Played), TBytes(4, S));
  EXPECT_EQ(Played, 0u);
  MMTIME Time{TIME_SAMPLES, {}};
  ASSERT_EQ(waveOutGetPosition(FOut, &Time, sizeof(Time)), MMSYSERR_NOERROR);
  EXPECT_EQ(Time.u.sample, 0u) << "a reset starts the position again";

  // The device stays open: a new write starts the stream again and plays.
  auto& Again = Buffer({9});
  Write(Again);
  EXPECT_EQ(FDriver->FStarts, 2);
  EXPECT_EQ(Render(2), (TBytes{9, S}));
  EXPECT_EQ(FWindow.Take(), Done(MM_WOM_DONE, FOut, {&Again}));
  Close();
  EXPECT_EQ(FWindow.Take(), (std::vector<TMessage>{{MM_WOM_CLOSE, FOut, 0}}));
  EXPECT_EQ(FDriver->FSource, nullptr);
}

TEST_F(WaveOutStream, CurrentLoopGivesTheBlockAndTheOffsetReached) {
  Open();
  TBytes Block;
  size_t Offset = 99;
  uint64_t Generation = 0;
  auto& Before = Buffer({1});
  auto& First = Buffer({2, 3}, Begin, 2);
  auto& Last = Buffer({4, 5, 6}, End);
  auto Loop = [&] { return FDriver->FSource->CurrentLoop(Block, Offset, Generation); };

  EXPECT_FALSE(Loop());
  const uint64_t Empty = Generation;
  Write(Before);
  Write(First);
  EXPECT_FALSE(Loop()) << "playback has not reached the block";
  EXPECT_NE(Generation, Empty);
  Render(1);
  EXPECT_FALSE(Loop()) << "the block has no end yet";
  Write(Last);
  ASSERT_TRUE(Loop()) << "the next frame is the block's first";
  EXPECT_EQ(Block, (TBytes{2, 3, 4, 5, 6}));
  EXPECT_EQ(Offset, 0u);
  const uint64_t Complete = Generation;
  Render(3);
  ASSERT_TRUE(Loop());
  EXPECT_EQ(Offset, 3u);
  Render(5);
  ASSERT_TRUE(Loop()) << "the second repetition";
  EXPECT_EQ(Offset, 3u);
  EXPECT_EQ(Generation, Complete) << "repeating changes nothing queued";
  Render(2);
  EXPECT_FALSE(Loop());
  EXPECT_NE(Generation, Complete);
  FWindow.Take();
  Close();
}

TEST_F(WaveOutStream, SixteenBitStereoPlaysWholeFramesAndZeroSilence) {
  FAlign = 4;
  Open(Pcm(2, 44100, 16));
  auto& Odd = Buffer({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Write(Odd);
  UINT Played = 0;
  EXPECT_EQ(Render(3, &Played), (TBytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}));
  EXPECT_EQ(Played, 2u) << "the two bytes of a partial frame are never played";
  MMTIME Time{TIME_BYTES, {}};
  ASSERT_EQ(waveOutGetPosition(FOut, &Time, sizeof(Time)), MMSYSERR_NOERROR);
  EXPECT_EQ(Time.wType, TIME_BYTES);
  EXPECT_EQ(Time.u.cb, 8u);
  FWindow.Take();
  Close();
}

TEST_F(WaveOutStream, FailedDeviceReturnsItsBuffersAndRefusesNewOnes) {
  Open();
  auto& First = Buffer({1, 2});
  auto& Second = Buffer({3});
  Write(First);
  Write(Second);
  Render(1);
  FDriver->FSource->Fail(MMSYSERR_NODRIVER);
  EXPECT_EQ(FWindow.Take(), Done(MM_WOM_DONE, FOut, {&First, &Second}));
  EXPECT_EQ(waveOutWrite(FOut, &First.FHeader, sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutReset(FOut), MMSYSERR_NODRIVER);
  EXPECT_EQ(Render(2), TBytes(2, S));
  EXPECT_EQ(waveOutUnprepareHeader(FOut, &First.FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR)
      << "the owner can still take its buffers back and close";
  Close();
}

// Wave input.

class WaveInStream : public WaveStream {
 protected:
  void Open(const WAVEFORMATEX& Format = Pcm(1, 11025, 8)) {
    ASSERT_EQ(waveInOpen(&FIn, 0, &Format, FWindow.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    ASSERT_NE(FDriver->FSink, nullptr);
    FWindow.Take();
  }
  void Add(TBuffer& Item) {
    if (!(Item.FHeader.dwFlags & WHDR_PREPARED)) {
      ASSERT_EQ(waveInPrepareHeader(FIn, &Item.FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInAddBuffer(FIn, &Item.FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  void Capture(const TBytes& Frames, UINT Align = 1) {
    FDriver->FSink->Capture(Frames.data(), static_cast<UINT>(Frames.size() / Align));
  }
  DWORD Position() {
    MMTIME Time{TIME_SAMPLES, {}};
    EXPECT_EQ(waveInGetPosition(FIn, &Time, sizeof(Time)), MMSYSERR_NOERROR);
    return Time.u.sample;
  }
  static TBytes Recorded(const TBuffer& Item) {
    EXPECT_EQ(Item.FData.back(), Guard) << "written past the buffer";
    return TBytes(Item.FData.begin(), Item.FData.begin() + Item.FHeader.dwBytesRecorded);
  }

  HWAVEIN FIn = 0;
};

TEST_F(WaveInStream, CaptureFillsTheQueuedBuffersInOrder) {
  Open();
  auto& First = Empty(4);
  auto& Second = Empty(4);
  Add(First);
  Add(Second);
  Capture({1, 2, 3});
  EXPECT_EQ(Second.FHeader.dwBytesRecorded, 0u) << "nothing is recorded before the start";
  EXPECT_EQ(First.FHeader.dwBytesRecorded, 0u);
  ASSERT_EQ(waveInStart(FIn), MMSYSERR_NOERROR);
  EXPECT_EQ(FDriver->FStarts, 1);

  Capture({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(FWindow.Take(), Done(MM_WIM_DATA, FIn, {&First}));
  EXPECT_EQ(Recorded(First), (TBytes{1, 2, 3, 4}));
  EXPECT_EQ(First.FHeader.dwFlags, WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(Recorded(Second), (TBytes{5, 6}));
  EXPECT_EQ(Second.FHeader.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
  EXPECT_EQ(waveInAddBuffer(FIn, &Second.FHeader, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);

  Add(First);
  EXPECT_EQ(First.FHeader.dwBytesRecorded, 0u);
  EXPECT_EQ(First.FHeader.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
  Capture({7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  EXPECT_EQ(FWindow.Take(), Done(MM_WIM_DATA, FIn, {&Second, &First}));
  EXPECT_EQ(Recorded(Second), (TBytes{5, 6, 7, 8}));
  EXPECT_EQ(Recorded(First), (TBytes{9, 10, 11, 12}));
  EXPECT_EQ(Position(), 16u) << "the four frames without a buffer are lost but counted";
  ASSERT_EQ(waveInReset(FIn), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(FIn), MMSYSERR_NOERROR);
}

TEST_F(WaveInStream, ResetReturnsEveryBufferInOrderWithWhatItHolds) {
  Open();
  auto& First = Empty(4);
  auto& Second = Empty(4);
  auto& Third = Empty(4);
  for (auto* Item : {&First, &Second, &Third}) Add(*Item);
  ASSERT_EQ(waveInStart(FIn), MMSYSERR_NOERROR);
  Capture({1, 2, 3, 4, 5});
  EXPECT_EQ(waveInClose(FIn), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInUnprepareHeader(FIn, &Second.FHeader, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);

  ASSERT_EQ(waveInReset(FIn), MMSYSERR_NOERROR);
  EXPECT_EQ(FDriver->FStops, 1);
  EXPECT_EQ(FWindow.Take(), Done(MM_WIM_DATA, FIn, {&First, &Second, &Third}));
  EXPECT_EQ(Recorded(Second), (TBytes{5}));
  EXPECT_EQ(Recorded(Third), TBytes{});
  for (auto* Item : {&First, &Second, &Third})
    EXPECT_EQ(Item->FHeader.dwFlags, WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(Position(), 0u);

  Add(First);
  Capture({6, 7});
  EXPECT_EQ(First.FHeader.dwBytesRecorded, 0u) << "a reset stream records nothing until started";
  EXPECT_EQ(Position(), 0u);
  ASSERT_EQ(waveInReset(FIn), MMSYSERR_NOERROR);
  EXPECT_EQ(FDriver->FStops, 1) << "a stream that is not running is not stopped again";
  for (auto* Item : {&First, &Second, &Third})
    EXPECT_EQ(waveInUnprepareHeader(FIn, &Item->FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  FWindow.Take();
  EXPECT_EQ(waveInClose(FIn), MMSYSERR_NOERROR);
  EXPECT_EQ(FWindow.Take(), (std::vector<TMessage>{{MM_WIM_CLOSE, FIn, 0}}));
  EXPECT_EQ(FDriver->FSink, nullptr);
}

TEST_F(WaveInStream, StopReturnsThePartialHeadOnlyWhenItHoldsData) {
  Open();
  auto& First = Empty(4);
  auto& Second = Empty(4);
  Add(First);
  Add(Second);
  ASSERT_EQ(waveInStart(FIn), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStop(FIn), MMSYSERR_NOERROR);
  EXPECT_TRUE(FWindow.Take().empty());
  ASSERT_EQ(waveInStart(FIn), MMSYSERR_NOERROR);
  Capture({1, 2});
  ASSERT_EQ(waveInStop(FIn), MMSYSERR_NOERROR);
  EXPECT_EQ(FWindow.Take(), Done(MM_WIM_DATA, FIn, {&First}));
  EXPECT_EQ(Recorded(First), (TBytes{1, 2}));
  Capture({3});
  EXPECT_EQ(Position(), 2u) << "a stopped stream records nothing";
  ASSERT_EQ(waveInStart(FIn), MMSYSERR_NOERROR);
  Capture({3});
  EXPECT_EQ(Position(), 3u) << "a stop does not start the position again";
  EXPECT_EQ(Recorded(Second), (TBytes{3}));
  ASSERT_EQ(waveInReset(FIn), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(FIn), MMSYSERR_NOERROR);
}

TEST_F(WaveInStream, LostFramesCountInThePositionInEveryUnit) {
  Open(Pcm(2, 8000, 16));
  ASSERT_EQ(waveInStart(FIn), MMSYSERR_NOERROR);
  Capture(TBytes(40), 4);
  FDriver->FSink->Lost(6);
  EXPECT_EQ(Position(), 16u);
  MMTIME Time{TIME_BYTES, {}};
  ASSERT_EQ(waveInGetPosition(FIn, &Time, sizeof(Time)), MMSYSERR_NOERROR);
  EXPECT_EQ(Time.u.cb, 64u);
  Time = {TIME_MS, {}};
  ASSERT_EQ(waveInGetPosition(FIn, &Time, sizeof(Time)), MMSYSERR_NOERROR);
  EXPECT_EQ(Time.u.ms, 2u);
  Time = {0x40, {}};
  ASSERT_EQ(waveInGetPosition(FIn, &Time, sizeof(Time)), MMSYSERR_NOERROR);
  EXPECT_EQ(Time.wType, TIME_SAMPLES) << "a unit that is not given is answered in samples";
  EXPECT_EQ(Time.u.sample, 16u);
  ASSERT_EQ(waveInReset(FIn), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(FIn), MMSYSERR_NOERROR);
}

TEST_F(WaveInStream, PositionWrapsAtThirtyTwoBits) {
  Open();
  SetInputPositionOrigin(0xFFFFFFF0u);
  ASSERT_EQ(waveInStart(FIn), MMSYSERR_NOERROR);
  EXPECT_EQ(Position(), 0xFFFFFFF0u);
  Capture(TBytes(0x14));
  EXPECT_EQ(Position(), 0x4u);
  ASSERT_EQ(waveInReset(FIn), MMSYSERR_NOERROR);
  EXPECT_EQ(Position(), 0xFFFFFFF0u);
  EXPECT_EQ(waveInClose(FIn), MMSYSERR_NOERROR);
}

TEST_F(WaveInStream, BuffersHoldWholeFramesOnly) {
  Open(Pcm(2, 44100, 16));
  auto& Odd = Empty(10);
  auto& Next = Empty(4);
  Add(Odd);
  Add(Next);
  ASSERT_EQ(waveInStart(FIn), MMSYSERR_NOERROR);
  Capture({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 4);
  EXPECT_EQ(Recorded(Odd), (TBytes{1, 2, 3, 4, 5, 6, 7, 8}))
      << "no room for a third frame: the buffer is full";
  EXPECT_EQ(Recorded(Next), (TBytes{9, 10, 11, 12}));
  EXPECT_EQ(FWindow.Take(), Done(MM_WIM_DATA, FIn, {&Odd, &Next}));
  EXPECT_EQ(waveInClose(FIn), MMSYSERR_NOERROR);
}

TEST_F(WaveInStream, FailedDeviceReturnsItsBuffersAndStillCloses) {
  Open();
  auto& First = Empty(4);
  auto& Second = Empty(4);
  Add(First);
  Add(Second);
  ASSERT_EQ(waveInStart(FIn), MMSYSERR_NOERROR);
  Capture({1});
  FDriver->FSink->Fail(MMSYSERR_NODRIVER);
  EXPECT_EQ(FWindow.Take(), Done(MM_WIM_DATA, FIn, {&First, &Second}));
  EXPECT_EQ(Recorded(First), (TBytes{1}));
  EXPECT_EQ(waveInAddBuffer(FIn, &First.FHeader, sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveInStart(FIn), MMSYSERR_NODRIVER);
  MMTIME Time{TIME_SAMPLES, {}};
  EXPECT_EQ(waveInGetPosition(FIn, &Time, sizeof(Time)), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveInUnprepareHeader(FIn, &First.FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(FIn), MMSYSERR_NOERROR);
  EXPECT_EQ(FWindow.Take(), (std::vector<TMessage>{{MM_WIM_CLOSE, FIn, 0}}));
}

// The driver on a thread of its own, as real drivers run: whatever the timing, every buffer
// comes back exactly once and in the order it was queued.

TEST_F(WaveOutStream, DriverThreadRendersWhileTheOwnerWritesAndResets) {
  Open();
  std::atomic<bool> Running{true};
  std::thread Device([&] {
    TBytes Frames(7);
    while (Running) FDriver->FSource->Render(Frames.data(), 7);
  });
  std::vector<TBuffer*> Written;
  for (int Round = 0; Round < 20; ++Round) {
    for (int Index = 0; Index < 5; ++Index) {
      Written.push_back(&Buffer(TBytes(5, BYTE(Index)), Index == 1 ? Begin : 0, 2));
      if (Index == 3) Written.back()->FHeader.dwFlags |= End;
      Write(*Written.back());
    }
    if (Round % 4 == 3) {
      ASSERT_EQ(waveOutReset(FOut), MMSYSERR_NOERROR);
    }
  }
  ASSERT_EQ(waveOutReset(FOut), MMSYSERR_NOERROR);
  Running = false;
  Device.join();
  EXPECT_EQ(FWindow.Take(), Done(MM_WOM_DONE, FOut, Written));
  Close();
}

TEST_F(WaveInStream, DriverThreadCapturesWhileTheOwnerQueues) {
  Open();
  std::atomic<bool> Running{true};
  ASSERT_EQ(waveInStart(FIn), MMSYSERR_NOERROR);
  std::thread Device([&] {
    const TBytes Frames(3, 0x11);
    while (Running) FDriver->FSink->Capture(Frames.data(), 3);
  });
  std::vector<TBuffer*> Added;
  for (int Index = 0; Index < 100; ++Index) {
    Added.push_back(&Empty(8));
    Add(*Added.back());
  }
  ASSERT_EQ(waveInReset(FIn), MMSYSERR_NOERROR);
  Running = false;
  Device.join();
  EXPECT_EQ(FWindow.Take(), Done(MM_WIM_DATA, FIn, Added));
  EXPECT_EQ(waveInClose(FIn), MMSYSERR_NOERROR);
}

}  // namespace
