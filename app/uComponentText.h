// The component of the simulated card written as text, for the command line:
//
//   component := series
//   series    := parallel { "+" parallel }        parts in series
//   parallel  := term { "||" term }               parts in parallel ("||" binds tighter)
//   term      := "(" component ")" | "short" | "open" | value
//   value     := number [prefix] [unit]
//   number    := digits ["." digits] [("e"|"E") ["+"|"-"] digits], or digits prefix digits
//                ("4k7" is 4.7 k)
//   prefix    := "p" | "n" | "u" | "µ" | "m" | "k" | "M"
//   unit      := "H" (inductor) | "F" (capacitor) | "ohm" | "Ohm" | "Ω" | "R" (resistor)
//
// A value without a unit is a resistor, except that one with the prefix p, n, u or µ is a
// capacitor, as parts are marked ("2.2u", "100n"). An inductor or a capacitor followed by
// "+" and a resistor is that part with its series resistance ("10mH+2"). Blanks are
// allowed between the pieces. Examples: "short", "open", "10", "10mH+2", "2.2u", "100n",
// "(10mH+4)||4.7n".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/sim/uSimCircuit.h"

// Parentheses nest at most this deep; deeper text is refused with a message.
inline constexpr int MaxComponentNesting = 32;

// The component, or nothing with the reason in Error.
std::optional<TSimComponent> ParseComponentText(std::string_view Text, std::string& Error);
