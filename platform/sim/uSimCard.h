// The simulated sound card: a working two-channel card whose line input records the
// measurement circuit driven by its own line output. It is the default driver, the demo
// and the test fixture. docs/simcard.md describes its defaults and its physics.
//
// Threads. Every public member is safe from any thread. With the real-time clock the card
// runs one thread of its own that moves frames every TickMs; with the manual clock nothing
// moves except inside Advance, on the caller's thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/uSimCircuit.h"
#include "platform/sim/uSimEffects.h"
#include "platform/sim/uSimMixer.h"
#include "platform/uDriver.h"

enum class TSimClock { RealTime, Manual };

// One direction of the card's wave devices.
struct TSimWaveConfig {
  // Number of devices of this direction; 0 makes the card have none.
  UINT Devices = 1;
  WORD MaxChannels = 2;
  std::vector<WORD> Bits = {8, 16};
  DWORD MinRate = 8000;
  DWORD MaxRate = 48000;
  // dwFormats of the capability record (0: the record lists no formats). The default
  // lists 11.025 to 48 kHz, mono and stereo, 8 and 16 bits.
  DWORD CapsFormats = 0x0000FFFF;
  // Set: a format that passes the checks above is still refused when this returns true.
  std::function<bool(const WAVEFORMATEX&)> Refuses;
};

// The card's devices, clock and levels; the effects (the circuit's impedances, the analogue
// input, the converter's errors) are the base, with the "Default" preset's values.
struct TSimCardConfig : TSimEffects {
  std::string Name = "Simulated card";
  TSimWaveConfig WaveIn;
  TSimWaveConfig WaveOut;
  bool HasMixer = true;
  TSimMixerTopology Mixer = DefaultSimTopology();

  TSimClock Clock = TSimClock::Manual;
  // Real-time clock: the thread wakes this often.
  int TickMs = 5;

  TSimComponent Component = TSimComponent::Short();
  // Levels: volts at the output per unit of the output's full scale, and input full scale
  // per volt at the line input, both at full volumes.
  Extended OutputLevel = 1.0L;
  Extended InputSensitivity = 2.4L;

  // The analogue input's and the converter's effects act only while this is true; the
  // circuit's always act.
  bool Imperfections = true;
  // The noise stream and the volume-step errors.
  uint64_t Seed = 1;

  // Takes a preset's effects; the rest of the configuration stays.
  void UsePreset(TSimPreset Preset) { static_cast<TSimEffects&>(*this) = SimPresetEffects(Preset); }
};

struct TSimStreamState {
  bool Open = false;
  bool Running = false;
  WAVEFORMATEX Format{};
};

// What the panel shows.
struct TSimCardState {
  TSimStreamState In;
  TSimStreamState Out;
  // Output playing a loop block, and its length in frames.
  bool Looping = false;
  size_t LoopFrames = 0;
  TSimMixerGains Gains{};
  // Input peak of each channel over the last fifth of a second, in full scale, and the
  // number of clipped samples since the input was opened.
  std::array<Extended, 2> Peak = {0, 0};
  std::array<uint64_t, 2> Clipped = {0, 0};
  uint64_t FramesPlayed = 0;
  uint64_t FramesRecorded = 0;
};

class TSimCard : public TDriver {
 public:
  explicit TSimCard(TSimCardConfig Config = {});
  ~TSimCard() override;
  TSimCard(const TSimCard&) = delete;
  TSimCard& operator=(const TSimCard&) = delete;

  const TSimCardConfig& Config() const { return FConfig; }

  void SetComponent(const TSimComponent& Component);
  TSimComponent Component() const;
  // The true value of the reference resistor (one of the effects).
  void SetReferenceResistance(Extended Ohms);
  Extended ReferenceResistance() const;
  // All effects at once, for instance a preset's; they act from the next frame on.
  void SetEffects(const TSimEffects& Effects);
  TSimEffects Effects() const;
  void SetImperfections(bool On);
  bool Imperfections() const;

  // Manual clock: moves Frames frames of the open input stream's rate (else the output's)
  // through every open stream, output first, synchronously. Ignored under the real-time
  // clock.
  void Advance(UINT Frames);

  // Another program changes a control: Values as ControlValues gives them (or one value
  // per item for all channels). Notifies every open handle when a value changed.
  MMRESULT SimulateExternalChange(UINT Mixer, DWORD ControlID, const std::vector<DWORD>& Values);
  // The current values of a control, channel-major (one channel for uniform controls);
  // empty for an unknown mixer or control.
  std::vector<DWORD> ControlValues(UINT Mixer, DWORD ControlID) const;
  // The device fails for good (as when it is unplugged): every open stream fails with Code.
  void SimulateFailure(MMRESULT Code);

  TSimCardState State() const;

  // TDriver
  std::string DriverName() const override;
  UINT WaveInCount() override;
  UINT WaveOutCount() override;
  MMRESULT WaveInCaps(UINT Device, WAVEINCAPSA& Caps) override;
  MMRESULT WaveOutCaps(UINT Device, WAVEOUTCAPSA& Caps) override;
  MMRESULT QueryWaveInFormat(UINT Device, const WAVEFORMATEX& Format) override;
  MMRESULT QueryWaveOutFormat(UINT Device, const WAVEFORMATEX& Format) override;
  MMRESULT OpenWaveIn(UINT Device, const WAVEFORMATEX& Format, TCaptureSink& Sink,
                      std::unique_ptr<TDriverStream>& Stream) override;
  MMRESULT OpenWaveOut(UINT Device, const WAVEFORMATEX& Format, TPlaybackSource& Source,
                       std::unique_ptr<TDriverStream>& Stream) override;
  UINT MixerCount() override;
  int MixerOfWaveIn(UINT Device) override;
  int MixerOfWaveOut(UINT Device) override;
  const TMixerData* MixerData(UINT Mixer) override;
  MMRESULT MixerOpen(UINT Mixer) override;
  void MixerClose(UINT Mixer) override;
  MMRESULT MixerGetDetails(UINT Mixer, MIXERCONTROLDETAILS& Request, DWORD Flags) override;
  MMRESULT MixerSetDetails(UINT Mixer, const MIXERCONTROLDETAILS& Request, DWORD Flags) override;

 private:
  class TImpl;
  TSimCardConfig FConfig;
  // Shared with the open streams, which may outlive the card object.
  std::shared_ptr<TImpl> FImpl;
};

// The default simulated card: default devices, real-time clock, imperfections on, the
// "Default" effects.
std::shared_ptr<TDriver> CreateDefaultSimCard();
// The program's own simulated card: as the default one, with the "Onboard codec" effects, so
// that the demo behaves as an ordinary built-in card.
std::shared_ptr<TDriver> CreateProgramSimCard();

// The first simulated card of a driver table, or null.
std::shared_ptr<TSimCard> FindSimCard(const TDriverList& Drivers);
