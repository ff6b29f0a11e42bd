// The set-up of the recording and playback lines of a mixer and their channel volumes.
#include "mixer/uMixer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "signal/uNumberText.h"

namespace {

// A name field of a mixer record: up to its first zero character.
std::string FieldText(const char* Field, std::size_t Size) {
  return std::string(Field, strnlen(Field, Size));
}

bool InRange(int32_t Index, std::size_t Count) {
  return Index >= 0 && static_cast<std::size_t>(Index) < Count;
}

}  // namespace

TMixer::TMixer() {
  CloseMixer();
}

TMixer::~TMixer() {
  CloseMixer();
}

std::string TMixer::ClassName() const {
  return "TMixer";
}

void TMixer::CloseMixer() {
  FDeviceID = -1;
  FCaps = MIXERCAPSA{};
  FMuxIndex = -1;
  FDestVolumeIndex = -1;
  FWaveSource = -1;
  FSource = -1;
  FSources.clear();
  FDestVolumes.clear();
  TMixerControls::CloseMixer();
}

void TMixer::SetInDevice(int32_t WaveDevice) {
  FPrefix = "Input: ";
  UINT MixerID = 0;
  const MMRESULT Result =
      mixerGetID(static_cast<HMIXEROBJ>(WaveDevice), &MixerID, MIXER_OBJECTF_WAVEIN);
  if (Result == MMSYSERR_NOERROR) {
    SetDevice(static_cast<int32_t>(MixerID), MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    return;
  }
  SetErrorText(Result);
  FErrorText = "mixerGetID: " + FErrorText;
  ReportError("SetInDevice");
}

void TMixer::SetOutDevice(int32_t WaveDevice) {
  FPrefix = "Output: ";
  UINT MixerID = 0;
  const MMRESULT Result =
      mixerGetID(static_cast<HMIXEROBJ>(WaveDevice), &MixerID, MIXER_OBJECTF_WAVEOUT);
  if (Result == MMSYSERR_NOERROR) {
    SetDevice(static_cast<int32_t>(MixerID), MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    return;
  }
  SetErrorText(Result);
  FErrorText = "mixerGetID: " + FErrorText;
  ReportError("SetOutDevice");
}

MMRESULT TMixer::ReadLineControls() {
  FControlInfo.assign(FLine.cControls, MIXERCONTROLA{});
  FLineControls = MIXERLINECONTROLSA{};
  FLineControls.cbStruct = MIXERLINECONTROLSA_SIZE;
  FLineControls.dwLineID = FLine.dwLineID;
  FLineControls.cControls = FLine.cControls;
  FLineControls.cbmxctrl = sizeof(MIXERCONTROLA);
  FLineControls.pamxctrl = FControlInfo.data();
  return mixerGetLineControlsA(FHandle, &FLineControls, MIXER_GETLINECONTROLSF_ALL);
}

void TMixer::SetDevice(int32_t DeviceID, DWORD ComponentType) {
  if (DeviceID == FDeviceID) {
    return;
  }
  FErrorText = "Execution error.";
  TScopeExit Done([&] { ReportError("SetDevice"); });

  CloseMixer();
  FDeviceID = DeviceID;

  HMIXER Handle = 0;
  MMRESULT Result =
      mixerOpen(&Handle, static_cast<UINT>(DeviceID), this->Handle(), 0, CALLBACK_WINDOW);
  if (Result != MMSYSERR_NOERROR) {
    SetErrorText(Result);
    FErrorText = "mixerOpen: " + FErrorText;
    return;
  }
  FHandle = Handle;

  Result = mixerGetDevCapsA(static_cast<UINT_PTR>(DeviceID), &FCaps, sizeof(MIXERCAPSA));
  if (Result != MMSYSERR_NOERROR) {
    SetErrorText(Result);
    FErrorText = "mixerGetDevCaps: " + FErrorText;
    return;
  }

  FErrorText = "Execution error.";
  FLine = MIXERLINEA{};
  FLine.cbStruct = sizeof(MIXERLINEA);
  bool Found = false;
  for (DWORD d = 0; d < FCaps.cDestinations && !Found; ++d) {
    FLine.dwDestination = d;
    Result = mixerGetLineInfoA(FHandle, &FLine, MIXER_GETLINEINFOF_DESTINATION);
    if (Result != MMSYSERR_NOERROR) {
      SetErrorText(Result);
      FErrorText = "mixerGetLineInfo: Destination: " + FErrorText;
      return;
    }
    Found = FLine.dwComponentType == ComponentType;
  }
  if (!Found) {
    // Without the destination there are no sources to scan; the source list stays empty.
    FErrorText = "Destination not found.";
    return;
  }
  const auto DestChannels = static_cast<int32_t>(FLine.cChannels);

  // The selector's items: line id of each item's source. A failed read leaves them 0.
  std::vector<MIXERCONTROLDETAILS_LISTTEXTA> MuxList;
  if (FLine.cControls != 0) {
    FErrorText = "Execution error.";
    Result = ReadLineControls();
    if (Result != MMSYSERR_NOERROR) {
      SetErrorText(Result);
      FErrorText = "mixerGetLineControls \"" +
                   FieldText(FLine.szShortName, sizeof(FLine.szShortName)) +
                   "\": Destinations: All: " + FErrorText;
      return;
    }
    for (const MIXERCONTROLA& Control : FControlInfo) {
      switch (Control.dwControlType) {
        case MIXERCONTROL_CONTROLTYPE_MUTE: {
          const int32_t Index = AddControl(Control, 1);
          if (Index == -1 || !CaptureControl(Index) || !SetValue(Index, 0, 0, 0)) {
            return;
          }
          break;
        }
        case MIXERCONTROL_CONTROLTYPE_VOLUME:
          FDestVolumeIndex = AddControl(Control, DestChannels);
          if (FDestVolumeIndex == -1 || !CaptureControl(FDestVolumeIndex)) {
            return;
          }
          FDestVolumes.assign(FLine.cChannels, 0.0);
          break;
        case MIXERCONTROL_CONTROLTYPE_MUX: {
          MuxList.assign(Control.cMultipleItems, MIXERCONTROLDETAILS_LISTTEXTA{});
          MIXERCONTROLDETAILS Request{};
          Request.cbStruct = MIXERCONTROLDETAILS_SIZE;
          Request.dwControlID = Control.dwControlID;
          Request.cChannels = 1;
          Request.cMultipleItems = Control.cMultipleItems;
          Request.cbDetails = sizeof(MIXERCONTROLDETAILS_LISTTEXTA);
          Request.paDetails = MuxList.data();
          mixerGetControlDetailsA(FHandle, &Request, MIXER_GETCONTROLDETAILSF_LISTTEXT);
          FMuxIndex = AddControl(Control, DestChannels);
          if (FMuxIndex == -1 || !CaptureControl(FMuxIndex)) {
            return;
          }
          break;
        }
        default:
          break;
      }
    }
  }

  FErrorText = "Execution error.";
  FSources.assign(FLine.cConnections, TMixerSource{});
  int32_t Auxiliary = -1;
  for (std::size_t s = 0; s < FSources.size(); ++s) {
    FLine.dwSource = static_cast<DWORD>(s);
    FLine.cbStruct = sizeof(MIXERLINEA);
    Result =
        mixerGetLineInfoA(static_cast<HMIXEROBJ>(FDeviceID), &FLine, MIXER_GETLINEINFOF_SOURCE);
    if (Result != MMSYSERR_NOERROR) {
      SetErrorText(Result);
      FErrorText = "mixerGetLineInfo: Source: " + FErrorText;
      return;
    }
    FErrorText = "Execution error.";

    if (FWaveSource == -1) {
      if (FLine.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_LINE ||
          FLine.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT) {
        FWaveSource = static_cast<int32_t>(s);
      } else if (FLine.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY &&
                 Auxiliary == -1) {
        Auxiliary = static_cast<int32_t>(s);
      }
    }

    TMixerSource& Source = FSources[s];
    Source.Name = FieldText(FLine.szShortName, sizeof(FLine.szShortName));
    if (FMuxIndex != -1) {
      for (std::size_t k = 0; k < MuxList.size(); ++k) {
        if (MuxList[k].dwParam1 == FLine.dwLineID) {
          Source.MuxItem = static_cast<int32_t>(k);
          break;
        }
      }
    }

    if (FLine.cControls == 0) {
      continue;
    }
    Result = ReadLineControls();
    if (Result != MMSYSERR_NOERROR) {
      SetErrorText(Result);
      FErrorText = "mixerGetLineControls: Source: " + FErrorText;
      return;
    }
    for (const MIXERCONTROLA& Control : FControlInfo) {
      switch (Control.dwControlType) {
        case MIXERCONTROL_CONTROLTYPE_MUTE:
          Source.MuteIndex = AddControl(Control, 1);
          if (Source.MuteIndex == -1 || !CaptureControl(Source.MuteIndex) ||
              !SetValue(Source.MuteIndex, 0, 0, 1)) {
            return;
          }
          break;
        case MIXERCONTROL_CONTROLTYPE_VOLUME:
          Source.VolumeIndex = AddControl(Control, static_cast<int32_t>(FLine.cChannels));
          if (Source.VolumeIndex == -1) {
            return;
          }
          Source.Volumes.assign(FLine.cChannels, 0.0);
          break;
        default:
          break;
      }
    }
  }

  if (FWaveSource == -1) {
    FWaveSource = Auxiliary;
  }

  if (FDestVolumeIndex != -1) {
    for (std::size_t c = 0; c < FDestVolumes.size(); ++c) {
      SetValue(FDestVolumeIndex, static_cast<int32_t>(c), 0, 65535);
      FDestVolumes[c] = 1.0;
    }
  }

  SetWaveLine();
}

void TMixer::SetSource(int32_t Index) {
  FErrorText.clear();
  TScopeExit Done([&] {
    if (!ReportError("SetSource") && FMessageProc && InRange(FSource, FSources.size())) {
      FMessageProc(FPrefix + "Set source: " + std::to_string(FSource) + " \"" +
                       FSources[static_cast<std::size_t>(FSource)].Name + "\"",
                   true);
    }
  });

  // Only a valid source can already be selected: with none selected, -1 is refused like
  // any other index outside the list.
  if (Index == FSource && InRange(FSource, FSources.size())) {
    return;
  }
  if (FSources.empty() || !InRange(Index, FSources.size())) {
    FErrorText = "Source index is out of range.";
    return;
  }

  // Copies: the change events of the list run handlers of the owner in between.
  if (InRange(FSource, FSources.size())) {
    const TMixerSource Old = FSources[static_cast<std::size_t>(FSource)];
    if (Old.VolumeIndex != -1 && !LeaveControl(Old.VolumeIndex)) {
      return;
    }
    if (Old.MuteIndex != -1 && !SetValue(Old.MuteIndex, 0, 0, 1)) {
      return;
    }
  }

  FSource = Index;
  const TMixerSource New = FSources[static_cast<std::size_t>(FSource)];
  if (FMuxIndex != -1) {
    if (!SetValue(FMuxIndex, 0, New.MuxItem, 1)) {
      return;
    }
  } else if (New.MuteIndex != -1) {
    if (!SetValue(New.MuteIndex, 0, 0, 0)) {
      return;
    }
  }
  if (New.VolumeIndex != -1) {
    CaptureControl(New.VolumeIndex);
  }
}

void TMixer::SetWaveLine() {
  if (FWaveSource != -1) {
    SetSource(FWaveSource);
    return;
  }
  FErrorText = "Wave line source not found.";
  ReportError("SetWaveLine");
}

bool TMixer::IsSourceValid() {
  if (InRange(FSource, FSources.size())) {
    FErrorText.clear();
    return true;
  }
  FErrorText = "Current source is not valid.";
  return false;
}

bool TMixer::IsChannelValid(int32_t Channel) {
  if (!IsSourceValid()) {
    return false;
  }
  if (InRange(Channel, FSources[static_cast<std::size_t>(FSource)].Volumes.size())) {
    return true;
  }
  FErrorText = "Channel index is out of range.";
  return false;
}

int32_t TMixer::GetChannelCount() {
  if (IsSourceValid()) {
    return static_cast<int32_t>(FSources[static_cast<std::size_t>(FSource)].Volumes.size());
  }
  if (FDestVolumeIndex != -1) {
    return static_cast<int32_t>(FDestVolumes.size());
  }
  return 0;
}

bool TMixer::SetVolume(int32_t Channel, double Value) {
  FErrorText.clear();
  if (!(Value >= 0)) {
    Value = 0;
  } else if (Value > 1) {
    Value = 1;
  }
  bool Refused = false;
  {
    TScopeExit Done([&] {
      if (!ReportError("SetVolume") && FMessageProc) {
        FMessageProc(FPrefix + "Set volume. Channel: " + std::to_string(Channel) +
                         ",  Value: " + FloatToText(Value),
                     true);
      }
    });
    Refused = !SetLevel(Channel, Value);
  }
  return !Refused;
}

bool TMixer::SetLevel(int32_t Channel, double Value) {
  const auto Level = static_cast<DWORD>(std::nearbyint(65535.0L * static_cast<Extended>(Value)));
  // A channel that a uniform control does not have is refused by the list, before any call
  // of the driver: the control's one value serves both channels, which is no failure.
  const auto SetOn = [&](int32_t Index) {
    const bool OwnChannel = !InRange(Index, FControls.size()) ||
                            Channel < FControls[static_cast<std::size_t>(Index)].Channels;
    return SetValue(Index, Channel, 0, Level) || !OwnChannel;
  };
  if (IsChannelValid(Channel)) {
    TMixerSource& Source = FSources[static_cast<std::size_t>(FSource)];
    const bool Taken = SetOn(Source.VolumeIndex);
    // SetValue may have run handlers that changed the device: look the source up again.
    if (InRange(FSource, FSources.size()) &&
        InRange(Channel, FSources[static_cast<std::size_t>(FSource)].Volumes.size())) {
      FSources[static_cast<std::size_t>(FSource)].Volumes[static_cast<std::size_t>(Channel)] =
          Value;
    }
    return Taken;
  }
  if (FDestVolumeIndex != -1 && InRange(Channel, FDestVolumes.size())) {
    FErrorText.clear();
    const bool Taken = SetOn(FDestVolumeIndex);
    if (InRange(Channel, FDestVolumes.size())) {
      FDestVolumes[static_cast<std::size_t>(Channel)] = Value;
    }
    return Taken;
  }
  // No volume to set: reported, and nothing was refused.
  return true;
}

double TMixer::GetVolume(int32_t Channel) {
  if (IsChannelValid(Channel)) {
    return FSources[static_cast<std::size_t>(FSource)].Volumes[static_cast<std::size_t>(Channel)];
  }
  if (FDestVolumeIndex != -1 && InRange(Channel, FDestVolumes.size())) {
    return FDestVolumes[static_cast<std::size_t>(Channel)];
  }
  ReportError("GetVolume");
  return 0;
}
