// Conversions between numbers and text that never depend on the locale: '.' is always the
// decimal separator. The general format is the one the program shows numbers in: the
// shortest text with a given number of significant digits, fixed or scientific.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "signal/uCommon.h"

// X rounded to Precision significant digits (halves to even on the exact binary value),
// trailing zeros and a trailing decimal point removed. Fixed notation when the rounded
// value has at most Precision digits before the decimal point and a magnitude of at least
// MinFixed; otherwise the mantissa, "E" and the exponent, with a minus sign only for a
// negative exponent and no leading zeros ("1E3", "5E-5", "1.52587890625E-5"). Zero, negative
// zero included, gives "0". Infinities and NaN give "INF", "-INF" and "NAN".
std::string FormatGeneral(Extended X, int Precision, Extended MinFixed);

// X in fixed notation with Decimals decimals, rounded on its exact binary value, as
// std::to_chars writes it ("-0.050", "123.4", "nan", "inf"), however long the text: the
// digits of 1e400 are all there, never a buffer's leftovers.
std::string FixedNotation(Extended X, int Decimals);

// The general format with 15 significant digits and fixed notation from 0.00001 up, the
// form in which settings and volumes are written.
std::string FloatToText(Extended X);

// A real: blanks around it, an optional sign, digits with an optional '.' and fraction,
// and an optional exponent ("e" or "E", optional sign, digits), rounded to the nearest
// Extended (halves to even). Returns false, leaving Value untouched, for anything else (an
// empty text, "-", "1e", "1,5", "0x10", "+-1"), and for a value outside the range of
// Extended: one that rounds beyond the largest finite value ("1e5000"), or a non-zero one
// that rounds to zero ("1e-5000"). Values between zero and the smallest normal Extended are
// inside the range: they give subnormals ("1e-4940"), with the precision left at that size,
// so that the text of every finite Extended with 21 significant digits reads back exactly.
bool TextToFloat(std::string_view Text, Extended& Value);

// A signed 32-bit integer: blanks around it, decimal with one optional sign, or hexadecimal
// after "0x", "0X" or "$" (up to 8 digits, taken as the 32-bit pattern). Returns false,
// leaving Value untouched, for anything else ("+-5", "- 5", "0x-5") and for decimal values
// out of range.
bool TextToInt(std::string_view Text, int32_t& Value);
