// The wave-input component on the loopback: it picks the server's device with the
// richest format the device really runs at, and a GUI thread that stalls makes it see the
// overrun and start the stream anew.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "AlsaTestSupport.h"
#include "input/uWaveIn.h"

namespace {

class TWaveInLoopbackTest : public ::testing::Test {
 protected:
  TAlsaTable FTable;
};

TEST_F(TWaveInLoopbackTest, ChoosesTheNativeFormatOfTheServer) {
  TWaveIn WaveIn;
  ASSERT_GE(WaveIn.Device(), 0);
  EXPECT_EQ(WaveIn.GetDeviceName(WaveIn.Device()), LoopbackName);
  EXPECT_EQ(WaveIn.GetChannels(), 2);
  EXPECT_EQ(WaveIn.GetBitsPerSample(), 16);
  EXPECT_EQ(WaveIn.GetSampleRate(), LoopbackRate);
}

TEST_F(TWaveInLoopbackTest, AStalledGuiThreadRestartsTheInput) {
  TWaveIn WaveIn;
  ASSERT_GE(WaveIn.Device(), 0);
  std::vector<std::string> Errors;
  WaveIn.FMessageProc = [&](const std::string& Text, bool Normal) {
    if (!Normal) Errors.push_back(Text);
  };
  WaveIn.SetBlockSize(4410);
  int Blocks = 0;
  int BlocksAfterRestart = 0;
  int Restarts = 0;
  WaveIn.OnData = [&](TDataMatrix&) {
    ++Blocks;
    if (Restarts > 0) ++BlocksAfterRestart;
    // More than the half second of queued buffers: the recording falls behind.
    if (Blocks == 3) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return 0;
  };
  WaveIn.OnRestart = [&](void*) { ++Restarts; };
  WaveIn.Open();
  ASSERT_TRUE(WaveIn.Active());
  EXPECT_TRUE(WaitForMessages([&] { return BlocksAfterRestart >= 3; }, 10000))
      << Blocks << " blocks, " << Restarts << " restarts";
  EXPECT_GE(Restarts, 1);
  WaveIn.Close();
  EXPECT_TRUE(WaitForMessages([&] { return !WaveIn.Active(); }, 5000));
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

}  // namespace
