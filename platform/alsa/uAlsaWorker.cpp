// The worker thread of uAlsaWorker.h: a task queue, a wake-up descriptor and the poll loop.
#include "platform/alsa/uAlsaWorker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <thread>

struct TAlsaWorker::TState {
  struct TTask {
    std::function<void()> Work;
    std::shared_ptr<bool> Done;
  };

  explicit TState(THooks GivenHooks) : Hooks(std::move(GivenHooks)) {}
  ~TState() {
    if (WakeFd >= 0) close(WakeFd);
  }

  THooks Hooks;
  int WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex Mutex;
  std::condition_variable Changed;
  std::deque<TTask> Tasks;
  bool Quit = false;
  bool Finished = false;
  std::thread Thread;
};

namespace {

void Signal(int Fd) {
  const uint64_t One = 1;
  // A full counter already wakes the worker, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t Written = write(Fd, &One, sizeof One);
}

void Drain(int Fd) {
  uint64_t Count = 0;
  [[maybe_unused]] const ssize_t Read = read(Fd, &Count, sizeof Count);
}

}  // namespace

TAlsaWorker::TAlsaWorker(THooks Hooks) : FState(std::make_shared<TState>(std::move(Hooks))) {
  FState->Thread = std::thread(&TAlsaWorker::Loop, FState);
}

TAlsaWorker::~TAlsaWorker() {
  bool Finished;
  {
    std::unique_lock Lock(FState->Mutex);
    FState->Quit = true;
    Signal(FState->WakeFd);
    Finished = FState->Changed.wait_for(Lock, FinishLimit, [this] { return FState->Finished; });
  }
  // A worker stuck inside alsa-lib keeps its state alive and ends whenever the call returns.
  if (Finished)
    FState->Thread.join();
  else
    FState->Thread.detach();
}

bool TAlsaWorker::Run(std::function<void()> Task, std::chrono::milliseconds Limit) {
  auto Done = std::make_shared<bool>(false);
  std::unique_lock Lock(FState->Mutex);
  if (FState->Quit || FState->Finished) return false;
  FState->Tasks.push_back({std::move(Task), Done});
  Signal(FState->WakeFd);
  return FState->Changed.wait_for(Lock, Limit, [&] { return *Done; });
}

void TAlsaWorker::Wake() {
  Signal(FState->WakeFd);
}

void TAlsaWorker::Loop(const std::shared_ptr<TState>& State) {
  std::vector<pollfd> Descriptors;
  for (;;) {
    std::deque<TState::TTask> Tasks;
    {
      std::lock_guard Lock(State->Mutex);
      Tasks.swap(State->Tasks);
      if (Tasks.empty() && State->Quit) break;
    }
    for (auto& Task : Tasks) {
      Task.Work();
      std::lock_guard Lock(State->Mutex);
      *Task.Done = true;
      State->Changed.notify_all();
    }
    {
      std::lock_guard Lock(State->Mutex);
      if (!State->Tasks.empty() || State->Quit) continue;
    }
    Descriptors.assign(1, pollfd{State->WakeFd, POLLIN, 0});
    const int Sleep = State->Hooks.Prepare ? State->Hooks.Prepare(Descriptors) : -1;
    poll(Descriptors.data(), Descriptors.size(), Sleep);
    if (Descriptors[0].revents & POLLIN) Drain(State->WakeFd);
    if (State->Hooks.Dispatch) {
      Descriptors.erase(Descriptors.begin());
      State->Hooks.Dispatch(Descriptors);
    }
  }
  if (State->Hooks.Finish) State->Hooks.Finish();
  // Tasks that arrive from now on are refused by Run.
  std::lock_guard Lock(State->Mutex);
  State->Finished = true;
  State->Changed.notify_all();
}
