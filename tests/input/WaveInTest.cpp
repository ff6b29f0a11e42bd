// Wave input on the simulated card under the manual clock: buffer layout, block delivery,
// level tests, restarts after a gain change and after an overrun (also across the wrap of
// the position), the two-phase close, the error texts and the format search.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "input/uWaveIn.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"
#include "platform/uMessages.h"
#include "signal/uCommon.h"

namespace {

constexpr DWORD TestRate = 48000;
constexpr Extended TwoPi = 6.283185307179586477L;

// A card without a mixer records the line input at full volume, so the recorded level is
// the circuit's response times the input sensitivity.
TSimCardConfig ManualCard() {
  TSimCardConfig Config;
  Config.Clock = TSimClock::Manual;
  Config.HasMixer = false;
  Config.Imperfections = false;
  return Config;
}

std::string ServiceText(MMRESULT Code) {
  char Text[MAXERRORLENGTH] = {};
  waveInGetErrorTextA(Code, Text, MAXERRORLENGTH);
  return Text;
}

// A sine on the card's output, straight through the calls: one looped 16-bit stereo buffer
// of Cycles cycles in Frames frames.
class TTone {
 public:
  TTone(Extended Amplitude, UINT Frames = 4800, UINT Cycles = 10) : FSamples(2 * size_t{Frames}) {
    const WAVEFORMATEX Format{WAVE_FORMAT_PCM, 2, TestRate, TestRate * 4, 4, 16, 0};
    for (UINT T = 0; T < Frames; ++T) {
      const Extended Value = Amplitude * std::sin(TwoPi * Cycles * T / Frames);
      EncodeSample16(&FSamples[2 * size_t{T}], Value);
      EncodeSample16(&FSamples[2 * size_t{T} + 1], Value);
    }
    FHeader.lpData = reinterpret_cast<char*>(FSamples.data());
    FHeader.dwBufferLength = Frames * 4;
    FHeader.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    FHeader.dwLoops = 0xFFFFFFFFu;
    EXPECT_EQ(waveOutOpen(&FHandle, 0, &Format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutPrepareHeader(FHandle, &FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(FHandle, &FHeader, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ~TTone() {
    waveOutReset(FHandle);
    waveOutUnprepareHeader(FHandle, &FHeader, sizeof(WAVEHDR));
    waveOutClose(FHandle);
  }
  TTone(const TTone&) = delete;
  TTone& operator=(const TTone&) = delete;

 private:
  std::vector<int16_t> FSamples;
  WAVEHDR FHeader{};
  HWAVEOUT FHandle = 0;
};

// Channel Channel of a buffer of 16-bit frames, decoded.
TDataVector DecodeChannel(const WAVEHDR& Header, int Channels, uint32_t Frames, int Channel) {
  TDataVector Values(Frames);
  for (uint32_t K = 0; K < Frames; ++K)
    Values[K] = DecodeSample16(Header.lpData + (size_t{K} * Channels + Channel) * 2);
  return Values;
}

Extended Peak(const TDataVector& Values) {
  Extended Result = 0;
  for (const Extended Value : Values) Result = std::max(Result, std::fabs(Value));
  return Result;
}

class WaveInTest : public testing::Test {
 protected:
  void SetUp() override {
    ClearFaults();
    SetInputPositionOrigin(0);
  }

  void TearDown() override {
    WaveIn.reset();
    Tone.reset();
    ClearFaults();
    SetInputPositionOrigin(0);
    SetDriverTable({});
    Card.reset();
  }

  void UseCard(TSimCardConfig Config = ManualCard()) {
    Card = std::make_shared<TSimCard>(std::move(Config));
    SetDriverTable({Card});
  }

  TWaveIn& Make() {
    WaveIn = std::make_unique<TWaveIn>();
    WaveIn->FMessageProc = [this](const std::string& Text, bool Normal) {
      if (!Normal) Errors.push_back(Text);
    };
    WaveIn->OnStart = [this](void*) { ++Starts; };
    WaveIn->OnStop = [this](void*) { ++Stops; };
    WaveIn->OnRestart = [this](void*) { ++Restarts; };
    WaveIn->OnData = [this](TDataMatrix& Block) {
      Blocks.push_back(Block);
      return 0;
    };
    return *WaveIn;
  }

  // Handles what is posted, also what the handlers post in turn.
  static void Drain() {
    for (int Round = 0; Round < 5; ++Round) ProcessMessages();
  }

  void Run(UINT Frames) {
    Card->Advance(Frames);
    Drain();
  }

  // Opens at 48 kHz with the given block size and records the lead-in.
  TWaveIn& Recording(uint32_t BlockSize = 1024) {
    TWaveIn& In = Make();
    In.SetBlockSize(BlockSize);
    In.Open();
    Drain();
    Run(In.LeadLength());
    return In;
  }

  std::shared_ptr<TSimCard> Card;
  std::unique_ptr<TTone> Tone;
  std::unique_ptr<TWaveIn> WaveIn;
  std::vector<std::string> Errors;
  std::vector<TDataMatrix> Blocks;
  int Starts = 0;
  int Stops = 0;
  int Restarts = 0;
};

// Lead-in, ring size and overrun threshold, before and after the stream is queued.
struct TLayoutCase {
  const char* Name;
  DWORD Rate;
  uint32_t BlockSize;
  uint32_t LeadLength;
  uint32_t BufferCount;
  uint32_t StartPos;
};
std::ostream& operator<<(std::ostream& Out, const TLayoutCase& Case) {
  return Out << Case.Name;
}

class WaveInLayout : public WaveInTest, public testing::WithParamInterface<TLayoutCase> {};

TEST_P(WaveInLayout, QueuesLeadInAndRing) {
  const TLayoutCase& Case = GetParam();
  UseCard();
  TWaveIn& In = Make();
  In.SetSampleRate(Case.Rate);
  In.SetBlockSize(Case.BlockSize);
  ASSERT_EQ(In.GetSampleRate(), Case.Rate);
  In.Open();
  ASSERT_TRUE(In.Active());
  EXPECT_EQ(In.LeadLength(), Case.LeadLength);
  EXPECT_EQ(In.BufferCount(), Case.BufferCount);
  EXPECT_EQ(In.Buffers().size(), Case.BufferCount);
  EXPECT_EQ(In.ExpectedPos(), Case.StartPos);
  EXPECT_EQ(In.Queued(), 0u) << "nothing is queued before the device reports itself open";

  Drain();
  EXPECT_EQ(Starts, 1);
  EXPECT_EQ(In.Queued(), Case.BufferCount);
  EXPECT_EQ(In.ExpectedPos(), Case.StartPos + Case.LeadLength + Case.BufferCount * Case.BlockSize);
  const uint32_t Align = In.Format().nBlockAlign;
  EXPECT_EQ(In.LeadHeader().dwBufferLength, Case.LeadLength * Align);
  for (const WAVEHDR& Buffer : In.Buffers())
    EXPECT_EQ(Buffer.dwBufferLength, Case.BlockSize * Align);
  EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rates, WaveInLayout,
    testing::Values(TLayoutCase{"Rate44100Block4410", 44100, 4410, 4510, 7, 0u - 174u},
                    TLayoutCase{"Rate44100Block441", 44100, 441, 4510, 52, 0u - 174u},
                    TLayoutCase{"Rate44100Block1024", 44100, 1024, 4510, 24, 0u - 174u},
                    TLayoutCase{"Rate11025Block1024", 11025, 1024, 1202, 7, 0u - 45u},
                    // 2.5 buffers round to the even 2.
                    TLayoutCase{"Rate11025HalfwayRounding", 11025, 2205, 1202, 4, 0u - 45u}),
    [](const testing::TestParamInfo<TLayoutCase>& Info) { return std::string(Info.param.Name); });

TEST_F(WaveInTest, FirstBlockAfterStartIsFirstBlockBuffer) {
  UseCard();
  Card->SetComponent(TSimComponent::Resistor(10));
  Tone = std::make_unique<TTone>(0.3L, 4800, 7);
  TWaveIn& In = Make();
  In.SetBlockSize(1024);
  In.Open();
  Drain();

  Run(In.LeadLength());
  EXPECT_TRUE(Blocks.empty()) << "the lead-in is never decoded";
  EXPECT_EQ(In.Queued(), In.BufferCount());

  for (size_t Index = 0; Index < 3; ++Index) {
    Run(In.BlockSize());
    ASSERT_EQ(Blocks.size(), Index + 1);
    const TDataMatrix& Block = Blocks[Index];
    ASSERT_EQ(Block.size(), 2u);
    for (int Channel = 0; Channel < 2; ++Channel) {
      ASSERT_EQ(Block[Channel].size(), In.BlockSize());
      EXPECT_EQ(Block[Channel], DecodeChannel(In.Buffers()[Index], 2, In.BlockSize(), Channel))
          << "block " << Index << " channel " << Channel;
    }
  }
  EXPECT_NE(Blocks[0][0], DecodeChannel(In.LeadHeader(), 2, In.BlockSize(), 0));
  EXPECT_GT(Peak(Blocks[0][0]), 0.1L) << "the tone reaches the input";
}

TEST_F(WaveInTest, HandlersMayReshapeTheBlock) {
  UseCard();
  Tone = std::make_unique<TTone>(0.3L);
  TWaveIn& In = Recording();
  In.OnData = [this](TDataMatrix& Block) {
    Blocks.push_back(Block);
    Block[0].clear();
    Block[1].resize(5000);
    Block.pop_back();
    return 0;
  };
  Run(In.BlockSize());
  Run(In.BlockSize());
  ASSERT_EQ(Blocks.size(), 2u);
  ASSERT_EQ(Blocks[1].size(), 2u);
  for (int Channel = 0; Channel < 2; ++Channel)
    EXPECT_EQ(Blocks[1][Channel], DecodeChannel(In.Buffers()[1], 2, In.BlockSize(), Channel));
}

// Level tests: channel 0 records the node, channel 1 the junction, which an open component
// keeps at 0. Every handler due is called, and a block is dropped when any of them changed a
// gain: it was recorded at the old gain.
struct TLevelCase {
  const char* Name;
  Extended NodePeak;  // of channel 0
  bool WithHandlers;
  int32_t OverloadResult;
  int32_t UnderloadResult;
  std::vector<std::string> Calls;
  bool Delivered;
};
std::ostream& operator<<(std::ostream& Out, const TLevelCase& Case) {
  return Out << Case.Name;
}

class WaveInLevels : public WaveInTest, public testing::WithParamInterface<TLevelCase> {};

TEST_P(WaveInLevels, AnyChangedGainDropsTheBlock) {
  const TLevelCase& Case = GetParam();
  TSimCardConfig Config = ManualCard();
  UseCard(Config);
  Card->SetComponent(TSimComponent::Open());
  Tone = std::make_unique<TTone>(Case.NodePeak / Config.InputSensitivity);
  TWaveIn& In = Make();
  std::vector<std::string> Calls;
  if (Case.WithHandlers) {
    In.OnOverload = [&](int32_t Channel) {
      Calls.push_back("over" + std::to_string(Channel));
      return Case.OverloadResult;
    };
    In.OnUnderload = [&](int32_t Channel) {
      Calls.push_back("under" + std::to_string(Channel));
      return Case.UnderloadResult;
    };
  }
  In.SetBlockSize(1024);
  In.Open();
  Drain();
  Run(In.LeadLength());
  Run(In.BlockSize());

  EXPECT_EQ(Calls, Case.Calls);
  EXPECT_EQ(Blocks.size(), Case.Delivered ? 1u : 0u);
  // A dropped block does not stop the recording.
  EXPECT_EQ(In.Queued(), In.BufferCount());
  Run(In.BlockSize());
  EXPECT_EQ(Calls.size(), 2 * Case.Calls.size());
}

INSTANTIATE_TEST_SUITE_P(
    Peaks, WaveInLevels,
    testing::Values(
        TLevelCase{"OverloadOneThenUnderloadZero", 0.995L, true, 1, 0, {"over0", "under1"}, false},
        TLevelCase{"OverloadZeroThenUnderloadOne", 0.995L, true, 0, 1, {"over0", "under1"}, false},
        TLevelCase{"BothUnderload", 0.2L, true, 0, 1, {"under0", "under1"}, false},
        TLevelCase{"JunctionOnlyUnderloads", 0.6L, true, 1, 1, {"under1"}, false},
        TLevelCase{"NoHandlersSet", 0.995L, false, 1, 1, {}, true}),
    [](const testing::TestParamInfo<TLevelCase>& Info) { return std::string(Info.param.Name); });

TEST_F(WaveInTest, InvalidateInputDropsWhatWasInFlight) {
  UseCard();
  Card->SetComponent(TSimComponent::Resistor(10));
  Tone = std::make_unique<TTone>(0.3L);
  TWaveIn& In = Recording();
  Run(In.BlockSize());
  ASSERT_EQ(Blocks.size(), 1u);
  ASSERT_GT(Peak(Blocks[0][1]), 0.1L);

  // Half a block under the old gain, then the gain changes: the junction goes silent.
  Card->Advance(In.BlockSize() / 2);
  Card->SetComponent(TSimComponent::Open());
  In.InvalidateInput(nullptr);
  EXPECT_EQ(Restarts, 1);
  EXPECT_TRUE(In.Restarting());
  Drain();
  EXPECT_FALSE(In.Restarting());
  EXPECT_EQ(In.Queued(), In.BufferCount());
  EXPECT_EQ(Blocks.size(), 1u) << "the buffers in flight come back unprocessed";

  Run(In.LeadLength() - 1);
  Run(In.BlockSize());
  EXPECT_EQ(Blocks.size(), 1u) << "no block before the new lead-in has been recorded";
  Run(1);
  ASSERT_EQ(Blocks.size(), 2u);
  for (int Step = 0; Step < 3; ++Step) Run(In.BlockSize());
  for (size_t Index = 1; Index < Blocks.size(); ++Index)
    EXPECT_LT(Peak(Blocks[Index][1]), 1e-4L) << "block " << Index << " mixes the two gains";
  EXPECT_TRUE(Errors.empty());
}

TEST_F(WaveInTest, RestartAskedForInsideTheDataHandler) {
  UseCard();
  TWaveIn& In = Recording();
  In.OnData = [&](TDataMatrix& Block) {
    Blocks.push_back(Block);
    // As a level handler whose mixer change is handled at once would.
    if (Blocks.size() == 2) In.InvalidateInput(nullptr);
    return 0;
  };
  Run(In.BlockSize());
  Run(In.BlockSize());
  EXPECT_EQ(Restarts, 1);
  EXPECT_FALSE(In.Restarting()) << "every buffer came back and the stream was queued anew";
  EXPECT_EQ(In.Queued(), In.BufferCount());
  Run(In.LeadLength() + In.BlockSize());
  EXPECT_EQ(Blocks.size(), 3u);
}

TEST_F(WaveInTest, CloseAskedForInsideTheDataHandler) {
  UseCard();
  TWaveIn& In = Recording();
  In.OnData = [&](TDataMatrix& Block) {
    Blocks.push_back(Block);
    // As the owner's Stop does when its click is handled during the block.
    if (Blocks.size() == 2) In.Close();
    return 0;
  };
  Run(In.BlockSize());
  Run(In.BlockSize());
  EXPECT_EQ(Blocks.size(), 2u);
  EXPECT_EQ(In.Queued(), 0u) << "the buffer at hand is not queued again";
  EXPECT_FALSE(In.Active());
  EXPECT_EQ(Stops, 1);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(WaveInTest, InvalidateInputWithNothingQueuedDoesNothing) {
  UseCard();
  TWaveIn& In = Make();
  In.InvalidateInput(nullptr);
  In.Open();
  In.InvalidateInput(nullptr);  // opened, but the device has not reported itself open yet
  EXPECT_FALSE(In.Restarting());
  EXPECT_EQ(Restarts, 0);
  EXPECT_EQ(In.LastError(), MMSYSERR_NOERROR);
}

// Overruns: a stall longer than the queue makes the next block restart the stream. The
// position starts from the origin at every start after an open or a reset, so with an origin
// below 2^32 the 32-bit counters wrap during the sequence.
struct TOverrunCase {
  const char* Name;
  DWORD Origin;
};
std::ostream& operator<<(std::ostream& Out, const TOverrunCase& Case) {
  return Out << Case.Name;
}

class WaveInOverrun : public WaveInTest, public testing::WithParamInterface<TOverrunCase> {
 protected:
  // Stalls for one block more than the ring holds, then handles what came back.
  void Stall() {
    Card->Advance((WaveIn->BufferCount() + 1) * WaveIn->BlockSize());
    Drain();
  }
  void RecordBlocks(int Count) {
    for (int Step = 0; Step < Count; ++Step) Run(WaveIn->BlockSize());
  }
};

TEST_P(WaveInOverrun, RestartsAfterEveryOverrun) {
  SetInputPositionOrigin(GetParam().Origin);
  UseCard();
  TWaveIn& In = Recording();
  const int Ring = static_cast<int>(In.BufferCount());

  RecordBlocks(2 * Ring);
  EXPECT_EQ(Restarts, 0) << "recording that keeps pace never restarts";
  EXPECT_EQ(Blocks.size(), static_cast<size_t>(2 * Ring));

  // The first block after the stall is whole and is delivered; it finds the overrun.
  Stall();
  EXPECT_EQ(Restarts, 1);
  EXPECT_EQ(Blocks.size(), static_cast<size_t>(2 * Ring + 1));
  EXPECT_FALSE(In.Restarting());
  EXPECT_EQ(In.Queued(), In.BufferCount());
  Run(In.LeadLength());
  RecordBlocks(2 * Ring);
  EXPECT_EQ(Restarts, 1) << "no false restart after an overrun restart";
  EXPECT_EQ(Blocks.size(), static_cast<size_t>(4 * Ring + 1));

  // A reset sets the position back to its origin; the threshold must follow it.
  In.InvalidateInput(nullptr);
  Drain();
  EXPECT_EQ(Restarts, 2);
  Run(In.LeadLength());
  RecordBlocks(2 * Ring);
  EXPECT_EQ(Restarts, 2);
  const size_t Before = Blocks.size();
  Stall();
  EXPECT_EQ(Restarts, 3) << "an overrun after a reset is found as well";
  EXPECT_EQ(Blocks.size(), Before + 1);
  EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Origins, WaveInOverrun,
    testing::Values(TOverrunCase{"FromZero", 0},
                    // Wraps while the ring is recorded for the first time.
                    TOverrunCase{"WrapInFirstRing", 0u - 20000u},
                    // Wraps during the stall, between threshold and position.
                    TOverrunCase{"WrapDuringStall", 0u - 4900u - 50u * 1024u - 12000u},
                    TOverrunCase{"JustBelowWrap", 0xFFFFFFFFu}),
    [](const testing::TestParamInfo<TOverrunCase>& Info) { return std::string(Info.param.Name); });

// The ways a recording ends; each reports the end exactly once, through OnStop.
struct TEndCase {
  const char* Name;
  enum TWay { DataHandlerStops, NoDataHandler, OwnerCloses } Way;
};
std::ostream& operator<<(std::ostream& Out, const TEndCase& Case) {
  return Out << Case.Name;
}

class WaveInEnd : public WaveInTest, public testing::WithParamInterface<TEndCase> {};

TEST_P(WaveInEnd, ClosesOnceAndStopsOnce) {
  UseCard();
  TWaveIn& In = Recording();
  switch (GetParam().Way) {
    case TEndCase::DataHandlerStops:
      In.OnData = [this](TDataMatrix& Block) {
        Blocks.push_back(Block);
        return 1;
      };
      Run(In.BlockSize());
      EXPECT_EQ(Blocks.size(), 1u);
      break;
    case TEndCase::NoDataHandler:
      In.OnData = nullptr;
      Run(In.BlockSize());
      break;
    case TEndCase::OwnerCloses:
      Run(In.BlockSize() / 2);
      In.Close();
      EXPECT_TRUE(In.Closing());
      Drain();
      break;
  }
  EXPECT_FALSE(In.Active());
  EXPECT_FALSE(In.Closing());
  EXPECT_EQ(In.Queued(), 0u);
  EXPECT_EQ(Stops, 1);
  for (const WAVEHDR& Buffer : In.Buffers()) EXPECT_EQ(Buffer.lpData, nullptr);
  EXPECT_EQ(In.LeadHeader().lpData, nullptr);
  // A second close of the device would fail and be reported.
  Run(In.BlockSize());
  In.Close();
  Drain();
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(Blocks.size(), GetParam().Way == TEndCase::DataHandlerStops ? 1u : 0u);
  EXPECT_TRUE(Errors.empty()) << Errors.front();

  // The component opens again after the end.
  In.OnData = [this](TDataMatrix& Block) {
    Blocks.push_back(Block);
    return 0;
  };
  In.Open();
  Drain();
  EXPECT_EQ(Starts, 2);
  EXPECT_EQ(In.Queued(), In.BufferCount());
}

INSTANTIATE_TEST_SUITE_P(Ways, WaveInEnd,
                         testing::Values(TEndCase{"DataHandlerStops", TEndCase::DataHandlerStops},
                                         TEndCase{"NoDataHandler", TEndCase::NoDataHandler},
                                         TEndCase{"OwnerCloses", TEndCase::OwnerCloses}),
                         [](const testing::TestParamInfo<TEndCase>& Info) {
                           return std::string(Info.param.Name);
                         });

// Each failing call is reported once with its label and the service's own text.
struct TFaultCase {
  const char* Name;
  const char* Call;
  enum TPhase { AtOpen, AtStart, AtClose, AtInvalidate } Phase;
  const char* Label;
};
std::ostream& operator<<(std::ostream& Out, const TFaultCase& Case) {
  return Out << Case.Name;
}

class WaveInFaults : public WaveInTest, public testing::WithParamInterface<TFaultCase> {};

TEST_P(WaveInFaults, ReportsLabelAndServiceText) {
  const TFaultCase& Case = GetParam();
  UseCard();
  const MMRESULT Code = RegisterErrorText("the card said no");
  TWaveIn& In = Make();
  In.FCloseWaitMs = 50;
  In.SetBlockSize(1024);
  if (Case.Phase == TFaultCase::AtOpen || Case.Phase == TFaultCase::AtStart)
    InjectFault(Case.Call, Code, TFaultWhen::Once);
  In.Open();
  if (Case.Phase == TFaultCase::AtOpen) {
    EXPECT_FALSE(In.Active());
  }
  Drain();
  Run(In.LeadLength() + In.BlockSize());
  if (Case.Phase == TFaultCase::AtClose) {
    InjectFault(Case.Call, Code, TFaultWhen::Once);
    In.Close();
    Drain();
  }
  if (Case.Phase == TFaultCase::AtInvalidate) {
    InjectFault(Case.Call, Code, TFaultWhen::Once);
    In.InvalidateInput(nullptr);
    EXPECT_EQ(Restarts, 0) << "OnRestart only follows a reset that worked";
  }
  ASSERT_FALSE(Errors.empty());
  EXPECT_EQ(Errors.front(), std::string("TWaveIn.") + Case.Label + ": the card said no");
  EXPECT_EQ(ServiceText(Code), "the card said no");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WaveInFaults,
    testing::Values(
        TFaultCase{"Open", "waveInOpen", TFaultCase::AtOpen, "Open: waveInOpen"},
        TFaultCase{"Prepare", "waveInPrepareHeader", TFaultCase::AtOpen,
                   "Open: waveInPrepareHeader"},
        TFaultCase{"AddBuffer", "waveInAddBuffer", TFaultCase::AtStart,
                   "Add buffers: waveInAddBuffer"},
        TFaultCase{"Start", "waveInStart", TFaultCase::AtStart, "Start: waveInStart"},
        TFaultCase{"CloseReset", "waveInReset", TFaultCase::AtClose, "Close: waveInReset"},
        TFaultCase{"CloseUnprepare", "waveInUnprepareHeader", TFaultCase::AtClose,
                   "Close: waveInUnPrepareHeader"},
        TFaultCase{"CloseClose", "waveInClose", TFaultCase::AtClose, "Close: waveInClose"},
        TFaultCase{"Invalidate", "waveInReset", TFaultCase::AtInvalidate,
                   "InvalidateInput: waveInReset"}),
    [](const testing::TestParamInfo<TFaultCase>& Info) { return std::string(Info.param.Name); });

TEST_F(WaveInTest, FailedOpenLeavesItClosed) {
  UseCard();
  InjectFault("waveInOpen", MMSYSERR_ALLOCATED, TFaultWhen::Once);
  TWaveIn& In = Make();
  In.Open();
  Drain();
  EXPECT_FALSE(In.Active());
  EXPECT_EQ(In.LastError(), MMSYSERR_ALLOCATED);
  EXPECT_EQ(Starts, 0);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "TWaveIn.Open: waveInOpen: " + ServiceText(MMSYSERR_ALLOCATED));
  In.Open();
  Drain();
  EXPECT_TRUE(In.Active()) << "nothing is left behind that would block the next opening";
  EXPECT_EQ(Starts, 1);
}

// The device is open when a later buffer cannot be prepared, so its open message still comes
// and the buffers prepared before the failure are recorded.
TEST_F(WaveInTest, BuffersPreparedBeforeAFailureAreDecoded) {
  UseCard();
  Tone = std::make_unique<TTone>(0.3L);
  TWaveIn& In = Make();
  In.SetBlockSize(1024);
  // The lead-in and two block buffers are prepared; the third block buffer is not.
  InjectFault("waveInPrepareHeader", MMSYSERR_NOMEM, TFaultWhen::Nth, 4);
  In.Open();
  EXPECT_FALSE(In.Active());
  Drain();
  Run(In.LeadLength());
  Run(In.BlockSize());
  ASSERT_EQ(Blocks.size(), 1u);
  ASSERT_EQ(Blocks[0].size(), 2u);
  for (int Channel = 0; Channel < 2; ++Channel)
    EXPECT_EQ(Blocks[0][Channel], DecodeChannel(In.Buffers()[0], 2, In.BlockSize(), Channel))
        << "channel " << Channel;
  ASSERT_FALSE(Errors.empty());
  EXPECT_EQ(Errors.front(), "TWaveIn.Open: waveInPrepareHeader: " + ServiceText(MMSYSERR_NOMEM));
  In.Close();
  Drain();
  EXPECT_FALSE(In.Active());
}

TEST_F(WaveInTest, FailingDeviceDeliversNoCutOffBlock) {
  UseCard();
  TWaveIn& In = Recording();
  Run(In.BlockSize());
  ASSERT_EQ(Blocks.size(), 1u);
  Card->Advance(In.BlockSize() / 2);
  const MMRESULT Code = RegisterErrorText("the card is gone");
  Card->SimulateFailure(Code);
  Drain();
  EXPECT_EQ(Blocks.size(), 1u) << "the half-filled buffer is not a block";
  ASSERT_FALSE(Errors.empty());
  EXPECT_EQ(Errors.front(), "TWaveIn.Add buffers: waveInAddBuffer: the card is gone");
  EXPECT_EQ(In.Queued(), 0u);

  // The stream cannot start again, so the recording ends by itself: the owner learns of
  // the end without asking for it, and of its cause.
  EXPECT_FALSE(In.Active());
  EXPECT_EQ(Stops, 1);
  EXPECT_TRUE(In.Failed());
  EXPECT_FALSE(Card->State().In.Open) << "the device is closed";
  Errors.clear();
  In.Close();
  Drain();
  EXPECT_EQ(Stops, 1);
  EXPECT_TRUE(Errors.empty());

  // A new recording starts afresh.
  In.Open();
  Drain();
  EXPECT_TRUE(In.Active());
  EXPECT_FALSE(In.Failed());
  Run(In.LeadLength() + In.BlockSize());
  EXPECT_EQ(Blocks.size(), 2u);
}

// A device that opens but does not start holds its handle and the buffers it took: the
// component closes it, and the owner hears of the end and of its cause.
TEST_F(WaveInTest, DeviceThatDoesNotStartEndsTheRecording) {
  UseCard();
  const MMRESULT Code = RegisterErrorText("the server is gone");
  InjectFault("waveInStart", Code, TFaultWhen::Once);
  TWaveIn& In = Make();
  In.Open();
  EXPECT_TRUE(In.Active());
  Drain();
  EXPECT_EQ(Starts, 1);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "TWaveIn.Start: waveInStart: the server is gone");
  EXPECT_EQ(Stops, 1);
  EXPECT_FALSE(In.Active());
  EXPECT_TRUE(In.Failed());
  EXPECT_EQ(In.Queued(), 0u);
  EXPECT_FALSE(Card->State().In.Open) << "the device is given back";
  for (const WAVEHDR& Buffer : In.Buffers()) EXPECT_EQ(Buffer.lpData, nullptr);

  In.Open();
  Drain();
  EXPECT_TRUE(In.Active());
  EXPECT_FALSE(In.Failed());
  Run(In.LeadLength() + In.BlockSize());
  EXPECT_EQ(Blocks.size(), 1u);
  EXPECT_EQ(Errors.size(), 1u);
}

// The owner closed the device before its open message came: the start that follows fails
// on the closed handle, but the device is closed already, so nothing is closed twice and the
// end is not a failure of the device.
TEST_F(WaveInTest, CloseBeforeTheOpenMessageIsNoDeviceFailure) {
  UseCard();
  TWaveIn& In = Make();
  In.Open();
  In.Close();
  Drain();
  EXPECT_EQ(Stops, 1);
  EXPECT_FALSE(In.Active());
  EXPECT_FALSE(In.Failed());
  EXPECT_FALSE(Card->State().In.Open);
  for (const std::string& Error : Errors) EXPECT_FALSE(Error.starts_with("TWaveIn.Close")) << Error;
}

TEST_F(WaveInTest, RefusedRequeueIsNotWaitedFor) {
  UseCard();
  TWaveIn& In = Recording();
  InjectFault("waveInAddBuffer", MMSYSERR_ERROR, TFaultWhen::Once);
  Run(In.BlockSize());
  ASSERT_EQ(Blocks.size(), 1u);
  EXPECT_TRUE(Errors.empty()) << "the result of the re-queueing is not reported";
  EXPECT_EQ(In.Queued(), In.BufferCount() - 1);
  In.Close();
  Drain();
  EXPECT_EQ(Stops, 1);
  EXPECT_FALSE(In.Active());
}

TEST_F(WaveInTest, DestroyGivesUpWhenTheCloseNeverComes) {
  UseCard();
  TWaveIn& In = Recording();
  In.FCloseWaitMs = 20;
  InjectFault("waveInClose", MMSYSERR_ERROR, TFaultWhen::Once);
  WaveIn.reset();
  ASSERT_EQ(Errors.size(), 2u);
  EXPECT_EQ(Errors[0], "TWaveIn.Close: waveInClose: " + ServiceText(MMSYSERR_ERROR));
  EXPECT_EQ(Errors[1], "TWaveIn.Destroy: the device did not report itself closed");
  EXPECT_FALSE(Card->State().In.Open) << "the device is closed by force";
  EXPECT_EQ(Stops, 0);
}

TEST_F(WaveInTest, DestroyWaitsForTheClose) {
  UseCard();
  Recording();
  WaveIn.reset();
  EXPECT_EQ(Stops, 1);
  EXPECT_FALSE(Card->State().In.Open);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(WaveInTest, SettingsWaitWhileActive) {
  UseCard();
  TWaveIn& In = Make();
  ASSERT_EQ(In.GetSampleRate(), TestRate);
  In.SetBlockSize(1024);
  In.Open();
  In.SetSampleRate(22050);
  In.SetBlockSize(77);
  In.SetDevice(0);
  EXPECT_EQ(In.GetSampleRate(), TestRate);
  EXPECT_EQ(In.BlockSize(), 1024u);
  EXPECT_EQ(In.Device(), 0);
  Drain();
  In.Close();
  Drain();
  ASSERT_FALSE(In.Active());

  In.SetSampleRate(22050);
  EXPECT_EQ(In.GetSampleRate(), 22050u);
  EXPECT_EQ(In.Format().nAvgBytesPerSec, 22050u * 4);
  In.SetSampleRate(96000);
  EXPECT_EQ(In.GetSampleRate(), 22050u) << "a rate the device refuses is not kept";
  In.SetBlockSize(0);
  EXPECT_EQ(In.BlockSize(), 1024u);
  In.SetBlockSize(77);
  EXPECT_EQ(In.BlockSize(), 77u);
}

// The format search on cards of different abilities.
struct TFormatCase {
  const char* Name;
  WORD MaxChannels;
  std::vector<WORD> Bits;
  DWORD MaxRate;
  WORD Channels;
  WORD BitsPerSample;
  DWORD Rate;
};
std::ostream& operator<<(std::ostream& Out, const TFormatCase& Case) {
  return Out << Case.Name;
}

class WaveInFormat : public WaveInTest, public testing::WithParamInterface<TFormatCase> {};

TEST_P(WaveInFormat, ChoosesRichestAcceptedFormat) {
  const TFormatCase& Case = GetParam();
  TSimCardConfig Config = ManualCard();
  Config.WaveIn.MaxChannels = Case.MaxChannels;
  Config.WaveIn.Bits = Case.Bits;
  Config.WaveIn.MinRate = 1;
  Config.WaveIn.MaxRate = Case.MaxRate;
  UseCard(Config);
  TWaveIn& In = Make();
  EXPECT_EQ(In.Device(), 0);
  EXPECT_EQ(In.GetChannels(), Case.Channels);
  EXPECT_EQ(In.GetBitsPerSample(), Case.BitsPerSample);
  EXPECT_EQ(In.GetSampleRate(), Case.Rate);
  EXPECT_EQ(In.Format().nBlockAlign, Case.Channels * Case.BitsPerSample / 8);
  // Choosing the device again starts the search afresh and ends in the same place.
  In.SetSampleRate(11025);
  In.SetDevice(0);
  EXPECT_EQ(In.GetSampleRate(), Case.Rate);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, WaveInFormat,
    testing::Values(TFormatCase{"UpTo48000", 2, {8, 16}, 48000, 2, 16, 48000},
                    TFormatCase{"UpTo96000", 2, {8, 16}, 96000, 2, 16, 96000},
                    TFormatCase{"Only8Bits", 2, {8}, 48000, 2, 8, 48000},
                    TFormatCase{"OnlyMono", 1, {8, 16}, 48000, 1, 16, 48000},
                    TFormatCase{
                        "Anything", 0xFFFF, {8, 16, 24, 32, 64}, 0xFFFFFFFF, 8, 16, 192000}),
    [](const testing::TestParamInfo<TFormatCase>& Info) { return std::string(Info.param.Name); });

// Cards on which no device can be used: the component has none and Open does nothing.
struct TNoDeviceCase {
  const char* Name;
  UINT Devices;
  DWORD CapsFormats;
  bool RefuseDefault;
};
std::ostream& operator<<(std::ostream& Out, const TNoDeviceCase& Case) {
  return Out << Case.Name;
}

class WaveInNoDevice : public WaveInTest, public testing::WithParamInterface<TNoDeviceCase> {};

TEST_P(WaveInNoDevice, OpenDoesNothing) {
  const TNoDeviceCase& Case = GetParam();
  TSimCardConfig Config = ManualCard();
  Config.WaveIn.Devices = Case.Devices;
  Config.WaveIn.CapsFormats = Case.CapsFormats;
  if (Case.RefuseDefault)
    Config.WaveIn.Refuses = [](const WAVEFORMATEX& Format) {
      return Format.nChannels == 1 && Format.wBitsPerSample == 8 && Format.nSamplesPerSec == 11025;
    };
  UseCard(Config);
  TWaveIn& In = Make();
  EXPECT_EQ(In.Device(), -1);
  In.Open();
  Drain();
  EXPECT_FALSE(In.Active());
  EXPECT_EQ(Starts, 0);
  EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cards, WaveInNoDevice,
    testing::Values(TNoDeviceCase{"NoWaveInDevice", 0, 0x0000FFFF, false},
                    TNoDeviceCase{"NoStandardFormats", 1, 0, false},
                    TNoDeviceCase{"RefusesDefaultFormat", 1, 0x0000FFFF, true}),
    [](const testing::TestParamInfo<TNoDeviceCase>& Info) { return std::string(Info.param.Name); });

TEST_F(WaveInTest, DeviceNamesAreCut) {
  TSimCardConfig Config = ManualCard();
  Config.Name = "A simulated card with a name far too long for the record";
  UseCard(Config);
  TWaveIn& In = Make();
  EXPECT_EQ(In.GetDeviceCount(), 1);
  const std::string Name = In.GetDeviceName(0);
  EXPECT_LE(Name.size(), 32u);
  EXPECT_EQ(Name, Config.Name.substr(0, Name.size()));
  EXPECT_EQ(In.GetDeviceName(3), "");
  EXPECT_EQ(In.GetDeviceName(-1), "");
}

}  // namespace
