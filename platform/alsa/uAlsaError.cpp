// Registered error texts for ALSA failures.
#include "platform/alsa/uAlsaError.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/uDriver.h"

namespace {

// The error-text calls give at most this many characters.
constexpr size_t LongestText = MAXERRORLENGTH - 1;

MMRESULT Register(std::string Text) {
  if (Text.size() > LongestText) Text.resize(LongestText);
  return RegisterErrorText(Text);
}

std::atomic<bool> Routed{false};
thread_local bool QuietThread = false;
std::mutex LogLock;
std::function<void(const std::string&)>& LibLog() {
  static std::function<void(const std::string&)> Log;
  return Log;
}

// The text that alsa-lib's own handler prints, without its line end.
void ToLog(const char* File, int Line, const char* Function, int Error, const char* Format, ...) {
  if (QuietThread) return;
  char Message[1024];
  va_list Arguments;
  va_start(Arguments, Format);
  std::vsnprintf(Message, sizeof Message, Format, Arguments);
  va_end(Arguments);
  std::string Text = "ALSA lib " + std::string(File ? File : "") + ":" + std::to_string(Line) +
                     ":(" + (Function ? Function : "") + ") " + Message;
  if (Error != 0) Text += std::string(": ") + snd_strerror(Error);
  const std::lock_guard<std::mutex> Lock(LogLock);
  if (LibLog()) {
    LibLog()(Text);
  } else {
    std::fprintf(stderr, "%s\n", Text.c_str());
  }
}

}  // namespace

void RouteAlsaLibMessages() {
  if (Routed.exchange(true)) return;
  snd_lib_error_set_handler(ToLog);
}

void SetAlsaLibLog(std::function<void(const std::string& Text)> Log) {
  const std::lock_guard<std::mutex> Lock(LogLock);
  LibLog() = std::move(Log);
}

TAlsaLibQuiet::TAlsaLibQuiet() : FWasQuiet(QuietThread) {
  QuietThread = true;
  // The handler writes what is not quiet as alsa-lib's own does, so it may stay.
  if (!Routed) snd_lib_error_set_handler(ToLog);
}

TAlsaLibQuiet::~TAlsaLibQuiet() {
  QuietThread = FWasQuiet;
}

MMRESULT AlsaError(const std::string& Device, const std::string& Call, int Error) {
  return Register("ALSA " + Device + ": " + Call + ": " + snd_strerror(Error));
}

MMRESULT AlsaFailure(const std::string& Device, const std::string& What) {
  return Register("ALSA " + Device + ": " + What);
}
