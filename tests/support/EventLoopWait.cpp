// The polling wait of the tests: Done is checked at least every 5 ms, also when no event
// arrives that would wake the loop.
#include "EventLoopWait.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>

bool WaitFor(const std::function<bool()>& Done, int Ms) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Until) return false;
    QEventLoop Loop;
    QTimer::singleShot(5, &Loop, &QEventLoop::quit);
    Loop.exec();
  }
  return true;
}
