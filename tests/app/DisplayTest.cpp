// The display check: which platform needs which server, where X and Wayland listen, and
// real connections to sockets that the test opens itself.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "app/uCommandLine.h"
#include "app/uDisplay.h"

namespace {

using TKind = TSocketAddress::TKind;

// One row of the table. The environment's strings stand in the order platform, X display, Wayland
// display, runtime folder; an empty string means not set.
struct TDisplayCase {
  const char* FName;
  TDisplayEnvironment FEnvironment;
  std::vector<TSocketAddress> FListening;  // the addresses at which a server answers
  bool FUsable;
};

// HasUsableDisplay gets the test's own probe in place of real connections, so the result depends
// on the row alone and not on the machine's display.
TEST(Display, DecidesFromThePlatformAndTheServersThatAnswer) {
  // The same path counts as two addresses, one abstract and one in the file system, and a server
  // at either is enough.
  const TSocketAddress X0{TKind::Abstract, "/tmp/.X11-unix/X0", 0};
  const TSocketAddress X0File{TKind::File, "/tmp/.X11-unix/X0", 0};
  const TSocketAddress Wayland{TKind::File, "/run/user/1000/wayland-0", 0};
  // A TCP display number is added to 6000, so "localhost:10.0" is looked for at port 6010, and the
  // screen after the dot plays no part. Forms left to Qt count as usable although nothing listens.
  // In a platform list one usable entry is enough: "wayland;xcb" passes with X alone.
  const std::vector<TDisplayCase> Cases = {
      {"nothing set", {}, {X0, Wayland}, false},
      {"local X server", {"", ":0", "", ""}, {X0}, true},
      {"local X server on its socket file only", {"", ":0", "", ""}, {X0File}, true},
      {"local X server gone", {"", ":0", "", ""}, {}, false},
      {"other X server answers", {"", ":1", "", ""}, {X0}, false},
      {"screen number", {"", ":1.0", "", ""}, {{TKind::Abstract, "/tmp/.X11-unix/X1", 0}}, true},
      {"unix host", {"", "unix:2", "", ""}, {{TKind::File, "/tmp/.X11-unix/X2", 0}}, true},
      {"unix protocol", {"", "unix/:3", "", ""}, {{TKind::File, "/tmp/.X11-unix/X3", 0}}, true},
      {"forwarded X server",
       {"", "localhost:10.0", "", ""},
       {{TKind::Tcp, "localhost", 6010}},
       true},
      {"tcp protocol", {"", "tcp/:1", "", ""}, {{TKind::Tcp, "localhost", 6001}}, true},
      {"remote X server gone", {"", "host:0", "", ""}, {X0}, false},
      {"no display number", {"", "garbage", "", ""}, {X0}, false},
      {"display number not a number", {"", ":x", "", ""}, {X0}, false},
      {"form left to Qt", {"", "/tmp/launch-1/org.x:0", "", ""}, {}, true},
      {"IPv6 left to Qt", {"", "[::1]:0", "", ""}, {}, true},
      {"Wayland", {"", "", "wayland-0", "/run/user/1000"}, {Wayland}, true},
      {"Wayland by path", {"", "", "/run/user/1000/wayland-0", ""}, {Wayland}, true},
      {"Wayland without runtime folder", {"", "", "wayland-0", ""}, {Wayland}, false},
      {"Wayland gone", {"", "", "wayland-0", "/run/user/1000"}, {}, false},
      {"X gone, Wayland answers", {"", ":0", "wayland-0", "/run/user/1000"}, {Wayland}, true},
      {"offscreen needs no server", {"offscreen", "", "", ""}, {}, true},
      {"minimal needs no server", {"minimal", ":0", "", ""}, {}, true},
      {"vnc needs no server", {"vnc", "", "", ""}, {}, true},
      {"xcb needs X", {"xcb", ":0", "wayland-0", "/run/user/1000"}, {Wayland}, false},
      {"xcb with X", {"xcb", ":0", "", ""}, {X0}, true},
      {"xcb with the plugin's options", {"xcb:nograb", ":0", "", ""}, {X0}, true},
      {"wayland needs Wayland", {"wayland", ":0", "", ""}, {X0}, false},
      {"wayland-egl with Wayland",
       {"wayland-egl", "", "wayland-0", "/run/user/1000"},
       {Wayland},
       true},
      {"list falls back to X", {"wayland;xcb", ":0", "", ""}, {X0}, true},
      {"list with neither", {"wayland;xcb", ":0", "wayland-0", "/run/user/1000"}, {}, false},
      {"list ending in offscreen", {"xcb;offscreen", ":0", "", ""}, {}, true},
  };
  for (const TDisplayCase& Case : Cases) {
    SCOPED_TRACE(Case.FName);
    // Only an address equal to a listed one answers, so a wrong kind, path or port in the code
    // under test makes the row fail.
    const auto Answers = [&Case](const TSocketAddress& Address) {
      return std::find(Case.FListening.begin(), Case.FListening.end(), Address) !=
             Case.FListening.end();
    };
    EXPECT_EQ(HasUsableDisplay(Case.FEnvironment, Answers), Case.FUsable);
  }
}

// Sets an environment variable for one test and puts back what was there.
class TEnvironmentVariable {
 public:
  TEnvironmentVariable(const char* Name, const char* Value) : FName(Name) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned. If the variable was not set, FOld stays empty.
    if (const char* Old = std::getenv(Name)) FOld = Old;
    ::setenv(Name, Value, 1);
  }
  // A variable that was unset is removed again rather than left as an empty string, which getenv
  // would report as present.
  ~TEnvironmentVariable() {
    if (FOld) {
      ::setenv(FName, FOld->c_str(), 1);
    } else {
      ::unsetenv(FName);
    }
  }
  // A copy would restore the variable a second time, at the end of its own life.
  TEnvironmentVariable(const TEnvironmentVariable&) = delete;
  TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* FName;
  std::optional<std::string> FOld;
};

// Both sources name different values, "xcb" against "offscreen" and ":0" against ":7", so each
// check shows which one won. The last two lines parse an empty command line and get the
// environment's values back.
TEST(Display, CommandLineOverridesTheEnvironment) {
  const TEnvironmentVariable Platform("QT_QPA_PLATFORM", "xcb");
  const TEnvironmentVariable Display("DISPLAY", ":0");
  const TDisplayEnvironment Environment = ProgramDisplayEnvironment(
      ParseCommandLine({"-platform", "offscreen", "-display", ":7"}, ProgramGrammar()));
  EXPECT_EQ(Environment.FPlatform, "offscreen");
  EXPECT_EQ(Environment.FXDisplay, ":7");
  EXPECT_EQ(ProgramDisplayEnvironment(ParseCommandLine({}, ProgramGrammar())).FPlatform, "xcb");
  EXPECT_EQ(ProgramDisplayEnvironment(ParseCommandLine({}, ProgramGrammar())).FXDisplay, ":0");
}

// A listening socket of the test's own, closed at the end.
class TListener {
 public:
  // If socket() fails the handle is -1; bind then fails too and Listen returns false, so the
  // failure shows there.
  explicit TListener(int Family) : FHandle(::socket(Family, SOCK_STREAM, 0)) {}
  ~TListener() { ::close(FHandle); }
  // Nobody calls accept: the kernel completes a connection into the queue of a listening socket,
  // which is all that a connecting client needs.
  bool Listen(const sockaddr* Address, socklen_t Length) {
    return ::bind(FHandle, Address, Length) == 0 && ::listen(FHandle, 1) == 0;
  }
  int Handle() const { return FHandle; }

 private:
  int FHandle;
};

// Takes the three kinds of address in turn, each first with a listener and then after its block
// has closed it, so that both answers come from the same address.
TEST(Display, ConnectsToRealSockets) {
  // The process id keeps test processes running side by side from binding the same name.
  const std::string Name = "tarnel-display-test-" + std::to_string(::getpid());
  const std::filesystem::path Path = std::filesystem::temp_directory_path() / Name;
  // bind fails on a path that exists, even when no socket serves it any more.
  std::filesystem::remove(Path);
  {
    TListener File(AF_UNIX);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::strcpy(Address.sun_path, Path.c_str());
    ASSERT_TRUE(File.Listen(reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)));
    EXPECT_TRUE(ConnectsToSocket({TKind::File, Path.string(), 0}));
    // Abstract names live apart from the file system, so the same text finds no server there.
    EXPECT_FALSE(ConnectsToSocket({TKind::Abstract, Path.string(), 0}));
  }
  // Closing a Unix socket leaves its file behind. The file alone must not pass for a server; the
  // connection to it is refused.
  EXPECT_FALSE(ConnectsToSocket({TKind::File, Path.string(), 0}));  // the file stays, unserved
  std::filesystem::remove(Path);
  EXPECT_FALSE(ConnectsToSocket({TKind::File, Path.string(), 0}));

  {
    TListener Abstract(AF_UNIX);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero, which marks an abstract name on Linux; the name
    // follows without a terminator.
    std::memcpy(Address.sun_path + 1, Name.data(), Name.size());
    // The length ends exactly after the name. With sizeof(Address) the trailing zeros would belong
    // to the name, and a client asking for the plain name would not find it.
    ASSERT_TRUE(Abstract.Listen(reinterpret_cast<const sockaddr*>(&Address),
                                offsetof(sockaddr_un, sun_path) + 1 + Name.size()));
    EXPECT_TRUE(ConnectsToSocket({TKind::Abstract, Name, 0}));
    EXPECT_FALSE(ConnectsToSocket({TKind::Abstract, Name + "x", 0}));
  }
  // Unlike the file, an abstract name disappears with its socket, so there is nothing to remove.
  EXPECT_FALSE(ConnectsToSocket({TKind::Abstract, Name, 0}));

  // Declared outside the block, because the port is tried again after the listener is closed.
  int Port = 0;
  {
    TListener Tcp(AF_INET);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the initialisation, so the kernel picks a free one and no fixed
    // port can collide with another program's.
    ASSERT_TRUE(Tcp.Listen(reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)));
    socklen_t Length = sizeof(Address);
    // Reads back the port that the kernel chose; it arrives in network byte order and is converted
    // below.
    ASSERT_EQ(::getsockname(Tcp.Handle(), reinterpret_cast<sockaddr*>(&Address), &Length), 0);
    Port = ntohs(Address.sin_port);
    EXPECT_TRUE(ConnectsToSocket({TKind::Tcp, "127.0.0.1", Port}));
  }
  EXPECT_FALSE(ConnectsToSocket({TKind::Tcp, "127.0.0.1", Port}));
}

}  // namespace
