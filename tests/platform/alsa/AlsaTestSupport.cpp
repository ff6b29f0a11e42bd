// The loopback environment, the driver table and the helpers of AlsaTestSupport.h.
#include "AlsaTestSupport.h"

#include <fcntl.h>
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

// Points ALSA at the test configuration before the tests run, fills and empties the driver table
// around a test, and runs private sound servers as child processes. Settings travel through
// environment variables, so each must be set before ALSA or a child reads it. The shell helpers at
// the middle of the file inherit that environment, and TPrivateServer uses them to ask whether its
// own server answers. Everything made here is undone in reverse: processes end first, then
// variables return to their old values, then folders go.
class TAlsaEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The test configuration adds the fake mixers to the loopback's, which it loads from
    // TARNEL_ALSA_LOOPBACK_CONF: the configuration that the environment (scripts/pulse-env,
    // scripts/pipewire-env) set is kept there, and the test configuration replaces it.
    if (const char* Loopback = std::getenv("ALSA_CONFIG_PATH");
        Loopback != nullptr && std::getenv("TARNEL_ALSA_LOOPBACK_CONF") == nullptr)
      setenv("TARNEL_ALSA_LOOPBACK_CONF", Loopback, 1);
    // Overwritten after the old path was saved above; the other way round, the saved loopback path
    // would be the test configuration itself.
    setenv("ALSA_CONFIG_PATH", TARNEL_ALSA_TEST_CONF, 1);
    // The fake mixers start from their defaults in every test program.
    char Template[] = "/tmp/tarnel-alsa-test.XXXXXX";
    // mkdtemp writes the final name over the X's, hence the writable array. On failure the
    // assertion leaves SetUp with FStateDir still empty, and TearDown then removes nothing.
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

// Registered during static initialization, before main runs the tests. GoogleTest owns the object
// and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const AlsaEnvironment =
    ::testing::AddGlobalTestEnvironment(new TAlsaEnvironment);

// Asks each device for its capabilities in index order and returns the first whose name matches in
// full. With duplicate names the lowest index wins; a device whose query fails is passed over.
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

// An empty variable counts as unset. A value found is a pointer into the environment, not a copy,
// so it must not be used after that variable is changed.
const char* LoopbackSetting(const char* Variable, const char* Default) {
  const char* Value = std::getenv(Variable);
  return Value != nullptr && *Value != '\0' ? Value : Default;
}

WAVEFORMATEX LoopbackFormat(WORD Channels, WORD Bits, DWORD Rate) {
  // Bytes of one frame over all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4, and at 44100
  // Hz the byte rate below becomes 176400.
  const WORD Align = static_cast<WORD>(Channels * Bits / 8);
  return {WAVE_FORMAT_PCM, Channels, Rate, Rate * Align, Align, Bits, 0};
}

// A missing server is a non-fatal failure: the test is marked failed, but the constructor goes on
// and still installs a table.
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

// The global table is emptied before this object drops its own list, the reverse of the
// constructor.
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

// The handlers capture this and append to FMessages in order of arrival, so the window must stay
// at its address while they are set. The inner Msg is a copy for each handler.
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

// std::system returns a wait status, not an exit code: a command that exits with 3 gives 768,
// which WEXITSTATUS turns back into 3. A shell that could not be started or was ended by a signal
// gives -1.
int RunCommand(const std::string& Line) {
  const int Status = std::system(Line.c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// Reads until end of file, then pclose waits for the command. Its exit status is dropped, so a
// failed command shows only in what it printed; a pipe that cannot be opened gives an empty
// string.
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
  // The leading colon and space tell the line of values from amixer's description line, which
  // holds ",values=2" for the channel count.
  const size_t At = Output.rfind(": values=");
  if (At == std::string::npos) return Output;
  // The marker is 9 characters long, so ": values=24,24" gives "24,24". Without a closing newline
  // the length becomes huge and substr stops at the end of the text.
  return Output.substr(At + 9, Output.find('\n', At) - At - 9);
}

namespace {

// Builds the null-terminated array that posix_spawnp expects. The pointers lead into Texts, which
// must outlive the result and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& Texts) {
  std::vector<char*> Out;
  for (std::string& Text : Texts) Out.push_back(Text.data());
  Out.push_back(nullptr);
  return Out;
}

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool Exists(const std::string& Path) {
  std::error_code Ignored;
  return std::filesystem::exists(Path, Ignored);
}

// The process's environment with the variables of Replaced set anew.
std::vector<std::string> EnvironmentWith(
    const std::vector<std::pair<std::string, std::string>>& Replaced) {
  std::vector<std::string> Environment;
  for (const auto& [Name, Value] : Replaced) Environment.push_back(Name + "=" + Value);
  for (char** Entry = environ; *Entry != nullptr; ++Entry) {
    const std::string Text = *Entry;
    bool Kept = true;
    // The "=" belongs to the comparison, so that replacing PULSE_SERVER would not also drop a
    // variable whose name merely begins that way.
    for (const auto& Variable : Replaced) Kept = Kept && Text.rfind(Variable.first + "=", 0) != 0;
    if (Kept) Environment.push_back(Text);
  }
  return Environment;
}

}  // namespace

// If the folder cannot be made, FDir stays empty, no variable is touched and Start refuses to run.
// Otherwise the variables are set before Start, because its readiness checks reach the server
// through them. The result of Start is not kept; Running tells it.
TPrivateServer::TPrivateServer() {
  const char* Kind = std::getenv("TARNEL_SOUND_SERVER");
  FPipeWire = Kind != nullptr && std::string(Kind) == "pipewire";
  char Template[] = "/tmp/tarnel-server-test.XXXXXX";
  if (mkdtemp(Template) == nullptr) return;
  FDir = Template;
  std::filesystem::create_directories(FDir + "/state");
  std::vector<std::pair<std::string, std::string>> Client = {
      {"PULSE_SERVER", "unix:" + FDir + (FPipeWire ? "/pulse/native" : "/native")}};
  if (FPipeWire) Client.emplace_back("PIPEWIRE_RUNTIME_DIR", FDir);
  if (!FPipeWire) {
    std::ofstream Script(FDir + "/server.pa");
    // The null sink's monitor is the default source, so what is played can be recorded again. Its
    // format equals the defaults of LoopbackFormat.
    Script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << FDir
           << "/native\n"
           << "load-module module-null-sink sink_name=private rate=44100 format=s16le channels=2\n"
           << "set-default-sink private\nset-default-source private.monitor\n";
  }
  for (const auto& [Name, Value] : Client) {
    const char* Old = std::getenv(Name.c_str());
    // The "=" in front tells a variable that was set but empty ("=") from one that was not set
    // (""). The destructor skips that character when it restores the value.
    FOldEnvironment.emplace_back(Name, Old != nullptr ? std::string(1, '=') + Old : "");
    setenv(Name.c_str(), Value.c_str(), 1);
  }
  Start();
}

pid_t TPrivateServer::Spawn(std::vector<std::string> Arguments,
                            const std::vector<std::string>& Environment) {
  // Spawned, not forked: the test's ALSA threads may hold locks that a forked child would
  // never see released.
  auto Argv = Pointers(Arguments);
  // The environment block needs writable strings, and Copy must live until posix_spawnp has
  // returned.
  std::vector<std::string> Copy = Environment;
  auto Envp = Pointers(Copy);
  // Their chatter goes to a log of the folder, not into the test's output.
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  const std::string Log = FDir + "/server.log";
  // Opened for appending, since helpers and restarted servers share the log. Descriptor 1 has to
  // be open before 2 is made a duplicate of it.
  posix_spawn_file_actions_addopen(&Actions, 1, Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  pid_t Child = -1;
  const int Error = posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  if (Error != 0) return -1;
  // Recorded in order of start: Stop treats the first entry as the server and the rest as helpers.
  FProcesses.push_back(Child);
  return Child;
}

// Does nothing when processes are already recorded. After a failed start, Stop ends whatever did
// come up, so that Running is false and a later Start begins afresh.
bool TPrivateServer::Start() {
  if (FDir.empty()) return false;
  if (!FProcesses.empty()) return true;
  const bool Started = FPipeWire ? StartPipeWire() : StartPulseAudio();
  if (!Started) Stop();
  return Started;
}

bool TPrivateServer::StartPulseAudio() {
  const auto Environment =
      EnvironmentWith({{"PULSE_RUNTIME_PATH", FDir}, {"PULSE_STATE_PATH", FDir}});
  if (Spawn({"pulseaudio", "-n", "-F", FDir + "/server.pa", "--daemonize=no", "--exit-idle-time=-1",
             "--realtime=no", "--high-priority=no", "--log-target=stderr", "--log-level=error"},
            Environment) < 0)
    return false;
  // The process exists before its socket answers, hence the polling: up to 100 tries with 50 ms
  // between them, about 5 seconds plus the time pactl takes.
  for (int Try = 0; Try < 100; ++Try) {
    if (RunCommand("timeout 5 pactl info >/dev/null 2>&1") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool TPrivateServer::StartPipeWire() {
  // What a killed server left behind.
  std::error_code Ignored;
  // A leftover pipewire-0 would also end the wait below before the new daemon had made its socket.
  for (const char* Left : {"/pipewire-0", "/pipewire-0.lock", "/pulse/native", "/pulse/pid"})
    std::filesystem::remove(FDir + Left, Ignored);
  const auto Environment = EnvironmentWith({{"XDG_RUNTIME_DIR", FDir},
                                            {"PIPEWIRE_RUNTIME_DIR", FDir},
                                            {"PULSE_RUNTIME_PATH", FDir + "/pulse"},
                                            {"XDG_STATE_HOME", FDir + "/state"}});
  if (Spawn({"pipewire"}, Environment) < 0) return false;
  // The helpers connect to this socket, so they are started once it exists; the wait lasts about 2
  // seconds at most.
  for (int Try = 0; Try < 100 && !Exists(FDir + "/pipewire-0"); ++Try)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!Exists(FDir + "/pipewire-0")) return false;
  if (Spawn({"wireplumber"}, Environment) < 0 || Spawn({"pipewire-pulse"}, Environment) < 0)
    return false;
  // Ready once the session manager has made the loopback the default sink and source and
  // the mixer shows both volumes.
  for (int Try = 0; Try < 200; ++Try) {
    // Both names must come in this order, each on its own line. A comma in the mixer values means
    // that two channels are shown.
    if (CommandOutput("timeout 5 pactl get-default-sink 2>/dev/null; "
                      "timeout 5 pactl get-default-source 2>/dev/null") ==
            "tarnel_loopback\ntarnel_loopback_source\n" &&
        AmixerValues("default", "Master Playback Volume").find(',') != std::string::npos &&
        AmixerValues("default", "Capture Volume").find(',') != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

void TPrivateServer::Stop(int Signal) {
  // All are signalled before any is waited for, so they shut down side by side. The ids cannot
  // have passed to other processes, as children are reaped only below.
  for (size_t Index = 0; Index < FProcesses.size(); ++Index)
    kill(FProcesses[Index], Index == 0 ? Signal : SIGTERM);
  for (pid_t Process : FProcesses) {
    bool Ended = false;
    // Each process gets about 2 seconds (100 tries of 20 ms) to end by itself; then SIGKILL, after
    // which the blocking wait is short and leaves no zombie.
    for (int Try = 0; Try < 100 && !Ended; ++Try) {
      Ended = waitpid(Process, nullptr, WNOHANG) == Process;
      if (!Ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!Ended) {
      kill(Process, SIGKILL);
      waitpid(Process, nullptr, 0);
    }
  }
  FProcesses.clear();
}

// The server ends before its folder is removed, so that it cannot write there again.
TPrivateServer::~TPrivateServer() {
  Stop();
  for (const auto& [Name, Old] : FOldEnvironment) {
    if (Old.empty())
      unsetenv(Name.c_str());
    else
      setenv(Name.c_str(), Old.c_str() + 1, 1);
  }
  std::error_code Ignored;
  if (!FDir.empty()) std::filesystem::remove_all(FDir, Ignored);
}
