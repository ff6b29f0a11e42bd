// The stages of the simulated card's signal path, in order:
//
//   1. output conversion: the played samples as each output channel's open-circuit voltage;
//   2. the circuit (TSimCircuit, uSimCircuit): output and input impedances, component,
//      reference;
//   3. the analogue input: crosstalk, each channel's high-pass, low-pass and sampling delay,
//      and mains hum;
//   4. the converter: gain, offsets, noise, clipping and quantisation;
// and beside the path, the level meter that keeps the peaks and counts the clipped samples.
//
// The linear stages (2 and 3) give their exact complex response at any frequency, which the
// card multiplies into the transform of a looped block, and a time-domain form for what plays
// without a loop. A new effect is a new stage, or a new part of one, with both forms.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/sim/uSimCircuit.h"
#include "platform/sim/uSimEffects.h"
#include "platform/uMMSystem.h"

// One value per channel, and a block of frames per channel.
using TSimFrame = std::array<Extended, 2>;
using TSimBlock = std::array<std::vector<Extended>, 2>;

// 1. Output conversion: Frames frames of Format at Data as each output channel's voltage,
// decoded on the program's own scale (16 bits: s / 32767.5; 8 bits: (s - 127.5) / 127.5)
// times Level. A mono output drives both channels. Volts[k] gets Frames values.
void SimDecodeOutput(const BYTE* Data, size_t Frames, const WAVEFORMATEX& Format, Extended Level,
                     TSimBlock& Volts);

// 2. The circuit of these effects around Component.
TSimCircuit SimCircuit(const TSimEffects& Effects, const TSimComponent& Component);

// 3. The analogue input. Built empty it does nothing; built from effects it applies their
// crosstalk, filters, delays and hum. The time-domain form runs at Rate frames per second
// and keeps the memory of one input stream.
class TSimAnalogueInput {
 public:
  TSimAnalogueInput() = default;
  TSimAnalogueInput(const TSimEffects& Effects, Extended Rate);

  bool HasCrosstalk() const {
    return FCrosstalk[0] != TSimComplex(0) || FCrosstalk[1] != TSimComplex(0);
  }
  // Any high-pass, low-pass or delay.
  bool HasFilters() const {
    return std::any_of(FChannels.begin(), FChannels.end(), [](const TChannel& Channel) {
      return Channel.HighPass || Channel.LowPass || Channel.Delay;
    });
  }
  bool HasHum() const { return FHumLevel != 0; }

  // The crosstalk carried into a transfer to the two points: [k][c] of input channel c.
  TSimTransfer Mix(const TSimTransfer& Points) const;
  // Input channel c's high-pass, low-pass and delay at Omega rad/s.
  TSimComplex Filters(int Channel, Extended Omega) const;
  // The whole linear part: a transfer to the points carried to the input channels.
  TSimTransfer Through(const TSimTransfer& Points, Extended Omega) const;

  // Time domain: one frame of the channels (crosstalk already mixed in) through each
  // channel's filters and delay. The filters are the bilinear transforms of the analogue
  // ones (exact at DC, close below a tenth of the rate); the delay interpolates linearly
  // between frames and holds at most MostDelayFrames.
  TSimFrame Filter(const TSimFrame& Channels);
  // Forgets the time-domain memory, as after a long silence.
  void Reset();

  // The hum of frame Frame of the stream, then of the frames after it, one per call.
  void StartHum(uint64_t Frame);
  Extended NextHum() {
    // sin((n + 1) w) = 2 cos(w) sin(n w) - sin((n - 1) w): one product per frame, started
    // afresh from the exact phase by every StartHum.
    const Extended Value = FHumLevel * FHumNow;
    const Extended Next = FHumTwoCos * FHumNow - FHumBefore;
    FHumBefore = FHumNow;
    FHumNow = Next;
    return Value;
  }

  static constexpr int MostDelayFrames = 7;

 private:
  struct TChannel {
    // High-pass: y = (x - x1 + Pole y1) * Gain.
    bool HighPass = false;
    Extended HighPassPole = 0;
    Extended HighPassGain = 1;
    Extended X1 = 0;
    Extended Y1 = 0;
    // Low-pass biquad, transposed direct form II.
    bool LowPass = false;
    Extended B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
    Extended S1 = 0, S2 = 0;
    // Delay: whole frames and the fraction towards one frame more.
    bool Delay = false;
    int DelayFrames = 0;
    Extended DelayFraction = 0;
    std::array<Extended, MostDelayFrames + 2> History{};
    int Head = 0;
  };

  std::array<TSimComplex, 2> FCrosstalk = {0, 0};
  std::array<Extended, 2> FHighPass = {0, 0};
  std::array<Extended, 2> FLowPass = {0, 0};
  std::array<Extended, 2> FLowPassQ = {1, 1};
  std::array<Extended, 2> FDelay = {0, 0};
  std::array<TChannel, 2> FChannels;
  Extended FRate = 1;
  Extended FHumFrequency = 0;
  Extended FHumLevel = 0;
  Extended FHumNow = 0;
  Extended FHumBefore = 0;
  Extended FHumTwoCos = 2;
};

// SplitMix64: a well-mixed 64-bit word from any seed or counter.
inline uint64_t SimSplitMix(uint64_t X) {
  X += 0x9E3779B97F4A7C15ull;
  X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ull;
  X = (X ^ (X >> 27)) * 0x94D049BB133111EBull;
  return X ^ (X >> 31);
}

// The converter's noise source: unit variance, the sum of four uniform 16-bit parts of one
// random word, which is close enough to normal for converter noise and costs no logarithm
// per sample. Equal seeds give equal streams.
class TSimNoise {
 public:
  explicit TSimNoise(uint64_t Seed);
  Extended Next() {
    FState += 0x9E3779B97F4A7C15ull;
    uint64_t Word = SimSplitMix(FState);
    uint32_t Sum = 0;
    for (int Part = 0; Part < 4; ++Part, Word >>= 16) Sum += static_cast<uint32_t>(Word & 0xFFFF);
    // Four parts of 0 ... 65535 have mean 131070 and variance 4 * (65536^2 - 1) / 12.
    constexpr Extended Scale = 1.0L / 37837.2272372065L;
    return (static_cast<Extended>(Sum) - 131070.0L) * Scale;
  }

 private:
  uint64_t FState;
};

// Beside the path: each channel's peak over windows of a fifth of a second (in full scale,
// at most 1) and the count of clipped samples.
class TSimLevelMeter {
 public:
  explicit TSimLevelMeter(DWORD Rate) : FWindow(std::max<DWORD>(Rate / 5, 1)) {}
  void Add(int Channel, Extended Value, bool Clipped) {
    FWindowPeak[Channel] = std::max(FWindowPeak[Channel], std::min<Extended>(std::fabs(Value), 1));
    if (Clipped) ++FClipped[Channel];
  }
  void EndFrame() {
    if (++FWindowFrames < FWindow) return;
    FPeak = FWindowPeak;
    FWindowPeak = {0, 0};
    FWindowFrames = 0;
  }
  // The peaks of the last whole window.
  const TSimFrame& Peak() const { return FPeak; }
  const std::array<uint64_t, 2>& Clipped() const { return FClipped; }

 private:
  DWORD FWindow;
  DWORD FWindowFrames = 0;
  TSimFrame FPeak = {0, 0};
  TSimFrame FWindowPeak = {0, 0};
  std::array<uint64_t, 2> FClipped = {0, 0};
};

// 4. The converter of one piece of recording: each channel's voltage times its gain, plus
// its offset and noise of NoiseRms, clipped and rounded to the format (halves to even). A
// mono format records the mean of both channels; channels beyond two record 0.
class TSimConverter {
 public:
  TSimConverter(const WAVEFORMATEX& Format, const TSimFrame& Gain, const TSimFrame& Offset,
                Extended NoiseRms, TSimNoise& Noise)
      : FFormat(Format), FGain(Gain), FOffset(Offset), FNoiseRms(NoiseRms), FNoise(Noise) {}
  // Writes one frame of the format at Frame and tells the meter what went in.
  void Convert(const TSimFrame& Volts, BYTE* Frame, TSimLevelMeter& Meter);

 private:
  const WAVEFORMATEX& FFormat;
  TSimFrame FGain;
  TSimFrame FOffset;
  Extended FNoiseRms;
  TSimNoise& FNoise;
};

// Writes the sample nearest to X (halves to even); returns true when X lies outside the
// format's range. X is bounded first so that the integer rounding cannot overflow.
inline bool SimEncodeSample(BYTE* Data, WORD Bits, Extended X) {
  const Extended Bounded = std::isnan(X) ? 0 : std::clamp(X, -2.0L, 2.0L);
  if (Bits == 16) {
    const long Raw = std::lrint(Bounded * 32767.5L);
    const auto Sample = static_cast<int16_t>(std::clamp(Raw, -32768L, 32767L));
    std::memcpy(Data, &Sample, sizeof Sample);
    return Raw != Sample;
  }
  const long Raw = std::lrint(Bounded * 127.5L + 127.5L);
  *Data = static_cast<BYTE>(std::clamp(Raw, 0L, 255L));
  return Raw != *Data;
}

inline void TSimConverter::Convert(const TSimFrame& Volts, BYTE* Frame, TSimLevelMeter& Meter) {
  Extended Sample[2];
  for (int C = 0; C < 2; ++C) {
    Sample[C] = Volts[C] * FGain[C] + FOffset[C];
    if (FNoiseRms > 0) Sample[C] += FNoiseRms * FNoise.Next();
  }
  const WORD Bits = FFormat.wBitsPerSample;
  if (FFormat.nChannels == 1) {
    // A mono recording mixes both channels, as a stereo card's driver does.
    const Extended Mixed = (Sample[0] + Sample[1]) / 2;
    Meter.Add(0, Mixed, SimEncodeSample(Frame, Bits, Mixed));
  } else {
    const size_t Bytes = Bits / 8;
    for (int C = 0; C < FFormat.nChannels; ++C) {
      const Extended Value = C < 2 ? Sample[C] : 0;
      const bool Clipped = SimEncodeSample(Frame + C * Bytes, Bits, Value);
      if (C < 2) Meter.Add(C, Value, Clipped);
    }
  }
  Meter.EndFrame();
}
