// The run controller over a simulated card with the manual clock, so that no block arrives
// on its own, with its events captured: the saturation and weak-signal handlers that step
// the attenuations, the calibration trace, the sample-rate matching at the start of a
// measurement, and the measurement's block handler.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "AllocationCount.h"
#include "SyntheticBlocks.h"
#include "input/uCalibrIn.h"
#include "input/uSignalIn.h"
#include "meter/uExport.h"
#include "meter/uPlanInterpolation.h"
#include "meter/uRunController.h"
#include "output/uSignalOut.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"
#include "platform/uMessages.h"

namespace {

constexpr double Noon = 0.5;

struct TLogLine {
  std::string Text;
  bool Red;
  bool operator==(const TLogLine&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TLogLine& Line) {
  return Out << (Line.Red ? "red " : "") << '"' << Line.Text << '"';
}

// Per channel: input attenuation, output attenuation.
struct TSteps {
  int32_t In0, In1, Out0, Out1;
  bool operator==(const TSteps&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TSteps& S) {
  return Out << "in " << S.In0 << '/' << S.In1 << ", out " << S.Out0 << '/' << S.Out1;
}

class RunController : public ::testing::Test {
 protected:
  void TearDown() override {
    FController.reset();
    SetDriverTable({});
  }

  // The controller with its events captured, created over a card of Config. A card whose
  // mixer lacks controls reports so at creation, which QuietCreation false lets pass.
  TRunController& Start(const TSimCardConfig& Config = {}, bool QuietCreation = true) {
    FController.reset();
    FLog.clear();
    FCard = std::make_shared<TSimCard>(Config);
    SetDriverTable({FCard});
    FController = std::make_unique<TRunController>();
    TRunController& Core = *FController;
    // An error is logged with Normal false, and shown in red.
    Core.OnLog = [this](const std::string& Text, bool Normal) { FLog.push_back({Text, !Normal}); };
    Core.OnClearLog = [this] { FLog.clear(); };
    Core.OnCalibrationTrace = [this](const TCalibrationTrace& Trace) {
      FTrace = Trace;
      ++FTraces;
    };
    Core.OnResult = [this](const TAnalysisResult& Result) {
      FResult = Result;
      ++FResults;
    };
    Core.Create();
    EXPECT_NE(Core.SignalIn(), nullptr);
    EXPECT_NE(Core.SignalOut(), nullptr);
    // The devices applied as a front end does at start-up (the window from its settings
    // file, here without one): this chooses each device's format.
    Core.SignalIn()->SetDevice(Core.SignalIn()->GetDevice());
    Core.SignalOut()->SetDevice(Core.SignalOut()->GetDevice());
    EXPECT_FALSE(FLog.empty());
    for (const TLogLine& Line : FLog) {
      EXPECT_FALSE(QuietCreation && Line.Red) << "creation logs " << Line;
    }
    return Core;
  }

  void SetSteps(const TSteps& S) {
    FController->SignalIn()->SetAttenuation(0, S.In0);
    FController->SignalIn()->SetAttenuation(1, S.In1);
    FController->SignalOut()->SetAttenuation(0, S.Out0);
    FController->SignalOut()->SetAttenuation(1, S.Out1);
    ASSERT_EQ(Steps(), S) << "the steps did not take";
    FLog.clear();
  }

  TSteps Steps() const {
    const TSignalIn& In = *FController->SignalIn();
    const TSignalOut& Out = *FController->SignalOut();
    return {In.GetAttenuation(0), In.GetAttenuation(1), Out.GetAttenuation(0),
            Out.GetAttenuation(1)};
  }

  // The log without the mixers' notes of each volume change, which the attenuation steps
  // already show.
  std::vector<TLogLine> HandlerLines() const {
    std::vector<TLogLine> Lines = FLog;
    std::erase_if(Lines, [](const TLogLine& Line) {
      return Line.Text.find(": Set volume. Channel: ") != std::string::npos;
    });
    return Lines;
  }

  static std::vector<TLogLine> Saturation(int32_t Channel, int Times) {
    return std::vector<TLogLine>(static_cast<size_t>(Times),
                                 {"Saturation. Channel: " + std::to_string(Channel), true});
  }

  // Declared before the controller, which logs into them until it is gone.
  std::vector<TLogLine> FLog;
  TCalibrationTrace FTrace;
  int FTraces = 0;
  std::optional<TAnalysisResult> FResult;
  int FResults = 0;
  std::shared_ptr<TSimCard> FCard;
  std::unique_ptr<TRunController> FController;
};

TEST_F(RunController, OutputOverloadTurnsTheLouderOutputDown) {
  TRunController& Core = Start();
  struct TCase {
    const char* Name;
    int32_t Channel;
    TSteps Before;
    TSteps After;
  };
  const TCase Cases[] = {
      {"channel 1 saturates, outputs 0 and 0: output 1 down", 1, {2, 3, 0, 0}, {2, 3, 0, 1}},
      {"channel 0 saturates, outputs 0 and 2: output 0 down", 0, {0, 0, 0, 2}, {0, 0, 1, 2}},
      {"channel 0 saturates, outputs 0 and 0: output 0 down", 0, {0, 0, 0, 0}, {0, 0, 1, 0}},
      {"channel 0 saturates, outputs 2 and 2: output 0 down", 0, {0, 0, 2, 2}, {0, 0, 3, 2}},
      {"channel 0 saturates, outputs 3 and 1: output 1 down", 0, {0, 0, 3, 1}, {0, 0, 3, 2}},
      {"channel 1 saturates, outputs 0 and 2: output 0 down", 1, {0, 0, 0, 2}, {0, 0, 1, 2}},
      {"channel 1 saturates, outputs 2 and 0: output 1 down", 1, {0, 0, 2, 0}, {0, 0, 2, 1}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SetSteps(Case.Before);
    EXPECT_EQ(Core.OutputOverload(Case.Channel), 1);
    EXPECT_EQ(Steps(), Case.After);
    EXPECT_EQ(HandlerLines(), Saturation(Case.Channel, 1));
  }
}

TEST_F(RunController, InputOverloadRaisesTheInputUntilItsTopStep) {
  TRunController& Core = Start();
  const int32_t Top = Core.SignalIn()->GetAttenuationCount() - 1;
  ASSERT_GE(Top, 2);
  struct TCase {
    const char* Name;
    int32_t Channel;
    TSteps Before;
    TSteps After;
    int Messages;
  };
  const TCase Cases[] = {
      {"channel 0 at step 0: input up", 0, {0, 0, 0, 0}, {1, 0, 0, 0}, 1},
      {"channel 1 below the top: input up to the top", 1, {0, Top - 1, 0, 0}, {0, Top, 0, 0}, 1},
      {"channel 1 at the top, outputs 0 and 0: output 1 down",
       1,
       {0, Top, 0, 0},
       {0, Top, 0, 1},
       2},
      {"channel 0 at the top, outputs 2 and 0: output 1 down",
       0,
       {Top, 0, 2, 0},
       {Top, 0, 2, 1},
       2},
      {"channel 0 at the top, outputs 1 and 1: output 0 down",
       0,
       {Top, Top, 1, 1},
       {Top, Top, 2, 1},
       2},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SetSteps(Case.Before);
    EXPECT_EQ(Core.InputOverload(Case.Channel), 1);
    EXPECT_EQ(Steps(), Case.After);
    EXPECT_EQ(HandlerLines(), Saturation(Case.Channel, Case.Messages));
  }
}

TEST_F(RunController, InputUnderloadRaisesTheWeakLevel) {
  TRunController& Core = Start();
  struct TCase {
    const char* Name;
    int32_t Channel;
    TSteps Before;
    int32_t Result;
    TSteps After;
  };
  const TCase Cases[] = {
      {"channel 0 input at 2: input down", 0, {2, 1, 1, 3}, 1, {1, 1, 1, 3}},
      {"channel 1 input at 1: input down", 1, {3, 1, 0, 0}, 1, {3, 0, 0, 0}},
      {"input 0, outputs 1 (this) and 3 (other): other output to 2",
       0,
       {0, 4, 1, 3},
       1,
       {0, 4, 1, 2}},
      {"channel 1 input 0, outputs 3 and 1 (this): output 0 to 2",
       1,
       {0, 0, 3, 1},
       1,
       {0, 0, 2, 1}},
      {"input 0, outputs 2 and 2: this output down", 1, {0, 0, 2, 2}, 1, {0, 0, 2, 1}},
      {"input 0, outputs 3 (this) and 1: this output down", 0, {0, 0, 3, 1}, 1, {0, 0, 2, 1}},
      {"channel 0 all at 0: nothing left", 0, {0, 3, 0, 0}, 0, {0, 3, 0, 0}},
      {"channel 1 all at 0: nothing left", 1, {2, 0, 0, 0}, 0, {2, 0, 0, 0}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SetSteps(Case.Before);
    EXPECT_EQ(Core.InputUnderload(Case.Channel), Case.Result);
    EXPECT_EQ(Steps(), Case.After);
    EXPECT_EQ(HandlerLines(), std::vector<TLogLine>{});
  }
}

// At 44,100 samples per second 10 ms are 441 frames.
TEST_F(RunController, CalibrationTraceShowsTheFirstTenMilliseconds) {
  TRunController& Core = Start();
  Core.SignalIn()->SetSampleRate(44100);
  ASSERT_EQ(Core.SignalIn()->GetSampleRate(), 44100u);
  struct TCase {
    const char* Name;
    size_t Frames;
    size_t Points;
  };
  const TCase Cases[] = {
      {"1000 frames: 442 points up to 10 ms", 1000, 442},
      {"442 frames: all of them", 442, 442},
      {"441 frames: all of them", 441, 441},
      {"one frame", 1, 1},
      {"no frame", 0, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Points of an earlier block must not survive.
    FTrace = {TDataVector(1500, -1), TDataVector(1500, -1), TDataVector(1500, -1)};
    FTraces = 0;
    TDataMatrix Data(2, TDataVector(Case.Frames));
    for (size_t k = 0; k < Case.Frames; ++k) {
      Data[0][k] = static_cast<Extended>(k) / 1024;
      Data[1][k] = -static_cast<Extended>(k) / 512;
    }
    EXPECT_EQ(Core.PlotCalibrBlock(Data), 0);
    EXPECT_EQ(FTraces, 1);
    EXPECT_EQ(FTrace.TimeMs.size(), Case.Points);
    EXPECT_EQ(FTrace.Channel0.size(), Case.Points);
    EXPECT_EQ(FTrace.Channel1.size(), Case.Points);
    if (FTrace.TimeMs.size() != Case.Points || FTrace.Channel0.size() != Case.Points ||
        FTrace.Channel1.size() != Case.Points) {
      continue;
    }
    for (size_t k = 0; k < Case.Points; ++k) {
      const Extended Ms = static_cast<Extended>(k) * 1000 / 44100;
      EXPECT_NEAR(FTrace.TimeMs[k], Ms, 1e-9L) << "point " << k;
      EXPECT_EQ(FTrace.Channel0[k], static_cast<Extended>(k) / 1024) << "point " << k;
      EXPECT_EQ(FTrace.Channel1[k], -static_cast<Extended>(k) / 512) << "point " << k;
    }
    if (Case.Points == 442) {
      EXPECT_NEAR(FTrace.TimeMs.back(), 10.0L, 1e-9L);
    }
  }
}

TEST_F(RunController, MeasurementRunsBothDevicesAtTheLowerRate) {
  struct TCase {
    const char* Name;
    DWORD InMax;
    DWORD OutMax;
    uint32_t Rate;
  };
  const TCase Cases[] = {
      {"input 48000, output 44100: input follows", 48000, 44100, 44100},
      {"input 44100, output 48000: output follows", 44100, 48000, 44100},
      {"both 48000: unchanged", 48000, 48000, 48000},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TSimCardConfig Config;
    Config.WaveIn.MaxRate = Case.InMax;
    Config.WaveOut.MaxRate = Case.OutMax;
    TRunController& Core = Start(Config);
    ASSERT_EQ(Core.SignalIn()->GetSampleRate(), Case.InMax);
    ASSERT_EQ(Core.SignalOut()->GetSampleRate(), Case.OutMax);
    Core.StartMeasurement();
    EXPECT_EQ(Core.SignalIn()->GetSampleRate(), Case.Rate);
    EXPECT_EQ(Core.SignalOut()->GetSampleRate(), Case.Rate);
    EXPECT_EQ(FCard->State().In.Format.nSamplesPerSec, Case.Rate) << "the input stream";
    EXPECT_EQ(FCard->State().Out.Format.nSamplesPerSec, Case.Rate) << "the output stream";
    ASSERT_FALSE(FLog.empty());
    EXPECT_EQ(FLog.front(), (TLogLine{"Start measurement...", false}));
    Core.StopMeasurement();
    FController.reset();
  }
}

// The measurement's block handler reads the channel roles at every block, goes on after
// every block, reports each window end with its result, and inside a window allocates
// nothing.
TEST_F(RunController, AnalyseBlockReadsTheSwapAtEveryBlock) {
  TRunController& Core = Start();
  TAnalysis& Analysis = Core.Analysis();
  double Now = Noon;
  Analysis.SetTimeOfDay([&Now] { return Now; });
  Analysis.SetSampleRateSource([] { return 44100u; });
  Analysis.SetBlockSizeSource([] { return 2048u; });
  Analysis.SetLastTime(Noon);
  bool Swapped = false;
  int Reads = 0;
  Core.FSwapSource = [&] {
    ++Reads;
    return Swapped;
  };

  TDataMatrix Block = CoilBlock();
  Now = Noon + 100 / 86400000.0;
  const int64_t Before = AllocationCount();
  EXPECT_EQ(Core.AnalyseBlock(Block), 0);
  EXPECT_EQ(AllocationCount() - Before, 0) << "a block inside a window";
  EXPECT_EQ(Reads, 1);
  EXPECT_EQ(FResults, 0);
  EXPECT_FALSE(Core.LastResult());

  // The second block comes with its channels exchanged and the roles swapped: the window
  // reads the coil as two plain blocks would.
  Block = CoilBlock();
  std::swap(Block[0], Block[1]);
  Swapped = true;
  Now = Noon + 1000 / 86400000.0;
  EXPECT_EQ(Core.AnalyseBlock(Block), 0);
  EXPECT_EQ(Reads, 2);
  ASSERT_EQ(FResults, 1);
  ASSERT_TRUE(FResult);
  EXPECT_EQ(FResult->Blocks, 2);
  EXPECT_EQ(FResult->Label, "Lx= 10 mH");
  ASSERT_TRUE(Core.LastResult());
  EXPECT_EQ(Core.LastResult()->Label, "Lx= 10 mH");

  TAnalysis Plain;
  Plain.SetTimeOfDay(Analysis.TimeOfDaySource());
  Plain.SetSampleRateSource(Analysis.SampleRateSource());
  Plain.SetBlockSizeSource(Analysis.BlockSizeSource());
  Plain.SetLastTime(Noon);
  std::optional<TAnalysisResult> Expected;
  for (const double At : {100.0, 1000.0}) {
    Now = Noon + At / 86400000.0;
    Block = CoilBlock();
    Expected = Plain.AnalyseBlock(Block, false);
  }
  ASSERT_TRUE(Expected);
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    EXPECT_EQ(FResult->Points[i].Z, Expected->Points[i].Z);
    EXPECT_EQ(FResult->Points[i].Weight, Expected->Points[i].Weight);
    EXPECT_EQ(Core.LastResult()->Points[i].Z, FResult->Points[i].Z);
  }
}

// Runs of the controller on the card's manual clock: the clock moves in small pieces with
// the messages handled between them.
class Runs : public RunController {
 protected:
  void TearDown() override {
    ClearFaults();
    RunController::TearDown();
  }

  TRunController& StartRuns() {
    TRunController& Core = Start();
    Core.OnStop = [this](void*) { ++FStops; };
    Core.OnRunMode = [this](int Mode) { FModes.push_back(Mode); };
    Core.ApplyRunMode();
    return Core;
  }

  bool Drive(const std::function<bool()>& Done, uint64_t MaxFrames = 60 * 48000) {
    for (uint64_t Frames = 0; !Done() && Frames < MaxFrames; Frames += 256) {
      FCard->Advance(256);
      FAdvanced += 256;
      for (int Round = 0; Round < 4; ++Round) ProcessMessages();
    }
    return Done();
  }

  // The analysis's windows end by the card's time, not by the test's speed.
  void UseTheCardsClock(TRunController& Core) {
    const double Rate = Core.SignalIn()->GetSampleRate();
    Core.Analysis().SetTimeOfDay([this, Rate] { return Noon + FAdvanced / Rate / 86400; });
  }

  bool Logged(const std::string& Text) const {
    return std::find_if(FLog.begin(), FLog.end(),
                        [&](const TLogLine& Line) { return Line.Text == Text; }) != FLog.end();
  }

  int FStops = 0;
  std::vector<int> FModes;
  bool FFailSoon = false;
  uint64_t FAdvanced = 0;
};

// A calibration whose step could not be set, or whose device failed, does not end as done:
// the window goes idle in Calibration mode, and Start calibrates again.
TEST_F(Runs, FailedCalibrationIsNotDone) {
  enum class TCause { LevelRefusedInTheOffsetPhase, LevelRefusedInTheAmplitudePhase, DeviceFails };
  struct TCase {
    const char* Name;
    TCause Cause;
  };
  const TCase Cases[] = {
      {"an input step refused in the offset phase", TCause::LevelRefusedInTheOffsetPhase},
      {"the output level refused at the amplitude phase", TCause::LevelRefusedInTheAmplitudePhase},
      {"the device fails in the amplitude phase", TCause::DeviceFails},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRunController& Core = StartRuns();
    FStops = 0;
    FModes.clear();
    const MMRESULT Gone = RegisterErrorText("the device is gone");
    const TMessageProc Log = Core.OnLog;
    // The fault strikes where the phase begins, so no count of mixer calls is assumed.
    Core.OnLog = [&, Log](const std::string& Text, bool Normal) {
      Log(Text, Normal);
      if (Text == "Offset calibration..." && Case.Cause == TCause::LevelRefusedInTheOffsetPhase) {
        InjectFault("mixerSetControlDetails", MMSYSERR_NODRIVER, TFaultWhen::Nth, 3);
      }
      if (Text == "Amplitude calibration...") {
        if (Case.Cause == TCause::LevelRefusedInTheAmplitudePhase) {
          // Only the output's first step; the input's steps go through.
          InjectFault("mixerSetControlDetails", MMSYSERR_NODRIVER, TFaultWhen::Once);
        } else if (Case.Cause == TCause::DeviceFails) {
          FFailSoon = true;
        }
      }
    };
    // Not at full level, so that the amplitude phase must set the output's steps.
    Core.SignalOut()->SetAttenuation(0, 1);
    Core.SignalOut()->SetAttenuation(1, 1);
    Core.StartClick();
    FFailSoon = false;
    EXPECT_TRUE(Drive([&] {
      // A few frames into the amplitude phase's recording.
      if (FFailSoon && FCard->State().In.Running) {
        FFailSoon = false;
        FCard->SimulateFailure(Gone);
      }
      return Logged("Calibration failed.");
    }));
    Drive([] { return false; }, 48000);
    ClearFaults();
    EXPECT_NE(std::find(FLog.begin(), FLog.end(), TLogLine{"Calibration failed.", true}),
              FLog.end());
    EXPECT_FALSE(Logged("Calibration done."));
    EXPECT_EQ(Core.RunMode(), 0);
    EXPECT_GE(FStops, 1) << "the window returns to its idle look";
    EXPECT_FALSE(FCard->State().In.Open);
    Core.StartClick();
    ASSERT_FALSE(FLog.empty());
    EXPECT_EQ(FLog.front(), (TLogLine{"Offset calibration...", false}));
    Core.StopCalibration();
    Core.OnLog = Log;
  }
}

// A sound server that dies while a step starts its input: the device opens, the start
// fails. The calibration ends as a failure with the device's message; a rescan gives back
// the mixer controls held for the steps, and Start then calibrates to the end.
TEST_F(Runs, AnInputThatDoesNotStartFailsTheCalibration) {
  TRunController& Core = StartRuns();
  const TSimMixerGains Found = FCard->State().Gains;
  const MMRESULT Gone = RegisterErrorText("the server is gone");
  // The third offset step.
  InjectFault("waveInStart", Gone, TFaultWhen::Nth, 3);
  Core.StartClick();
  ASSERT_TRUE(Drive([&] { return Logged("Calibration failed."); }, 48000))
      << "the run ends within a second of the card's time";
  // The red lines but the level control's, which step the trapezium down on this card.
  const auto Errors = [this] {
    std::vector<std::string> Texts;
    for (const TLogLine& Line : FLog)
      if (Line.Red && !Line.Text.starts_with("Saturation. Channel: ")) Texts.push_back(Line.Text);
    return Texts;
  };
  EXPECT_EQ(Errors(), (std::vector<std::string>{"TWaveIn.Start: waveInStart: the server is gone",
                                                "The recording ended: the input device failed.",
                                                "Calibration failed."}));
  EXPECT_EQ(Core.Phase(), TRunPhase::Idle);
  EXPECT_EQ(Core.RunMode(), 0);
  EXPECT_GE(FStops, 1) << "the window returns to its idle look";
  EXPECT_FALSE(FCard->State().In.Open);
  EXPECT_FALSE(FCard->State().Out.Open);
  EXPECT_NE(FCard->State().Gains.Input[0], Found.Input[0]) << "held at the failed step";

  Core.RescanDevices();
  EXPECT_EQ(FCard->State().Gains.Input[0], Found.Input[0]) << "given back";
  EXPECT_EQ(FCard->State().Gains.Input[1], Found.Input[1]) << "given back";
  Core.StartClick();
  EXPECT_TRUE(Drive([&] { return Logged("Calibration done."); }));
  EXPECT_TRUE(Errors().empty()) << Errors().front();
}

// A calibration whose very first step fails (the device does not open) fails inside the
// click that started it; the next click starts a new calibration, not an abort.
TEST_F(Runs, StartAfterAFailedFirstStepCalibrates) {
  TRunController& Core = StartRuns();
  InjectFault("waveInOpen", MMSYSERR_ALLOCATED, TFaultWhen::Once);
  Core.StartClick();
  EXPECT_EQ(FLog.back(), (TLogLine{"Calibration failed.", true}));
  EXPECT_EQ(Core.Phase(), TRunPhase::Idle);
  Core.StartClick();
  EXPECT_FALSE(Logged("Calibration aborted."));
  ASSERT_FALSE(FLog.empty());
  EXPECT_EQ(FLog.front(), (TLogLine{"Offset calibration...", false}));
  EXPECT_TRUE(FCard->State().In.Open) << "the offset phase records";
  EXPECT_TRUE(Drive([&] { return Logged("Calibration done."); }));
}

// A calibration with the junction channel silent keeps one step. The table is kept, and a
// restart shows it as such; the next calibration measures every step of the card again and
// its table replaces the short one in the file.
TEST_F(Runs, AReducedStepCountIsShownAndReplacedByTheNextCalibration) {
  const QTemporaryDir Folder;
  TSimCardConfig Config;
  // Without noise the open terminals leave the junction channel exactly silent.
  Config.Imperfections = false;
  Config.Component = TSimComponent::Open();
  const auto Restart = [&]() -> TRunController& {
    FController.reset();
    TRunController& Core = Start(Config);
    Core.SetCalibrationFolder(Folder.path().toStdString());
    Core.UpdateCalibration();
    return Core;
  };
  const auto Calibrate = [&](TRunController& Core) {
    Core.SetRunMode(0);
    Core.ApplyRunMode();
    Core.StartClick();
    EXPECT_TRUE(Drive([&] { return Logged("Calibration done."); }));
  };
  const int32_t CardSteps = TCalibrIn::DefaultAttenuationCount;
  Calibrate(Restart());
  ASSERT_EQ(FController->SignalIn()->GetAttenuationCount(), 1);

  const auto Loaded = [&](int32_t Steps) {
    TRunController& Core = Restart();
    SCOPED_TRACE(std::to_string(Steps) + " steps kept");
    EXPECT_EQ(Core.SignalIn()->GetAttenuationCount(), Steps);
    EXPECT_EQ(Core.Calibration().Tables.at(0).Steps.size(), static_cast<std::size_t>(Steps));
    const bool Short = Steps < CardSteps;
    EXPECT_EQ(Core.CalibrationStatus().Warning, Short);
    EXPECT_EQ(
        Core.CalibrationStatus().Text.find("with only 1 of 5 input steps") != std::string::npos,
        Short)
        << Core.CalibrationStatus().Text;
    return &Core;
  };
  TRunController* Core = Loaded(1);
  Config.Component = TSimComponent::Short();
  FCard->SetComponent(Config.Component);
  Calibrate(*Core);
  EXPECT_EQ(Core->SignalIn()->GetAttenuationCount(), CardSteps);
  Loaded(CardSteps);
}

// A card with one capture volume for both channels, or with none, calibrates and then
// reads right: the mixer reports the channel or the line it cannot set, but no driver
// refused a level, so the sequences go on. Each step then moves both channels or neither,
// and the tables hold what was measured that way.
TEST_F(Runs, CardsWithASharedOrNoCaptureVolumeCalibrate) {
  struct TCase {
    const char* Name;
    TSimCaptureVolume Volume;
  };
  const TCase Cases[] = {
      {"a volume per channel", TSimCaptureVolume::PerChannel},
      {"one volume for both channels", TSimCaptureVolume::Shared},
      {"no capture volume", TSimCaptureVolume::None},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TSimCardConfig Config;
    Config.UsePreset(TSimPreset::Default);
    SetSimCaptureVolume(Config.Mixer, Case.Volume);
    Config.Component = TSimComponent::Short();
    TRunController& Core = Start(Config, false);
    UseTheCardsClock(Core);
    Core.ApplyRunMode();
    Core.StartClick();
    ASSERT_TRUE(
        Drive([&] { return Logged("Calibration done.") || Logged("Calibration failed."); }));
    EXPECT_TRUE(Logged("Calibration done."));
    EXPECT_TRUE(Core.Calibrated());

    FCard->SetComponent(TSimComponent::Inductor(10e-3L));
    Core.StartClick();
    FResults = 0;
    ASSERT_TRUE(Drive([&] { return FResults >= 3; }));
    Core.StopMeasurement();
    EXPECT_NEAR(static_cast<double>(FResult->Lx), 10e-3, 10e-3 * 1e-3) << FResult->Label;
    FController.reset();
  }
}

// The readout's rounding terms are sized by the format the blocks were recorded in: a card
// that offers only 8 bits records in 8 bits, one that offers 16 as well in 16, and the budget
// knows it.
TEST_F(Runs, BudgetKnowsTheRecordingsBits) {
  for (const WORD Bits : {WORD{16}, WORD{8}}) {
    SCOPED_TRACE(std::to_string(Bits) + " bits");
    TSimCardConfig Config;
    if (Bits == 8) Config.WaveIn.Bits = {Bits};
    Config.Component = TSimComponent::Short();
    TRunController& Core = Start(Config);
    UseTheCardsClock(Core);
    Core.ApplyRunMode();
    Core.StartClick();
    ASSERT_TRUE(
        Drive([&] { return Logged("Calibration done.") || Logged("Calibration failed."); }));
    FCard->SetComponent(TSimComponent::Resistor(47));
    Core.SetRunMode(1);
    Core.ApplyRunMode();
    Core.StartClick();
    FResults = 0;
    ASSERT_TRUE(Drive([&] { return FResults >= 2; }));
    Core.StopMeasurement();
    EXPECT_EQ(Core.SignalIn()->GetBitsPerSample(), Bits);
    ASSERT_TRUE(Core.WindowInput());
    EXPECT_EQ(Core.WindowInput()->Budget.InputBits, Bits);
    FController.reset();
  }
}

// The amplitude factors follow the card's true gain ratios, at 44.1 kHz as at 48 kHz: at
// 44.1 kHz the trapezium has a sample at its centre level in each edge, which the split into
// half-waves once put into one half or the other by its noise (some 120 ppm off).
TEST_F(Runs, CalibrationFactorsFollowTheCardsGains) {
  for (const DWORD Rate : {44100u, 48000u}) {
    SCOPED_TRACE(std::to_string(Rate) + " Hz");
    TSimCardConfig Config;
    Config.WaveIn.MaxRate = Rate;
    Config.WaveOut.MaxRate = Rate;
    Config.Component = TSimComponent::Short();
    TRunController& Core = Start(Config);
    Core.ApplyRunMode();
    Core.StartClick();
    ASSERT_TRUE(Drive([&] { return Logged("Calibration done."); }));
    ASSERT_EQ(Core.SignalIn()->GetSampleRate(), Rate);
    const std::vector<TChannelCalibration> Tables = Core.SignalIn()->CalibrIn().Channels();
    // Channel 0's step 0 is the base of the scale: factor(c, s) = gain(0, 0) / gain(c, s).
    const auto Gain = [&](int32_t Channel, int32_t Step) {
      EXPECT_TRUE(Core.SignalIn()->SetAttenuation(Channel, Step));
      const Extended G = FCard->State().Gains.Input[Channel];
      return Channel == 1 ? G * (1 + FCard->Effects().GainMismatch) : G;
    };
    const Extended Base = Gain(0, 0);
    for (int32_t C = 0; C < 2; ++C) {
      for (int32_t S = 0; S < static_cast<int32_t>(Tables[C].Steps.size()); ++S) {
        const Extended True = Base / Gain(C, S);
        EXPECT_NEAR(static_cast<double>(Tables[C].Steps[S].Factor / True - 1), 0, 40e-6)
            << "channel " << C << ", step " << S;
      }
    }
    FController.reset();
  }
}

// The three compensation steps on the "Onboard codec" card after its calibration: each is a
// run of the multi-sine that ends by itself, reports what it found and is kept in the
// calibration file; a measurement then reads the part as it is, and a restart finds it all
// again.
TEST_F(Runs, CompensationStepsAreTakenKeptAndApplied) {
  const QTemporaryDir Folder;
  TSimCardConfig Config;
  Config.UsePreset(TSimPreset::OnboardCodec);
  Config.Component = TSimComponent::Short();
  Config.WaveIn.MaxRate = 44100;
  Config.WaveOut.MaxRate = 44100;
  TRunController& Core = Start(Config);
  constexpr int64_t Now = 1700000000;
  Core.FNow = [] { return Now; };
  Core.OnStop = [this](void*) { ++FStops; };
  int Steps = 0;
  Core.OnCompensationStep = [&Steps](TCompensationStep) { ++Steps; };
  UseTheCardsClock(Core);
  Core.SetCalibrationFolder(Folder.path().toStdString());
  Core.UpdateCalibration();
  EXPECT_TRUE(Logged("No calibration stored for these devices at 44100 Hz."));
  EXPECT_FALSE(Core.Calibration().Input.Taken);

  Core.ApplyRunMode();
  Core.StartClick();
  ASSERT_TRUE(Drive([&] { return Logged("Calibration done."); }));
  EXPECT_TRUE(Core.Calibration().Input.Taken);
  // The calibration's trapezium measured the channels' mismatch: the card's high-passes lie
  // 0.2 Hz apart, its anti-alias filters and skew about 1 / 3 MHz.
  const TChannelMismatch& Mismatch = Core.Calibration().Mismatch;
  EXPECT_TRUE(Mismatch.Measured);
  EXPECT_GT(Mismatch.HighPassHz, 0.2L);
  EXPECT_LT(Mismatch.HighPassHz, 0.3L);
  EXPECT_GT(Mismatch.PerHz, 1 / 3.5e6L);
  EXPECT_LT(Mismatch.PerHz, 1 / 1.5e6L);
  struct TStep {
    TCompensationStep Step;
    TSimComponent Standard;
    const char* Report;
  };
  const TStep Standards[] = {
      {TCompensationStep::Short, TSimComponent::Short(),
       "Short: the channels' mismatch, in dB and degrees:"},
      {TCompensationStep::Open, TSimComponent::Open(),
       "Open: the admittance across the open terminals:"},
      {TCompensationStep::Load, TSimComponent::Resistor(100),
       "Load: the correction of the readings, in percent and degrees:"},
  };
  for (const TStep& Step : Standards) {
    const std::string Name = CompensationStepName(Step.Step);
    SCOPED_TRACE(Name);
    FCard->SetComponent(Step.Standard);
    FStops = 0;
    Core.StartCompensation(Step.Step, 100);
    ASSERT_FALSE(FLog.empty());
    EXPECT_EQ(FLog.front(), (TLogLine{Name + " compensation...", false}));
    EXPECT_TRUE(Core.CompensationRunning());
    ASSERT_TRUE(Drive([&] { return Logged(Name + " compensation done."); }));
    EXPECT_TRUE(Drive([&] { return FStops > 0; })) << "the recording ends";
    EXPECT_FALSE(Core.CompensationRunning());
    EXPECT_TRUE(Logged(Step.Report));
    EXPECT_TRUE(Core.Calibration().Compensation.Step(Step.Step).Taken);
    EXPECT_EQ(Core.Calibration().Compensation.Step(Step.Step).Time, Now);
    EXPECT_FALSE(FCard->State().Out.Open);
    // The short keeps the input steps it recorded at; the later steps leave them.
    const std::array<int32_t, 2> ShortSteps = Core.Calibration().Compensation.ShortInputSteps;
    if (Step.Step == TCompensationStep::Short) {
      EXPECT_EQ(ShortSteps, (std::array<int32_t, 2>{Core.SignalIn()->GetAttenuation(0),
                                                    Core.SignalIn()->GetAttenuation(1)}));
    }
    EXPECT_GE(ShortSteps[0], 0);
    EXPECT_GE(ShortSteps[1], 0);
  }
  EXPECT_EQ(Steps, 3);
  EXPECT_TRUE(Core.CompensationApplied());
  const TCalibrationRecord Taken = Core.Calibration();

  const auto Measure = [&](TRunController& Meter, const TSimComponent& Part) {
    FCard->SetComponent(Part);
    Meter.SetRunMode(1);
    Meter.ApplyRunMode();
    Meter.StartClick();
    FResults = 0;
    // The first window is a single block; the third covers a second of recording.
    EXPECT_TRUE(Drive([&] { return FResults >= 3; }));
    Meter.StopMeasurement();
    Drive([] { return false; }, 4096);
    return *FResult;
  };
  const TAnalysisResult Compensated = Measure(Core, TSimComponent::Inductor(1e-3L, 0.5L));
  EXPECT_TRUE(Compensated.Compensated);
  EXPECT_NEAR(static_cast<double>(Compensated.Lx), 1e-3, 1e-3 * 5e-4);
  // The readout knows whether the window ran at the short's input steps.
  ASSERT_TRUE(Core.WindowInput());
  const std::array<int32_t, 2> Now01 = {Core.SignalIn()->GetAttenuation(0),
                                        Core.SignalIn()->GetAttenuation(1)};
  EXPECT_EQ(Core.WindowInput()->Budget.AtShortSteps,
            !Core.WindowInput()->Levels.LevelChanged &&
                Now01 == Core.Calibration().Compensation.ShortInputSteps);
  Core.SetApplyCompensation(false);
  const TAnalysisResult Plain = Measure(Core, TSimComponent::Inductor(1e-3L, 0.5L));
  EXPECT_FALSE(Plain.Compensated);
  EXPECT_GT(std::fabs(static_cast<double>(Plain.Lx) - 1e-3), 1e-3 * 2e-3)
      << "without the compensation the card's effects show";
  EXPECT_FALSE(Logged("No calibration for these devices at 44100 Hz: calibrate first."));

  // A restart: the tables and the compensation come back from the file.
  FController.reset();
  TRunController& Again = Start(Config);
  Again.FNow = [] { return Now + 90; };
  Again.SetCalibrationFolder(Folder.path().toStdString());
  Again.UpdateCalibration();
  EXPECT_TRUE(
      Logged("Kept calibration loaded. Calibrated 1 min ago at 44100 Hz; "
             "compensation short, open, load 1 min ago."))
      << FLog.back();
  EXPECT_TRUE(Again.CompensationApplied());
  const auto& Tables = Again.SignalIn()->CalibrIn().Channels();
  for (std::size_t C = 0; C < Tables.size(); ++C) {
    for (std::size_t S = 0; S < Tables[C].Steps.size(); ++S) {
      EXPECT_EQ(Tables[C].Steps[S].Factor, Taken.Tables[C].Steps[S].Factor);
      EXPECT_EQ(Tables[C].Steps[S].Offset, Taken.Tables[C].Steps[S].Offset);
    }
  }
  EXPECT_EQ(Again.Calibration().Compensation.Ratio, Taken.Compensation.Ratio);
  EXPECT_EQ(Again.Calibration().Mismatch, Taken.Mismatch);
  EXPECT_EQ(Again.Calibration().Compensation.LoadFactor, Taken.Compensation.LoadFactor);
  EXPECT_EQ(Again.Calibration().Compensation.ShortInputSteps, Taken.Compensation.ShortInputSteps);
  // The card's mixer starts at volumes of its own; the tables hold for their steps only.
  UseTheCardsClock(Again);
  const TAnalysisResult AfterRestart = Measure(Again, TSimComponent::Inductor(1e-3L, 0.5L));
  EXPECT_TRUE(AfterRestart.Compensated);
  EXPECT_NEAR(static_cast<double>(AfterRestart.Lx), 1e-3, 1e-3 * 5e-4);
}

// A step on the dense sweep is kept as the sweep's, with the noise of its blocks' spread
// although its periods are long, and read through by another plan, interpolated, until a
// step taken on that plan itself wins; the kinds come back from the file.
TEST_F(Runs, SweepCompensationServesAPlanUntilThePlanHasItsOwn) {
  const QTemporaryDir Folder;
  TSimCardConfig Config;
  Config.UsePreset(TSimPreset::OnboardCodec);
  Config.Component = TSimComponent::Short();
  TRunController& Core = Start(Config);
  Core.FNow = [] { return int64_t{1700000000}; };
  Core.OnStop = [this](void*) { ++FStops; };
  UseTheCardsClock(Core);
  Core.SetCalibrationFolder(Folder.path().toStdString());
  Core.UpdateCalibration();
  Core.ApplyRunMode();
  Core.StartClick();
  ASSERT_TRUE(Drive([&] { return Logged("Calibration done."); }));
  Drive([] { return false; }, 4096);

  // As short as a step may be: the three windows, and the blocks of 2 s that give a spread.
  Core.SetSweepStepSeconds(0);
  TPlanRequest Standard;
  Standard.Kind = TPlanKind::Standard;
  Core.SetPlanRequest(Standard);
  const auto Step = [&](bool OnDenseSweep) {
    FCard->SetComponent(TSimComponent::Short());
    Core.StartCompensation(TCompensationStep::Short, 0, DefaultLoadStandardTolerance, OnDenseSweep);
    EXPECT_TRUE(Drive([&] { return Logged("Short compensation done."); }));
    Drive([] { return false; }, 4096);
  };
  const auto Measure = [&] {
    FCard->SetComponent(TSimComponent::Inductor(10e-3L, 2));
    Core.SetRunMode(1);
    Core.ApplyRunMode();
    Core.StartClick();
    EXPECT_TRUE(Drive([&] { return Core.LastPlanReading().has_value(); }));
    const bool Compensated = Core.LastPlanReading() && Core.LastPlanReading()->Compensated;
    Core.StopMeasurement();
    Drive([] { return false; }, 4096);
    return Compensated ? Core.PlanCompensationText() : std::string("none");
  };

  Step(true);
  ASSERT_EQ(Core.PlanCompensations().size(), 1u);
  const TPlanCompensation& Sweep = Core.PlanCompensations()[0];
  EXPECT_EQ(Sweep.Kind, TPlanCompensationKind::Sweep);
  EXPECT_TRUE(IsDenseSweepPlan(Sweep.Plan));
  EXPECT_EQ(Sweep.Request, PlanRequestText(DenseSweepRequest(48000)));
  ASSERT_EQ(Sweep.RatioNoise.size(), Sweep.Plan.Tones.size());
  for (const Extended Noise : Sweep.RatioNoise) EXPECT_GT(Noise, 0);

  EXPECT_EQ(Measure(), "interpolated from the 10 Hz to 21.4 kHz sweep");
  EXPECT_TRUE(Logged("Compensation interpolated from the 10 Hz to 21.4 kHz sweep."));
  // The record of the reading says the same.
  EXPECT_EQ(CompensationInUse(Core), "short (interpolated from the 10 Hz to 21.4 kHz sweep)");
  Step(false);
  ASSERT_EQ(Core.PlanCompensations().size(), 2u);
  EXPECT_EQ(Core.PlanCompensations()[1].Kind, TPlanCompensationKind::Direct);
  EXPECT_EQ(Measure(), "taken on this plan");
  EXPECT_EQ(CompensationInUse(Core), "short (taken on this frequency plan)");
  // Another reference: neither applies, and the log says why.
  Core.Analysis().SetRefResistance(4.7L);
  EXPECT_EQ(Measure(), "none");
  EXPECT_TRUE(
      Logged("The compensation of this plan was taken with a reference of 10 ohms, not 4.7: "
             "it is not applied."));
  TPlanRequest Spot;
  Spot.Kind = TPlanKind::Spot;
  Spot.Frequencies = {1000};
  Core.SetPlanRequest(Spot);
  EXPECT_EQ(Measure(), "none");
  EXPECT_TRUE(
      Logged("The compensation of the sweep was taken with a reference of 10 ohms, not 4.7: "
             "it is not applied."));

  FController.reset();
  TRunController& Again = Start(Config);
  Again.SetCalibrationFolder(Folder.path().toStdString());
  Again.UpdateCalibration();
  ASSERT_EQ(Again.PlanCompensations().size(), 2u);
  EXPECT_EQ(Again.PlanCompensations()[0].Kind, TPlanCompensationKind::Sweep);
  EXPECT_EQ(Again.PlanCompensations()[1].Kind, TPlanCompensationKind::Direct);
}

// A measurement without a calibration warns first; a step stopped by Start takes nothing.
TEST_F(Runs, WarningsAndAnAbortedStep) {
  TRunController& Core = StartRuns();
  Core.SetRunMode(1);
  Core.ApplyRunMode();
  Core.StartClick();
  const std::vector<TLogLine> Lines = HandlerLines();
  ASSERT_GE(Lines.size(), 2u);
  EXPECT_EQ(Lines[0], (TLogLine{"Start measurement...", false}));
  EXPECT_EQ(Lines[1], (TLogLine{"No calibration for these devices at " +
                                    std::to_string(Core.SignalIn()->GetSampleRate()) +
                                    " Hz: calibrate first.",
                                true}));
  Core.StopMeasurement();
  Drive([&] { return FStops > 0; });

  Core.StartCompensation(TCompensationStep::Open);
  Drive([] { return false; }, 44100);
  Core.StartClick();
  EXPECT_EQ(FLog.back(), (TLogLine{"Compensation aborted.", true}));
  EXPECT_FALSE(Core.CompensationRunning());
  EXPECT_FALSE(Core.Calibration().Compensation.Any());
  Drive([] { return false; }, 48000);
  EXPECT_FALSE(Logged("Open compensation done."));
  EXPECT_FALSE(FCard->State().In.Open);

  // Values no resistor has: the readings would carry them.
  for (const Extended Load : {0.0L, -5.0L, 0.01L, 2e6L, 1e400L}) {
    SCOPED_TRACE(static_cast<double>(Load));
    Core.StartCompensation(TCompensationStep::Load, Load);
    EXPECT_EQ(FLog.back(), (TLogLine{"Load compensation: the load's value must be a resistance "
                                     "from 0.1 to 1000000 ohms.",
                                     true}));
    EXPECT_FALSE(Core.CompensationRunning());
  }
}

// A sound server that goes away during a measurement ends it visibly, and Start measures
// again.
TEST_F(Runs, MeasurementEndedByTheDevice) {
  TRunController& Core = StartRuns();
  Core.SetRunMode(1);
  Core.ApplyRunMode();
  Core.StartClick();
  ASSERT_TRUE(Drive([&] { return FResults > 0; }));
  FCard->SimulateFailure(RegisterErrorText("the device is gone"));
  EXPECT_TRUE(Drive([&] { return FStops > 0; }));
  EXPECT_NE(std::find(FLog.begin(), FLog.end(),
                      TLogLine{"The recording ended: the input device failed.", true}),
            FLog.end());
  EXPECT_FALSE(FCard->State().In.Open);
  EXPECT_FALSE(FCard->State().Out.Open) << "the output stops with it";
  Core.StartClick();
  ASSERT_FALSE(FLog.empty());
  EXPECT_EQ(FLog.front(), (TLogLine{"Start measurement...", false}));
  Core.StopMeasurement();
}

// A card whose line output is much hotter than its line input: with an open part the node
// saturates even at the top input step, so an output has to come down, while the junction
// stays weak at any level. The weak junction must not turn the output up again into the
// saturation the node has just been taken out of: the levels settle and stay.
TEST_F(Runs, HotOutputWithAnOpenPartSettles) {
  TSimCardConfig Config;
  Config.InputSensitivity = 48;
  Config.Component = TSimComponent::Open();
  TRunController& Core = Start(Config);
  UseTheCardsClock(Core);
  Core.StartMeasurement();
  const uint64_t Rate = Core.SignalIn()->GetSampleRate();
  const auto Saturations = [this] {
    return std::count_if(FLog.begin(), FLog.end(), [](const TLogLine& Line) {
      return Line.Text.starts_with("Saturation. Channel: ");
    });
  };
  // The steps down from full output take a few blocks.
  Drive([] { return false; }, 2 * Rate);
  const TSteps Rest = Steps();
  const auto Found = Saturations();
  EXPECT_EQ(Rest.In0, Core.SignalIn()->GetAttenuationCount() - 1);
  EXPECT_GT(Rest.Out0 + Rest.Out1, 0) << "an output came down";
  EXPECT_LE(Found, 8) << "the control kept stepping back into saturation";
  const int ResultsBefore = FResults;
  Drive([] { return false; }, 18 * Rate);
  EXPECT_EQ(Steps(), Rest) << "the levels moved again";
  EXPECT_EQ(Saturations(), Found) << "the control stepped back into saturation";
  EXPECT_GE(FResults - ResultsBefore, 15) << "windows end while the levels rest";
  Core.StopMeasurement();
}

// The output level scales the tone that is played, the octave multi-sine and a plan's
// period alike; a change while a measurement runs plays the signal again at once, starts the
// averaging again, and the part still reads right at the lower level.
TEST_F(Runs, OutputLevelScalesTheToneAndRestartsTheAveraging) {
  TSimCardConfig Config;
  Config.Component = TSimComponent::Resistor(100);
  TRunController& Core = Start(Config);
  UseTheCardsClock(Core);
  const uint64_t Rate = Core.SignalIn()->GetSampleRate();
  for (const char* Plan : {"octaves", "1k"}) {
    SCOPED_TRACE(Plan);
    TPlanRequest Request;
    std::string Error;
    ASSERT_TRUE(ParseFrequencyText(Plan, Request, Error)) << Error;
    Core.SetPlanRequest(Request);
    Core.SetOutputLevel(0);
    Core.StartMeasurement();
    const Extended Full = Core.ToneAmplitude();
    EXPECT_NEAR(static_cast<double>(Full), Request.Kind == TPlanKind::Spot ? 0.45 : 0.0812, 0.001);
    const int Before = FResults;
    ASSERT_TRUE(Drive([&] { return FResults > Before; }, 5 * Rate));
    ASSERT_NE(Core.Readout(), nullptr);
    Core.SetOutputLevel(-20);
    EXPECT_NEAR(static_cast<double>(Core.ToneAmplitude() / Full), 0.1, 1e-12);
    EXPECT_EQ(Core.Readout(), nullptr) << "the averaging starts again";
    const int Restarted = FResults;
    ASSERT_TRUE(Drive([&] { return FResults > Restarted; }, 5 * Rate));
    const TReadout* R = Core.Readout();
    ASSERT_NE(R, nullptr);
    ASSERT_GE(R->TestPoint, 0);
    EXPECT_NEAR(static_cast<double>(R->Points[static_cast<size_t>(R->TestPoint)].Rs), 100, 1.0);
    // An out-of-range level changes nothing.
    Core.SetOutputLevel(-61);
    EXPECT_EQ(Core.OutputLevel(), -20);
    Core.StopMeasurement();
    Drive([] { return false; }, Rate / 2);
  }
  // A compensation step plays on at the level it began with; the next run takes the new one.
  Core.SetOutputLevel(0);
  Core.StartCompensation(TCompensationStep::Short);
  const Extended StepTone = Core.ToneAmplitude();
  Core.SetOutputLevel(-6);
  EXPECT_EQ(Core.PlayedLevel(), 0);
  EXPECT_EQ(Core.ToneAmplitude(), StepTone);
  Core.StopCompensation();
  Drive([] { return false; }, Rate / 2);
  Core.StartMeasurement();
  EXPECT_EQ(Core.PlayedLevel(), -6);
  EXPECT_NEAR(static_cast<double>(Core.ToneAmplitude() / StepTone), std::pow(10.0, -6.0 / 20),
              1e-12);
  Core.StopMeasurement();
}

}  // namespace

namespace {

// After a rescan the controllers keep their devices by name and bind them anew: a card
// found later moves the devices behind it, and a card that came back as a new driver (a
// sound server restarted) at the same index gets the steps, not the driver that went.
TEST(RescanDevices, BindsTheDevicesOfTheirNamesAnew) {
  const auto MakeCard = [](const char* Name) {
    TSimCardConfig Config;
    Config.Name = Name;
    return std::make_shared<TSimCard>(Config);
  };
  const auto Server = MakeCard("Server");
  const auto Restarted = MakeCard("Server");
  const auto Late = MakeCard("Plugged in later");
  const auto Card = MakeCard("Simulated card");
  TDriverList Found = {Server};
  SetDriverTable({Card});
  InstallScannedDrivers([&] { return Found; });
  std::vector<std::string> Log;
  {
    TRunController Core;
    Core.OnLog = [&Log](const std::string& Text, bool) { Log.push_back(Text); };
    Core.Create();
    Core.SignalIn()->SetDevice(0);
    Core.SignalOut()->SetDevice(1);
    ASSERT_EQ(Core.SignalIn()->GetDeviceName(0), "Server");

    Found = {Restarted};
    Core.RescanDevices();
    EXPECT_EQ(Core.SignalIn()->GetDevice(), 0);
    ASSERT_TRUE(Core.SignalIn()->SetAttenuation(0, 2));
    EXPECT_NEAR(static_cast<double>(Restarted->State().Gains.Input[0]), 0.25, 0.01)
        << "the steps reach the new driver";

    Found = {Late, Restarted};
    Core.RescanDevices();
    EXPECT_EQ(Core.SignalIn()->GetDeviceCount(), 3);
    EXPECT_EQ(Core.SignalIn()->GetDevice(), 1) << "Server moved behind the new card";
    EXPECT_EQ(Core.SignalOut()->GetDevice(), 2) << "so did the simulated card";
    EXPECT_EQ(Log.back(), "Devices: 3 inputs, 3 outputs.");
    ASSERT_TRUE(Core.SignalOut()->SetAttenuation(0, 1));
    EXPECT_NEAR(static_cast<double>(Card->State().Gains.Output[0]), 0.5, 0.01);
  }
  InstallScannedDrivers({});
  SetDriverTable({});
}

}  // namespace
