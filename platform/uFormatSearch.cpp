/*
 * Finds the largest channel count, sample size and rate by trying values in Format itself, one
 * field after another, each with the earlier finds in place.
 */
#include "platform/uFormatSearch.h"

namespace {

constexpr WORD MaxSearchChannels = 8;
constexpr DWORD MaxSearchRate = 192000;

}  // namespace

void SearchWaveFormat(WAVEFORMATEX& Format, const std::function<bool()>& Accepts) {
  const auto InSearch = [&] {
    return Format.nChannels <= MaxSearchChannels && Format.nSamplesPerSec <= MaxSearchRate &&
           Accepts();
  };
  Format.nChannels = 1;
  Format.wBitsPerSample = 8;
  Format.nSamplesPerSec = 11025;

  WORD KeptChannels;
  do {
    KeptChannels = Format.nChannels;
    Format.nChannels = static_cast<WORD>(Format.nChannels * 2);
  } while (InSearch());
  Format.nChannels = KeptChannels;

  WORD KeptBits;
  do {
    KeptBits = Format.wBitsPerSample;
    Format.wBitsPerSample = static_cast<WORD>(Format.wBitsPerSample * 2);
  } while (InSearch());
  Format.wBitsPerSample = KeptBits;

  DWORD Low = Format.nSamplesPerSec;
  Format.nSamplesPerSec = Low * 2;
  while (InSearch()) {
    Low = Format.nSamplesPerSec;
    Format.nSamplesPerSec = Low * 2;
  }
  // Here High was refused and Low accepted, or Low is still the untried 11025. The loop ends when
  // they are 1 apart: for a limit of 48000 it goes from 44100 and 88200 to 48000 and 48001.
  DWORD High = Low * 2;
  do {
    const DWORD Mid = (Low + High) / 2;
    Format.nSamplesPerSec = Mid;
    if (InSearch())
      Low = Mid;
    else
      High = Mid;
  } while (Low + 2 <= High);
  Format.nSamplesPerSec = Low;
}
