// What the amplitude calibration's blocks show of the channels beyond the factors they set.
//
// While the trapezium plays with the terminals shorted, both inputs record the same voltage,
// so each block's two channels at the trapezium's odd harmonics give the channel ratio at
// those frequencies. With the factors the calibration ended with, the calibrated ratio
// rho(f) = X1(f) Factor1[s1] / (X0(f) Factor0[s0]) is 1 at every harmonic on a perfect card;
// how far its mean over the blocks (weighted by the inverse of its variance) is from 1 is the error
// of the calibrated channel ratio that a reading carries at that frequency (the channels' differing
// filters and skew, and what the factors, taken from the waveform's half-wave levels, leave at the
// harmonics).
//
// The errors are fitted by weighted least squares with c + a / f + b f + d f^2 (complex
// coefficients): a first-order high-pass mismatch falls as 1 / f, the anti-alias filters'
// phase and the skew grow with f, their magnitude with f^2. Each coefficient's magnitude
// plus BoundSigmas times its standard uncertainty, and the largest misfit beyond a
// harmonic's own noise added to the flat part, make the bound
// HighPassHz / f + PerHz f + PerHz2 f^2 + Floor. A harmonic's noise is the mean power of
// the block's even harmonics (a symmetric trapezium has none), at least a 16-bit converter's
// quantization; harmonics noisier than MaxRelativeNoise, or above 0.3 of the rate, are left
// out.
//
// Nothing here corrects a reading: the figures only size the uncertainty budget's term for
// the channels' frequency-dependent errors.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "signal/uCommon.h"

struct TChannelCalibration;

// One amplitude block: its channels' steps and their harmonics 1 .. 2 HarmonicCount.
struct TCalibrationSpectrum {
  int32_t Step0 = 0;
  int32_t Step1 = 0;
  Extended Fundamental = 0;
  std::size_t Frames = 0;
  // The odd harmonics 1, 3, 5, ... and the even ones 2, 4, ..., both channels.
  std::vector<std::complex<Extended>> Odd0, Odd1;
  std::vector<std::complex<Extended>> Even0, Even1;
};

// The spectrum of a block of whole periods of Fundamental (Hz) at Rate; empty (no
// harmonics) when the block does not hold a whole number of periods within a tenth of a
// frame, or has fewer than two channels.
TCalibrationSpectrum CalibrationSpectrum(const TDataMatrix& Block, Extended Rate,
                                         Extended Fundamental, int32_t Step0, int32_t Step1);

// The measured bound (relative, in the channel ratio); none until measured.
struct TChannelMismatch {
  bool Measured = false;
  // The high-pass part: HighPassHz / f.
  Extended HighPassHz = 0;
  // The anti-alias filters' phase and skew part: PerHz f; their magnitude: PerHz2 f^2.
  Extended PerHz = 0;
  Extended PerHz2 = 0;
  // The flat part with what the model did not follow.
  Extended Floor = 0;
  bool operator==(const TChannelMismatch&) const = default;
};

TChannelMismatch MeasureChannelMismatch(const std::vector<TCalibrationSpectrum>& Blocks,
                                        const std::vector<TChannelCalibration>& Tables);

// The bound of the calibrated ratio's error at Frequency (Hz): the parts added, as their
// phases are not kept.
Extended MismatchRatioBound(const TChannelMismatch& Mismatch, Extended Frequency);
