// The loopback environment, the driver table and the helpers of AlsaTestSupport.h.
#include "AlsaTestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/alsa/uAlsaDriver.h"

namespace {

class TAlsaEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The test configuration adds the fake mixers to the loopback's, which it loads from
    // TARNEL_ALSA_LOOPBACK_CONF: the configuration that the environment (scripts/pulse-env,
    // scripts/pipewire-env) set is kept there, and the test configuration replaces it.
    if (const char* Loopback = std::getenv("ALSA_CONFIG_PATH");
        Loopback != nullptr && std::getenv("TARNEL_ALSA_LOOPBACK_CONF") == nullptr)
      setenv("TARNEL_ALSA_LOOPBACK_CONF", Loopback, 1);
    setenv("ALSA_CONFIG_PATH", TARNEL_ALSA_TEST_CONF, 1);
    // The fake mixers start from their defaults in every test program.
    char Template[] = "/tmp/tarnel-alsa-test.XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    FStateDir = Template;
    setenv("TARNEL_FAKE_MIXER_DIR", FStateDir.c_str(), 1);
  }
  void TearDown() override {
    std::error_code Ignored;
    if (!FStateDir.empty()) std::filesystem::remove_all(FStateDir, Ignored);
  }

 private:
  std::string FStateDir;
};

[[maybe_unused]] ::testing::Environment* const AlsaEnvironment =
    ::testing::AddGlobalTestEnvironment(new TAlsaEnvironment);

template <typename TCaps, typename TGet>
int Named(UINT Count, TGet Get, const std::string& Name) {
  for (UINT Device = 0; Device < Count; ++Device) {
    TCaps Caps{};
    if (Get(Device, &Caps, sizeof Caps) == MMSYSERR_NOERROR && Name == Caps.szPname)
      return static_cast<int>(Device);
  }
  return -1;
}

}  // namespace

const char* LoopbackSetting(const char* Variable, const char* Default) {
  const char* Value = std::getenv(Variable);
  return Value != nullptr && *Value != '\0' ? Value : Default;
}

WAVEFORMATEX LoopbackFormat(WORD Channels, WORD Bits, DWORD Rate) {
  const WORD Align = static_cast<WORD>(Channels * Bits / 8);
  return {WAVE_FORMAT_PCM, Channels, Rate, Rate * Align, Align, Bits, 0};
}

TAlsaTable::TAlsaTable() {
  if (std::getenv("PULSE_SERVER") == nullptr)
    ADD_FAILURE() << "The ALSA tests need the loopback server: run them through scripts/pulse-env";
  // The loopback is exact only at full volume; a test that changed it may have failed.
  RunCommand(
      "pactl set-sink-volume @DEFAULT_SINK@ 100% && pactl set-sink-mute @DEFAULT_SINK@ 0 && "
      "pactl set-source-volume @DEFAULT_SOURCE@ 100% && "
      "pactl set-source-mute @DEFAULT_SOURCE@ 0");
  FDrivers = CreateAlsaDrivers();
  SetDriverTable(FDrivers);
}

TAlsaTable::~TAlsaTable() {
  SetDriverTable({});
  FDrivers.clear();
}

int WaveInNamed(const std::string& Name) {
  return Named<WAVEINCAPSA>(waveInGetNumDevs(), waveInGetDevCapsA, Name);
}
int WaveOutNamed(const std::string& Name) {
  return Named<WAVEOUTCAPSA>(waveOutGetNumDevs(), waveOutGetDevCapsA, Name);
}
int MixerNamed(const std::string& Name) {
  return Named<MIXERCAPSA>(mixerGetNumDevs(), mixerGetDevCapsA, Name);
}

TRecordingWindow::TRecordingWindow(std::vector<UINT> Messages) {
  for (UINT Msg : Messages)
    SetMessageHandler(Msg, [this, Msg](WPARAM wParam, LPARAM lParam) {
      FMessages.push_back({Msg, wParam, lParam});
    });
}

size_t TRecordingWindow::Count(UINT Msg) const {
  size_t Found = 0;
  for (const auto& Message : FMessages) Found += Message.Msg == Msg ? 1 : 0;
  return Found;
}

int RunCommand(const std::string& Line) {
  const int Status = std::system(Line.c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::string CommandOutput(const std::string& Line) {
  std::string Output;
  FILE* Pipe = popen(Line.c_str(), "r");
  if (Pipe == nullptr) return Output;
  std::array<char, 4096> Chunk;
  size_t Read;
  while ((Read = fread(Chunk.data(), 1, Chunk.size(), Pipe)) > 0) Output.append(Chunk.data(), Read);
  pclose(Pipe);
  return Output;
}

std::string AmixerValues(const std::string& Device, const std::string& Control) {
  const std::string Output =
      CommandOutput("amixer -D " + Device + " cget name='" + Control + "' 2>&1");
  const size_t At = Output.rfind(": values=");
  if (At == std::string::npos) return Output;
  return Output.substr(At + 9, Output.find('\n', At) - At - 9);
}

TPrivatePulse::TPrivatePulse() {
  char Template[] = "/tmp/tarnel-pulse-test.XXXXXX";
  if (mkdtemp(Template) == nullptr) return;
  FDir = Template;
  const std::string Socket = FDir + "/native";
  {
    std::ofstream Script(FDir + "/server.pa");
    Script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << Socket << "\n"
           << "load-module module-null-sink sink_name=private rate=44100 format=s16le channels=2\n"
           << "set-default-sink private\nset-default-source private.monitor\n";
  }
  if (const char* Old = std::getenv("PULSE_SERVER")) {
    FHadServer = true;
    FOldServer = Old;
  }
  setenv("PULSE_SERVER", ("unix:" + Socket).c_str(), 1);
  Start();
}

bool TPrivatePulse::Start() {
  if (FDir.empty()) return false;
  if (FServer > 0) return true;
  // Spawned, not forked: the test's ALSA threads may hold locks that a forked child would
  // never see released.
  std::vector<std::string> Environment = {"PULSE_RUNTIME_PATH=" + FDir, "PULSE_STATE_PATH=" + FDir};
  for (char** Entry = environ; *Entry != nullptr; ++Entry) {
    const std::string Text = *Entry;
    if (Text.rfind("PULSE_RUNTIME_PATH=", 0) != 0 && Text.rfind("PULSE_STATE_PATH=", 0) != 0)
      Environment.push_back(Text);
  }
  const std::string ScriptPath = FDir + "/server.pa";
  std::vector<std::string> Arguments = {"pulseaudio",
                                        "-n",
                                        "-F",
                                        ScriptPath,
                                        "--daemonize=no",
                                        "--exit-idle-time=-1",
                                        "--realtime=no",
                                        "--high-priority=no",
                                        "--log-target=stderr",
                                        "--log-level=error"};
  const auto Pointers = [](std::vector<std::string>& Texts) {
    std::vector<char*> Out;
    for (std::string& Text : Texts) Out.push_back(Text.data());
    Out.push_back(nullptr);
    return Out;
  };
  auto Argv = Pointers(Arguments);
  auto Envp = Pointers(Environment);
  pid_t Child = -1;
  if (posix_spawnp(&Child, "pulseaudio", nullptr, nullptr, Argv.data(), Envp.data()) != 0)
    return false;
  FServer = Child;
  for (int Try = 0; Try < 100; ++Try) {
    if (RunCommand("timeout 5 pactl info >/dev/null 2>&1") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Stop();
  return false;
}

void TPrivatePulse::Stop(int Signal) {
  if (FServer <= 0) return;
  kill(FServer, Signal);
  for (int Try = 0; Try < 100; ++Try) {
    if (waitpid(FServer, nullptr, WNOHANG) == FServer) {
      FServer = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(FServer, SIGKILL);
  waitpid(FServer, nullptr, 0);
  FServer = -1;
}

TPrivatePulse::~TPrivatePulse() {
  Stop();
  if (FHadServer)
    setenv("PULSE_SERVER", FOldServer.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
  std::error_code Ignored;
  if (!FDir.empty()) std::filesystem::remove_all(FDir, Ignored);
}
