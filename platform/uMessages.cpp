// Hidden windows on Qt: each window owns a receiver object that lives on the GUI thread, and a
// posted message is one custom event for that receiver. The registry lets PostMessage find a
// window by handle from any thread; posting happens under the registry lock, so a window that
// is being destroyed cannot lose its receiver while an event for it is on its way in.
#include "platform/uMessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <mutex>

namespace {

QEvent::Type MessageEventType() {
  static const auto Type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return Type;
}

class TMessageEvent : public QEvent {
 public:
  TMessageEvent(UINT Msg, WPARAM wParam, LPARAM lParam)
      : QEvent(MessageEventType()), FMsg(Msg), FWParam(wParam), FLParam(lParam) {}
  UINT FMsg;
  WPARAM FWParam;
  LPARAM FLParam;
};

struct TWindowRegistry {
  std::mutex FMutex;
  std::unordered_map<HWND, QObject*> FReceivers;
};

TWindowRegistry& Registry() {
  static TWindowRegistry Instance;
  return Instance;
}

HWND NewWindowHandle() {
  static std::atomic<HWND> Next{FirstHandle};
  return Next.fetch_add(1);
}

}  // namespace

class TMessageReceiver : public QObject {
 public:
  explicit TMessageReceiver(THiddenWindow* Window) : FWindow(Window) {}

  // Cleared by the window's destructor; events that were already queued then find no window.
  THiddenWindow* FWindow;
  // Greater than 0 while a message of this receiver is being handled, so that a handler that
  // destroys its own window does not delete the receiver under Qt's feet.
  int FDepth = 0;

 protected:
  bool event(QEvent* Event) override {
    if (Event->type() != MessageEventType()) return QObject::event(Event);
    if (FWindow != nullptr) {
      const auto* Message = static_cast<const TMessageEvent*>(Event);
      ++FDepth;
      FWindow->Dispatch(Message->FMsg, Message->FWParam, Message->FLParam);
      --FDepth;
    }
    return true;
  }
};

THiddenWindow::THiddenWindow() : FHandle(NewWindowHandle()) {
  auto Receiver = std::make_unique<TMessageReceiver>(this);
  // Messages must be handled on the GUI thread even when a window is made elsewhere.
  if (auto* App = QCoreApplication::instance();
      App != nullptr && App->thread() != QThread::currentThread())
    Receiver->moveToThread(App->thread());
  FReceiver = std::move(Receiver);
  auto& Windows = Registry();
  std::lock_guard Lock(Windows.FMutex);
  Windows.FReceivers.emplace(FHandle, FReceiver.get());
}

THiddenWindow::~THiddenWindow() {
  {
    auto& Windows = Registry();
    std::lock_guard Lock(Windows.FMutex);
    Windows.FReceivers.erase(FHandle);
  }
  auto* Receiver = static_cast<TMessageReceiver*>(FReceiver.get());
  Receiver->FWindow = nullptr;
  if (Receiver->FDepth > 0) FReceiver.release()->deleteLater();
  // Otherwise the receiver dies with FReceiver, and Qt drops the events still posted to it.
}

void THiddenWindow::SetMessageHandler(UINT Msg, TMessageHandler Handler) {
  if (Handler)
    FHandlers[Msg] = std::move(Handler);
  else
    FHandlers.erase(Msg);
}

void THiddenWindow::Dispatch(UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto Found = FHandlers.find(Msg);
  if (Found == FHandlers.end()) return;
  // A copy, because the handler may replace itself or destroy this window.
  TMessageHandler Handler = Found->second;
  Handler(wParam, lParam);
}

bool PostMessage(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto& Windows = Registry();
  std::lock_guard Lock(Windows.FMutex);
  auto Found = Windows.FReceivers.find(Window);
  if (Found == Windows.FReceivers.end()) return false;
  QCoreApplication::postEvent(Found->second, new TMessageEvent(Msg, wParam, lParam));
  return true;
}

void ProcessMessages() {
  QCoreApplication::processEvents();
}

bool WaitForMessages(const std::function<bool()>& Done, int TimeoutMs) {
  QElapsedTimer Clock;
  Clock.start();
  // processEvents blocks without a time limit; a timer event wakes it at the deadline. The
  // timer is restarted with the time left before every wait, so an early tick cannot leave
  // the loop waiting with no timer pending.
  QTimer Deadline;
  Deadline.setSingleShot(true);
  Deadline.setTimerType(Qt::PreciseTimer);
  while (!Done()) {
    const qint64 Left = TimeoutMs - Clock.elapsed();
    if (Left <= 0) break;
    Deadline.start(static_cast<int>(Left));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return Done();
}
