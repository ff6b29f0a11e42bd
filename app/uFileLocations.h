// Where the program keeps its files, by the freedesktop.org base directories: the settings
// file "tarnel.ini" in $XDG_CONFIG_HOME/tarnel/ (default ~/.config/tarnel/), the mixer
// report "tarnel.txt" in $XDG_STATE_HOME/tarnel/ (default ~/.local/state/tarnel/), the kept
// calibrations (meter/uCompensation.h) in $XDG_DATA_HOME/tarnel/ (default
// ~/.local/share/tarnel/). A folder given on the command line (--config-dir) holds all of
// them instead, for tests and portable use.
#pragma once

#include <string>
#include <vector>

struct TFileLocations {
  std::string SettingsFile;
  std::string ReportFile;
  // The folder of the calibration files.
  std::string DataFolder = {};
};

// ConfigDir empty: the base directories; otherwise everything in ConfigDir. Relative
// XDG variables are ignored, as the base-directory rules say.
TFileLocations FileLocations(const std::string& ConfigDir);

// Makes the folders of both files (the data folder is made when a calibration is first
// saved). When the settings file does not exist yet and a "tarnel.ini" stands in LegacyDir
// (the program's folder, where earlier versions kept it), it is copied over, so stored
// settings survive. Returns what went wrong, one text each.
std::vector<std::string> PrepareFileLocations(const TFileLocations& Locations,
                                              const std::string& LegacyDir);

// Why the settings file cannot be written, or "" when it can: a settings file that the
// close could not write is reported at the next start too.
std::string SettingsWriteProblem(const std::string& SettingsFile);
