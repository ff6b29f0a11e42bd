// The complex operations; division and reciprocal by Smith's method.
#include "meter/uComplex.h"

#include <cmath>

Extended CSqrAbs(const TComplex& Z) {
  return Z[0] * Z[0] + Z[1] * Z[1];
}

TComplex CAdd(const TComplex& A, const TComplex& B) {
  return {A[0] + B[0], A[1] + B[1]};
}

TComplex CSub(const TComplex& A, const TComplex& B) {
  return {A[0] - B[0], A[1] - B[1]};
}

TComplex CScale(const TComplex& Z, Extended X) {
  return {X * Z[0], X * Z[1]};
}

TComplex CMul(const TComplex& A, const TComplex& B) {
  return {A[0] * B[0] - A[1] * B[1], A[0] * B[1] + A[1] * B[0]};
}

TComplex CConj(const TComplex& Z) {
  return {Z[0], -Z[1]};
}

TComplex CDiv(const TComplex& A, const TComplex& B) {
  if (IsZero(A) || IsZero(B)) return ComplexZero;
  if (std::fabs(B[0]) >= std::fabs(B[1])) {
    const Extended R = B[1] / B[0];
    const Extended D = R * B[1] + B[0];
    return {(A[1] * R + A[0]) / D, (A[1] - A[0] * R) / D};
  }
  const Extended R = B[0] / B[1];
  const Extended D = R * B[0] + B[1];
  return {(A[0] * R + A[1]) / D, (A[1] * R - A[0]) / D};
}

TComplex CRecip(const TComplex& Z) {
  if (IsZero(Z)) return ComplexZero;
  if (std::fabs(Z[0]) >= std::fabs(Z[1])) {
    const Extended R = Z[1] / Z[0];
    const Extended D = R * Z[1] + Z[0];
    return {1 / D, -R / D};
  }
  const Extended R = Z[0] / Z[1];
  const Extended D = R * Z[0] + Z[1];
  return {R / D, -1 / D};
}
