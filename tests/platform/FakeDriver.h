// A scripted driver for the host tests: it counts and records what the host asks, hands its
// sinks and sources to the test, and moves frames only when the test calls them. Also a hidden
// window that records every message it receives.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/uDriver.h"
#include "platform/uMessages.h"

class TFakeDriver;

class TFakeStream : public TDriverStream {
 public:
  TFakeStream(TFakeDriver& Driver, bool Input) : FDriver(Driver), FInput(Input) {}
  ~TFakeStream() override;
  MMRESULT Start() override;
  MMRESULT Stop() override;

 private:
  TFakeDriver& FDriver;
  bool FInput;
};

class TFakeDriver : public TDriver {
 public:
  explicit TFakeDriver(std::string Name, UINT WaveIns = 1, UINT WaveOuts = 1, UINT Mixers = 1)
      : FName(std::move(Name)), FWaveIns(WaveIns), FWaveOuts(WaveOuts), FMixers(Mixers) {
    for (UINT Index = 0; Index < FMixers; ++Index) FMixerData.push_back(Describe(Index));
  }

  // The calls that do something, as "Call(device)"; counts, mixer lookups and mixer
  // descriptions are left out.
  std::vector<std::string> FLog;
  MMRESULT FQueryResult = MMSYSERR_NOERROR;
  MMRESULT FOpenResult = MMSYSERR_NOERROR;
  MMRESULT FStartResult = MMSYSERR_NOERROR;
  MMRESULT FStopResult = MMSYSERR_NOERROR;
  // The mixer of each wave device; devices not listed have none.
  std::map<UINT, int> FMixerOfWaveIn;
  std::map<UINT, int> FMixerOfWaveOut;
  // Set while a stream of that direction is open.
  TCaptureSink* FSink = nullptr;
  TPlaybackSource* FSource = nullptr;
  int FStarts = 0;
  int FStops = 0;
  std::map<UINT, int> FMixerOpens;
  DWORD FLastFlags = 0;

  std::string DriverName() const override { return FName; }
  UINT WaveInCount() override { return FWaveIns; }
  UINT WaveOutCount() override { return FWaveOuts; }
  MMRESULT WaveInCaps(UINT Device, WAVEINCAPSA& Caps) override {
    Log("WaveInCaps", Device);
    Name(Caps.szPname, Device);
    Caps.dwFormats = WAVE_FORMAT_1M08;
    Caps.wChannels = 2;
    return MMSYSERR_NOERROR;
  }
  MMRESULT WaveOutCaps(UINT Device, WAVEOUTCAPSA& Caps) override {
    Log("WaveOutCaps", Device);
    Name(Caps.szPname, Device);
    Caps.dwFormats = WAVE_FORMAT_1M08;
    Caps.wChannels = 2;
    return MMSYSERR_NOERROR;
  }
  MMRESULT QueryWaveInFormat(UINT Device, const WAVEFORMATEX&) override {
    Log("QueryWaveInFormat", Device);
    return FQueryResult;
  }
  MMRESULT QueryWaveOutFormat(UINT Device, const WAVEFORMATEX&) override {
    Log("QueryWaveOutFormat", Device);
    return FQueryResult;
  }
  MMRESULT OpenWaveIn(UINT Device, const WAVEFORMATEX&, TCaptureSink& Sink,
                      std::unique_ptr<TDriverStream>& Stream) override {
    Log("OpenWaveIn", Device);
    if (FOpenResult != MMSYSERR_NOERROR) return FOpenResult;
    FSink = &Sink;
    Stream = std::make_unique<TFakeStream>(*this, true);
    return MMSYSERR_NOERROR;
  }
  MMRESULT OpenWaveOut(UINT Device, const WAVEFORMATEX&, TPlaybackSource& Source,
                       std::unique_ptr<TDriverStream>& Stream) override {
    Log("OpenWaveOut", Device);
    if (FOpenResult != MMSYSERR_NOERROR) return FOpenResult;
    FSource = &Source;
    Stream = std::make_unique<TFakeStream>(*this, false);
    return MMSYSERR_NOERROR;
  }
  UINT MixerCount() override { return FMixers; }
  int MixerOfWaveIn(UINT Device) override { return Lookup(FMixerOfWaveIn, Device); }
  int MixerOfWaveOut(UINT Device) override { return Lookup(FMixerOfWaveOut, Device); }
  const TMixerData* MixerData(UINT Mixer) override {
    return Mixer < FMixers ? &FMixerData[Mixer] : nullptr;
  }
  MMRESULT MixerOpen(UINT Mixer) override {
    Log("MixerOpen", Mixer);
    ++FMixerOpens[Mixer];
    return MMSYSERR_NOERROR;
  }
  void MixerClose(UINT Mixer) override {
    Log("MixerClose", Mixer);
    --FMixerOpens[Mixer];
  }
  // Every value reads 0.
  MMRESULT MixerGetDetails(UINT Mixer, MIXERCONTROLDETAILS& Request, DWORD Flags) override {
    auto* Values = static_cast<DWORD*>(Request.paDetails);
    std::fill(Values,
              Values + size_t{Request.cChannels} * std::max<DWORD>(Request.cMultipleItems, 1), 0);
    return Logged("MixerGetDetails", Mixer, Flags);
  }
  MMRESULT MixerSetDetails(UINT Mixer, const MIXERCONTROLDETAILS&, DWORD Flags) override {
    return Logged("MixerSetDetails", Mixer, Flags);
  }

 private:
  friend class TFakeStream;

  void Log(const char* Call, UINT Device) {
    FLog.push_back(std::string(Call) + "(" + std::to_string(Device) + ")");
  }
  MMRESULT Logged(const char* Call, UINT Mixer, DWORD Flags) {
    Log(Call, Mixer);
    FLastFlags = Flags;
    return MMSYSERR_NOERROR;
  }
  // Names each device after its driver and index: "B1" is device 1 of driver "B".
  void Name(char* Target, UINT Device) const {
    const std::string Text = FName + std::to_string(Device);
    Text.copy(Target, MAXPNAMELEN - 1);
  }
  // Mixer "B1" of driver "B": destination "B1 Out" (speakers, volume) with source "B1 Wave"
  // (volume, mute), and destination "B1 In" (wave in, a selector over its sources "B1 Line" and
  // "B1 Mic", each with a volume).
  TMixerData Describe(UINT Mixer) const {
    const std::string Prefix = FName + std::to_string(Mixer) + " ";
    const auto Control = [&](DWORD Type, DWORD Flags, const std::string& Name) {
      TMixerControlData Out;
      Out.Type = Type;
      Out.Flags = Flags;
      Out.ShortName = Name;
      Out.Name = Prefix + Name;
      if (Type != MIXERCONTROL_CONTROLTYPE_VOLUME) {
        Out.Maximum = 1;
        Out.Steps = 0;
      }
      return Out;
    };
    const auto Line = [&](DWORD Type, DWORD Target, const std::string& Name, DWORD Channels,
                          std::vector<TMixerControlData> Controls) {
      return TMixerLineData{Type, Target, Name, Prefix + Name, Channels, std::move(Controls)};
    };
    const TMixerControlData Volume = Control(MIXERCONTROL_CONTROLTYPE_VOLUME, 0, "Volume");
    TMixerControlData Selector =
        Control(MIXERCONTROL_CONTROLTYPE_MUX,
                MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE, "Source");
    Selector.ItemSources = {0, 1};
    Selector.ItemNames = {Prefix + "Line", Prefix + "Mic"};
    TMixerData Data;
    Data.Name = Prefix.substr(0, Prefix.size() - 1);
    Data.Destinations = {
        {Line(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_TARGETTYPE_WAVEOUT, "Out", 2,
              {Volume}),
         {Line(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERLINE_TARGETTYPE_WAVEOUT, "Wave", 2,
               {Volume,
                Control(MIXERCONTROL_CONTROLTYPE_MUTE, MIXERCONTROL_CONTROLF_UNIFORM, "Mute")})}},
        {Line(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_TARGETTYPE_WAVEIN, "In", 2,
              {Volume, Selector}),
         {Line(MIXERLINE_COMPONENTTYPE_SRC_LINE, MIXERLINE_TARGETTYPE_UNDEFINED, "Line", 2,
               {Volume}),
          Line(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERLINE_TARGETTYPE_UNDEFINED, "Mic", 1,
               {Volume})}},
    };
    return Data;
  }
  static int Lookup(const std::map<UINT, int>& Map, UINT Device) {
    auto Found = Map.find(Device);
    return Found == Map.end() ? -1 : Found->second;
  }

  std::string FName;
  UINT FWaveIns;
  UINT FWaveOuts;
  UINT FMixers;
  std::vector<TMixerData> FMixerData;
};

inline TFakeStream::~TFakeStream() {
  if (FInput)
    FDriver.FSink = nullptr;
  else
    FDriver.FSource = nullptr;
  FDriver.FLog.push_back(FInput ? "CloseWaveIn" : "CloseWaveOut");
}

inline MMRESULT TFakeStream::Start() {
  ++FDriver.FStarts;
  return FDriver.FStartResult;
}

inline MMRESULT TFakeStream::Stop() {
  ++FDriver.FStops;
  return FDriver.FStopResult;
}

struct TMessage {
  UINT FMsg;
  WPARAM FWParam;
  LPARAM FLParam;
  bool operator==(const TMessage&) const = default;
};

// Records the device and mixer messages it receives, in order.
class TRecordingWindow : public THiddenWindow {
 public:
  TRecordingWindow() {
    for (UINT Msg : {MM_WOM_OPEN, MM_WOM_CLOSE, MM_WOM_DONE, MM_WIM_OPEN, MM_WIM_CLOSE, MM_WIM_DATA,
                     MM_MIXM_CONTROL_CHANGE})
      SetMessageHandler(Msg, [this, Msg](WPARAM wParam, LPARAM lParam) {
        FMessages.push_back({Msg, wParam, lParam});
      });
  }
  // Delivers what is pending and hands it over.
  std::vector<TMessage> Take() {
    ProcessMessages();
    return std::exchange(FMessages, {});
  }

  std::vector<TMessage> FMessages;
};
