// FormatSI: the prefix row is chosen from the magnitude, the digits by the general format.
#include "meter/uFormatSI.h"

#include <cmath>

#include "signal/uNumberText.h"

std::string FormatSI(Extended X) {
  // The row is chosen from the magnitude before rounding, so 999.7 stays in the unit row
  // and prints as "1E3 ".
  const Extended Magnitude = std::fabs(X);
  Extended Scale;
  const char* Suffix;
  if (Magnitude > 1000000.0L) {
    Scale = 0.000001L;
    Suffix = " M";
  } else if (Magnitude > 1000.0L) {
    Scale = 0.001L;
    Suffix = " k";
  } else if (Magnitude >= 1.0L) {
    Scale = 1.0L;
    Suffix = " ";
  } else if (Magnitude >= 0.001L) {
    Scale = 1000.0L;
    Suffix = " m";
  } else if (Magnitude >= 0.000001L) {
    Scale = 1000000.0L;
    Suffix = " \xC2\xB5";  // U+00B5 MICRO SIGN
  } else if (Magnitude >= 0.000000001L) {
    Scale = 1000000000.0L;
    Suffix = " n";
  } else {
    Scale = 1000000000000.0L;
    Suffix = " p";
  }
  // Three significant digits, fixed notation from 0.0001 up ("1E3", "5E-5").
  return FormatGeneral(X * Scale, 3, 0.0001L) + Suffix;
}
