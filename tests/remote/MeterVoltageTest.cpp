// VOLTage over the meter object on the simulated card: unknown until the full-scale voltage
// is set, then the rms voltage of one tone at the output, which a set voltage turns into the
// meter's output level and back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "meter/uMeter.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"
#include "remote/uMeterInstrument.h"
#include "remote/uScpiSession.h"

namespace {

class MeterVoltage : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDriverTable({std::make_shared<TSimCard>()});
    FMeter = std::make_unique<TMeter>();
    FMeter->Create();
    FMeter->BindStoredDevices();
    FInstrument = std::make_unique<TMeterInstrument>(*FMeter, "0");
    FSession = std::make_unique<TScpiSession>(*FInstrument);
  }
  void TearDown() override {
    FSession.reset();
    FInstrument.reset();
    FMeter.reset();
    SetDriverTable({});
  }
  std::string Ask(const std::string& Line) {
    FSession->Feed(Line + "\n");
    std::string Out = FSession->TakeOutput();
    if (!Out.empty() && Out.back() == '\n') Out.pop_back();
    return Out;
  }
  std::string Error() { return Ask("SYST:ERR?"); }

  std::unique_ptr<TMeter> FMeter;
  std::unique_ptr<TMeterInstrument> FInstrument;
  std::unique_ptr<TScpiSession> FSession;
};

TEST_F(MeterVoltage, RoundTripThroughTheOutputLevel) {
  EXPECT_EQ(Ask("VOLT?"), "");
  EXPECT_EQ(Error(), "-221,\"Settings conflict; full-scale voltage not set\"");
  EXPECT_EQ(Ask("VOLT 0.01"), "");
  EXPECT_EQ(Error(), "-221,\"Settings conflict; full-scale voltage not set\"");
  EXPECT_EQ(FMeter->OutputLevel(), 0);

  ASSERT_EQ(FMeter->SetFullScaleVoltage(0.775L), "");
  // At 0 dB one tone of the octave multi-sine: 0.45 over the peak of its ten sines' sum.
  const double Full = std::stod(Ask("VOLT?"));
  EXPECT_EQ(Error(), "+0,\"No error\"");
  EXPECT_NEAR(Full, 0.08084 * 0.775, 0.0001);
  // 10 mV: the level that makes it, and VOLT? reads it back.
  EXPECT_EQ(Ask("VOLT 10MV;VOLT?"), "+1.00000E-02");
  EXPECT_EQ(Error(), "+0,\"No error\"");
  EXPECT_NEAR(static_cast<double>(FMeter->OutputLevel()), 20 * std::log10(0.01 / Full), 1e-5);
  // Above the full level, or below -60 dB: out of range, the level stays.
  for (const std::string Volts : {"0.1", "1E-5", "0", "-1"}) {
    SCOPED_TRACE(Volts);
    EXPECT_EQ(Ask("VOLT " + Volts), "");
    EXPECT_EQ(Error(), "-222,\"Data out of range\"");
  }
  EXPECT_EQ(Ask("VOLT?"), "+1.00000E-02");
  // The full level as VOLT? wrote it, rounded to six digits either way, is in range.
  for (const double Factor : {1.0, 1 + 5e-7, 1 - 5e-7}) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.5E", Full * Factor);
    SCOPED_TRACE(Text);
    EXPECT_EQ(Ask(std::string("VOLT ") + Text), "");
    EXPECT_EQ(Error(), "+0,\"No error\"");
    EXPECT_NEAR(static_cast<double>(FMeter->OutputLevel()), 0, 1e-4);
  }
}

}  // namespace
