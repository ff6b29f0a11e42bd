// The synthetic blocks of the analysis tests.
#include "SyntheticBlocks.h"

#include <cmath>

#include "signal/uFour1.h"

TImpedance SeriesRL(Extended R, Extended L) {
  // R and L are captured by value, so the returned function stays valid after this call.
  return [=](Extended Omega) { return std::complex<Extended>(R, Omega * L); };
}

TImpedance SeriesRC(Extended R, Extended C) {
  // Omega must not be 0, since the reactance divides by it.
  return [=](Extended Omega) { return std::complex<Extended>(R, -1 / (Omega * C)); };
}

Extended PointOmega(std::size_t i, uint32_t Rate, uint32_t Frames) {
  // Point i lies on harmonic 2^i: at 44100 Hz and 2048 frames, point 0 is 21.5 Hz and point 9 is
  // 11025 Hz.
  return static_cast<Extended>(std::size_t{1} << i) * (Rate * TwoPi / Frames);
}

TDataMatrix MakeBlock(const TImpedance& Z, Extended RefR, uint32_t Rate, uint32_t Frames,
                      uint32_t Bins) {
  TDataMatrix Block(2, TDataVector(Frames, 0.0L));
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    if (((Bins >> i) & 1) == 0) continue;
    const std::size_t Harmonic = std::size_t{1} << i;
    // Over ten points the amplitudes add up to 0.48, which bounds the peak of channel 0.
    const Extended Amplitude = 0.03L + 0.004L * i;
    const Extended Phase = 0.2L + 0.7L * i;
    const std::complex<Extended> Divider = RefR / (RefR + Z(PointOmega(i, Rate, Frames)));
    for (std::size_t n = 0; n < Frames; ++n) {
      // Reducing the integer product first keeps the angle within one turn, so late frames lose no
      // precision.
      const Extended Angle = TwoPi * ((Harmonic * n) % Frames) / Frames + Phase;
      Block[0][n] += Amplitude * std::cos(Angle);
      Block[1][n] += Amplitude * std::abs(Divider) * std::cos(Angle + std::arg(Divider));
    }
  }
  return Block;
}

TDataMatrix MakeRecordedBlock(const TRecording& Recording, uint32_t Rate, uint32_t Frames) {
  TDataMatrix Block(2, TDataVector(Frames, 0.0L));
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const std::size_t Harmonic = std::size_t{1} << i;
    const TPhasorPair Phasors = Recording(i, PointOmega(i, Rate, Frames));
    for (std::size_t n = 0; n < Frames; ++n) {
      const Extended Angle = TwoPi * ((Harmonic * n) % Frames) / Frames;
      for (std::size_t c = 0; c < 2; ++c) {
        // This is the real part of the phasor turned by Angle.
        Block[c][n] += std::abs(Phasors[c]) * std::cos(Angle + std::arg(Phasors[c]));
      }
    }
  }
  return Block;
}

// Both are built during static initialization, so initializers in other source files must not use
// them.
const TImpedance Coil = SeriesRL(2, 0.01L);
const TImpedance Capacitor = SeriesRC(0.5L, 2.2e-6L);

TDataMatrix CoilBlock() {
  return MakeBlock(Coil, 10, 44100, 2048);
}

TDataMatrix CapacitorBlock() {
  return MakeBlock(Capacitor, 10, 44100, 2048);
}

TDataMatrix ImpulseBlock() {
  TDataMatrix Block(2, TDataVector(2048, 0.0L));
  // The ratio 0.125 / 0.5 equals 10 / (10 + 30), and both values are exact in binary.
  Block[0][0] = 0.5L;
  Block[1][0] = 0.125L;
  return Block;
}

TDataMatrix ImpulsePairBlock() {
  TDataMatrix Block = ImpulseBlock();
  // Bin k is scaled by 1 + (-1)^k, so even bins double.
  Block[0][1024] = Block[0][0];
  Block[1][1024] = Block[1][0];
  return Block;
}
