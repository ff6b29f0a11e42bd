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
//   - A window ends by the clock: at the first block after at least one second since the last
//     window end. With a window block count set (SetWindowBlocks, the speed setting's
//     OctaveWindowBlocks), it ends instead at the block that makes that count; the clock
//     still notes the time of that end.
//   - Restart() makes the next block open a new window; the window clock is not reset, so
//     the first block of a run ends a window at once when the last one ended at least one
//     second before (without a window block count).
//   - Beside the sums of the points, and without touching their arithmetic, every block's
//     estimate and weight also go into the window's spread (FSpread) and stay readable as
//     the last block's (FLastBlock). A window end gives each point the covariance of its
//     impedance that the spread implies (unknown, NaN, below MinSpreadBlocks blocks).
//   - With point corrections set (the compensation, uCompensation.h), the per-block step
//     accumulates a second set of sums beside FPoints, with U2 replaced by the point's
//     channel factor times U2, and the window end returns the result of those sums with the
//     open and load corrections applied to their admittances. FPoints are left as they
//     always are; the spread and the last block's estimates are then those of the corrected
//     sums. Without corrections nothing of this runs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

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
  // The mean over the window's blocks of |U2 / U1|^2, the junction's power against the
  // node's: near 1 for a short, near 0 for an open (NaN while unknown). It tells the two
  // apart where neither gives the estimate a weight.
  Extended JunctionShare;
};

// What the compensation does at one point. In the per-block step U2 is replaced by
// ChannelFactor · U2; the factor is in the sign convention of the transform, in which a
// tone's bin is the conjugate of its phasor (see the window end), so it is the conjugate of
// the channel ratio that it removes. At the window end the admittance Y, in siemens and in
// the usual sign convention, becomes (Y - OpenAdmittance) / LoadFactor.
struct TPointCorrection {
  TComplex ChannelFactor;
  TComplex OpenAdmittance;
  TComplex LoadFactor;
};
using TPointCorrections = std::array<TPointCorrection, ImpedancePointCount>;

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
  // Whether the point corrections were applied to everything above.
  bool Compensated;
  // The point that the readout reads, fixed by the measurement (a sweep's test frequency);
  // -1: the readout chooses.
  int32_t TestPoint = -1;
};

// The fit of an inductance and a capacitance over the points of a window: for L in series
// with R, Im(Y) = -wL|Y|^2; for C in series with R, Im(Y) = |Y|^2/(wC). Add takes each
// point's admittance Y (siemens, the usual sign convention) at angular frequency Omega with
// its weight; a point without a finite admittance or a positive frequency is the caller's
// to leave out. The one fit of the meter: the window end and the running average use it.
struct TLCFit {
  Extended S3 = 0, S4 = 0, S5 = 0, S6 = 0;
  void Add(Extended Weight, const TComplex& Y, Extended Omega);
  // NaN where the sum is 0 or not finite.
  Extended Lx() const;
  Extended Cx() const;
};

// Puts Fit into Result: the sums, Lx, Cx and the label.
void PutLCFit(const TLCFit& Fit, TAnalysisResult& Result);

// Transforms both channels of a block in place as the per-block step does and returns
// true; a block that is not two equally long channels of a power-of-two number of complex
// points (at least 1024) is left untouched and gives false.
bool TransformBlock(TDataMatrix& Data);
// Complex point Index of a channel's packed transform; point i of the analysis is bin 2^i.
TComplex SpectrumPoint(const TDataVector& Channel, std::size_t Index);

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
  // The blocks that end a window; 0 (the default) ends it by the clock's one second.
  void SetWindowBlocks(int32_t Blocks) { FWindowBlocks = Blocks > 0 ? Blocks : 0; }
  int32_t WindowBlocks() const { return FWindowBlocks; }

  // Sets or clears the point corrections (see the contract); either makes the next block
  // open a new window, so that no window mixes corrected and uncorrected blocks.
  void SetCorrections(const std::optional<TPointCorrections>& Corrections);
  bool Corrected() const { return FCorrections.has_value(); }
  // The impedance at Point of a weighted mean Mean of block estimates (with its covariance),
  // with the open and load corrections applied while they are set: what a window end makes
  // of the same mean.
  void ImpedanceOfMean(std::size_t Point, const TComplex& Mean,
                       const TComplexCovariance& MeanCovariance, TComplex& Z,
                       TComplexCovariance& ZCovariance) const;

  // The open window's sums per point; after a window end, what the window ended with.
  const std::array<TImpedancePoint, ImpedancePointCount>& Points() const { return FPoints; }
  // The spread of the open window's per-block estimates, and the last block's estimates.
  const TBlockSpread& Spread() const { return FSpread; }
  const std::array<TBlockEstimate, ImpedancePointCount>& LastBlock() const { return FLastBlock; }
  // Blocks accumulated in the open window; 0 means the next block opens a new one.
  const int32_t& BlockCount() const { return FBlockCount; }
  // Time of day (fraction of a day) at which the last window ended.
  const double& LastTime() const { return FLastTime; }
  void SetLastTime(double Time) { FLastTime = Time; }
  // Reference resistance in ohms, taken as it is (the meter object checks what a user
  // gives, uMeter.h).
  const Extended& RefResistance() const { return FRefResistance; }
  void SetRefResistance(Extended Ohms) { FRefResistance = Ohms; }

  // Where the window end reads the recording's sample rate and block size; unset, both read
  // as 0 and the window shows no point.
  const std::function<uint32_t()>& SampleRateSource() const { return FSampleRateSource; }
  void SetSampleRateSource(std::function<uint32_t()> Source) {
    FSampleRateSource = std::move(Source);
  }
  const std::function<uint32_t()>& BlockSizeSource() const { return FBlockSizeSource; }
  void SetBlockSizeSource(std::function<uint32_t()> Source) {
    FBlockSizeSource = std::move(Source);
  }
  // The sample rate from its source, 0 without one.
  uint32_t SampleRate() const { return FSampleRateSource ? FSampleRateSource() : 0; }
  // Time of day as a fraction of a day; the system clock unless replaced.
  const std::function<double()>& TimeOfDaySource() const { return FTimeOfDay; }
  void SetTimeOfDay(std::function<double()> Source) { FTimeOfDay = std::move(Source); }

 private:
  double TimeOfDay() const;
  TAnalysisResult EndWindow();
  // The window end of one set of sums; Corrections, when given, act on its admittances.
  TAnalysisResult WindowResult(std::array<TImpedancePoint, ImpedancePointCount>& Points,
                               const TPointCorrections* Corrections);

  std::optional<TPointCorrections> FCorrections;
  std::array<TImpedancePoint, ImpedancePointCount> FPoints{};
  // The spread of the open window's per-block estimates, and the last block's estimates.
  TBlockSpread FSpread;
  std::array<TBlockEstimate, ImpedancePointCount> FLastBlock{};
  // The sums with the channel factors applied, while corrections are set; after a window
  // end, their impedances with the open and load corrections.
  std::array<TImpedancePoint, ImpedancePointCount> FCorrectedPoints{};
  // The window's sums of |U2 / U1|^2 per point and the blocks that gave one.
  std::array<Extended, ImpedancePointCount> FJunctionSum{};
  std::array<int32_t, ImpedancePointCount> FJunctionBlocks{};
  // Blocks accumulated in the open window; 0 means the next block opens a new one.
  int32_t FBlockCount = 0;
  // The blocks that end a window; 0: the clock ends it.
  int32_t FWindowBlocks = 0;
  // Time of day (fraction of a day) at which the last window ended.
  double FLastTime = 0.0;
  // Reference resistance in ohms.
  Extended FRefResistance = 10.0L;
  // Where the window end reads the recording's sample rate and block size.
  std::function<uint32_t()> FSampleRateSource;
  std::function<uint32_t()> FBlockSizeSource;
  // Time of day as a fraction of a day; the system clock unless replaced.
  std::function<double()> FTimeOfDay;
};

// Time of day of the system clock as a fraction of a day.
double SystemTimeOfDay();
