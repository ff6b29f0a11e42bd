// Open wave streams on ALSA PCM devices. Each stream has a worker thread (uAlsaWorker.h) that
// owns the PCM handle and moves one period at a time between the device and the host's
// sink or source.
//
// Input: the frames go to TCaptureSink::Capture in the order recorded. An overrun is
// counted into the position through TCaptureSink::Lost: a card reports it as an xrun
// (the frames of the ring and of the time until the restart are lost), while a sound
// server's plugin reports none and lets the delay grow past the buffer instead, so the
// frames beyond the buffer are read, thrown away and counted, as a card would have lost
// them. Output: the source renders one period at a time; an underrun restarts the device.
// A device that fails or stops moving frames for a few seconds ends the stream through
// Fail with a text that keeps ALSA's own words.
#pragma once

#include <memory>

#include "platform/alsa/uAlsaDevices.h"
#include "platform/uDriver.h"

MMRESULT OpenAlsaCapture(const TAlsaPcmDevice& Device, const WAVEFORMATEX& Format,
                         TCaptureSink& Sink, std::unique_ptr<TDriverStream>& Stream);
MMRESULT OpenAlsaPlayback(const TAlsaPcmDevice& Device, const WAVEFORMATEX& Format,
                          TPlaybackSource& Source, std::unique_ptr<TDriverStream>& Stream);

// The frames a sound server's plugin holds beyond the ring of Buffer frames, as far as they
// can be taken now (Available): what a card would have lost to an overrun. All in frames.
long OverrunExcess(long Delay, long Buffer, long Available);
