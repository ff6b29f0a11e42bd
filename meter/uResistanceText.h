// A resistance typed by the user, as resistors are marked: a plain number ("10", "4.7",
// "1.5e1"), a number with an SI prefix ("10k", "470m", "1M"), a prefix in place of the
// decimal point ("4k7" is 4.7 k, "4R7" is 4.7), each optionally followed by the unit ("Ω",
// "ohm", "Ohm"). Blanks around the text and between number and prefix are allowed; the
// decimal separator is '.' whatever the locale.
#pragma once

#include <string_view>

#include "signal/uCommon.h"

// Returns false, leaving Ohms untouched, for any other text.
bool TextToResistance(std::string_view Text, Extended& Ohms);
