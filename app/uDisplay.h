// Whether the window can be shown at all, decided before the QApplication exists: without
// a display server Qt's platform plugin aborts the program with advice to reinstall it,
// which misleads a user on a headless machine. Window-free, no Qt.
//
// The rules, in the order Qt applies them:
//   - The platform list comes from "-platform NAME" or else QT_QPA_PLATFORM ("wayland;xcb"
//     tries each; "xcb:option" carries options). Empty means Qt's default, X or Wayland.
//   - A platform whose name starts with "xcb" needs the X server of DISPLAY (or of
//     "-display"); one that starts with "wayland" needs the compositor of WAYLAND_DISPLAY.
//     Any other platform (offscreen, minimal, vnc, linuxfb, eglfs...) needs neither and is
//     left to Qt.
//   - An X server is usable when its socket accepts a connection: for ":N" (also "unix:N"
//     and ":N.S") Linux's abstract socket "/tmp/.X11-unix/XN" or the file of that name, for
//     "host:N" TCP port 6000 + N of host. A DISPLAY this code cannot read is left to Qt.
//   - A compositor is usable when its socket accepts a connection: WAYLAND_DISPLAY as a
//     path, or relative to XDG_RUNTIME_DIR. An empty or unset variable is no display.
//   - A connection is opened and closed at once, which a display server takes as a client
//     that left; a TCP connection gets one second.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TCommandLine;

struct TDisplayEnvironment {
  std::string FPlatform;        // "-platform" or QT_QPA_PLATFORM; empty: Qt's default
  std::string FXDisplay;        // "-display" or DISPLAY
  std::string FWaylandDisplay;  // WAYLAND_DISPLAY
  std::string FRuntimeDir;      // XDG_RUNTIME_DIR
};

struct TSocketAddress {
  enum class TKind { File, Abstract, Tcp };
  TKind FKind = TKind::File;
  std::string FName;  // the socket's path, or the TCP host
  int FPort = 0;      // TCP only
  bool operator==(const TSocketAddress&) const = default;
};

// Opens a connection to the address and closes it again; true when it was accepted.
using TConnectTest = std::function<bool(const TSocketAddress&)>;
bool ConnectsToSocket(const TSocketAddress& Address);

// The addresses at which the X server of a DISPLAY value listens, in the order to try;
// empty when the value names no display at all (empty, or no ":N"); nullopt when it is of
// a form this code does not read.
std::optional<std::vector<TSocketAddress>> XServerAddresses(const std::string& Display);

bool HasUsableDisplay(const TDisplayEnvironment& Environment,
                      const TConnectTest& Connects = ConnectsToSocket);

// The environment of this process, with the command line's -platform and -display.
TDisplayEnvironment ProgramDisplayEnvironment(const TCommandLine& Line);

// The one line for a start without a display.
extern const char* const NoDisplayText;
