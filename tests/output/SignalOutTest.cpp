// The output controller on the simulated card under the manual clock: creation, the
// conversion between attenuation steps and mixer volumes, device changes that the wave
// output refuses, the period length of the two signals, and stopping and freeing while the
// device plays.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/uSignalOut.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"
#include "platform/uMessages.h"

namespace {

constexpr uint32_t TestRate = 44100;

struct TLogLine {
  std::string Text;
  bool Normal;
};

class SignalOut : public ::testing::Test {
 protected:
  void TearDown() override {
    FOut.reset();
    ClearFaults();
    SetDriverTable({});
  }

  void Create(TSimCardConfig Config = {}) {
    FCard = std::make_shared<TSimCard>(std::move(Config));
    SetDriverTable({FCard});
    FOut = std::make_unique<TSignalOut>([this](const std::string& Text, bool Normal) {
      FLog.push_back({Text, Normal});
    });
  }

  // The window's start-up: the device from the settings, which also chooses its format.
  void CreateAndSelect() {
    Create();
    FOut->SetDevice(0);
    FOut->SetSampleRate(TestRate);
    ASSERT_EQ(FOut->GetSampleRate(), TestRate);
  }

  size_t CountStartingWith(const std::string& Prefix, bool Normal) const {
    size_t N = 0;
    for (const TLogLine& Line : FLog) N += Line.Text.rfind(Prefix, 0) == 0 && Line.Normal == Normal;
    return N;
  }

  bool Drive(const std::function<bool()>& Done) {
    for (int Piece = 0; !Done() && Piece < 1000; ++Piece) {
      FCard->Advance(256);
      for (int Round = 0; Round < 4; ++Round) ProcessMessages();
    }
    return Done();
  }

  DWORD SpeakerWaveVolume() const {
    return FCard->Config().Mixer.FindControl(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                                             MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,
                                             MIXERCONTROL_CONTROLTYPE_VOLUME);
  }

  std::shared_ptr<TSimCard> FCard;
  std::unique_ptr<TSignalOut> FOut;
  std::vector<TLogLine> FLog;
};

TEST_F(SignalOut, CreationReportsItsTwoStepsInOrder) {
  Create();
  ASSERT_GE(FLog.size(), 2u);
  EXPECT_EQ(FLog[0].Text, "Creation WaveOut ...");
  EXPECT_TRUE(FLog[0].Normal);
  EXPECT_EQ(FLog[1].Text, "Creation MixerOut ...");
  EXPECT_TRUE(FLog[1].Normal);
  EXPECT_EQ(CountStartingWith("Creation ", true), 2u);
  EXPECT_GT(CountStartingWith("Output: ", true), 0u) << "the mixer was bound to the device";
  EXPECT_EQ(FOut->GetDevice(), 0);
  EXPECT_EQ(FOut->GetChannelCount(), 2);
  EXPECT_EQ(FOut->GetPeriodLength(), 1024u);
}

TEST_F(SignalOut, StepsBecomeVolumesAndReadBack) {
  Create();
  struct TCase {
    const char* Name;
    int32_t Step;
    DWORD Level;
    int32_t ReadBack;
  };
  const TCase Cases[] = {
      {"full volume", 0, 65535, 0},
      {"one halving", 1, 32768, 1},
      {"an eighth", 3, 8192, 3},
      {"below the mixer's resolution", 17, 0, 17},
      {"the last step that fits the shift", 30, 0, 30},
      {"2^31 does not fit", 31, 0, 255},
      {"a wrapping shift count", 32, 0, 255},
      {"one above a muted channel", 256, 0, 255},
      {"negative", -1, 65535, 0},
  };
  for (const TCase& Case : Cases) {
    FOut->SetAttenuation(1, Case.Step);
    EXPECT_EQ(FOut->GetAttenuation(1), Case.ReadBack) << Case.Name;
    EXPECT_EQ(FCard->ControlValues(0, SpeakerWaveVolume()).at(1), Case.Level) << Case.Name;
  }
  EXPECT_EQ(CountStartingWith("Output: Set volume. Channel: 1,  Value: 0.125", true), 1u);
}

TEST_F(SignalOut, ChannelAtVolumeZeroReadsAsMuted) {
  Create();
  EXPECT_EQ(FOut->GetAttenuation(0), 255) << "never set";
  FOut->SetAttenuation(0, 2);
  EXPECT_EQ(FOut->GetAttenuation(0), 2);
  FLog.clear();
  for (const int32_t Channel : {2, -1}) {
    EXPECT_EQ(FOut->GetAttenuation(Channel), 255) << "channel " << Channel;
  }
  EXPECT_EQ(CountStartingWith("Output: TMixer.GetVolume: ", false), 2u);
}

TEST_F(SignalOut, RefusedDeviceRebindsTheMixerToTheUnchangedDevice) {
  CreateAndSelect();
  // The failing lookup makes the mixer's binding visible.
  InjectFault("mixerGetID", MMSYSERR_ERROR);
  struct TCase {
    const char* Name;
    int32_t Index;
    bool Playing;
  };
  const TCase Cases[] = {
      {"no such device", 3, false},
      {"negative index", -1, false},
      {"the same device while playing", 0, true},
  };
  for (const TCase& Case : Cases) {
    if (Case.Playing) FOut->PlayTrapezium(0.0001L, 0.001L);
    FLog.clear();
    FOut->SetDevice(Case.Index);
    EXPECT_EQ(FOut->GetDevice(), 0) << Case.Name;
    EXPECT_EQ(CountStartingWith("Output: TMixer.SetOutDevice: mixerGetID: ", false), 1u)
        << Case.Name;
  }
}

TEST_F(SignalOut, WithoutAUsableDeviceTheMixerIsAskedForNone) {
  TSimCardConfig Config;
  Config.WaveOut.Devices = 0;
  Create(Config);
  EXPECT_EQ(FOut->GetDevice(), -1);
  EXPECT_EQ(CountStartingWith("Output: TMixer.SetOutDevice: mixerGetID: ", false), 1u);
  EXPECT_EQ(FOut->GetChannelCount(), 0);
  EXPECT_EQ(FOut->GetAttenuation(0), 255);
  FOut->PlayMultiSin(9, 1);
  EXPECT_FALSE(FCard->State().Out.Open);
}

TEST_F(SignalOut, SignalsSetThePeriodLengthAndPlayUntilStopped) {
  CreateAndSelect();
  struct TCase {
    const char* Name;
    std::function<void(TSignalOut&)> Play;
    uint32_t Period;
  };
  const TCase Cases[] = {
      {"multi-sine", [](TSignalOut& Out) { Out.PlayMultiSin(9, 1); }, 2048},
      {"trapezium", [](TSignalOut& Out) { Out.PlayTrapezium(0.0001L, 0.001L); }, 96},
  };
  for (const TCase& Case : Cases) {
    Case.Play(*FOut);
    EXPECT_EQ(FOut->GetPeriodLength(), Case.Period) << Case.Name;
    ASSERT_TRUE(Drive([this] { return FCard->State().Looping; })) << Case.Name;
    EXPECT_EQ(FCard->State().LoopFrames, 2 * Case.Period) << Case.Name;
    FOut->SetSampleRate(22050);
    EXPECT_EQ(FOut->GetSampleRate(), TestRate) << Case.Name << ": ignored while playing";
    FOut->Stop();
    EXPECT_TRUE(Drive([this] { return !FCard->State().Out.Open; })) << Case.Name;
  }
}

TEST_F(SignalOut, MixerChangesReachTheHandlerUntilTheControllerIsFreed) {
  CreateAndSelect();
  std::vector<void*> Senders;
  FOut->SetOnMixerChange([&Senders](void* Sender) { Senders.push_back(Sender); });
  FOut->SetAttenuation(0, 2);
  ASSERT_EQ(Senders.size(), 1u);
  EXPECT_NE(Senders[0], nullptr);
  FOut->SetAttenuation(0, 2);
  EXPECT_EQ(Senders.size(), 1u) << "no change, no event";
  // Another program moves the held volume just before the controller is freed: the mixer
  // puts it back while the freeing waits for the device. The handler belongs to the input
  // side, which is freed first, and must not hear of it.
  FOut->PlayMultiSin(9, 1);
  ASSERT_EQ(FCard->SimulateExternalChange(0, SpeakerWaveVolume(), {1000, 1000}), MMSYSERR_NOERROR);
  Senders.clear();
  FOut.reset();
  EXPECT_TRUE(Senders.empty());
  EXPECT_FALSE(FCard->State().Out.Open) << "freeing waits for the device to close";
}

}  // namespace
