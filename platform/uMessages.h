// Hidden windows: the targets of the device notifications. A hidden window has a handle
// value that the open calls take as their callback; a message posted to that handle from
// any thread is delivered on the GUI thread, in the order posted, to the handler that the
// window registered for the message number. Messages for a window that no longer exists
// are dropped.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>

#include "platform/uMMSystem.h"

class QObject;

using TMessageHandler = std::function<void(WPARAM wParam, LPARAM lParam)>;

class THiddenWindow {
 public:
  THiddenWindow();
  virtual ~THiddenWindow();
  THiddenWindow(const THiddenWindow&) = delete;
  THiddenWindow& operator=(const THiddenWindow&) = delete;

  // The handle is valid from construction to destruction and never reused.
  HWND Handle() const { return FHandle; }

  // Registers the handler for one message number; messages without a handler are ignored.
  void SetMessageHandler(UINT Msg, TMessageHandler Handler);

 private:
  friend class TMessageReceiver;
  void Dispatch(UINT Msg, WPARAM wParam, LPARAM lParam);

  HWND FHandle;
  std::unique_ptr<QObject> FReceiver;
  std::unordered_map<UINT, TMessageHandler> FHandlers;
};

// Posts a message to a hidden window; safe from any thread. Returns false when no window
// has that handle (it was destroyed), in which case nothing is posted.
bool PostMessage(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam);

// Handles every message that is pending on the GUI thread, once.
void ProcessMessages();

// Handles messages, waiting for new ones, until Done() is true or TimeoutMs has passed.
// Returns Done() at the end.
bool WaitForMessages(const std::function<bool()>& Done, int TimeoutMs);
