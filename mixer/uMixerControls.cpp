// The registered, held and restored controls of one open mixer, and the error reports of
// the mixer classes.
#include "mixer/uMixerControls.h"

#include <QObject>
#include <QTimer>
#include <algorithm>

namespace {

// The value records of the mixer service are 4 bytes wide, whatever the control's type.
constexpr DWORD ValueSize = 4;

bool InRange(int32_t Index, std::size_t Count) {
  return Index >= 0 && static_cast<std::size_t>(Index) < Count;
}

constexpr DWORD FaderClass = 0x50000000;
constexpr DWORD ClassMask = 0xF0000000;

// One step of a fader's range, rounded up; 0 for any other control.
DWORD StepOf(const MIXERCONTROLA& Control) {
  if ((Control.dwControlType & ClassMask) != FaderClass) return 0;
  const DWORD Minimum = Control.Bounds.u.dwMinimum;
  const DWORD Maximum = Control.Bounds.u.dwMaximum;
  const DWORD Steps = Control.Metrics.cSteps;
  if (Maximum <= Minimum) return 0;
  if (Steps < 2) return 1;
  const DWORD Range = Maximum - Minimum;
  return (Range + (Steps - 2)) / (Steps - 1);
}

}  // namespace

TMixerControls::TMixerControls() : FTimers(std::make_unique<QObject>()) {
  SetMessageHandler(MM_MIXM_CONTROL_CHANGE,
                    [this](WPARAM wParam, LPARAM lParam) { OnChange(wParam, lParam); });
  CloseMixer();
}

TMixerControls::~TMixerControls() {
  CloseMixer();
}

std::string TMixerControls::ClassName() const {
  return "TMixerControls";
}

void TMixerControls::CloseMixer() {
  for (std::size_t i = 0; i < FControls.size(); ++i) {
    LeaveControl(static_cast<int32_t>(i));
  }
  FControls.clear();
  if (FHandle != 0) {
    mixerClose(FHandle);
    FHandle = 0;
  }
}

int32_t TMixerControls::AddControl(const MIXERCONTROLA& Control, int32_t LineChannels) {
  FErrorText = "Execution error";
  const std::size_t OldCount = FControls.size();
  const auto Index = static_cast<int32_t>(OldCount);
  TScopeExit Done([&] {
    if (!FErrorText.empty() && FControls.size() > OldCount) {
      FControls.pop_back();
    }
    ReportError("AddControl");
  });

  FControls.emplace_back();
  TMixerControlEntry& Entry = FControls.back();
  Entry.ControlType = Control.dwControlType;
  Entry.Channels = (Control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) != 0 ? 1 : LineChannels;
  if ((Control.fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) != 0) {
    Entry.Items = static_cast<int32_t>(Control.cMultipleItems);
    Entry.Details.cMultipleItems = Control.cMultipleItems;
  } else {
    Entry.Items = 1;
    Entry.Details.cMultipleItems = 0;
  }
  Entry.Details.cbStruct = MIXERCONTROLDETAILS_SIZE;
  Entry.Details.dwControlID = Control.dwControlID;
  Entry.Details.cChannels = static_cast<DWORD>(Entry.Channels);
  Entry.Details.cbDetails = ValueSize;
  Entry.Tolerance = StepOf(Control);

  if (Entry.Channels < 0 || Entry.Items < 0) {
    // Leaves the provisional text: the control cannot be registered.
    return -1;
  }
  const std::size_t Count =
      static_cast<std::size_t>(Entry.Channels) * static_cast<std::size_t>(Entry.Items);
  Entry.Saved.assign(Count, 0);
  Entry.Wanted.assign(Count, 0);
  Entry.Current.assign(Count, 0);

  if (!ReadValues(Entry, Entry.Saved)) {
    return -1;
  }
  Entry.Wanted = Entry.Saved;
  Entry.Captured = false;
  FErrorText.clear();
  return Index;
}

bool TMixerControls::SetValue(int32_t Index, int32_t Channel, int32_t Item, DWORD Value) {
  FErrorText.clear();
  TScopeExit Done([&] { ReportError("SetValue"); });

  if (!InRange(Index, FControls.size())) {
    FErrorText += "Control index is out of range. ";
    return false;
  }
  TMixerControlEntry& Entry = FControls[static_cast<std::size_t>(Index)];
  if (Channel < 0 || Channel >= Entry.Channels) {
    FErrorText += "Channel index is out of range. ";
  }
  if (Item < 0 || Item >= Entry.Items) {
    FErrorText += "Item index is out of range. ";
  }
  if (!FErrorText.empty()) {
    return false;
  }
  const std::size_t Position = static_cast<std::size_t>(Channel) * Entry.Items + Item;
  if (Entry.Wanted[Position] == Value) {
    return true;
  }

  FErrorText = "Execution error";
  if (Entry.ControlType == MIXERCONTROL_CONTROLTYPE_MUX) {
    // A selector keeps exactly one item selected.
    std::fill(Entry.Wanted.begin(), Entry.Wanted.end(), 0);
  }
  Entry.Wanted[Position] = Value;
  if (!WriteValues(Entry, Entry.Wanted)) {
    return false;
  }
  // The handler may close the mixer and so free the entry: nothing of it is used after.
  if (FOnControlChange) {
    FOnControlChange(this);
  }
  FErrorText.clear();
  return true;
}

bool TMixerControls::CaptureControl(int32_t Index) {
  TScopeExit Done([&] { ReportError("CaptureControl"); });

  if (!InRange(Index, FControls.size())) {
    FErrorText = "Control index is out of range.";
    return false;
  }
  TMixerControlEntry& Entry = FControls[static_cast<std::size_t>(Index)];
  if (!WriteValues(Entry, Entry.Wanted)) {
    return false;
  }
  Entry.Captured = true;
  FErrorText.clear();
  return true;
}

bool TMixerControls::LeaveControl(int32_t Index) {
  if (InRange(Index, FControls.size()) && !FControls[static_cast<std::size_t>(Index)].Captured) {
    return true;
  }
  TScopeExit Done([&] { ReportError("LeaveControl"); });

  if (!InRange(Index, FControls.size())) {
    FErrorText = "Control index is out of range.";
    return false;
  }
  TMixerControlEntry& Entry = FControls[static_cast<std::size_t>(Index)];
  // Released before the restore, so that a failed restore still lets the control go.
  Entry.Captured = false;
  if (!WriteValues(Entry, Entry.Saved)) {
    return false;
  }
  FErrorText.clear();
  return true;
}

void TMixerControls::OnChange(WPARAM wParam, LPARAM lParam) {
  if (wParam != FHandle) {
    return;
  }
  // The notification can arrive while an operation of this object is delivering its
  // report (the message callback may process pending messages); the text of that
  // operation must survive for the report it still has to make.
  const std::string Interrupted = std::move(FErrorText);
  FErrorText.clear();
  TScopeExit Done([&] {
    ReportError("OnChange");
    FErrorText = Interrupted;
  });

  const auto ControlID = static_cast<DWORD>(lParam);
  const auto Found = std::find_if(FControls.begin(), FControls.end(), [&](const auto& Entry) {
    return Entry.Captured && Entry.Details.dwControlID == ControlID;
  });
  if (Found == FControls.end()) {
    return;
  }
  TMixerControlEntry& Entry = *Found;
  if (!ReadValues(Entry, Entry.Current)) {
    return;
  }
  // Read back within the device's rounding: the change was the system's own (a device may
  // report every write as a change) or left the wanted values in place.
  if (Holds(Entry, Entry.Current)) {
    return;
  }
  if (!TakePutBack(Entry)) {
    return;
  }
  FErrorText = "Execution error";
  if (!WriteValues(Entry, Entry.Wanted)) {
    return;
  }
  if (FOnControlChange) {
    FOnControlChange(this);
  }
  FErrorText.clear();
}

bool TMixerControls::Holds(const TMixerControlEntry& Entry, const std::vector<DWORD>& Values) {
  if (Values.size() != Entry.Wanted.size()) return false;
  for (std::size_t i = 0; i < Values.size(); ++i) {
    const DWORD Have = Values[i];
    const DWORD Want = Entry.Wanted[i];
    if ((Have > Want ? Have - Want : Want - Have) > Entry.Tolerance) return false;
  }
  return true;
}

bool TMixerControls::TakePutBack(TMixerControlEntry& Entry) {
  const auto Now = std::chrono::steady_clock::now();
  const auto Second = std::chrono::seconds(1);
  if (Now - Entry.PutBackSecond >= Second) {
    Entry.PutBackSecond = Now;
    Entry.PutBacks = 0;
  }
  if (Entry.PutBacks < MaxPutBacksPerSecond) {
    ++Entry.PutBacks;
    return true;
  }
  // The control is looked at again when the second is over, as if it had changed then; one
  // look however many changes are refused meanwhile.
  if (!Entry.PutBackWaiting) {
    Entry.PutBackWaiting = true;
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Entry.PutBackSecond + Second - Now);
    const DWORD ControlID = Entry.Details.dwControlID;
    QTimer::singleShot(static_cast<int>(Left.count()) + 1, FTimers.get(), [this, ControlID] {
      for (TMixerControlEntry& Waiting : FControls)
        if (Waiting.Details.dwControlID == ControlID) Waiting.PutBackWaiting = false;
      OnChange(FHandle, static_cast<LPARAM>(ControlID));
    });
  }
  return false;
}

bool TMixerControls::ReadValues(TMixerControlEntry& Entry, std::vector<DWORD>& Values) {
  Entry.Details.paDetails = Values.data();
  const MMRESULT Result =
      mixerGetControlDetailsA(FHandle, &Entry.Details, MIXER_GETCONTROLDETAILSF_VALUE);
  if (Result == MMSYSERR_NOERROR) return true;
  SetErrorText(Result);
  FErrorText = "mixerGetControlDetails: " + FErrorText;
  return false;
}

bool TMixerControls::WriteValues(TMixerControlEntry& Entry, std::vector<DWORD>& Values) {
  Entry.Details.paDetails = Values.data();
  const MMRESULT Result =
      mixerSetControlDetails(FHandle, &Entry.Details, MIXER_SETCONTROLDETAILSF_VALUE);
  if (Result == MMSYSERR_NOERROR) return true;
  SetErrorText(Result);
  FErrorText = "mixerSetControlDetails: " + FErrorText;
  return false;
}

void TMixerControls::SetErrorText(MMRESULT Code) {
  FErrorText.clear();
  switch (Code) {
    case MMSYSERR_NOERROR:
      break;
    case MMSYSERR_BADDEVICEID:
      FErrorText = "MMSYSERR_BADDEVICEID";
      break;
    case MMSYSERR_INVALHANDLE:
      FErrorText = "MMSYSERR_INVALHANDLE";
      break;
    case MMSYSERR_NODRIVER:
      FErrorText = "MMSYSERR_NODRIVER";
      break;
    case MMSYSERR_INVALFLAG:
      FErrorText = "MMSYSERR_INVALFLAG";
      break;
    case MMSYSERR_INVALPARAM:
      FErrorText = "MMSYSERR_INVALPARAM";
      break;
    case MIXERR_INVALLINE:
      FErrorText = "MIXERR_INVALLINE";
      break;
    case MIXERR_INVALCONTROL:
      FErrorText = "MIXERR_INVALCONTROL";
      break;
    case MIXERR_INVALVALUE:
      FErrorText = "MIXERR_INVALVALUE";
      break;
    default:
      FErrorText = "Mixer unknown error.";
      break;
  }
}

bool TMixerControls::ReportError(const std::string& Operation) {
  if (FErrorText.empty()) {
    return false;
  }
  FErrorText = FPrefix + ClassName() + "." + Operation + ": " + FErrorText;
  if (FMessageProc) {
    // A copy: the callback may run handlers of this object that change FErrorText.
    const std::string Text = FErrorText;
    FMessageProc(Text, false);
  }
  return true;
}
