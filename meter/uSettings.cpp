// Reading and writing the meter's four keys.
#include "meter/uSettings.h"

#include <cmath>

#include "meter/uReadout.h"
#include "signal/uNumberText.h"

bool IsReferenceResistance(Extended Ohms) {
  return std::isfinite(Ohms) && Ohms >= MinReferenceResistance && Ohms <= MaxReferenceResistance;
}

bool IsLoadResistance(Extended Ohms) {
  return IsReferenceResistance(Ohms);
}

TSettings ReadSettings(const TIniFile& Ini, const TSettings& Defaults,
                       const std::function<void(const std::string&)>& Problem) {
  TSettings Settings;
  Settings.Input = Ini.ReadInteger(SettingsSection, "Input", Defaults.Input);
  Settings.Output = Ini.ReadInteger(SettingsSection, "Output", Defaults.Output);
  Settings.ReferenceResistor =
      Ini.ReadFloat(SettingsSection, "Reference resistor", Defaults.ReferenceResistor);
  // No reading could be derived from such a value: it is refused as the edit box refuses
  // it, and said so, since a wrong reference gives wrong readings without any other sign.
  if (!IsReferenceResistance(Settings.ReferenceResistor)) {
    if (Problem) {
      Problem("Settings: Reference resistor=" +
              Ini.ReadString(SettingsSection, "Reference resistor", "") +
              " is not a resistance from 0.1 to 1000000 ohms; " +
              FloatToText(Defaults.ReferenceResistor) + " ohms are used.");
    }
    Settings.ReferenceResistor = Defaults.ReferenceResistor;
  }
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

Extended ReadReferenceTolerance(const TIniFile& Ini, Extended Default) {
  const Extended Value = Ini.ReadFloat(SettingsSection, "Reference tolerance", -1);
  for (const Extended Tolerance : ReferenceTolerances) {
    if (std::fabs(Value - Tolerance) <= 1e-6L * Tolerance) return Tolerance;
  }
  return Default;
}

void WriteReferenceTolerance(TIniFile& Ini, Extended Tolerance) {
  Ini.WriteFloat(SettingsSection, "Reference tolerance", static_cast<double>(Tolerance));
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
