// A sound server that is killed and started again, as a desktop's is: the mixer works again
// without a new driver table, what it held comes back, a recording under way ends with the
// device's error instead of waiting for data for ever, and a calibration that cannot set its
// steps ends as a failure. Each test kills a server of its own (TPrivateServer); the waits
// are bounded and generous, so that a loaded machine only makes them slower.
#include <gtest/gtest.h>

#include <QColor>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AlsaTestSupport.h"
#include "app/uTarnel.h"
#include "input/uCalibrIn.h"
#include "input/uSignalIn.h"
#include "mixer/uMixer.h"
#include "platform/alsa/uAlsaDriver.h"
#include "platform/sim/uSimCard.h"

namespace {

// Ten seconds beyond the driver's own limits (five seconds without frames, five for an
// open), so that only a hang fails a wait.
constexpr int WaitMs = 20000;

struct TLog {
  std::vector<std::string> FErrors;
  TMessageProc Proc() {
    return [this](const std::string& Text, bool Normal) {
      if (!Normal) FErrors.push_back(Text);
    };
  }
  bool Has(const std::string& Part) const {
    for (const auto& Text : FErrors)
      if (Text.find(Part) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::string Out;
    for (const auto& Text : FErrors) Out += Text + "\n";
    return Out;
  }
};

class TServerRestartTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FServer.Running()); }

  TPrivateServer FServer;
  TAlsaTable FTable;
  TLog FLog;
};

TEST_F(TServerRestartTest, TheMixersSetsWorkAgainAfterTheServerWasKilledAndRestarted) {
  const int Out = WaveOutNamed(LoopbackName);
  ASSERT_GE(Out, 0);
  TMixer Mixer;
  Mixer.SetMessageProc(FLog.Proc());
  Mixer.SetOutDevice(Out);
  ASSERT_TRUE(FLog.FErrors.empty()) << FLog.All();
  // Levels map onto the server's range 0..65536 (half of the levels is 32769 there).
  EXPECT_TRUE(Mixer.SetVolume(0, 0.5));
  EXPECT_EQ(AmixerValues("default", "Master Playback Volume"), "32769,65536");

  // While the server is dead every set fails, and says why.
  FServer.Stop(SIGKILL);
  EXPECT_FALSE(Mixer.SetVolume(1, 0.25));
  EXPECT_TRUE(FLog.Has("Output: TMixer.SetValue: mixerSetControlDetails: MMSYSERR_NODRIVER"))
      << FLog.All();
  EXPECT_TRUE(FLog.Has("Output: TMixer.SetVolume: ")) << FLog.All();

  // Started again, the server is found by the next set; both channels then hold what was
  // asked for, the one asked for while the server was dead included.
  ASSERT_TRUE(FServer.Start());
  FLog.FErrors.clear();
  EXPECT_TRUE(Mixer.SetVolume(0, 0.25));
  EXPECT_TRUE(FLog.FErrors.empty()) << FLog.All();
  EXPECT_EQ(AmixerValues("default", "Master Playback Volume"), "16384,16384");
  EXPECT_DOUBLE_EQ(Mixer.GetVolume(1), 0.25);
}

TEST_F(TServerRestartTest, WhatTheMixerHoldsComesBackWhenItsDeviceIsUsedAgain) {
  const int In = WaveInNamed(LoopbackName);
  ASSERT_GE(In, 0);
  TMixer Mixer;
  Mixer.SetMessageProc(FLog.Proc());
  Mixer.SetInDevice(In);
  ASSERT_TRUE(Mixer.SetVolume(0, 0.5));
  ASSERT_TRUE(Mixer.SetVolume(1, 0.5));
  ProcessMessages();

  // A new server starts at full volume. Nothing is set on the mixer; opening its device
  // is what brings the held volume back (half of the levels, 32769 of the server's 65536).
  FServer.Stop(SIGKILL);
  ASSERT_TRUE(FServer.Start());
  ASSERT_EQ(AmixerValues("default", "Capture Volume"), "65536,65536");
  TRecordingWindow Window({MM_WIM_OPEN, MM_WIM_CLOSE});
  const WAVEFORMATEX Format = LoopbackFormat();
  HWAVEIN Recorder = 0;
  ASSERT_EQ(
      waveInOpen(&Recorder, static_cast<UINT>(In), &Format, Window.Handle(), 0, CALLBACK_WINDOW),
      MMSYSERR_NOERROR);
  EXPECT_TRUE(WaitForMessages(
      [] { return AmixerValues("default", "Capture Volume") == "32769,32769"; }, WaitMs))
      << AmixerValues("default", "Capture Volume");
  EXPECT_EQ(waveInClose(Recorder), MMSYSERR_NOERROR);
  EXPECT_TRUE(FLog.FErrors.empty()) << FLog.All();
}

// The input controller of the program, as the window uses it.
class TSignalInRestartTest : public TServerRestartTest {
 protected:
  void SetUp() override {
    TServerRestartTest::SetUp();
    FIn = std::make_unique<TSignalIn>(FLog.Proc());
    ASSERT_EQ(FIn->GetDeviceName(FIn->GetDevice()), LoopbackName);
    FIn->SetOnStop([this](void* Sender) {
      ++FStops;
      FStopSender = Sender;
    });
    FIn->SetOnFailure([this](void*) { ++FFailures; });
    FIn->SetOnData([this](TDataMatrix&) {
      ++FBlocks;
      if (FBlocks == FKillAtBlock) FServer.Stop(SIGKILL);
      return 0;
    });
    FIn->SetOnCalibrationData([this](TDataMatrix&) {
      ++FCalibrationBlocks;
      if (FCalibrationBlocks == FKillAtBlock) FServer.Stop(SIGKILL);
      return 0;
    });
  }
  void TearDown() override {
    FIn.reset();
    ProcessMessages();
  }

  std::unique_ptr<TSignalIn> FIn;
  int FStops = 0;
  void* FStopSender = nullptr;
  int FFailures = 0;
  int FBlocks = 0;
  int FCalibrationBlocks = 0;
  // The data handlers kill the server when this block comes, so that it dies in the middle
  // of the run whatever the machine's speed.
  int FKillAtBlock = 0;
};

TEST_F(TSignalInRestartTest, ADeadServerEndsTheMeasurementWithTheDevicesError) {
  FIn->BlockSize = 4410;
  FKillAtBlock = 3;
  FIn->StartMeasurement();
  ASSERT_TRUE(WaitForMessages([&] { return FStops == 1; }, WaitMs))
      << FBlocks << " blocks; " << FLog.All();
  EXPECT_TRUE(FIn->DeviceFailed());
  EXPECT_TRUE(FLog.Has("TWaveIn.")) << FLog.All();
  EXPECT_TRUE(FLog.Has("ALSA default")) << FLog.All();
  EXPECT_EQ(FFailures, 0) << "a measurement ends through its stop handler";

  // With the server back, the same objects record again.
  ASSERT_TRUE(FServer.Start());
  FLog.FErrors.clear();
  FBlocks = 0;
  FKillAtBlock = 0;
  FIn->StartMeasurement();
  EXPECT_TRUE(WaitForMessages([&] { return FBlocks >= 3; }, WaitMs)) << FLog.All();
  EXPECT_FALSE(FIn->DeviceFailed());
  FIn->Stop();
  EXPECT_TRUE(WaitForMessages([&] { return FStops == 2; }, WaitMs));
  EXPECT_TRUE(FLog.FErrors.empty()) << FLog.All();
}

TEST_F(TSignalInRestartTest, ACalibrationWhoseStepCannotBeSetFailsAndRunsAgainAfterARestart) {
  // The server dies with the second step's block: the third step cannot be set.
  FKillAtBlock = 2;
  FIn->StartOffsetCalibration();
  ASSERT_TRUE(WaitForMessages([&] { return FFailures == 1; }, WaitMs))
      << FCalibrationBlocks << " blocks; " << FLog.All();
  EXPECT_EQ(FStops, 0) << "a sequence that failed is not complete";
  EXPECT_EQ(FCalibrationBlocks, 2);
  EXPECT_TRUE(FLog.Has("Input: TMixer.SetVolume: ")) << FLog.All();
  // One failed step, not one report per remaining step and channel.
  EXPECT_LE(FLog.FErrors.size(), 4u) << FLog.All();

  ASSERT_TRUE(FServer.Start());
  FLog.FErrors.clear();
  FCalibrationBlocks = 0;
  FKillAtBlock = 0;
  FIn->StartOffsetCalibration();
  ASSERT_TRUE(WaitForMessages([&] { return FStops == 1; }, WaitMs)) << FLog.All();
  EXPECT_EQ(FStopSender, FIn.get());
  EXPECT_EQ(FCalibrationBlocks, FIn->GetAttenuationCount());
  EXPECT_EQ(FFailures, 1);
  EXPECT_TRUE(FLog.FErrors.empty()) << FLog.All();
}

TEST_F(TSignalInRestartTest, AServerKilledAsAStepStartsFailsTheCalibration) {
  // The server dies when the third step's device has opened, just before it starts.
  int Starts = 0;
  FIn->OnStart = [&](void*) {
    if (++Starts == 3) FServer.Stop(SIGKILL);
  };
  FIn->StartOffsetCalibration();
  ASSERT_TRUE(WaitForMessages([&] { return FFailures == 1; }, WaitMs))
      << FCalibrationBlocks << " blocks; " << FLog.All();
  EXPECT_EQ(FStops, 0) << "a sequence that failed is not complete";
  EXPECT_EQ(FCalibrationBlocks, 2);
  EXPECT_TRUE(FLog.Has("TWaveIn.")) << FLog.All();

  FIn->OnStart = nullptr;
  ASSERT_TRUE(FServer.Start());
  FLog.FErrors.clear();
  FCalibrationBlocks = 0;
  FIn->StartOffsetCalibration();
  ASSERT_TRUE(WaitForMessages([&] { return FStops == 1; }, WaitMs)) << FLog.All();
  EXPECT_EQ(FCalibrationBlocks, FIn->GetAttenuationCount());
  EXPECT_EQ(FFailures, 1);
  EXPECT_TRUE(FLog.FErrors.empty()) << FLog.All();
}

TEST(TRescanTest, AServerStartedLaterAppearsAtARescan) {
  TPrivateServer Server;
  ASSERT_TRUE(Server.Running());
  Server.Stop();
  auto Card = std::make_shared<TSimCard>(TSimCardConfig{});
  SetDriverTable({Card});
  InstallScannedDrivers(CreateAlsaDrivers);
  EXPECT_LT(WaveInNamed(LoopbackName), 0) << "no server, no server's device";
  EXPECT_EQ(DriverTable().back(), Card);

  ASSERT_TRUE(Server.Start());
  RescanDrivers();
  const int In = WaveInNamed(LoopbackName);
  EXPECT_GE(In, 0);
  EXPECT_GE(WaveOutNamed(LoopbackName), 0);
  EXPECT_GE(MixerNamed(LoopbackMixer), 0);
  EXPECT_EQ(DriverTable().back(), Card) << "the simulated card stays, behind the new devices";

  // Found again, the same devices keep their indices.
  RescanDrivers();
  EXPECT_EQ(WaveInNamed(LoopbackName), In);

  InstallScannedDrivers({});
  SetDriverTable({});
}

// The window on a server that is killed in the middle of a measurement: the run ends with
// the device's error and the window keeps answering; after a restart, Rescan finds the
// device again and a new calibration runs to its end without an error. The times it takes
// are printed as figures of the server ("<server>_window_kill_to_end_ms",
// "<server>_window_longest_stall_ms", "<server>_rescan_ms").
class TWindowRestartTest : public ::testing::Test {
 protected:
  std::vector<QTextBlock> Blocks() const {
    std::vector<QTextBlock> Out;
    for (QTextBlock Block = FForm->reMes->document()->begin(); Block.isValid();
         Block = Block.next())
      Out.push_back(Block);
    return Out;
  }
  bool LogHas(const std::string& Part, size_t From = 0) const {
    const auto All = Blocks();
    for (size_t I = From; I < All.size(); ++I)
      if (All[I].text().toStdString().find(Part) != std::string::npos) return true;
    return false;
  }
  // The error lines (red) from block From on.
  std::string RedLines(size_t From) const {
    std::string Out;
    const auto All = Blocks();
    for (size_t I = From; I < All.size(); ++I) {
      const QTextBlock& Block = All[I];
      if (Block.begin() != Block.end() &&
          Block.begin().fragment().charFormat().foreground().color() == QColor(Qt::red))
        Out += Block.text().toStdString() + "\n";
    }
    return Out;
  }
  std::string AllLines(size_t From) const {
    std::string Out;
    const auto All = Blocks();
    for (size_t I = From; I < All.size(); ++I) Out += All[I].text().toStdString() + "\n";
    return Out;
  }
  // Recording is on: the start button has become the stop button.
  bool Running() const { return FForm->btnStart->text() == "Stop"; }
  static void Figure(const char* Name, long long Value) {
    const char* Kind = std::getenv("TARNEL_SOUND_SERVER");
    std::printf("%s_%s: %lld\n", Kind != nullptr ? Kind : "pulseaudio", Name, Value);
    std::fflush(stdout);
  }

  TPrivateServer FServer;
  TAlsaTable FTable;
  QTemporaryDir FDir;
  std::unique_ptr<TfmLCR> FForm;
};

TEST_F(TWindowRestartTest, AKilledServerEndsTheRunAndARescanBringsItBack) {
  ASSERT_TRUE(FServer.Running());
  ASSERT_TRUE(FDir.isValid());
  FForm = std::make_unique<TfmLCR>(nullptr, FDir.path().toStdString());
  ASSERT_TRUE(WaitForMessages([&] { return LogHas("Creation is done."); }, 10000));
  ASSERT_EQ(FForm->cbIn->currentText().toStdString(), LoopbackName);
  // A calibration, then a measurement; the server dies while that records.
  FForm->btnStart->click();
  ASSERT_TRUE(WaitForMessages([&] { return LogHas("Calibration done."); }, 60000)) << AllLines(0);
  ASSERT_EQ(FForm->RunMode(), 1);
  ASSERT_TRUE(WaitForMessages([&] { return !Running(); }, WaitMs));
  FForm->btnStart->click();
  ASSERT_TRUE(WaitForMessages([&] { return Running(); }, WaitMs)) << AllLines(0);
  WaitForMessages([] { return false; }, 1000);
  ASSERT_TRUE(Running()) << AllLines(0);

  // A beat of the event loop every 10 ms shows how long the window stops answering.
  QElapsedTimer Beat;
  qint64 Longest = 0;
  QTimer Heart;
  QObject::connect(&Heart, &QTimer::timeout, [&] { Longest = std::max(Longest, Beat.restart()); });
  Heart.start(10);
  Beat.start();
  QElapsedTimer Since;
  Since.start();
  FServer.Stop(SIGKILL);
  ASSERT_TRUE(WaitForMessages([&] { return !Running(); }, WaitMs)) << AllLines(0);
  const qint64 Ended = Since.elapsed();
  WaitForMessages([] { return false; }, 500);
  Heart.stop();
  EXPECT_TRUE(LogHas("ALSA default")) << RedLines(0);
  Figure("window_kill_to_end_ms", Ended);
  Figure("window_longest_stall_ms", Longest);

  ASSERT_TRUE(FServer.Start());
  Since.restart();
  FForm->btnRescan->click();
  Figure("rescan_ms", Since.elapsed());
  ASSERT_EQ(FForm->cbIn->currentText().toStdString(), LoopbackName);
  FForm->SetRunMode(0);
  FForm->rgRunModeClick();
  // The log starts anew with the run.
  FForm->btnStart->click();
  EXPECT_TRUE(WaitForMessages([&] { return LogHas("Calibration done."); }, 60000)) << AllLines(0);
  EXPECT_EQ(RedLines(0), "");
  FForm.reset();
}

}  // namespace
