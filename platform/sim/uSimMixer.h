// The mixer of the simulated card: its topology as plain data (what a test changes to
// build another card), its description for the host's mixer records, and the mixer state
// that answers the values.
//
// Identifiers are those of uMixerRecords.h: destination d has line id d; source s of
// destination d has line id 0x10000 * (s + 1) + d. Control ids run from 1 in topology order:
// each destination's own controls, then the controls of its sources in order, then the next
// destination.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/uSimCircuit.h"
#include "platform/uMMSystem.h"
#include "platform/uMixerRecords.h"

struct TSimControl {
  DWORD Type = MIXERCONTROL_CONTROLTYPE_VOLUME;
  // fdwControl: MIXERCONTROL_CONTROLF_UNIFORM, MIXERCONTROL_CONTROLF_MULTIPLE.
  DWORD Flags = 0;
  std::string ShortName;
  std::string Name;
  DWORD Minimum = 0;
  DWORD Maximum = 65535;
  DWORD Steps = 65536;
  // MULTIPLE controls (MUX, MIXER): one entry per item, the index of a source of the same
  // destination; the item's list text names that source and carries its line id.
  std::vector<DWORD> Items;
  // Initial values: one per item (applied to every channel), or channels x items laid out
  // channel-major (channel c, item i at c * items + i). Empty means all Minimum.
  std::vector<DWORD> Initial;
};

struct TSimLine {
  DWORD ComponentType = MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
  // MIXERLINE_TARGETTYPE_WAVEOUT / _WAVEIN name wave device 0 of the card as the target.
  DWORD TargetType = MIXERLINE_TARGETTYPE_UNDEFINED;
  std::string ShortName;
  std::string Name;
  DWORD Channels = 2;
  std::vector<TSimControl> Controls;
};

struct TSimDestination {
  TSimLine Line;
  std::vector<TSimLine> Sources;
};

inline constexpr DWORD NoSimControl = 0xFFFFFFFF;

struct TSimMixerTopology {
  std::vector<TSimDestination> Destinations;

  static DWORD DestinationLineID(UINT Destination) { return MixerDestinationLineID(Destination); }
  static DWORD SourceLineID(UINT Destination, UINT Source) {
    return MixerSourceLineID(Destination, Source);
  }
  // The id of control Control of destination Destination's own line (Source -1) or of one
  // of its sources; NoSimControl when there is no such control.
  DWORD ControlID(UINT Destination, int Source, UINT Control) const;
  // The first control of type ControlType on the first destination of component type
  // DestinationType, on its own line (SourceType 0) or on its first source of component
  // type SourceType; NoSimControl when there is none.
  DWORD FindControl(DWORD DestinationType, DWORD SourceType, DWORD ControlType) const;
};

// Builders for the usual controls.
TSimControl SimVolume(std::string ShortName, std::string Name, DWORD Initial);
TSimControl SimMute(std::string ShortName, std::string Name, bool Muted);
// Type is MIXERCONTROL_CONTROLTYPE_MUX (exactly one item selected) or _MIXER (any number);
// Selected lists the selected item indices.
TSimControl SimSelector(DWORD Type, std::string ShortName, std::string Name,
                        std::vector<DWORD> Items, const std::vector<DWORD>& Selected);

// The default two-channel card:
//   destination 0 "Speakers" (DST_SPEAKERS, target wave out, 2 channels): volume, mute;
//     sources "Wave" (SRC_WAVEOUT: volume, mute), "Line In" (SRC_LINE: volume, mute),
//     "CD Audio" (SRC_COMPACTDISC: volume, mute), "Microphone" (SRC_MICROPHONE, 1
//     channel: volume, mute);
//   destination 1 "Recording Control" (DST_WAVEIN, target wave in, 2 channels): volume,
//     MUX over line in, microphone and stereo mix (microphone selected);
//     sources "Line In" (SRC_LINE: volume), "Microphone" (SRC_MICROPHONE, 1 channel:
//     volume), "Stereo Mix" (SRC_ANALOG: volume).
TSimMixerTopology DefaultSimTopology();

// How a card's capture volume is built: one value per channel (the default card), one value
// that both channels share (a card whose capture volume is a single control), or none.
enum class TSimCaptureVolume { PerChannel, Shared, None };
// Makes the volumes of the recording destination and of its line input as Kind says: Shared
// turns each into a uniform control with its current initial value, None removes them.
void SetSimCaptureVolume(TSimMixerTopology& Topology, TSimCaptureVolume Kind);

// What the signal path needs from the mixer, derived from the current control values.
struct TSimMixerGains {
  // Output channel k's gain: speaker volume x wave-output source volume, 0 when muted.
  Extended Output[2];
  // Input channel c's gain from the line input: recording volume x line volume (0 when the
  // line is muted or the selector does not pick it).
  Extended Input[2];
  // The selector picks the line input (or there is no selector).
  bool LineRecorded;
};

// The factor by which a volume control's channel really differs from value / maximum at a
// volume Step halvings below full scale (1 for an ideal control).
using TSimStepFactor = std::function<Extended(DWORD ControlID, int Channel, int Step)>;

class TSimMixer {
 public:
  // Throws std::invalid_argument for a topology that cannot work (an item naming a source
  // that does not exist, initial values that do not fit the control).
  TSimMixer(TSimMixerTopology Topology, std::string DeviceName);
  // The control records point into the topology.
  TSimMixer(const TSimMixer&) = delete;
  TSimMixer& operator=(const TSimMixer&) = delete;

  const TSimMixerTopology& Topology() const { return FTopology; }
  // The topology as the host answers the mixer records from it.
  const TMixerData& Data() const { return FData; }
  // Flags is MIXER_GETCONTROLDETAILSF_VALUE.
  MMRESULT GetDetails(MIXERCONTROLDETAILS& Request, DWORD Flags) const;
  // Sets the values; on success Changed tells whether any value differs from before.
  MMRESULT SetDetails(const MIXERCONTROLDETAILS& Request, bool& Changed);
  // Values laid out as a full request (channels x items, channel-major; one channel for a
  // uniform control). Empty for an unknown id.
  std::vector<DWORD> Values(DWORD ControlID) const;
  // Values as Values() gives them, or one per item for every channel.
  MMRESULT SetValues(DWORD ControlID, const std::vector<DWORD>& Values, bool& Changed);
  TSimMixerGains Gains(const TSimStepFactor& StepFactor = {}) const;

 private:
  struct TControlRef {
    UINT Destination;
    int Source;  // -1: the destination's own line
    UINT Index;
    const TSimControl* Control;
    const TSimLine* Line;
    DWORD Channels;  // value channels: 1 for uniform controls
    DWORD ItemCount;
    std::vector<DWORD> Values;
  };
  const TControlRef* Find(DWORD ControlID) const;
  TControlRef* Find(DWORD ControlID);
  const TControlRef* RefOf(const TSimControl* Control) const;
  MMRESULT SetChecked(TControlRef& Ref, std::vector<DWORD> Values, bool& Changed);

  TSimMixerTopology FTopology;
  std::string FDeviceName;
  std::vector<TControlRef> FControls;  // index = id - 1
  TMixerData FData;
};
