// The meter's settings in the settings file: section "Tarnel" with the keys "Input",
// "Output", "Reference resistor" and "Swap L<->R", written in this order.
#pragma once

#include <cstdint>

#include "meter/uIniFile.h"
#include "signal/uCommon.h"

struct TSettings {
  // Device indices; -1 for none.
  int32_t Input = -1;
  int32_t Output = -1;
  // Ohms.
  Extended ReferenceResistor = 10.0L;
  bool Swap = false;
};

inline const char* const SettingsSection = "Tarnel";

// The reference resistances the meter takes: finite, from 0.1 ohm to 1 Mohm. Outside
// that range the weak channel drowns in noise or the input impedance of the card
// dominates, so no reading derived from such a value would mean anything.
inline constexpr Extended MinReferenceResistance = 0.1L;
inline constexpr Extended MaxReferenceResistance = 1e6L;
bool IsReferenceResistance(Extended Ohms);

// Each key that is missing or not a valid number keeps its value from Defaults.
TSettings ReadSettings(const TIniFile& Ini, const TSettings& Defaults);
// Replaces the four keys in place (new keys go to the end of the section); the file is
// written by the caller's UpdateFile.
void WriteSettings(TIniFile& Ini, const TSettings& Settings);
