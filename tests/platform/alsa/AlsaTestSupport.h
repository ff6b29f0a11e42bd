// What the ALSA tests share: the loopback environment of scripts/pulse-env (with the test
// configuration of the fake mixers added, and checked by each driver table), a hidden
// window that records the messages it receives, the ALSA driver table, and a private
// PulseAudio server for the tests that stop one.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/uDriver.h"
#include "platform/uMessages.h"

// Frames of the loopback format the tests use: 2 channels, 16 bits, 44100 Hz.
inline constexpr DWORD LoopbackRate = 44100;
WAVEFORMATEX LoopbackFormat(WORD Channels = 2, WORD Bits = 16, DWORD Rate = LoopbackRate);

// Makes the ALSA driver the whole driver table for one test and drops it afterwards.
class TAlsaTable {
 public:
  TAlsaTable();
  ~TAlsaTable();
  TAlsaTable(const TAlsaTable&) = delete;
  TAlsaTable& operator=(const TAlsaTable&) = delete;
  const TDriverList& Drivers() const { return FDrivers; }

 private:
  TDriverList FDrivers;
};

// The index of the wave device or mixer whose capability name is Name; -1 when none.
int WaveInNamed(const std::string& Name);
int WaveOutNamed(const std::string& Name);
int MixerNamed(const std::string& Name);

// The names of the loopback device and of its mixer in the test configuration, as the
// environment gives them (TARNEL_LOOPBACK_NAME, TARNEL_LOOPBACK_MIXER): scripts/pulse-env's
// PulseAudio loopback unless told otherwise.
const char* LoopbackSetting(const char* Variable, const char* Default);
inline const char* const LoopbackName =
    LoopbackSetting("TARNEL_LOOPBACK_NAME", "PulseAudio loopback");
inline const char* const LoopbackMixer = LoopbackSetting("TARNEL_LOOPBACK_MIXER", "PulseAudio");

struct TMessage {
  UINT Msg;
  WPARAM wParam;
  LPARAM lParam;
};

class TRecordingWindow : public THiddenWindow {
 public:
  explicit TRecordingWindow(std::vector<UINT> Messages);
  std::vector<TMessage> FMessages;
  size_t Count(UINT Msg) const;
};

// Runs a shell command line; its exit status.
int RunCommand(const std::string& Line);
// Its standard output.
std::string CommandOutput(const std::string& Line);
// The values of a control of ctl Device as amixer, another process, prints them
// ("values=..."); amixer's whole output when it prints none.
std::string AmixerValues(const std::string& Device, const std::string& Control);

// A sound server of the test's own with a loopback of its own: PulseAudio with a null sink,
// or, in scripts/pipewire-env (TARNEL_SOUND_SERVER=pipewire), PipeWire with WirePlumber and
// pipewire-pulse and the environment's loopback configuration. It listens in a folder of its
// own; the process's PULSE_SERVER (and PIPEWIRE_RUNTIME_DIR) point at it while the object
// lives, so that the loopback device reaches it through either plugin.
class TPrivateServer {
 public:
  // Starts the server.
  TPrivateServer();
  ~TPrivateServer();
  TPrivateServer(const TPrivateServer&) = delete;
  TPrivateServer& operator=(const TPrivateServer&) = delete;
  bool Running() const { return !FProcesses.empty(); }
  // Ends the server with Signal (SIGKILL: killed, as a crash or "kill -9" ends it) and
  // waits for it to end; PipeWire's session manager and pulse server go with it.
  void Stop(int Signal = SIGTERM);
  // Starts it again in the same folder, with the defaults of a new server; true once it
  // answers.
  bool Start();

 private:
  bool StartPulseAudio();
  bool StartPipeWire();
  pid_t Spawn(std::vector<std::string> Arguments, const std::vector<std::string>& Environment);

  bool FPipeWire = false;
  std::string FDir;
  std::vector<std::pair<std::string, std::string>> FOldEnvironment;
  // The server first (PipeWire's daemon, or PulseAudio), then its helpers.
  std::vector<pid_t> FProcesses;
};
