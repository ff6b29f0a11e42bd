// The mixer of one direction of the measurement. Given a wave device it opens the mixer
// that belongs to it, holds the recording (input) or speaker (output) destination unmuted
// at full volume, holds every source of that destination muted, selects the line that
// carries the test signal and holds its volume; afterwards it sets and remembers the
// volume of each channel as a fraction between 0 and 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mixer/uMixerControls.h"
#include "platform/uMMSystem.h"

struct TMixerSource {
  std::string Name;
  int32_t VolumeIndex = -1;
  // One entry per channel of the source line, only when VolumeIndex is set.
  std::vector<double> Volumes;
  int32_t MuteIndex = -1;
  // The item of this source in the destination's selector.
  int32_t MuxItem = -1;
};

class TMixer : public TMixerControls {
 public:
  TMixer();
  ~TMixer() override;

  std::string ClassName() const override;
  void CloseMixer() override;

  // Set up the mixer of wave-input device WaveDevice for recording, or of wave-output
  // device WaveDevice for playback. The prefix of the reports becomes "Input: " or
  // "Output: ".
  void SetInDevice(int32_t WaveDevice);
  void SetOutDevice(int32_t WaveDevice);
  // Opens mixer DeviceID and sets up its first destination of type ComponentType. Does
  // nothing when DeviceID is the device already set.
  void SetDevice(int32_t DeviceID, DWORD ComponentType);
  // Selects source Index of the destination.
  void SetSource(int32_t Index);
  void SetWaveLine();
  bool IsSourceValid();
  bool IsChannelValid(int32_t Channel);
  int32_t GetChannelCount();
  // Value is clamped to 0..1 and set as the level 0..65535; the value is remembered either
  // way. False only when the driver refused the level. The reports of a channel that a
  // uniform volume does not have (its one value serves every channel) and of a line
  // without a volume are made, but nothing was refused: the result is true.
  bool SetVolume(int32_t Channel, double Value);
  // The remembered volume, never read back from the mixer.
  double GetVolume(int32_t Channel);

 protected:
  MIXERCAPSA FCaps{};
  MIXERLINEA FLine{};
  MIXERLINECONTROLSA FLineControls{};
  std::vector<MIXERCONTROLA> FControlInfo;
  std::vector<TMixerSource> FSources;
  int32_t FMuxIndex = -1;
  int32_t FDestVolumeIndex = -1;
  std::vector<double> FDestVolumes;
  int32_t FWaveSource = -1;
  int32_t FSource = -1;

 private:
  // Reads the controls of FLine into FControlInfo.
  MMRESULT ReadLineControls();
  // The body of SetVolume: sets and remembers the clamped value; FErrorText tells. False
  // when the driver refused it.
  bool SetLevel(int32_t Channel, double Value);
};
