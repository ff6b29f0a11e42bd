// A thread that owns ALSA handles and runs what other threads ask of it. alsa-lib handles
// are not meant to be shared between threads, and a plugin whose server hangs can block a
// call for good, so every wait for the worker has a time limit: a caller that gives up
// leaves the worker to finish on its own, and the worker's state lives as long as the
// worker needs it (everything it touches is owned by the hooks and the tasks it was given).
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TAlsaWorker {
 public:
  struct THooks {
    // Between tasks: adds the descriptors to wait on (besides the worker's own wake-up)
    // and returns the longest sleep in milliseconds.
    std::function<int(std::vector<pollfd>& Descriptors)> Prepare;
    // After each wait, with the descriptors and their revents (also when nothing happened,
    // so that the hooks can keep their own time limits).
    std::function<void(const std::vector<pollfd>& Descriptors)> Dispatch;
    // Last thing on the thread: close the handles.
    std::function<void()> Finish;
  };

  explicit TAlsaWorker(THooks Hooks);
  // Asks the thread to finish and waits at most FinishLimit for it.
  ~TAlsaWorker();
  TAlsaWorker(const TAlsaWorker&) = delete;
  TAlsaWorker& operator=(const TAlsaWorker&) = delete;

  static constexpr std::chrono::milliseconds FinishLimit{3000};

  // Runs Task on the worker; false when it did not complete within Limit (it may still
  // run later, so it must own everything it uses).
  bool Run(std::function<void()> Task, std::chrono::milliseconds Limit);

  // Runs Task on the worker and hands back its result; empty when the limit passed.
  template <typename TResult>
  std::optional<TResult> Call(std::function<TResult()> Task, std::chrono::milliseconds Limit) {
    auto Result = std::make_shared<std::optional<TResult>>();
    auto Guard = std::make_shared<std::mutex>();
    const bool Done = Run(
        [Task = std::move(Task), Result, Guard] {
          TResult Value = Task();
          std::lock_guard Lock(*Guard);
          *Result = std::move(Value);
        },
        Limit);
    if (!Done) return std::nullopt;
    std::lock_guard Lock(*Guard);
    return *Result;
  }

  // Wakes the worker so that it calls Prepare again soon.
  void Wake();

 private:
  struct TState;
  static void Loop(const std::shared_ptr<TState>& State);

  std::shared_ptr<TState> FState;
};
