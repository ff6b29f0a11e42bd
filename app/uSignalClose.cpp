// SIGINT, SIGTERM and SIGHUP turned into a close request on the GUI thread.
#include "app/uSignalClose.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <iterator>
#include <stdexcept>

namespace {

// The write end is touched by the signal handler, so it is a plain int of static life.
volatile sig_atomic_t PipeWrite = -1;
int PipeRead = -1;
// The signals that close, and what was installed for them before.
constexpr int CloseSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction OldActions[std::size(CloseSignals)]{};
struct sigaction OldPipe {};

extern "C" void OnCloseSignal(int) {
  const int SavedErrno = errno;
  const char Byte = 1;
  // A full pipe already holds a close request, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t Written = write(PipeWrite, &Byte, 1);
  errno = SavedErrno;
}

}  // namespace

TSignalClose::TSignalClose(std::function<void()> OnSignal, QObject* Parent)
    : QObject(Parent), FOnSignal(std::move(OnSignal)) {
  if (PipeRead >= 0) throw std::logic_error("TSignalClose: one object at a time");
  int Fds[2];
  if (pipe2(Fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("TSignalClose: no pipe for the signal handler");
  }
  PipeRead = Fds[0];
  PipeWrite = Fds[1];
  FNotifier = std::make_unique<QSocketNotifier>(PipeRead, QSocketNotifier::Read);
  connect(FNotifier.get(), &QSocketNotifier::activated, this, &TSignalClose::ReadPipe);

  struct sigaction Action {};
  Action.sa_handler = OnCloseSignal;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(CloseSignals); ++i) {
    sigaction(CloseSignals[i], &Action, &OldActions[i]);
  }
  // A reader that went away (tarnel measure | head -1) shows as a failed write, which the
  // writer handles, instead of ending the program before the mixers are given back.
  struct sigaction Ignore {};
  Ignore.sa_handler = SIG_IGN;
  sigemptyset(&Ignore.sa_mask);
  sigaction(SIGPIPE, &Ignore, &OldPipe);
}

TSignalClose::~TSignalClose() {
  for (std::size_t i = 0; i < std::size(CloseSignals); ++i) {
    sigaction(CloseSignals[i], &OldActions[i], nullptr);
  }
  sigaction(SIGPIPE, &OldPipe, nullptr);
  FNotifier.reset();
  close(PipeWrite);
  close(PipeRead);
  PipeWrite = -1;
  PipeRead = -1;
}

void TSignalClose::ReadPipe() {
  char Bytes[16];
  while (read(PipeRead, Bytes, sizeof Bytes) > 0) {
  }
  if (FOnSignal) FOnSignal();
}
