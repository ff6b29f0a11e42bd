// The mixer topology report: a text file listing every mixer device, its destination
// lines, the source lines of each destination and the controls of every line, with the
// names and type codes that the mixer service reports. No mixer is opened: every query
// names the mixer by its device index.
#pragma once

#include <string>

#include "platform/uMMSystem.h"

// Writes the report to FileName, replacing any earlier content. A file that cannot be
// created, or a mixer query that fails (the report then ends after its last complete
// line, without the end line), is not a failure; returns false only when writing failed.
bool WriteMixerReport(const std::string& FileName);

// "Name": [Target type] <Component type> Ch: Channels
std::string LineText(const MIXERLINEA& Line);
// "Name" <Control type>
std::string ControlText(const MIXERCONTROLA& Control);
