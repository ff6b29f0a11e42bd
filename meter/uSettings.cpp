// Reading and writing the meter's four keys.
#include "meter/uSettings.h"

#include <cmath>

bool IsReferenceResistance(Extended Ohms) {
  return std::isfinite(Ohms) && Ohms >= MinReferenceResistance && Ohms <= MaxReferenceResistance;
}

bool IsLoadResistance(Extended Ohms) {
  return IsReferenceResistance(Ohms);
}

TSettings ReadSettings(const TIniFile& Ini, const TSettings& Defaults) {
  TSettings Settings;
  Settings.Input = Ini.ReadInteger(SettingsSection, "Input", Defaults.Input);
  Settings.Output = Ini.ReadInteger(SettingsSection, "Output", Defaults.Output);
  Settings.ReferenceResistor =
      Ini.ReadFloat(SettingsSection, "Reference resistor", Defaults.ReferenceResistor);
  Settings.Swap = Ini.ReadBool(SettingsSection, "Swap L<->R", Defaults.Swap);
  Settings.InputName = Ini.ReadString(SettingsSection, "Input name", Defaults.InputName);
  Settings.OutputName = Ini.ReadString(SettingsSection, "Output name", Defaults.OutputName);
  return Settings;
}

void WriteSettings(TIniFile& Ini, const TSettings& Settings) {
  Ini.WriteInteger(SettingsSection, "Input", Settings.Input);
  Ini.WriteInteger(SettingsSection, "Output", Settings.Output);
  Ini.WriteFloat(SettingsSection, "Reference resistor",
                 static_cast<double>(Settings.ReferenceResistor));
  Ini.WriteBool(SettingsSection, "Swap L<->R", Settings.Swap);
  Ini.WriteString(SettingsSection, "Input name", Settings.InputName);
  Ini.WriteString(SettingsSection, "Output name", Settings.OutputName);
}

int32_t ChooseDevice(int32_t StoredIndex, const std::string& StoredName, int32_t Count,
                     const std::function<std::string(int32_t)>& NameOf) {
  if (StoredName.empty()) return StoredIndex;
  if (StoredIndex >= 0 && StoredIndex < Count && NameOf(StoredIndex) == StoredName) {
    return StoredIndex;
  }
  for (int32_t i = 0; i < Count; ++i) {
    if (NameOf(i) == StoredName) return i;
  }
  return StoredIndex;
}
