// The settings that make the simulated card as imperfect as a real one, and the presets that
// fill them with the figures of typical cards. docs/simcard.md gives every preset's figures.
//
// Channel 0 is the node's input, channel 1 the junction's; output channel k is the left (0)
// or right (1) line output. Every setting has a value that switches its effect off (0, or an
// infinite resistance), and the default of every field is the "Default" preset.
//
// Which settings act when. The circuit's settings (output and input impedances, the
// reference's true value and inductance) always act: they are the wiring. The others (the
// analogue input's filters, delays, crosstalk and hum, the converter's offsets, gain errors
// and noise) act only while the card's imperfections are on.
#pragma once

#include <array>
#include <complex>
#include <limits>
#include <string>
#include <vector>

using Extended = long double;

struct TSimEffects {
  // The circuit.
  // Output impedance of each output channel: a resistance (ohms, > 0) in series with an
  // inductance (henry).
  std::array<Extended, 2> OutputResistance = {1.0L, 1.0L};
  std::array<Extended, 2> OutputInductance = {0, 0};
  // Line-input impedance of each input channel: a resistance (ohms; infinite: none) in
  // parallel with a capacitance (farad). Channel 0 loads the node, channel 1 the junction.
  std::array<Extended, 2> InputResistance = {std::numeric_limits<Extended>::infinity(),
                                             std::numeric_limits<Extended>::infinity()};
  std::array<Extended, 2> InputCapacitance = {0, 0};
  // The reference resistor's true value (ohms) and its series inductance (henry).
  Extended ReferenceResistance = 10.0L;
  Extended ReferenceInductance = 0;

  // The analogue input, per input channel, in this order: crosstalk, high-pass, low-pass,
  // sampling delay.
  // Crosstalk[c]: the other channel's point voltage reaches channel c times this factor.
  std::array<std::complex<Extended>, 2> Crosstalk = {0, 0};
  // Corner of the first-order DC-blocking high-pass, Hz (0: none).
  std::array<Extended, 2> HighPass = {0, 0};
  // Corner (Hz, 0: none) and quality factor of the second-order anti-alias low-pass.
  std::array<Extended, 2> LowPass = {0, 0};
  std::array<Extended, 2> LowPassQ = {0.70710678118654752440L, 0.70710678118654752440L};
  // The channel records its signal this many seconds late (>= 0); the difference between
  // the channels is their skew.
  std::array<Extended, 2> SamplingDelay = {0, 0};
  // Mains hum on both inputs, in phase: frequency (Hz) and peak amplitude in input full
  // scale at full input volume, ahead of the input volume (0: none).
  Extended HumFrequency = 50;
  Extended HumLevel = 0;

  // The converter.
  // DC offset per input channel ahead of the input volume, in input full scale at full
  // volume: it scales with the volume, so every attenuation step has its own offset.
  std::array<Extended, 2> InputOffset = {0.004L, -0.003L};
  // DC offset of each input converter, the same at every step.
  std::array<Extended, 2> ConverterOffset = {0.0006L, -0.0009L};
  // Input channel 1's gain relative to channel 0, minus 1.
  Extended GainMismatch = -0.012L;
  // Largest relative error of one factor-of-two volume step: each volume control, channel
  // and step draws a fixed error in [-HalvingError, +HalvingError] from the card's seed.
  Extended HalvingError = 0.004L;
  // Converter noise, rms in input full scale (about -90 dBFS).
  Extended NoiseRms = 3.2e-5L;

  bool operator==(const TSimEffects&) const = default;
};

enum class TSimPreset { Ideal, Default, OnboardCodec, UsbInterface };

// Every preset, in the order a list shows them.
const std::vector<TSimPreset>& SimPresets();
// "Ideal", "Default", "Onboard codec", "USB interface".
std::string SimPresetName(TSimPreset Preset);
TSimEffects SimPresetEffects(TSimPreset Preset);
// The preset whose effects are exactly these; false when none is.
bool FindSimPreset(const TSimEffects& Effects, TSimPreset& Preset);
