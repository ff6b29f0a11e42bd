// The impedance analysis of the recorded measurement blocks: per block, a weighted
// admittance estimate at ten frequencies an octave apart is accumulated; once an averaging
// window of at least one second has passed, the window end turns the sums into impedances,
// fits an inductance and a capacitance and returns all of it as a result record.
//
// Contract:
//   - AnalyseBlock is called with each calibrated block of a measurement, in order, on one
//     thread. It transforms both channels in place and allocates nothing, except at a window
//     end, where it builds and returns the result record.
//   - The clock and the recording's sample rate and block size are read through the three
//     sources; unset, the clock reads 0 and the rate and block size 0 (then no point has a
//     frequency and the result has no finite value).
//   - Restart() makes the next block open a new window; the window clock is not reset, so
//     the first block of a run ends a window at once when the last one ended at least one
//     second before.
//   - Beside the sums of the points, and without touching their arithmetic, every block's
//     estimate and weight also go into the window's spread (FSpread) and stay readable as
//     the last block's (FLastBlock). A window end gives each point the covariance of its
//     impedance that the spread implies (unknown, NaN, below MinSpreadBlocks blocks).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "meter/uBlockSpread.h"
#include "meter/uComplex.h"
#include "signal/uCommon.h"

// While an averaging window is open: the weighted sum of the per-block estimates and the
// sum of their weights. After the window has ended, Sum holds the impedance in ohms (NaN in
// both parts where the window gave it no finite value) and Weight keeps the window's sum.
struct TImpedancePoint {
  TComplex Sum;
  Extended Weight;
};

inline constexpr int32_t AveragingWindowMs = 1000;
inline constexpr std::size_t ImpedancePointCount = SpreadPointCount;

// One point of a window's result.
struct TPointResult {
  // Hz; NaN when the rate or the block size gave the point no frequency.
  Extended Frequency;
  // Ohms; NaN in both parts where the window gave the point no finite value.
  TComplex Z;
  // The window's weight sum at this point.
  Extended Weight;
  // The covariance of Z from the spread of the window's per-block estimates (the standard
  // error of their weighted mean, carried through the reciprocal); NaN while unknown.
  TComplexCovariance ZCovariance;
  // Blocks that gave this point a weight.
  int32_t Blocks;
};

// What one averaging window measured.
struct TAnalysisResult {
  std::array<TPointResult, ImpedancePointCount> Points;
  // The fit sums over the points with a value and a frequency.
  Extended S3, S4, S5, S6;
  // The fitted inductance and capacitance; NaN where the fit sum is 0 or not finite.
  Extended Lx, Cx;
  // "Lx= ...H", "Cx= ...F" or "Lx, Cx= ?".
  std::string Label;
  // Blocks averaged in the window.
  int32_t Blocks;
  // Reference resistance the window was normalised with.
  Extended RefResistance;
};

class TAnalysis {
 public:
  TAnalysis();

  // The per-block step; Swapped exchanges the roles of the two channels. A block that is
  // not two equally long channels of a power-of-two number of complex points (at least
  // 1024) is left untouched and counts for nothing. Returns the result when the block
  // ended an averaging window.
  std::optional<TAnalysisResult> AnalyseBlock(TDataMatrix& Data, bool Swapped);

  // The next block opens a new window.
  void Restart() { FBlockCount = 0; }

  std::array<TImpedancePoint, ImpedancePointCount> FPoints{};
  // The spread of the open window's per-block estimates, and the last block's estimates.
  TBlockSpread FSpread;
  std::array<TBlockEstimate, ImpedancePointCount> FLastBlock{};
  // Blocks accumulated in the open window; 0 means the next block opens a new one.
  int32_t FBlockCount = 0;
  // Time of day (fraction of a day) at which the last window ended.
  double FLastTime = 0.0;
  // Reference resistance in ohms.
  Extended FRefResistance = 10.0L;

  // Where the window end reads the recording's sample rate and block size.
  std::function<uint32_t()> FSampleRateSource;
  std::function<uint32_t()> FBlockSizeSource;
  // Time of day as a fraction of a day; the system clock unless replaced.
  std::function<double()> FTimeOfDay;

 private:
  double TimeOfDay() const;
  TAnalysisResult EndWindow();
};

// Time of day of the system clock as a fraction of a day.
double SystemTimeOfDay();
