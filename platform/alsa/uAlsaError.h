// Result codes for ALSA failures. Each carries alsa-lib's own words for the error, with the
// device and the call that failed, so that a message in the log says what went wrong.
#pragma once

#include <string>

#include "platform/uMMSystem.h"

// "ALSA <device>: <call>: <snd_strerror text>", registered as an error text of its own.
MMRESULT AlsaError(const std::string& Device, const std::string& Call, int Error);
// The same with a text of our own in place of alsa-lib's.
MMRESULT AlsaFailure(const std::string& Device, const std::string& What);
