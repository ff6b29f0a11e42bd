// Result codes for ALSA failures. Each carries alsa-lib's own words for the error, with the
// device and the call that failed, so that a message in the log says what went wrong.
#pragma once

#include <functional>
#include <string>

#include "platform/uMMSystem.h"

// "ALSA <device>: <call>: <snd_strerror text>", registered as an error text of its own.
MMRESULT AlsaError(const std::string& Device, const std::string& Call, int Error);
// The same with a text of our own in place of alsa-lib's.
MMRESULT AlsaFailure(const std::string& Device, const std::string& What);

// alsa-lib's own messages ("ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM x"):
// alsa-lib prints them on standard error unless a handler is set, and the handler may be
// set only while no other thread calls into alsa-lib. RouteAlsaLibMessages sets it once,
// at start-up before any thread; from then on each message goes to the log that
// SetAlsaLibLog gave (called on the thread that made the alsa-lib call), or without one to
// standard error as alsa-lib writes it.
void RouteAlsaLibMessages();
void SetAlsaLibLog(std::function<void(const std::string& Text)> Log);

// Drops alsa-lib's messages of this thread while it exists: for a scan, whose failed opens
// are expected. Without the routing it sets the handler itself, as the scan did before
// (the other messages are then written to standard error as alsa-lib writes them).
class TAlsaLibQuiet {
 public:
  TAlsaLibQuiet();
  ~TAlsaLibQuiet();
  TAlsaLibQuiet(const TAlsaLibQuiet&) = delete;
  TAlsaLibQuiet& operator=(const TAlsaLibQuiet&) = delete;

 private:
  bool FWasQuiet;
};
