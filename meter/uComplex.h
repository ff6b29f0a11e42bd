// The small complex arithmetic of the analysis on extended reals.
#pragma once

#include <array>
#include <cmath>

#include "signal/uCommon.h"

// Element 0 is the real part, element 1 the imaginary part.
using TComplex = std::array<Extended, 2>;

inline constexpr TComplex ComplexZero{0.0L, 0.0L};

// A value counts as zero when both parts compare equal to 0 (so -0 counts too).
inline bool IsZero(const TComplex& Z) {
  return Z[0] == 0 && Z[1] == 0;
}
// Both parts finite: neither infinite nor NaN.
inline bool IsFinite(const TComplex& Z) {
  return std::isfinite(Z[0]) && std::isfinite(Z[1]);
}

Extended CSqrAbs(const TComplex& Z);
TComplex CAdd(const TComplex& A, const TComplex& B);
TComplex CSub(const TComplex& A, const TComplex& B);
TComplex CScale(const TComplex& Z, Extended X);
TComplex CConj(const TComplex& Z);
// A · B.
TComplex CMul(const TComplex& A, const TComplex& B);
// Smith's method, so that no squared magnitude can overflow. A zero numerator or
// denominator gives ComplexZero, which keeps the per-block step free of divisions by zero.
TComplex CDiv(const TComplex& A, const TComplex& B);
// 1 / Z by Smith's method; ComplexZero for a zero Z.
TComplex CRecip(const TComplex& Z);
