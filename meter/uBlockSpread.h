// The spread of the per-block estimates at the ten points of the analysis, kept beside the
// analysis's own sums: from it comes the standard error of each point's weighted mean and,
// through the reciprocal, the covariance of the point's impedance.
//
// Contract:
//   - Add takes one block's estimate q = U2 / (U1 - U2) and its weight w at one point, the
//     same two numbers that the analysis adds to its sums; a weight that is 0 or not
//     finite, or an estimate that is not finite, counts for nothing.
//   - Nothing here allocates: every sum lives in fixed arrays, so Add runs per block.
//   - The standard error of the weighted mean (the usual estimate for weighted data)
//         SE^2 = n / (n - 1) * sum w_b^2 (q_b - qmean)^2 / (sum w_b)^2
//     is formed per part and for the covariance of the two parts. Sums are taken about the
//     first estimate of the set, so that a spread far below the mean's size keeps its
//     digits. With fewer than MinSpreadBlocks estimates the spread is unknown (NaN).
#pragma once

#include <array>
#include <cstdint>

#include "meter/uComplex.h"
#include "signal/uCommon.h"

inline constexpr std::size_t SpreadPointCount = 10;
// Fewer estimates than this tell nothing about their spread.
inline constexpr int32_t MinSpreadBlocks = 3;

// The covariance of a complex value's two parts: Re with Re, Im with Im, Re with Im.
struct TComplexCovariance {
  Extended ReRe;
  Extended ImIm;
  Extended ReIm;
};

// One block's estimate at one point, as the analysis formed it.
struct TBlockEstimate {
  TComplex Q;
  Extended Weight;
};

class TBlockSpread {
 public:
  void Reset();
  void Add(std::size_t Point, const TComplex& Q, Extended Weight);
  void AddBlock(const std::array<TBlockEstimate, SpreadPointCount>& Block);

  // Estimates with a weight at Point.
  int32_t Blocks(std::size_t Point) const { return FSums[Point].Count; }
  // The weighted mean of the estimates and the sum of their weights.
  TComplex Mean(std::size_t Point) const;
  Extended Weight(std::size_t Point) const { return FSums[Point].W; }
  // The covariance of the weighted mean; NaN in every part below MinSpreadBlocks.
  TComplexCovariance MeanCovariance(std::size_t Point) const;

 private:
  struct TSums {
    int32_t Count;
    TComplex Shift;                    // the first estimate; every sum is taken about it
    Extended W;                        // sum w
    Extended W2;                       // sum w^2
    TComplex WD;                       // sum w d, d = q - Shift
    TComplex W2D;                      // sum w^2 d
    Extended W2DRe2, W2DIm2, W2DReIm;  // sum w^2 d d'
  };
  std::array<TSums, SpreadPointCount> FSums{};
};

// The impedance Z = 1 / (conj(Mean) / R) of a point whose estimates have the mean Mean,
// and the covariance of Z that the covariance of the mean gives by linear propagation.
// NaN where Mean or R leave Z without a finite value.
void ImpedanceOfMean(const TComplex& Mean, const TComplexCovariance& MeanCovariance,
                     Extended RefResistance, TComplex& Z, TComplexCovariance& ZCovariance);
// The covariance of Z that a covariance of the mean gives, at a known Z: the propagation
// of ImpedanceOfMean alone.
TComplexCovariance ImpedanceCovariance(const TComplex& Z, const TComplexCovariance& MeanCovariance,
                                       Extended RefResistance);
// The same for a compensated point, whose admittance is (Y - open admittance) / LoadFactor
// of Y = conj(mean) / R: dZ = -Z^2 dY / LoadFactor.
TComplexCovariance ImpedanceCovariance(const TComplex& Z, const TComplexCovariance& MeanCovariance,
                                       Extended RefResistance, const TComplex& LoadFactor);
