// The controls of one open mixer that the meter works with. Each registered control
// remembers the values found at registration, the values the meter wants and a scratch
// copy; a held control is put back at once when anything else changes it, and letting it
// go (or closing the mixer) restores the values found at registration. A fader that reads
// back within one of its steps of the value wanted counts as held (a device may round what
// it is given and report every write as a change), and a held control is put back at most
// MaxPutBacksPerSecond times a second, so that no device can keep the holder writing. The class
// also carries the error convention of the mixer classes: every operation collects its error text
// and reports it at its end, prefixed with the device role, the class name and the operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/uMMSystem.h"
#include "platform/uMessages.h"
#include "signal/uCommon.h"

struct TMixerControlEntry {
  bool Captured = false;
  // The request for every call on this control; paDetails is pointed at one of the three
  // buffers just before each call.
  MIXERCONTROLDETAILS Details{};
  int32_t Channels = 0;
  int32_t Items = 0;
  uint32_t ControlType = 0;
  // Channels x Items values each, all items of channel 0 first.
  std::vector<DWORD> Saved;
  std::vector<DWORD> Wanted;
  std::vector<DWORD> Current;
  // A fader (volume) read back within this distance of the value wanted still holds it: a
  // device may round what it is given to its own steps. One step of the control's range
  // (from its bounds and step count); 0 for the other controls, which must read back exactly.
  DWORD Tolerance = 0;
  // The put-backs of this held control in the second that began at PutBackSecond, and
  // whether a put-back refused for that bound waits for the next second.
  std::chrono::steady_clock::time_point PutBackSecond{};
  int PutBacks = 0;
  bool PutBackWaiting = false;
};

// At most this many put-backs of one held control in any second: a device that rounds a
// value in a way the tolerance does not cover, and reports every write of ours as a change,
// cannot make the holder write without end.
inline constexpr int MaxPutBacksPerSecond = 4;

// Runs a function when the scope is left, on every way out, exceptions included. A
// failure of the function itself while an exception is already on its way is dropped, so
// that the first exception reaches the caller.
template <typename TFunc>
class TScopeExit {
 public:
  explicit TScopeExit(TFunc Func) : FFunc(std::move(Func)) {}
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  ~TScopeExit() noexcept(false) {
    if (std::uncaught_exceptions() > FUncaught) {
      try {
        FFunc();
      } catch (...) {
      }
    } else {
      FFunc();
    }
  }

 private:
  TFunc FFunc;
  int FUncaught = std::uncaught_exceptions();
};

class TMixerControls : public THiddenWindow {
 public:
  TMixerControls();
  ~TMixerControls() override;

  // The name used in the reports: the name of the most derived class.
  virtual std::string ClassName() const;

  // Restores every held control, forgets all controls and closes the mixer.
  virtual void CloseMixer();

  // Registers a control (as returned by mixerGetLineControlsA) of a line with LineChannels
  // channels. Returns the new control index, or -1.
  int32_t AddControl(const MIXERCONTROLA& Control, int32_t LineChannels);
  // Sets one value of a registered control and applies all wanted values to the mixer.
  bool SetValue(int32_t Index, int32_t Channel, int32_t Item, DWORD Value);
  // Applies the wanted values and holds the control at them.
  bool CaptureControl(int32_t Index);
  // Lets a held control go and restores the values found at registration.
  bool LeaveControl(int32_t Index);

  const TNotifyEvent& OnControlChange() const { return FOnControlChange; }
  void SetOnControlChange(TNotifyEvent Event) { FOnControlChange = std::move(Event); }
  void SetMessageProc(TMessageProc Proc) { FMessageProc = std::move(Proc); }

 protected:
  // Handler of MM_MIXM_CONTROL_CHANGE: wParam the mixer handle, lParam the control id.
  void OnChange(WPARAM wParam, LPARAM lParam);
  // Read or apply all values of a control from or to Values; on failure FErrorText holds
  // the call label and the result's name.
  bool ReadValues(TMixerControlEntry& Entry, std::vector<DWORD>& Values);
  bool WriteValues(TMixerControlEntry& Entry, std::vector<DWORD>& Values);
  // Whether Values hold what Entry wants (within its tolerance).
  static bool Holds(const TMixerControlEntry& Entry, const std::vector<DWORD>& Values);
  // Takes one put-back of Entry from its bound; false (and a later look at the control
  // arranged) when the second's put-backs are used up.
  bool TakePutBack(TMixerControlEntry& Entry);
  // FErrorText := the name of the mixer result Code (empty for success).
  void SetErrorText(MMRESULT Code);
  // Composes and sends the report of Operation when FErrorText is not empty; returns
  // whether there was one. The composed text stays in FErrorText.
  bool ReportError(const std::string& Operation);

  TNotifyEvent FOnControlChange;
  std::vector<TMixerControlEntry> FControls;
  int32_t FDeviceID = -1;
  HMIXER FHandle = 0;
  TMessageProc FMessageProc;
  std::string FErrorText;
  std::string FPrefix;

 private:
  // The owner of the timers of the put-backs that wait for the next second; their timers
  // end with it.
  std::unique_ptr<QObject> FTimers;
};
