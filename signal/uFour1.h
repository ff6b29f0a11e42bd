// In-place radix-2 decimation-in-time FFT of interleaved complex 80-bit reals.
#pragma once

#include <cstdint>

#include "signal/uCommon.h"

// The 80-bit value nearest to 2*pi, used wherever the signal code needs 2*pi.
inline constexpr Extended TwoPi = 6.283185307179586477L;

// Transforms NumPoints complex points (point k in Data[2k], Data[2k+1]) in place:
// X[j] = sum_k x[k] * exp(Direction * 2*pi*i * j*k / N), without normalisation.
// Raises EIntOverflow when 2*N does not fit a signed 32-bit integer and
// EArgumentError when N is not a power of two; both before any element is touched.
// N <= 1 leaves the data unchanged.
void Four1(Extended* Data, int32_t NumPoints, int32_t Direction);
