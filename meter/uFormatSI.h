// Numbers with SI prefixes for the result label.
#pragma once

#include <string>

#include "signal/uCommon.h"

// X with three significant digits and an SI prefix, e.g. "4.7 m", "1E3 ", "220 n"; the
// unit symbol is appended by the caller. The micro sign is U+00B5, in UTF-8. The decimal
// separator is '.' whatever the locale.
std::string FormatSI(Extended X);
