// Reading and writing the meter's four keys.
#include "meter/uSettings.h"

#include <cmath>

bool IsReferenceResistance(Extended Ohms) {
  return std::isfinite(Ohms) && Ohms >= MinReferenceResistance && Ohms <= MaxReferenceResistance;
}

TSettings ReadSettings(const TIniFile& Ini, const TSettings& Defaults) {
  TSettings Settings;
  Settings.Input = Ini.ReadInteger(SettingsSection, "Input", Defaults.Input);
  Settings.Output = Ini.ReadInteger(SettingsSection, "Output", Defaults.Output);
  Settings.ReferenceResistor =
      Ini.ReadFloat(SettingsSection, "Reference resistor", Defaults.ReferenceResistor);
  Settings.Swap = Ini.ReadBool(SettingsSection, "Swap L<->R", Defaults.Swap);
  return Settings;
}

void WriteSettings(TIniFile& Ini, const TSettings& Settings) {
  Ini.WriteInteger(SettingsSection, "Input", Settings.Input);
  Ini.WriteInteger(SettingsSection, "Output", Settings.Output);
  Ini.WriteFloat(SettingsSection, "Reference resistor",
                 static_cast<double>(Settings.ReferenceResistor));
  Ini.WriteBool(SettingsSection, "Swap L<->R", Settings.Swap);
}
