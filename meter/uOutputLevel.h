// The level of the test signal and what it drives through the part.
//
// Contract:
//   - The output level is a setting in dB below the full test level: 0 dB is the test
//     signal as the synthesis makes it (the multi-sine and every plan's period scaled to a
//     peak of 0.45 of full scale), -20 dB a tenth of it. It scales the digital signal before
//     it is played; the output mixer's attenuation steps of the level control come on top.
//     OutputLevelGain(0) is exactly 1, so the default signal is the same to the last bit.
//   - The shown level (ShownLevel) is the digital level with the output mixer's present
//     attenuation added, where the mixer tells it: both line outputs drive the node, so the
//     mixer's factor is the mean of the channels' volumes 2^-s (a muted channel adds 0),
//     and the shown level is Level + 20 log10(factor). "Peak" is the peak of the signal
//     played at the node in dB of full scale, the same shift from the synthesis' peak.
//   - The full-scale voltage is the rms voltage at the line output of a full-scale sine (a
//     peak of 1.0) with the output mixer at step 0, as the user measured it; 0 for unset.
//   - The voltage across the part and the current through it at one tone (PartDrive): the
//     tone leaves the output at the rms voltage U = A g Vfs (A the tone's amplitude in the
//     period as played, g the mixer's factor, Vfs the full-scale voltage). The input does
//     not know its volts, so the node is taken at U, and the split between the part and the
//     reference is the measured one: with the measured Z and the reference R in series,
//     V = U |Z| / |Z + R| and I = U / |Z + R|, which is the measured channel ratio |U1 - U2|
//     / |U1| and |U2| / (R |U1|) after the calibration and the compensation. The card's
//     own output resistance lowers the node below U; it is not known here and is not in V
//     and I.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meter/uComplex.h"
#include "signal/uCommon.h"

inline constexpr Extended MinOutputLevel = -60.0L;
inline constexpr Extended MaxOutputLevel = 0.0L;
// The synthesis' peak at 0 dB, in full-scale units.
inline constexpr Extended TestSignalPeak = 0.45L;
// The full-scale voltages taken, volts rms; 0 is unset.
inline constexpr Extended MaxFullScaleVoltage = 100.0L;

// Finite and within MinOutputLevel .. MaxOutputLevel.
bool IsOutputLevel(Extended Db);
// A number of dB as typed, with or without "dB" ("-20", "-20dB"); false for anything else,
// Db untouched. The range is IsOutputLevel's to judge.
bool TextToLevel(std::string_view Text, Extended& Db);
// 10^(Db/20); exactly 1 at 0 dB.
Extended OutputLevelGain(Extended Db);
// Finite, above 0 and at most MaxFullScaleVoltage.
bool IsFullScaleVoltage(Extended Volts);

// The output mixer's factor over the channels' attenuation steps (see the contract): the
// mean of 2^-s, a muted step (255) counting 0; 1 without channels (nothing known).
Extended MixerFactor(const std::vector<int32_t>& Steps);

struct TShownLevel {
  // dB below the full test level, with the mixer (-inf for a muted output).
  Extended Level = 0;
  // The peak at the node, dB of full scale.
  Extended PeakDbfs = 0;
};
TShownLevel ShownLevel(Extended LevelDb, Extended Mixer);
// "Level -20.0 dB (peak -26.9 dBFS)", with a true minus sign; "Level: output muted".
std::string LevelText(const TShownLevel& Level);

struct TPartDrive {
  bool Known = false;
  // Volts rms at the output, across the part; amperes rms through it.
  Extended Output = 0;
  Extended Volts = 0;
  Extended Amps = 0;
};
// See the contract. Unknown (Known false) without a full-scale voltage, a tone amplitude, a
// finite Z or a reference.
TPartDrive PartDrive(Extended ToneAmplitude, Extended Mixer, Extended FullScaleVolts,
                     const TComplex& Z, Extended RefResistance);
// "V 223.3 mV, I 223.3 µA"; "" when not known.
std::string DriveText(const TPartDrive& Drive);
