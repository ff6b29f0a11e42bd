// The output level and the part's voltage and current.
#include "meter/uOutputLevel.h"

#include <cmath>

#include "meter/uReadoutText.h"
#include "signal/uNumberText.h"

namespace {

// Decimals with a true minus sign, as the readout writes its numbers.
std::string SignedDecimal(Extended X, int Decimals) {
  const std::string Text = FixedNotation(std::fabs(X), Decimals);
  const bool Negative = X < 0 && Text.find_first_not_of("0.") != std::string::npos;
  return Negative ? "\u2212" + Text : Text;
}

}  // namespace

bool IsOutputLevel(Extended Db) {
  return std::isfinite(Db) && Db >= MinOutputLevel && Db <= MaxOutputLevel;
}

bool TextToLevel(std::string_view Text, Extended& Db) {
  if (Text.ends_with("dB") || Text.ends_with("db")) Text.remove_suffix(2);
  return TextToFloat(Text, Db);
}

Extended OutputLevelGain(Extended Db) {
  return Db == 0 ? 1.0L : std::pow(10.0L, Db / 20);
}

bool IsFullScaleVoltage(Extended Volts) {
  return std::isfinite(Volts) && Volts > 0 && Volts <= MaxFullScaleVoltage;
}

Extended MixerFactor(const std::vector<int32_t>& Steps) {
  if (Steps.empty()) return 1.0L;
  Extended Sum = 0;
  for (const int32_t Step : Steps) {
    if (Step >= 0 && Step < 64) Sum += std::ldexp(1.0L, -Step);
    if (Step < 0) Sum += 1.0L;
  }
  return Sum / static_cast<Extended>(Steps.size());
}

TShownLevel ShownLevel(Extended LevelDb, Extended Mixer) {
  const Extended Shift = Mixer > 0 ? 20 * std::log10(Mixer) : -INFINITY;
  return {LevelDb + Shift, LevelDb + Shift + 20 * std::log10(TestSignalPeak)};
}

std::string LevelText(const TShownLevel& Level) {
  if (!std::isfinite(Level.Level)) return "Level: output muted";
  return "Level " + SignedDecimal(Level.Level, 1) + " dB (peak " +
         SignedDecimal(Level.PeakDbfs, 1) + " dBFS)";
}

TPartDrive PartDrive(Extended ToneAmplitude, Extended Mixer, Extended FullScaleVolts,
                     const TComplex& Z, Extended RefResistance) {
  TPartDrive Drive;
  if (!IsFullScaleVoltage(FullScaleVolts) || !(ToneAmplitude > 0) || !(Mixer >= 0) ||
      !IsFinite(Z) || !(RefResistance > 0)) {
    return Drive;
  }
  const Extended Output = ToneAmplitude * Mixer * FullScaleVolts;
  const Extended Loop = std::hypot(Z[0] + RefResistance, Z[1]);
  if (!(Loop > 0)) return Drive;
  Drive.Known = true;
  Drive.Output = Output;
  Drive.Volts = Output * std::hypot(Z[0], Z[1]) / Loop;
  Drive.Amps = Output / Loop;
  return Drive;
}

std::string DriveText(const TPartDrive& Drive) {
  if (!Drive.Known) return {};
  return "V " + FormatQuantity(Drive.Volts, "V", 4) + ", I " + FormatQuantity(Drive.Amps, "A", 4);
}
