// The driver table: empty until the program or a test sets the drivers it wants.
#include "platform/uDriver.h"

#include <mutex>

namespace {

struct TDriverTable {
  std::mutex FMutex;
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
  }
  // The replaced drivers are released here, outside the lock: a driver's destructor may wait.
}

TDriverList DriverTable() {
  auto& State = Table();
  std::lock_guard Lock(State.FMutex);
  return State.FDrivers;
}

namespace {

// The scan of InstallScannedDrivers and what it put in the table last. Apart from the
// table's own state, so that rescanning only uses the table's public calls.
struct TDriverScanState {
  std::mutex FMutex;
  TDriverScan FScan;
  std::vector<std::weak_ptr<TDriver>> FScanned;
};

TDriverScanState& ScanState() {
  static TDriverScanState Instance;
  return Instance;
}

// Under the scan state's lock.
void RunScan(TDriverScanState& State) {
  TDriverList Found = State.FScan ? State.FScan() : TDriverList{};
  const auto WasScanned = [&](const std::shared_ptr<TDriver>& Driver) {
    for (const auto& Old : State.FScanned)
      if (Old.lock() == Driver) return true;
    return false;
  };
  TDriverList Table = Found;
  for (auto& Driver : DriverTable())
    if (!WasScanned(Driver)) Table.push_back(std::move(Driver));
  State.FScanned.assign(Found.begin(), Found.end());
  SetDriverTable(std::move(Table));
}

}  // namespace

void InstallScannedDrivers(TDriverScan Scan) {
  auto& State = ScanState();
  std::lock_guard Lock(State.FMutex);
  State.FScan = std::move(Scan);
  RunScan(State);
}

void RescanDrivers() {
  auto& State = ScanState();
  std::lock_guard Lock(State.FMutex);
  if (State.FScan) RunScan(State);
}
