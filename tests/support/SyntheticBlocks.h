// Synthetic measurement blocks for the analysis: one period of a multi-sine with a tone on
// each of the ten analysed harmonics, recorded as the exact steady-state response of the
// measurement circuit (component from the node to the junction, reference resistor to
// ground), and impulse blocks whose spectra are exactly real.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <functional>

#include "meter/uAnalysis.h"
#include "signal/uCommon.h"

using TImpedance = std::function<std::complex<Extended>(Extended Omega)>;

inline constexpr uint32_t AllBins = (1u << ImpedancePointCount) - 1;

TImpedance SeriesRL(Extended R, Extended L);
TImpedance SeriesRC(Extended R, Extended C);

// Angular frequency of point i for blocks of Frames frames at Rate.
Extended PointOmega(std::size_t i, uint32_t Rate, uint32_t Frames);

// Channel 0 records the node, channel 1 the junction, across the reference resistor. Only
// the harmonics whose bit is set in Bins carry a tone.
TDataMatrix MakeBlock(const TImpedance& Z, Extended RefR, uint32_t Rate, uint32_t Frames,
                      uint32_t Bins = AllBins);

// What the two channels record at point i (angular frequency Omega), as phasors in the
// usual sign convention: a general recording, for models of a card's effects.
using TPhasorPair = std::array<std::complex<Extended>, 2>;
using TRecording = std::function<TPhasorPair(std::size_t i, Extended Omega)>;
TDataMatrix MakeRecordedBlock(const TRecording& Recording, uint32_t Rate, uint32_t Frames);

// 10 mH with 2 ohm, and 2.2 uF with 0.5 ohm.
extern const TImpedance Coil;
extern const TImpedance Capacitor;

// The coil and the capacitor above the 10 ohm reference, 2048 frames at 44.1 kHz.
TDataMatrix CoilBlock();
TDataMatrix CapacitorBlock();

// An impulse at frame 0 through 30 ohm above the 10 ohm reference: every bin of both packed
// transforms is exactly real.
TDataMatrix ImpulseBlock();
// A second impulse half a transform later makes every odd bin exactly 0, so the first
// point (bin 1) gets no weight while the even bins stay exactly real.
TDataMatrix ImpulsePairBlock();
