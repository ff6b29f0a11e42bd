// The event-loop wait and the figure line of the benchmark programs.
#include "uBenchSupport.h"

#include <QEventLoop>
#include <QTimer>
#include <charconv>
#include <chrono>
#include <cstdio>

bool WaitFor(const std::function<bool()>& Done, int Ms) {
  using TClock = std::chrono::steady_clock;
  const auto Until = TClock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (TClock::now() > Until) return false;
    QEventLoop Loop;
    QTimer::singleShot(1, &Loop, &QEventLoop::quit);
    Loop.exec();
  }
  return true;
}

void PrintFigure(const char* Name, double Value, int Decimals) {
  char Text[64];
  const auto Conv =
      std::to_chars(Text, Text + sizeof Text, Value, std::chars_format::fixed, Decimals);
  std::printf("%s: %.*s\n", Name, static_cast<int>(Conv.ptr - Text), Text);
}
