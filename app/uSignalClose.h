// Closing the window on SIGINT, SIGTERM and SIGHUP (a closed terminal, a logout) as its
// close button does, so that the settings are written and every mixer control that the
// program holds is given back. SIGPIPE is ignored meanwhile: a write to a reader that went
// away fails, and the writer ends as on an interruption. The signal
// handler only writes one byte to a pipe; the reading end is watched by the event loop,
// which calls the close action on the GUI thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

class TSignalClose : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; only one object may exist at a time. OnSignal runs on the GUI
  // thread when one or more signals have arrived.
  explicit TSignalClose(std::function<void()> OnSignal, QObject* Parent = nullptr);
  // Puts back the handlers that were installed before and closes the pipe.
  ~TSignalClose() override;
  TSignalClose(const TSignalClose&) = delete;
  TSignalClose& operator=(const TSignalClose&) = delete;

 private:
  void ReadPipe();

  std::function<void()> FOnSignal;
  std::unique_ptr<QSocketNotifier> FNotifier;
};
