// The wave devices that ALSA offers: the sound server's and the configuration's devices
// (the name hints) and every PCM device of every card, each open-tested, with the formats
// it is presented with.
#pragma once

#include <string>
#include <vector>

#include "platform/uMMSystem.h"

// What a device is presented as accepting. Plugin devices convert almost anything (the
// pulse device takes 1 to 32 channels at 1 to 384000 Hz and then resamples and remixes), so
// the set is a realistic one instead: at most 2 channels, 8 and 16 bits, and the rates the
// device runs at natively, so that a format search settles on what the hardware really
// does and no resampler sits in the measurement path.
struct TAlsaFormats {
  WORD MaxChannels = 0;
  bool Bits8 = false;
  bool Bits16 = false;
  // Ascending, never empty for a usable device.
  std::vector<DWORD> NativeRates;

  bool IsNative(DWORD Rate) const;
  bool Accepts(const WAVEFORMATEX& Format) const;
  // The WAVE_FORMAT_* bits of the capability records.
  DWORD StandardFormats() const;
};

// Rates of the format search below the lowest native rate are accepted too: the components
// search by doubling from 11025 Hz and then bisecting, and they give up on a device that
// refuses 11025 Hz mono 8-bit, so native rates alone would strand the search on a rate the
// device refuses. With every rate from LowestRate up to the lowest native one accepted,
// the search always ends on a native rate.
inline constexpr DWORD LowestRate = 8000;

struct TAlsaPcmDevice {
  // The name of the capability records (at most MAXPNAMELEN - 1 characters).
  std::string Name;
  // What snd_pcm_open is given for a stream.
  std::string OpenName;
  TAlsaFormats Formats;
  // The ctl whose mixer belongs to the device; empty for none.
  std::string CtlName;
};

struct TAlsaInventory {
  std::vector<TAlsaPcmDevice> WaveIns;
  std::vector<TAlsaPcmDevice> WaveOuts;
};

// Lists and open-tests the devices; each test has a time limit, and a device that fails or
// does not answer in time is left out. The hint devices (those with a mixer of the same
// name) come first, in ALSA's order, then the cards in order.
TAlsaInventory ScanAlsaDevices();
