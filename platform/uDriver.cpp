// The driver table. It is made on first use with the simulated card, so that a program or a
// test that sets no table of its own still has one working device of each kind.
#include "platform/uDriver.h"

#include <mutex>

#include "platform/sim/uSimCard.h"

namespace {

struct TDriverTable {
  std::mutex FMutex;
  bool FSet = false;
  TDriverList FDrivers;
};

TDriverTable& Table() {
  static TDriverTable Instance;
  return Instance;
}

}  // namespace

void SetDriverTable(TDriverList Drivers) {
  auto& State = Table();
  TDriverList Old;
  {
    std::lock_guard Lock(State.FMutex);
    Old = std::move(State.FDrivers);
    State.FDrivers = std::move(Drivers);
    State.FSet = true;
  }
  // The replaced drivers are released here, outside the lock: a driver's destructor may wait.
}

TDriverList DriverTable() {
  auto& State = Table();
  {
    std::lock_guard Lock(State.FMutex);
    if (State.FSet) return State.FDrivers;
  }
  // The default card is made outside the lock; of two threads racing here, the first to store
  // its card wins.
  auto Card = CreateDefaultSimCard();
  std::lock_guard Lock(State.FMutex);
  if (!State.FSet) {
    if (Card) State.FDrivers.push_back(std::move(Card));
    State.FSet = true;
  }
  return State.FDrivers;
}
