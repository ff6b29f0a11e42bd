// The mixer contract over a driver table that holds every driver of the plain suite: the test
// fake and simulated cards of several topologies, one table, device indices across it.
#include <gtest/gtest.h>

#include <memory>

#include "platform/sim/uSimCard.h"
#include "tests/platform/FakeDriver.h"
#include "tests/platform/MixerContract.h"

namespace {

std::shared_ptr<TDriver> SimCard(void (*Change)(TSimMixerTopology&)) {
  TSimCardConfig Config;
  Change(Config.Mixer);
  return std::make_shared<TSimCard>(std::move(Config));
}

TEST(MixerContract, HoldsForEveryDriverOfTheTable) {
  SetDriverTable({
      std::make_shared<TFakeDriver>("A", 0, 0, 2),
      SimCard([](TSimMixerTopology&) {}),
      SimCard([](TSimMixerTopology& T) { SetSimCaptureVolume(T, TSimCaptureVolume::Shared); }),
      SimCard([](TSimMixerTopology& T) { SetSimCaptureVolume(T, TSimCaptureVolume::None); }),
      SimCard([](TSimMixerTopology& T) {
        T.Destinations[1].Line.Controls[1] =
            SimSelector(MIXERCONTROL_CONTROLTYPE_MIXER, "Mixer", "Recording Mixer", {2, 0}, {0, 1});
      }),
  });
  ASSERT_EQ(mixerGetNumDevs(), 6u);
  for (UINT Mixer = 0; Mixer < mixerGetNumDevs(); ++Mixer) CheckMixerContract(Mixer);
  SetDriverTable({});
}

}  // namespace
