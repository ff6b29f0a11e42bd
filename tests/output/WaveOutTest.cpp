// Wave output on the simulated card under the manual clock: device choice and format search,
// the looped buffers, playback, the two-phase stop, the failure texts and the bounded waits.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/uFaults.h"
#include "tests/output/WaveOutSupport.h"

namespace {

using WaveOutTest = WaveOutFixture;

// Construction picks device 0 but keeps mono, 8 bits and 11025 Hz. The format search runs only on
// the explicit SetDevice(0), even though the index does not change, and then reaches the card's
// limit of 48000 Hz in 16-bit stereo.
TEST_F(WaveOutTest, CreationSelectsDeviceButNotItsFormat) {
  UseCard();
  TWaveOut& Out = Make();
  EXPECT_EQ(Out.Device(), 0);
  EXPECT_EQ(Out.GetChannels(), 1);
  EXPECT_EQ(Out.GetBitsPerSample(), 8);
  EXPECT_EQ(Out.GetSampleRate(), 11025u);
  EXPECT_EQ(Out.PeriodLength(), 1024u);
  EXPECT_EQ(Out.Operation(), "");
  EXPECT_FALSE(Out.IsOpen());
  Out.SetDevice(0);
  EXPECT_EQ(Out.GetChannels(), 2);
  EXPECT_EQ(Out.GetBitsPerSample(), 16);
  EXPECT_EQ(Out.GetSampleRate(), 48000u);
}

struct TNoDeviceCase {
  const char* Name;
  UINT Devices;
  DWORD CapsFormats;
  bool RefuseDefault;
};
// GoogleTest prints a parameter through this operator when a case fails; without it the struct
// would appear as raw bytes.
std::ostream& operator<<(std::ostream& Out, const TNoDeviceCase& Case) {
  return Out << Case.Name;
}

class WaveOutNoDevice : public WaveOutFixture, public testing::WithParamInterface<TNoDeviceCase> {};

TEST_P(WaveOutNoDevice, StartPlaybackDoesNothing) {
  const TNoDeviceCase& Case = GetParam();
  TSimCardConfig Config = ManualCard();
  Config.WaveOut.Devices = Case.Devices;
  Config.WaveOut.CapsFormats = Case.CapsFormats;
  // Refuses just the format a new component starts with. Richer formats stay acceptable, so a
  // Device() of -1 here shows that the starting format decides whether a device is selected at
  // creation.
  if (Case.RefuseDefault)
    Config.WaveOut.Refuses = [](const WAVEFORMATEX& Format) {
      return Format.nChannels == 1 && Format.wBitsPerSample == 8 && Format.nSamplesPerSec == 11025;
    };
  UseCard(Config);
  TWaveOut& Out = Make();
  EXPECT_EQ(Out.Device(), -1);
  // Buffers can be allocated without a device. With two of them ready, the missing device is what
  // keeps StartPlayback from opening anything.
  ASSERT_TRUE(Out.AllocateBuffers(2, 96));
  Out.StartPlayback();
  Drain();
  EXPECT_FALSE(Out.IsOpen());
  EXPECT_TRUE(Errors.empty());
  Out.SetDevice(-1);
  EXPECT_EQ(Out.Device(), -1);
}

// Each Name becomes the suffix of a test name, so it must be unique within the suite and hold only
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Cards, WaveOutNoDevice,
    testing::Values(TNoDeviceCase{"NoWaveOutDevice", 0, 0x0000FFFF, false},
                    TNoDeviceCase{"NoStandardFormats", 1, 0, false},
                    TNoDeviceCase{"RefusesDefaultFormat", 1, 0x0000FFFF, true}),
    [](const testing::TestParamInfo<TNoDeviceCase>& Info) { return std::string(Info.param.Name); });

// The first three values after Name set up the card's limits; the last three are the format the
// search is expected to settle on.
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

class WaveOutFormat : public WaveOutFixture, public testing::WithParamInterface<TFormatCase> {};

TEST_P(WaveOutFormat, ChoosesRichestAcceptedFormat) {
  const TFormatCase& Case = GetParam();
  TSimCardConfig Config = ManualCard();
  Config.WaveOut.MaxChannels = Case.MaxChannels;
  Config.WaveOut.Bits = Case.Bits;
  Config.WaveOut.MinRate = 1;
  Config.WaveOut.MaxRate = Case.MaxRate;
  UseCard(Config);
  TWaveOut& Out = MakeChosen();
  EXPECT_EQ(Out.Device(), 0);
  EXPECT_EQ(Out.GetChannels(), Case.Channels);
  EXPECT_EQ(Out.GetBitsPerSample(), Case.BitsPerSample);
  EXPECT_EQ(Out.GetSampleRate(), Case.Rate);
  // The derived fields must follow the chosen format. For 2 channels of 16 bits at 48000 Hz a
  // frame takes 2 * 16 / 8 = 4 bytes and a second takes 192000.
  EXPECT_EQ(Out.Format().nBlockAlign, Case.Channels * Case.BitsPerSample / 8);
  EXPECT_EQ(Out.Format().nAvgBytesPerSec, Case.Rate * Case.Channels * Case.BitsPerSample / 8);
}

// The last case accepts far more than is chosen: 0xFFFF channels and 64 bits are allowed, yet the
// result is 8 channels, 16 bits and 192000 Hz. The ceiling there comes from the component's own
// search, not from the card.
INSTANTIATE_TEST_SUITE_P(
    Cards, WaveOutFormat,
    testing::Values(TFormatCase{"UpTo48000", 2, {8, 16}, 48000, 2, 16, 48000},
                    TFormatCase{"UpTo96000", 2, {8, 16}, 96000, 2, 16, 96000},
                    TFormatCase{"Only8Bits", 2, {8}, 48000, 2, 8, 48000},
                    TFormatCase{"OnlyMono", 1, {8, 16}, 48000, 1, 16, 48000},
                    TFormatCase{
                        "Anything", 0xFFFF, {8, 16, 24, 32, 64}, 0xFFFFFFFF, 8, 16, 192000}),
    [](const testing::TestParamInfo<TFormatCase>& Info) { return std::string(Info.param.Name); });

// One loop block of Count buffers: the first begins it, the last ends it.
struct TLoopCase {
  const char* Name;
  uint32_t Count;
  // Expected dwFlags by buffer index. It needs Count entries, because the test reads one for each
  // buffer.
  std::vector<DWORD> Flags;
};
std::ostream& operator<<(std::ostream& Out, const TLoopCase& Case) {
  return Out << Case.Name;
}

class WaveOutLoop : public WaveOutFixture, public testing::WithParamInterface<TLoopCase> {};

TEST_P(WaveOutLoop, AllocateBuffersFlagsOneLoopBlock) {
  const TLoopCase& Case = GetParam();
  UseCard();
  TWaveOut& Out = MakeChosen();
  ASSERT_TRUE(Out.AllocateBuffers(Case.Count, 96));
  EXPECT_EQ(Out.PeriodLength(), 96u);
  // Fatal on a mismatch, since the loop below indexes Buffers() up to Count.
  ASSERT_EQ(Out.Buffers().size(), Case.Count);
  for (size_t Index = 0; Index < Case.Count; ++Index) {
    const WAVEHDR& Header = Out.Buffers()[Index];
    EXPECT_EQ(Header.dwFlags, Case.Flags[Index]) << "buffer " << Index;
    // The largest DWORD, so the block repeats until a reset in practice rather than running out of
    // loops.
    EXPECT_EQ(Header.dwLoops, 4294967295u) << "buffer " << Index;
    EXPECT_EQ(Header.dwBufferLength, 384u) << "two 16-bit channels of 96 frames";
    EXPECT_NE(Header.lpData, nullptr);
  }
}

// A lone buffer both begins and ends the block and so carries both flags; in a block of three the
// middle buffer carries neither.
INSTANTIATE_TEST_SUITE_P(Counts, WaveOutLoop,
                         testing::Values(TLoopCase{"Single", 1, {WHDR_BEGINLOOP | WHDR_ENDLOOP}},
                                         TLoopCase{"Two", 2, {WHDR_BEGINLOOP, WHDR_ENDLOOP}},
                                         TLoopCase{"Three", 3, {WHDR_BEGINLOOP, 0, WHDR_ENDLOOP}}),
                         [](const testing::TestParamInfo<TLoopCase>& Info) {
                           return std::string(Info.param.Name);
                         });

TEST_F(WaveOutTest, PlaysTheLoopBlockUntilStopped) {
  UseCard(ManualCard(44100));
  TWaveOut& Out = MakeChosen();
  Out.PlayTrapezium(0.0001L, 0.001L);
  Drain();
  ASSERT_TRUE(Out.IsOpen());
  EXPECT_EQ(Out.Queued(), 2u);
  // Ten seconds at 44100 Hz is 441000 frames, nearly 2297 passes over the 192-frame block, so
  // playback that ended after one pass would show up below.
  Card->Advance(10 * 44100);
  Drain();
  const TSimCardState State = Card->State();
  EXPECT_TRUE(State.Out.Running);
  EXPECT_TRUE(State.Looping);
  EXPECT_EQ(State.LoopFrames, 192u) << "one block of two buffers of one period";
  EXPECT_EQ(State.FramesPlayed, 10u * 44100);
  // Buffers inside a repeating block are not handed back between passes, so both still count as
  // queued.
  EXPECT_EQ(Out.Queued(), 2u);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(WaveOutTest, StopTwiceResetsOnceAndClosesAfterEveryBufferIsBack) {
  UseCard();
  TWaveOut& Out = MakeChosen();
  Out.Stop();
  EXPECT_EQ(Card->FOutputStops, 0) << "a closed component has nothing to stop";
  Out.PlayTrapezium(0.0001L, 0.001L);
  ASSERT_TRUE(Out.IsOpen());
  Card->Advance(1000);

  // The fault waits for the second waveOutReset: the test's own probe meets it only when the
  // component reset once.
  InjectFault("waveOutReset", MMSYSERR_ERROR, TFaultWhen::Nth, 2);
  // The first call resets the device and leaves the component resetting; the second must see that
  // state and return without another reset.
  Out.Stop();
  Out.Stop();
  EXPECT_EQ(InjectedFault("waveOutReset"), MMSYSERR_ERROR) << "the device was reset twice";
  EXPECT_EQ(Card->FOutputStops, 1);
  EXPECT_TRUE(Out.Resetting());
  EXPECT_TRUE(Out.IsOpen()) << "open until the close notification has been handled";
  // Closing finishes only while messages are handled, which is why the component was still open
  // before this call.
  Drain();
  EXPECT_FALSE(Out.IsOpen());
  EXPECT_FALSE(Out.Resetting());
  EXPECT_EQ(Out.Queued(), 0u);
  for (const WAVEHDR& Buffer : Out.Buffers()) EXPECT_EQ(Buffer.lpData, nullptr);
  EXPECT_FALSE(Card->State().Out.Open);
  Out.Stop();
  EXPECT_EQ(Card->FOutputStops, 1);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(WaveOutTest, SettingsWaitWhilePlaying) {
  UseCard(ManualCard(96000));
  TWaveOut& Out = MakeChosen();
  // Taken at once because the device is closed; it replaces the 96000 Hz that the search chose.
  Out.SetSampleRate(44100);
  Out.PlayTrapezium(0.0001L, 0.001L);
  ASSERT_TRUE(Out.IsOpen());
  Out.SetSampleRate(22050);
  Out.SetBitsPerSample(8);
  Out.SetChannels(1);
  // A format search here would bring back 96000 Hz, so the unchanged 44100 shows that SetDevice is
  // ignored too while the device is open.
  Out.SetDevice(0);
  EXPECT_EQ(Out.GetSampleRate(), 44100u);
  EXPECT_EQ(Out.GetBitsPerSample(), 16);
  EXPECT_EQ(Out.GetChannels(), 2);
  Out.Stop();
  Drain();
  ASSERT_FALSE(Out.IsOpen());
  Out.SetSampleRate(1234567);
  EXPECT_EQ(Out.GetSampleRate(), 1234567u) << "taken without a test against the device";
}

// A failing call of the playback start is reported with its label and the service's text.
struct TStartFaultCase {
  const char* Name;
  const char* Call;
  const char* Label;
  // False only where waveOutOpen itself fails. The prepare and write calls come after a successful
  // open, so the device is still held when they fail.
  bool OpenAfter;
};
std::ostream& operator<<(std::ostream& Out, const TStartFaultCase& Case) {
  return Out << Case.Name;
}

class WaveOutStartFaults : public WaveOutFixture,
                           public testing::WithParamInterface<TStartFaultCase> {};

TEST_P(WaveOutStartFaults, ReportsLabelAndEndsTheStart) {
  const TStartFaultCase& Case = GetParam();
  UseCard();
  const MMRESULT Code = RegisterErrorText("the card said no");
  TWaveOut& Out = MakeChosen();
  // Armed after MakeChosen, so that the single fault meets the playback start and not the device
  // setup.
  InjectFault(Case.Call, Code, TFaultWhen::Once);
  Out.PlayTrapezium(0.0001L, 0.001L);
  ASSERT_EQ(Errors.size(), 1u);
  // For the open case this reads "TWaveOut.WaveOutOpen: the card said no". The label is spelled
  // separately from the call because their capitals differ there.
  EXPECT_EQ(Errors[0], std::string("TWaveOut.") + Case.Label + ": the card said no");
  EXPECT_EQ(Out.LastError(), Code);
  EXPECT_EQ(Out.IsOpen(), Case.OpenAfter);
  // A start that failed after the open leaves the device to the next Stop.
  Out.Stop();
  Drain();
  EXPECT_FALSE(Out.IsOpen());
  EXPECT_FALSE(Card->State().Out.Open);
  // The clean-up by Stop must not report a second error.
  EXPECT_EQ(Errors.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WaveOutStartFaults,
    testing::Values(TStartFaultCase{"Open", "waveOutOpen", "WaveOutOpen", false},
                    TStartFaultCase{"Prepare", "waveOutPrepareHeader", "waveOutPrepareHeader",
                                    true},
                    TStartFaultCase{"Write", "waveOutWrite", "waveOutWrite", true}),
    [](const testing::TestParamInfo<TStartFaultCase>& Info) {
      return std::string(Info.param.Name);
    });

TEST_F(WaveOutTest, FailingDeviceStillStops) {
  UseCard();
  TWaveOut& Out = MakeChosen();
  Out.PlayMultiSin(9, 1);
  ASSERT_TRUE(Out.IsOpen());
  Card->Advance(5000);
  Card->SimulateFailure(RegisterErrorText("the card is gone"));
  Drain();
  EXPECT_EQ(Out.Queued(), 0u) << "buffers the device does not take back are not counted";
  // With nothing left queued, Stop must still bring the component to closed even though the device
  // has failed.
  Out.Stop();
  Drain();
  EXPECT_FALSE(Out.IsOpen());
}

TEST_F(WaveOutTest, SynthesisWaitsForTheCloseOnlySoLong) {
  UseCard();
  TWaveOut& Out = MakeChosen();
  // Keeps the test short: the wait for the close runs its full length here, because the injected
  // fault makes the only close attempt fail.
  Out.FCloseWaitMs = 20;
  Out.PlayTrapezium(0.0001L, 0.001L);
  ASSERT_TRUE(Out.IsOpen());
  InjectFault("waveOutClose", MMSYSERR_ERROR, TFaultWhen::Once);
  Out.PlayMultiSin(9, 1);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "TWaveOut.MultiSin: the device did not report itself closed");
  // 106 frames is the trapezium's period at 48000 Hz. The multisine would have made it 2048, as
  // the second attempt does.
  EXPECT_EQ(Out.PeriodLength(), 106u) << "no new signal was made";
  // The next attempt closes the device and plays.
  Out.PlayMultiSin(9, 1);
  EXPECT_TRUE(Out.IsOpen());
  EXPECT_EQ(Out.PeriodLength(), 2048u);
  EXPECT_EQ(Errors.size(), 1u);
}

TEST_F(WaveOutTest, DestroyWaitsForTheClose) {
  UseCard();
  TWaveOut& Out = MakeChosen();
  Out.PlayMultiSin(9, 1);
  ASSERT_TRUE(Out.IsOpen());
  Card->Advance(5000);
  // No Drain comes before this, so the destructor itself has to stop the output and see the close
  // through. The fixture still holds the card, which can therefore be inspected afterwards.
  WaveOut.reset();
  EXPECT_FALSE(Card->State().Out.Open);
  EXPECT_EQ(Card->FOutputStops, 1);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(WaveOutTest, DestroyGivesUpWhenTheCloseNeverComes) {
  UseCard();
  TWaveOut& Out = MakeChosen();
  Out.FCloseWaitMs = 20;
  Out.PlayMultiSin(9, 1);
  ASSERT_TRUE(Out.IsOpen());
  InjectFault("waveOutClose", MMSYSERR_ERROR, TFaultWhen::Once);
  WaveOut.reset();
  // The message handler writes into the fixture's list, so the text reported during destruction
  // outlives the component.
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "TWaveOut.Destroy: the device did not report itself closed");
  EXPECT_FALSE(Card->State().Out.Open) << "the device is closed by force";
}

TEST_F(WaveOutTest, DeviceNamesAreCut) {
  TSimCardConfig Config = ManualCard();
  Config.Name = "A simulated card with a name far too long for the record";
  UseCard(Config);
  TWaveOut& Out = Make();
  EXPECT_EQ(Out.GetDeviceCount(), 1);
  const std::string Name = Out.GetDeviceName(0);
  // The name field of the wave caps record holds 32 characters including the terminating null, so
  // a longer card name arrives as a prefix.
  EXPECT_LE(Name.size(), 32u);
  EXPECT_EQ(Name, Config.Name.substr(0, Name.size()));
  // Only device 0 exists; an index past the end gives an empty name instead of an error.
  EXPECT_EQ(Out.GetDeviceName(2), "");
}

}  // namespace
