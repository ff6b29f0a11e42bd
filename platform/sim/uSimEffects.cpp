// The presets of the simulated card's effects: published figures of ordinary cards and their
// wiring, so that the demo and the accuracy figures meet what a real card does.
#include "platform/sim/uSimEffects.h"

#include <cmath>

namespace {

// A level in dB as a factor.
Extended Decibel(Extended Level) {
  return std::pow(10.0L, Level / 20);
}

TSimEffects Ideal() {
  TSimEffects Effects;
  Effects.InputOffset = {0, 0};
  Effects.ConverterOffset = {0, 0};
  Effects.GainMismatch = 0;
  Effects.HalvingError = 0;
  Effects.NoiseRms = 0;
  return Effects;
}

// An ordinary built-in card: unequal DC-blocking and anti-alias filters, a small skew, line
// inputs of 10 kOhm || 5 pF, outputs of some 20 ohms behind a ferrite, -80 dB crosstalk,
// hum at -90 dBFS, a 1 % reference resistor with the inductance of its leads.
TSimEffects OnboardCodec() {
  TSimEffects Effects;
  Effects.OutputResistance = {22, 24};
  Effects.OutputInductance = {1e-6L, 1e-6L};
  Effects.InputResistance = {10e3L, 10e3L};
  Effects.InputCapacitance = {5e-12L, 5e-12L};
  Effects.ReferenceResistance = 10.1L;
  Effects.ReferenceInductance = 20e-9L;
  const std::complex<Extended> Xtalk(0, Decibel(-80));
  Effects.Crosstalk = {Xtalk, Xtalk};
  Effects.HighPass = {5.0L, 5.2L};
  Effects.LowPass = {20.9e3L, 20.85e3L};
  Effects.SamplingDelay = {0, 30e-9L};
  Effects.HumFrequency = 50;
  Effects.HumLevel = Decibel(-90);
  Effects.GainMismatch = Decibel(-0.06L) - 1;
  return Effects;
}

// A better card: lower and matched filters, no skew, higher input impedance, lower output
// impedance, crosstalk and hum, smaller offsets and noise, a 0.1 % reference.
TSimEffects UsbInterface() {
  TSimEffects Effects;
  Effects.OutputResistance = {10, 10};
  Effects.OutputInductance = {0.5e-6L, 0.5e-6L};
  Effects.InputResistance = {50e3L, 50e3L};
  Effects.InputCapacitance = {5e-12L, 5e-12L};
  Effects.ReferenceResistance = 10.01L;
  Effects.ReferenceInductance = 10e-9L;
  const std::complex<Extended> Xtalk(0, Decibel(-110));
  Effects.Crosstalk = {Xtalk, Xtalk};
  Effects.HighPass = {2.0L, 2.02L};
  Effects.LowPass = {21.5e3L, 21.48e3L};
  Effects.HumFrequency = 50;
  Effects.HumLevel = Decibel(-120);
  Effects.InputOffset = {0.0005L, -0.0004L};
  Effects.ConverterOffset = {0.0001L, -0.00015L};
  Effects.GainMismatch = Decibel(-0.01L) - 1;
  Effects.HalvingError = 0.001L;
  Effects.NoiseRms = Decibel(-100);
  return Effects;
}

}  // namespace

const std::vector<TSimPreset>& SimPresets() {
  static const std::vector<TSimPreset> Presets = {
      TSimPreset::Ideal, TSimPreset::Default, TSimPreset::OnboardCodec, TSimPreset::UsbInterface};
  return Presets;
}

std::string SimPresetName(TSimPreset Preset) {
  switch (Preset) {
    case TSimPreset::Ideal:
      return "Ideal";
    case TSimPreset::Default:
      return "Default";
    case TSimPreset::OnboardCodec:
      return "Onboard codec";
    case TSimPreset::UsbInterface:
      return "USB interface";
  }
  return {};
}

TSimEffects SimPresetEffects(TSimPreset Preset) {
  switch (Preset) {
    case TSimPreset::Ideal:
      return Ideal();
    case TSimPreset::Default:
      return TSimEffects{};
    case TSimPreset::OnboardCodec:
      return OnboardCodec();
    case TSimPreset::UsbInterface:
      return UsbInterface();
  }
  return TSimEffects{};
}

bool FindSimPreset(const TSimEffects& Effects, TSimPreset& Preset) {
  for (TSimPreset Candidate : SimPresets()) {
    if (SimPresetEffects(Candidate) == Effects) {
      Preset = Candidate;
      return true;
    }
  }
  return false;
}
