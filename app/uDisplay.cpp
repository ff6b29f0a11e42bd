#include "app/uDisplay.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/uCommandLine.h"

namespace {

// Closes the socket on every path out.
class TSocket {
 public:
  explicit TSocket(int Handle) : FHandle(Handle) {}
  ~TSocket() {
    if (FHandle >= 0) ::close(FHandle);
  }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  int Handle() const { return FHandle; }

 private:
  int FHandle;
};

bool ConnectsToUnixSocket(const std::string& Name, bool Abstract) {
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  // The abstract name starts with a zero byte and is not terminated.
  const std::size_t Offset = Abstract ? 1 : 0;
  if (Name.size() + Offset >= sizeof(Address.sun_path)) return false;
  std::memcpy(Address.sun_path + Offset, Name.data(), Name.size());
  // A path counts its terminating zero, an abstract name its leading one.
  const socklen_t Length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Name.size() + 1);
  const TSocket Socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return Socket.Handle() >= 0 &&
         ::connect(Socket.Handle(), reinterpret_cast<const sockaddr*>(&Address), Length) == 0;
}

bool ConnectsToTcp(const std::string& Host, int Port) {
  addrinfo Hints{};
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* Found = nullptr;
  if (::getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &Hints, &Found) != 0) return false;
  bool Connected = false;
  for (const addrinfo* A = Found; A != nullptr && !Connected; A = A->ai_next) {
    const TSocket Socket(
        ::socket(A->ai_family, A->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, A->ai_protocol));
    if (Socket.Handle() < 0) continue;
    if (::connect(Socket.Handle(), A->ai_addr, A->ai_addrlen) == 0) {
      Connected = true;
    } else if (errno == EINPROGRESS) {
      pollfd Wait{Socket.Handle(), POLLOUT, 0};
      int Error = 0;
      socklen_t ErrorLength = sizeof(Error);
      Connected = ::poll(&Wait, 1, 1000) == 1 &&
                  ::getsockopt(Socket.Handle(), SOL_SOCKET, SO_ERROR, &Error, &ErrorLength) == 0 &&
                  Error == 0;
    }
  }
  ::freeaddrinfo(Found);
  return Connected;
}

std::vector<std::string> SplitPlatforms(const std::string& List) {
  std::vector<std::string> Names;
  std::size_t Start = 0;
  while (Start <= List.size()) {
    const std::size_t End = std::min(List.find(';', Start), List.size());
    std::string Name = List.substr(Start, End - Start);
    Name = Name.substr(0, Name.find(':'));  // "xcb:option" carries the plugin's options
    if (!Name.empty()) Names.push_back(std::move(Name));
    Start = End + 1;
  }
  return Names;
}

bool AnyConnects(const std::vector<TSocketAddress>& Addresses, const TConnectTest& Connects) {
  return std::any_of(Addresses.begin(), Addresses.end(), Connects);
}

bool XServerUsable(const TDisplayEnvironment& Environment, const TConnectTest& Connects) {
  const std::optional<std::vector<TSocketAddress>> Addresses =
      XServerAddresses(Environment.FXDisplay);
  return !Addresses || AnyConnects(*Addresses, Connects);
}

bool CompositorUsable(const TDisplayEnvironment& Environment, const TConnectTest& Connects) {
  const std::string& Name = Environment.FWaylandDisplay;
  if (Name.empty()) return false;
  if (Name.front() == '/') return Connects({TSocketAddress::TKind::File, Name, 0});
  if (Environment.FRuntimeDir.empty()) return false;
  return Connects({TSocketAddress::TKind::File, Environment.FRuntimeDir + "/" + Name, 0});
}

std::string Environment(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value ? Value : "";
}

}  // namespace

bool ConnectsToSocket(const TSocketAddress& Address) {
  switch (Address.FKind) {
    case TSocketAddress::TKind::File:
      return ConnectsToUnixSocket(Address.FName, false);
    case TSocketAddress::TKind::Abstract:
      return ConnectsToUnixSocket(Address.FName, true);
    case TSocketAddress::TKind::Tcp:
      return ConnectsToTcp(Address.FName, Address.FPort);
  }
  return false;
}

std::optional<std::vector<TSocketAddress>> XServerAddresses(const std::string& Display) {
  const std::size_t Colon = Display.rfind(':');
  if (Colon == std::string::npos) return std::vector<TSocketAddress>{};
  std::string Host = Display.substr(0, Colon);
  const std::string Rest = Display.substr(Colon + 1);
  const std::string Number = Rest.substr(0, Rest.find('.'));
  if (Number.empty() || Number.size() > 5 ||
      !std::all_of(Number.begin(), Number.end(), [](char C) { return C >= '0' && C <= '9'; })) {
    return std::vector<TSocketAddress>{};
  }
  // "protocol/host:N", as libxcb reads it.
  std::string Protocol;
  if (const std::size_t Slash = Host.find('/'); Slash != std::string::npos) {
    Protocol = Host.substr(0, Slash);
    Host = Host.substr(Slash + 1);
  }
  // A launchd path, a DECnet "host::N" or an IPv6 "[addr]": left to Qt.
  if (Display.front() == '/' || Host.ends_with(':') || Host.starts_with('[')) return std::nullopt;
  if ((Protocol.empty() || Protocol == "unix") && (Host.empty() || Host == "unix")) {
    const std::string Path = "/tmp/.X11-unix/X" + Number;
    return std::vector<TSocketAddress>{{TSocketAddress::TKind::Abstract, Path, 0},
                                       {TSocketAddress::TKind::File, Path, 0}};
  }
  if (!Protocol.empty() && Protocol != "tcp" && Protocol != "inet" && Protocol != "inet6") {
    return std::nullopt;
  }
  return std::vector<TSocketAddress>{
      {TSocketAddress::TKind::Tcp, Host.empty() ? "localhost" : Host, 6000 + std::stoi(Number)}};
}

bool HasUsableDisplay(const TDisplayEnvironment& Environment, const TConnectTest& Connects) {
  const std::vector<std::string> Platforms = SplitPlatforms(Environment.FPlatform);
  if (Platforms.empty()) {
    return XServerUsable(Environment, Connects) || CompositorUsable(Environment, Connects);
  }
  return std::any_of(Platforms.begin(), Platforms.end(), [&](const std::string& Name) {
    if (Name.starts_with("xcb")) return XServerUsable(Environment, Connects);
    if (Name.starts_with("wayland")) return CompositorUsable(Environment, Connects);
    return true;
  });
}

TDisplayEnvironment ProgramDisplayEnvironment(const TCommandLine& Line) {
  TDisplayEnvironment Result{Environment("QT_QPA_PLATFORM"), Environment("DISPLAY"),
                             Environment("WAYLAND_DISPLAY"), Environment("XDG_RUNTIME_DIR")};
  if (const std::optional<std::string> Platform = Line.Value("-platform")) {
    Result.FPlatform = *Platform;
  }
  if (const std::optional<std::string> Display = Line.Value("-display")) {
    Result.FXDisplay = *Display;
  }
  return Result;
}

const char* const NoDisplayText =
    "tarnel: no display: neither DISPLAY nor WAYLAND_DISPLAY names a display server that "
    "answers; for headless use start it under xvfb-run, as in \"xvfb-run tarnel\"";
