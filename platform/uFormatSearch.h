// The format search of the wave devices, one for input and output alike: the largest format
// a device accepts, found by asking it (WAVE_FORMAT_QUERY) rather than by its caps.
#pragma once

#include <functional>

#include "platform/uMMSystem.h"

// Starts Format at 1 channel, 8 bits, 11025 Hz; doubles the channels while the device accepts,
// then the bits, then the rate, and bisects the rate between the last one accepted and the
// first one refused. Accepts asks the device about Format as it stands (and may complete its
// derived fields); beyond 8 channels or 192000 Hz a format counts as refused, so that a device
// that accepts every value still ends with a format that fits its fields. Leaves the channels,
// bits and rate found in Format; the derived fields are the caller's to complete.
void SearchWaveFormat(WAVEFORMATEX& Format, const std::function<bool()>& Accepts);
