// The per-block accumulation, the window clock and the window end of the analysis.
#include "meter/uAnalysis.h"

#include <QTime>
#include <cmath>
#include <limits>

#include "meter/uFormatSI.h"
#include "signal/uFour1.h"

namespace {

constexpr int64_t MsPerDay = 86400000;

constexpr Extended NaN = std::numeric_limits<Extended>::quiet_NaN();
// What a point holds after a window end that gave it no finite impedance.
constexpr TComplex NoValue{NaN, NaN};

// The number of complex points that the transform of channel V covers, or 0 when the
// channel cannot be transformed as a whole or lacks the highest analysed point.
int32_t TransformPoints(const TDataVector& V) {
  constexpr std::size_t MinPoints = std::size_t{1} << ImpedancePointCount;
  const std::size_t N = V.size() / 2;
  if (N < MinPoints || N > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2) ||
      (N & (N - 1)) != 0) {
    return 0;
  }
  return static_cast<int32_t>(N);
}

// One block's estimate U2 / (U1 - U2) at a point, added with its weight
// w = |U2|^2 |U1 - U2|^2 / |U1|^2, built so that a zero U1 or U2, or U1 = U2, gives 0.
// Returns the estimate and its weight.
TBlockEstimate Accumulate(TImpedancePoint& Point, const TComplex& U1, const TComplex& U2) {
  const Extended H = CSqrAbs(CDiv(U2, U1));
  const Extended M = CSqrAbs(U1) * H;
  const TComplex D = CSub(U1, U2);
  const Extended W = CSqrAbs(CDiv(D, U1)) * M;
  const TComplex Y = CDiv(U2, D);
  Point.Sum = CAdd(Point.Sum, CScale(Y, W));
  Point.Weight += W;
  return {Y, W};
}

}  // namespace

bool TransformBlock(TDataMatrix& Data) {
  if (Data.size() < 2 || Data[0].size() != Data[1].size()) return false;
  const int32_t NumPoints = TransformPoints(Data[0]);
  if (NumPoints == 0) return false;
  Four1(Data[0].data(), NumPoints, 1);
  Four1(Data[1].data(), NumPoints, 1);
  return true;
}

TComplex SpectrumPoint(const TDataVector& Channel, std::size_t Index) {
  return {Channel[2 * Index], Channel[2 * Index + 1]};
}

double SystemTimeOfDay() {
  return QTime::currentTime().msecsSinceStartOfDay() / static_cast<double>(MsPerDay);
}

void TLCFit::Add(Extended Weight, const TComplex& Y, Extended Omega) {
  const Extended A = CSqrAbs(Y);
  S3 += Weight * A * Omega * Omega;
  S4 += Weight * Y[1] * Omega;
  S5 += Weight * A / (Omega * Omega);
  S6 += Weight * Y[1] / Omega;
}

Extended TLCFit::Lx() const {
  return S3 != 0 && std::isfinite(S3) ? -S4 / S3 : std::numeric_limits<Extended>::quiet_NaN();
}

Extended TLCFit::Cx() const {
  return S6 != 0 && std::isfinite(S6) ? S5 / S6 : std::numeric_limits<Extended>::quiet_NaN();
}

void PutLCFit(const TLCFit& Fit, TAnalysisResult& Result) {
  Result.S3 = Fit.S3;
  Result.S4 = Fit.S4;
  Result.S5 = Fit.S5;
  Result.S6 = Fit.S6;
  Result.Lx = Fit.Lx();
  Result.Cx = Fit.Cx();
  if (std::isfinite(Result.Lx) && Result.Lx >= 0) {
    Result.Label = "Lx= " + FormatSI(Result.Lx) + "H";
  } else if (std::isfinite(Result.Cx) && Result.Cx >= 0) {
    Result.Label = "Cx= " + FormatSI(Result.Cx) + "F";
  } else {
    Result.Label = "Lx, Cx= ?";
  }
}

TAnalysis::TAnalysis() : FTimeOfDay(SystemTimeOfDay) {}

double TAnalysis::TimeOfDay() const {
  return FTimeOfDay ? FTimeOfDay() : 0.0;
}

void TAnalysis::SetCorrections(const std::optional<TPointCorrections>& Corrections) {
  FCorrections = Corrections;
  Restart();
}

std::optional<TAnalysisResult> TAnalysis::AnalyseBlock(TDataMatrix& Data, bool Swapped) {
  if (Data.size() < 2 || Data[0].size() != Data[1].size()) return std::nullopt;
  if (TransformPoints(Data[0]) == 0) return std::nullopt;

  if (FBlockCount == 0) {
    for (TImpedancePoint& Point : FPoints) Point = {ComplexZero, 0.0L};
    for (TImpedancePoint& Point : FCorrectedPoints) Point = {ComplexZero, 0.0L};
    FSpread.Reset();
    FJunctionSum.fill(0.0L);
    FJunctionBlocks.fill(0);
  }
  TransformBlock(Data);

  // The packing of the real samples into complex points puts a factor on each bin that is
  // the same in both channels, so it cancels in the quotient and scales only the weights.
  const TDataVector& ChannelA = Data[Swapped ? 1 : 0];
  const TDataVector& ChannelB = Data[Swapped ? 0 : 1];
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const std::size_t Bin = std::size_t{1} << i;
    const TComplex U1 = SpectrumPoint(ChannelA, Bin);
    const TComplex U2 = SpectrumPoint(ChannelB, Bin);
    TBlockEstimate Estimate = Accumulate(FPoints[i], U1, U2);
    const TComplex Junction = FCorrections ? CMul((*FCorrections)[i].ChannelFactor, U2) : U2;
    const Extended Share = CSqrAbs(CDiv(Junction, U1));
    if (std::isfinite(Share)) {
      FJunctionSum[i] += Share;
      ++FJunctionBlocks[i];
    }
    // The channel ratio divided by K is this block's estimate with U2 replaced by K U2, on
    // the estimate and its weight alike: the block that a card without the channels'
    // differences would have recorded.
    if (FCorrections) {
      Estimate = Accumulate(FCorrectedPoints[i], U1, CMul((*FCorrections)[i].ChannelFactor, U2));
    }
    FLastBlock[i] = Estimate;
    FSpread.Add(i, Estimate.Q, Estimate.Weight);
  }
  ++FBlockCount;

  if (FWindowBlocks > 0) {
    if (FBlockCount < FWindowBlocks) return std::nullopt;
  } else {
    // The difference of two times of day, so a run that passes midnight ends its window at
    // the first block after midnight.
    const Extended Elapsed =
        std::nearbyint(std::fabs(static_cast<Extended>(TimeOfDay()) - FLastTime) * MsPerDay);
    if (std::llrint(Elapsed) % MsPerDay < AveragingWindowMs) return std::nullopt;
  }

  std::optional<TAnalysisResult> Result(EndWindow());
  FLastTime = TimeOfDay();
  FBlockCount = 0;
  return Result;
}

void TAnalysis::ImpedanceOfMean(std::size_t Point, const TComplex& Mean,
                                const TComplexCovariance& MeanCovariance, TComplex& Z,
                                TComplexCovariance& ZCovariance) const {
  ::ImpedanceOfMean(Mean, MeanCovariance, FRefResistance, Z, ZCovariance);
  if (!FCorrections || !IsFinite(Z)) return;
  const TPointCorrection& C = (*FCorrections)[Point];
  const TComplex Y = CDiv(CSub(CRecip(Z), C.OpenAdmittance), C.LoadFactor);
  Z = IsFinite(Y) && !IsZero(Y) ? CRecip(Y) : NoValue;
  ZCovariance = ImpedanceCovariance(Z, MeanCovariance, FRefResistance, C.LoadFactor);
}

TAnalysisResult TAnalysis::EndWindow() {
  TAnalysisResult Result = WindowResult(FPoints, nullptr);
  if (FCorrections) {
    Result = WindowResult(FCorrectedPoints, &*FCorrections);
    Result.Compensated = true;
  }
  return Result;
}

TAnalysisResult TAnalysis::WindowResult(std::array<TImpedancePoint, ImpedancePointCount>& Points,
                                        const TPointCorrections* Corrections) {
  TAnalysisResult Result{};
  Result.Blocks = FBlockCount;
  Result.RefResistance = FRefResistance;
  const Extended Rate = FSampleRateSource ? FSampleRateSource() : 0;
  const Extended BlockSize = FBlockSizeSource ? FBlockSizeSource() : 0;
  // A block size of 0 leaves the frequencies without a finite value; such points are
  // neither fitted nor drawn.
  const Extended Omega0 = BlockSize != 0 ? Rate * TwoPi / BlockSize : NaN;

  TLCFit Fit;
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    TImpedancePoint& Point = Points[i];
    const Extended W = Point.Weight;
    // The quotients come out conjugated by the positive exponent of the transform; the
    // conjugation gives the admittance in the usual sign convention. A window without
    // weight at this point, or a reference resistance of 0, leaves it without a value.
    const Extended Norm = W * FRefResistance;
    TComplex P = Norm != 0 && std::isfinite(Norm) ? CConj(CScale(Point.Sum, 1 / Norm)) : NoValue;
    // Affine in the admittance, so applied to the window's weighted mean it equals the mean
    // of the blocks' corrected estimates with the same weights.
    if (Corrections && IsFinite(P)) {
      const TPointCorrection& C = (*Corrections)[i];
      P = CDiv(CSub(P, C.OpenAdmittance), C.LoadFactor);
    }
    const Extended Omega = static_cast<Extended>(std::size_t{1} << i) * Omega0;
    const bool HasFrequency = std::isfinite(Omega) && Omega > 0;

    if (IsFinite(P) && HasFrequency) Fit.Add(W, P, Omega);

    // A zero admittance is an open circuit: its impedance has no finite value.
    Point.Sum = IsFinite(P) && !IsZero(P) ? CRecip(P) : NoValue;
    const TComplexCovariance Covariance =
        Corrections ? ImpedanceCovariance(Point.Sum, FSpread.MeanCovariance(i), FRefResistance,
                                          (*Corrections)[i].LoadFactor)
                    : ImpedanceCovariance(Point.Sum, FSpread.MeanCovariance(i), FRefResistance);
    const Extended Share =
        FJunctionBlocks[i] > 0 ? FJunctionSum[i] / static_cast<Extended>(FJunctionBlocks[i]) : NaN;
    Result.Points[i] = {
        HasFrequency ? Omega / TwoPi : NaN, Point.Sum, W, Covariance, FSpread.Blocks(i), Share};
  }
  PutLCFit(Fit, Result);
  return Result;
}
