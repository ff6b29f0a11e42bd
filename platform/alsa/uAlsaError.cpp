// Registered error texts for ALSA failures.
#include "platform/alsa/uAlsaError.h"

#include <alsa/asoundlib.h>

#include "platform/uDriver.h"

namespace {

// The error-text calls give at most this many characters.
constexpr size_t kLongestText = MAXERRORLENGTH - 1;

MMRESULT Register(std::string Text) {
  if (Text.size() > kLongestText) Text.resize(kLongestText);
  return RegisterErrorText(Text);
}

}  // namespace

MMRESULT AlsaError(const std::string& Device, const std::string& Call, int Error) {
  return Register("ALSA " + Device + ": " + Call + ": " + snd_strerror(Error));
}

MMRESULT AlsaFailure(const std::string& Device, const std::string& What) {
  return Register("ALSA " + Device + ": " + What);
}
