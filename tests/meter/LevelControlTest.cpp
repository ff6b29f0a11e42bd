// The level control over long runs on the simulated card's manual clock, as fast as the
// machine goes: after a calibration, a short, an open and parts of every kind on the
// "Default" and "Onboard codec" cards. The levels settle within a few steps and then stay,
// and at most the first steps log a saturation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/uSignalIn.h"
#include "meter/uRunController.h"
#include "output/uSignalOut.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"
#include "platform/uMessages.h"

namespace {

constexpr double Noon = 0.5;
constexpr uint64_t Rate = 44100;
// Two minutes of recording for each part.
constexpr uint64_t RunFrames = 120 * Rate;
// The steps a run may take from the calibration's levels before it settles.
constexpr int MaxSteps = 6;
constexpr uint64_t SettleFrames = 10 * Rate;

struct TSteps {
  int32_t In0, In1, Out0, Out1;
  bool operator==(const TSteps&) const = default;
};

class LevelControl : public ::testing::Test {
 protected:
  void TearDown() override {
    FCore.reset();
    SetDriverTable({});
  }

  // A calibrated controller on a card of the preset.
  void Calibrate(TSimPreset Preset) {
    TSimCardConfig Config;
    Config.UsePreset(Preset);
    Config.WaveIn.MaxRate = Rate;
    Config.WaveOut.MaxRate = Rate;
    FCard = std::make_shared<TSimCard>(Config);
    SetDriverTable({FCard});
    FCore = std::make_unique<TRunController>();
    FCore->OnLog = [this](const std::string& Text, bool Normal) {
      if (!Normal) FRed.push_back(Text);
      FDone = FDone || Text == "Calibration done.";
    };
    FCore->Create();
    FCore->SignalIn()->SetDevice(0);
    FCore->SignalOut()->SetDevice(0);
    FCore->Analysis().SetTimeOfDay([this] { return Noon + double(FAdvanced) / Rate / 86400; });
    FCore->SetRunMode(0);
    FCore->ApplyRunMode();
    FCore->StartClick();
    Drive([this] { return FDone; }, 60 * Rate);
    ASSERT_TRUE(FDone);
  }

  TSteps Steps() const {
    return {FCore->SignalIn()->GetAttenuation(0), FCore->SignalIn()->GetAttenuation(1),
            FCore->SignalOut()->GetAttenuation(0), FCore->SignalOut()->GetAttenuation(1)};
  }

  void Drive(const std::function<bool()>& Done, uint64_t Frames) {
    for (uint64_t Moved = 0; !Done() && Moved < Frames; Moved += 256) {
      FCard->Advance(256);
      FAdvanced += 256;
      for (int Round = 0; Round < 4; ++Round) ProcessMessages();
    }
  }

  std::shared_ptr<TSimCard> FCard;
  std::unique_ptr<TRunController> FCore;
  std::vector<std::string> FRed;
  bool FDone = false;
  uint64_t FAdvanced = 0;
};

TEST_F(LevelControl, SettlesAndStays) {
  struct TPart {
    const char* Name;
    TSimComponent Component;
  };
  const TPart Parts[] = {{"short", TSimComponent::Short()},
                         {"open", TSimComponent::Open()},
                         {"3.3 ohm", TSimComponent::Resistor(3.3L)},
                         {"47 ohm", TSimComponent::Resistor(47)},
                         {"100 kohm", TSimComponent::Resistor(1e5L)},
                         {"1 nF", TSimComponent::Capacitor(1e-9L, 0)},
                         {"47 uF", TSimComponent::Capacitor(47e-6L, 0.05L)},
                         {"10 mH", TSimComponent::Inductor(0.01L, 2)}};
  for (const TSimPreset Preset : {TSimPreset::Default, TSimPreset::OnboardCodec}) {
    Calibrate(Preset);
    for (const TPart& Part : Parts) {
      SCOPED_TRACE(SimPresetName(Preset) + ", " + Part.Name);
      FCard->SetComponent(Part.Component);
      FRed.clear();
      const uint64_t Start = FAdvanced;
      FCore->SetRunMode(1);
      FCore->ApplyRunMode();
      FCore->StartClick();
      TSteps Last = Steps();
      int Changes = 0;
      uint64_t LastChange = Start;
      Drive(
          [&] {
            if (!(Steps() == Last)) {
              Last = Steps();
              ++Changes;
              LastChange = FAdvanced;
            }
            return false;
          },
          RunFrames);
      FCore->StopMeasurement();
      Drive([] { return false; }, Rate / 10);
      EXPECT_LE(Changes, MaxSteps);
      EXPECT_LE(LastChange - Start, SettleFrames) << "a step after the levels had settled";
      const std::size_t Saturations =
          std::count_if(FRed.begin(), FRed.end(),
                        [](const std::string& Line) { return Line.rfind("Saturation", 0) == 0; });
      EXPECT_LE(Saturations, 2u);
    }
    FCore.reset();
    FDone = false;
  }
}

}  // namespace
