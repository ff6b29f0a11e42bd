// The fuzz targets' assertion.
#include "fuzz/uFuzzCheck.h"

#include <cstdio>
#include <cstdlib>

void Require(bool Ok, std::string_view What, std::string_view Detail) {
  if (Ok) return;
  // The precision bounds the read, since a string_view need not end in a null.
  std::fprintf(stderr, "property failed: %.*s\n  \"", static_cast<int>(What.size()), What.data());
  // Unsigned, so that byte 0xFF prints as \xFF, not sign-extended to \xFFFFFFFF.
  for (const unsigned char C : Detail) {
    if (C >= 0x20 && C < 0x7F && C != '\\' && C != '"') {
      std::fputc(C, stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", C);
    }
  }
  std::fputs("\"\n", stderr);
  std::abort();
}
