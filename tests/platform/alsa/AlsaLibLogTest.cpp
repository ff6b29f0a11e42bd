// alsa-lib's own messages go to the program's log once routed, and a quiet thread drops
// them, as the device scan needs.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/alsa/uAlsaError.h"

namespace {

// Opens a device that no configuration defines: alsa-lib says so in a message of its own.
void OpenUnknownDevice() {
  snd_pcm_t* Pcm = nullptr;
  ASSERT_LT(snd_pcm_open(&Pcm, "tarnel_no_such_device", SND_PCM_STREAM_PLAYBACK, 0), 0);
}

TEST(AlsaLibLog, MessagesGoToTheLogUnlessTheThreadIsQuiet) {
  RouteAlsaLibMessages();
  std::vector<std::string> Lines;
  SetAlsaLibLog([&Lines](const std::string& Text) { Lines.push_back(Text); });
  OpenUnknownDevice();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0].rfind("ALSA lib ", 0), 0u) << Lines[0];
  EXPECT_NE(Lines[0].find("tarnel_no_such_device"), std::string::npos) << Lines[0];
  {
    const TAlsaLibQuiet Quiet;
    OpenUnknownDevice();
  }
  EXPECT_EQ(Lines.size(), 1u) << Lines.back();
  OpenUnknownDevice();
  EXPECT_EQ(Lines.size(), 2u);
  SetAlsaLibLog({});
}

}  // namespace
