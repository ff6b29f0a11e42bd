// The output level and the part's voltage and current, against cases worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "meter/uOutputLevel.h"

namespace {

TEST(OutputLevel, RangeGainAndMixerFactor) {
  for (const Extended Db : {0.0L, -0.5L, -60.0L}) EXPECT_TRUE(IsOutputLevel(Db)) << Db;
  for (const Extended Db : {0.1L, -60.01L, static_cast<Extended>(NAN), -HUGE_VALL}) {
    EXPECT_FALSE(IsOutputLevel(Db)) << Db;
  }
  EXPECT_EQ(OutputLevelGain(0), 1.0L) << "the full level is the signal itself";
  EXPECT_NEAR(static_cast<double>(OutputLevelGain(-20)), 0.1, 1e-15);
  EXPECT_NEAR(static_cast<double>(OutputLevelGain(-6)), 0.501187233627, 1e-12);
  struct TCase {
    std::vector<int32_t> Steps;
    Extended Factor;
  };
  const TCase Cases[] = {
      {{}, 1},           // no mixer: nothing known
      {{0, 0}, 1},       //
      {{1, 1}, 0.5L},    // one step on both: -6 dB
      {{0, 2}, 0.625L},  // both outputs drive the node: the mean of the volumes
      {{0, 255}, 0.5L},  // a muted channel adds nothing
      {{255, 255}, 0},   //
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(MixerFactor(Case.Steps), Case.Factor) << testing::PrintToString(Case.Steps);
  }
  for (const Extended Volts : {0.001L, 0.775L, 100.0L}) EXPECT_TRUE(IsFullScaleVoltage(Volts));
  for (const Extended Volts : {0.0L, -1.0L, 100.5L, static_cast<Extended>(NAN)}) {
    EXPECT_FALSE(IsFullScaleVoltage(Volts)) << Volts;
  }
}

TEST(OutputLevel, ShownLevelAddsTheMixer) {
  struct TCase {
    Extended Db;
    Extended Mixer;
    const char* Text;
  };
  const TCase Cases[] = {
      {0, 1, "Level 0.0 dB (peak \u22126.9 dBFS)"},
      // -20 dB digital and one mixer step: -26.02 dB; the peak 20 log10(0.45) below that.
      {-20, 0.5L, "Level \u221226.0 dB (peak \u221233.0 dBFS)"},
      {-60, 1, "Level \u221260.0 dB (peak \u221266.9 dBFS)"},
      {0, 0, "Level: output muted"},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(LevelText(ShownLevel(Case.Db, Case.Mixer)), Case.Text);
  }
  const TShownLevel L = ShownLevel(-20, 0.5L);
  EXPECT_NEAR(static_cast<double>(L.Level), -26.0206, 1e-4);
  EXPECT_NEAR(static_cast<double>(L.PeakDbfs), -32.9563, 1e-4);
}

// A tone of amplitude 0.45 at a full-scale voltage of 1 V rms leaves the output at 0.45 V
// rms. Z = 30 + j40 ohms (|Z| = 50) in series with 10 ohms: |Z + R| = |40 + j40| =
// 56.5685 ohms, so I = 0.45 / 56.5685 = 7.95495 mA and V = 50 I = 397.748 mV.
TEST(OutputLevel, PartDriveHandWorked) {
  const TPartDrive D = PartDrive(0.45L, 1, 1.0L, TComplex{30, 40}, 10);
  ASSERT_TRUE(D.Known);
  EXPECT_NEAR(static_cast<double>(D.Output), 0.45, 1e-15);
  EXPECT_NEAR(static_cast<double>(D.Amps), 7.954951288e-3, 1e-12);
  EXPECT_NEAR(static_cast<double>(D.Volts), 0.3977475644, 1e-10);
  EXPECT_EQ(DriveText(D), "V 397.7 mV, I 7.955 mA");
  // One mixer step on both outputs halves both; a full-scale voltage of 2 V doubles them.
  const TPartDrive Half = PartDrive(0.45L, 0.5L, 2.0L, TComplex{30, 40}, 10);
  EXPECT_NEAR(static_cast<double>(Half.Volts), static_cast<double>(D.Volts), 1e-15);
  const TPartDrive Quarter = PartDrive(0.45L, 0.5L, 1.0L, TComplex{30, 40}, 10);
  EXPECT_NEAR(static_cast<double>(Quarter.Amps), 0.5 * 7.954951288e-3, 1e-12);
  // A short takes the whole output through the reference.
  const TPartDrive Short = PartDrive(0.45L, 1, 1.0L, TComplex{0, 0}, 10);
  EXPECT_EQ(Short.Volts, 0);
  EXPECT_NEAR(static_cast<double>(Short.Amps), 0.045, 1e-15);
  // Unknown: no full-scale voltage, no tone, no finite Z, no reference.
  EXPECT_FALSE(PartDrive(0.45L, 1, 0, TComplex{30, 40}, 10).Known);
  EXPECT_FALSE(PartDrive(0, 1, 1, TComplex{30, 40}, 10).Known);
  EXPECT_FALSE(PartDrive(0.45L, 1, 1, TComplex{INFINITY, 40}, 10).Known);
  EXPECT_FALSE(PartDrive(0.45L, 1, 1, TComplex{30, 40}, 0).Known);
  EXPECT_EQ(DriveText(TPartDrive{}), "");
}

}  // namespace
