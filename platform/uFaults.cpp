// Injected faults, kept in the order they were injected; the first that fires decides the code.
#include "platform/uFaults.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/uDriver.h"

namespace {

struct TFault {
  std::string FCall;
  MMRESULT FCode;
  TFaultWhen FWhen;
  int FCallsLeft;  // calls until an Nth fault fires, counting the one that fires
};

struct TFaults {
  std::mutex FMutex;
  std::vector<TFault> FList;
};

TFaults& Faults() {
  static TFaults Instance;
  return Instance;
}

}  // namespace

void InjectFault(const std::string& Call, MMRESULT Code, TFaultWhen When, int N) {
  auto& State = Faults();
  std::lock_guard Lock(State.FMutex);
  State.FList.push_back({Call, Code, When, When == TFaultWhen::Nth ? std::max(N, 1) : 1});
}

void ClearFaults() {
  auto& State = Faults();
  std::lock_guard Lock(State.FMutex);
  State.FList.clear();
}

MMRESULT InjectedFault(const char* Call) {
  auto& State = Faults();
  std::lock_guard Lock(State.FMutex);
  MMRESULT Result = MMSYSERR_NOERROR;
  // Every fault of this call counts the call, also when an earlier one has already fired.
  for (auto Fault = State.FList.begin(); Fault != State.FList.end();) {
    if (Fault->FCall != Call) {
      ++Fault;
      continue;
    }
    const bool Fires = Fault->FWhen == TFaultWhen::Always || --Fault->FCallsLeft == 0;
    if (Fires && Result == MMSYSERR_NOERROR) Result = Fault->FCode;
    if (Fires && Fault->FWhen != TFaultWhen::Always)
      Fault = State.FList.erase(Fault);
    else
      ++Fault;
  }
  return Result;
}
