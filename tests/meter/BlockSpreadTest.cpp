// The per-block spread: the standard error of the weighted mean against a direct two-pass
// computation, the shift that keeps tiny spreads, the blocks that count for nothing, and
// the propagation of the mean's covariance to the impedance against finite differences.
// Then the analysis: a window end carries the spread of its blocks in its result record.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "meter/uAnalysis.h"
#include "meter/uBlockSpread.h"
#include "signal/uFour1.h"

namespace {

struct TSample {
  TComplex Q;
  Extended W;
};

// The textbook formula, in two passes.
TComplexCovariance DirectCovariance(const std::vector<TSample>& Samples) {
  Extended SumW = 0;
  TComplex Mean{0, 0};
  for (const TSample& S : Samples) {
    SumW += S.W;
    Mean[0] += S.W * S.Q[0];
    Mean[1] += S.W * S.Q[1];
  }
  Mean[0] /= SumW;
  Mean[1] /= SumW;
  TComplexCovariance C{0, 0, 0};
  for (const TSample& S : Samples) {
    const Extended Dr = S.Q[0] - Mean[0];
    const Extended Di = S.Q[1] - Mean[1];
    C.ReRe += S.W * S.W * Dr * Dr;
    C.ImIm += S.W * S.W * Di * Di;
    C.ReIm += S.W * S.W * Dr * Di;
  }
  const Extended N = static_cast<Extended>(Samples.size());
  const Extended Scale = N / ((N - 1) * SumW * SumW);
  return {C.ReRe * Scale, C.ImIm * Scale, C.ReIm * Scale};
}

void ExpectNearCovariance(const TComplexCovariance& A, const TComplexCovariance& B, Extended Rel) {
  const Extended Size = std::fabs(B.ReRe) + std::fabs(B.ImIm);
  EXPECT_NEAR(A.ReRe, B.ReRe, Rel * Size);
  EXPECT_NEAR(A.ImIm, B.ImIm, Rel * Size);
  EXPECT_NEAR(A.ReIm, B.ReIm, Rel * Size);
}

TEST(BlockSpread, StandardErrorOfTheWeightedMean) {
  struct TCase {
    const char* Name;
    std::vector<TSample> Samples;
  };
  const TCase Cases[] = {
      {"equal weights", {{{1, 2}, 1}, {{1.5, 1}, 1}, {{0.5, 2.5}, 1}, {{1.2, 2.2}, 1}}},
      {"unequal weights",
       {{{10, -3}, 4}, {{11, -2}, 1}, {{9.5, -3.5}, 2.5}, {{10.2, -2.9}, 0.3}, {{9.9, -3.1}, 7}}},
      {"correlated parts", {{{1, 1}, 2}, {{2, 2.1}, 2}, {{3, 2.9}, 1}}},
      // The spread is 1e-12 of the mean: sums about the mean's origin would lose it.
      {"tiny spread far from zero",
       {{{1e6 + 1e-6, 5e5}, 1}, {{1e6 - 2e-6, 5e5 + 1e-6}, 2}, {{1e6 + 3e-6, 5e5 - 2e-6}, 1}}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TBlockSpread Spread;
    for (const TSample& S : Case.Samples) Spread.Add(3, S.Q, S.W);
    EXPECT_EQ(Spread.Blocks(3), static_cast<int32_t>(Case.Samples.size()));
    ExpectNearCovariance(Spread.MeanCovariance(3), DirectCovariance(Case.Samples), 1e-9L);
    EXPECT_EQ(Spread.Blocks(2), 0) << "other points stay empty";
  }
}

TEST(BlockSpread, WhatCountsAndWhatIsUnknown) {
  TBlockSpread Spread;
  Spread.Add(0, {1, 1}, 1);
  Spread.Add(0, {2, 1}, 0);
  Spread.Add(0, {2, 1}, -1);
  Spread.Add(0, {NAN, 1}, 1);
  Spread.Add(0, {1, 1}, INFINITY);
  EXPECT_EQ(Spread.Blocks(0), 1) << "zero, negative and non-finite weights or estimates";
  Spread.Add(0, {3, 1}, 1);
  EXPECT_EQ(Spread.Blocks(0), 2);
  EXPECT_NEAR(Spread.Mean(0)[0], 2, 1e-18L);
  EXPECT_TRUE(std::isnan(Spread.MeanCovariance(0).ReRe)) << "below MinSpreadBlocks";
  Spread.Add(0, {2, 1}, 1);
  EXPECT_NEAR(Spread.MeanCovariance(0).ReRe, 1.0L / 3, 1e-15L);
  EXPECT_EQ(Spread.MeanCovariance(0).ImIm, 0) << "equal parts have no spread";

  Spread.Reset();
  EXPECT_EQ(Spread.Blocks(0), 0);
  EXPECT_TRUE(std::isnan(Spread.Mean(0)[0]));
}

// Z = 1 / (conj(mean) / R): the covariance must follow the Jacobian of that map.
TEST(BlockSpread, ImpedanceCovarianceFollowsTheReciprocal) {
  struct TCase {
    const char* Name;
    TComplex Mean;
    TComplexCovariance C;
    Extended R;
  };
  const TCase Cases[] = {
      {"coil-like", {0.5, -0.8}, {1e-6, 4e-6, 1e-6}, 10},
      {"capacitor-like", {0.1, 2.0}, {2e-8, 1e-8, -5e-9}, 10},
      {"resistor, other reference", {0.25, 0}, {1e-6, 1e-6, 0}, 1000},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TComplex Z;
    TComplexCovariance ZC;
    ImpedanceOfMean(Case.Mean, Case.C, Case.R, Z, ZC);
    const std::complex<Extended> Expected =
        1.0L / (std::conj(std::complex<Extended>(Case.Mean[0], Case.Mean[1])) / Case.R);
    EXPECT_NEAR(Z[0], Expected.real(), 1e-15L * std::abs(Expected));
    EXPECT_NEAR(Z[1], Expected.imag(), 1e-15L * std::abs(Expected));

    // Finite differences of Z by the mean's two parts.
    const Extended H = 1e-9L;
    const auto ZOf = [&](Extended Dr, Extended Di) {
      return 1.0L /
             (std::conj(std::complex<Extended>(Case.Mean[0] + Dr, Case.Mean[1] + Di)) / Case.R);
    };
    const std::complex<Extended> ByRe = (ZOf(H, 0) - ZOf(-H, 0)) / (2 * H);
    const std::complex<Extended> ByIm = (ZOf(0, H) - ZOf(0, -H)) / (2 * H);
    const Extended J[2][2] = {{ByRe.real(), ByIm.real()}, {ByRe.imag(), ByIm.imag()}};
    const Extended C[2][2] = {{Case.C.ReRe, Case.C.ReIm}, {Case.C.ReIm, Case.C.ImIm}};
    Extended Out[2][2] = {};
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b)
        for (int k = 0; k < 2; ++k)
          for (int l = 0; l < 2; ++l) Out[a][b] += J[a][k] * C[k][l] * J[b][l];
    ExpectNearCovariance(ZC, {Out[0][0], Out[1][1], Out[0][1]}, 1e-6L);
  }

  TComplex Z;
  TComplexCovariance ZC;
  ImpedanceOfMean({0, 0}, {1, 1, 0}, 10, Z, ZC);
  EXPECT_TRUE(std::isnan(Z[0]) && std::isnan(ZC.ReRe)) << "a zero admittance has no impedance";
}

// One period of tones on the ten analysed bins through R + jwL over a 10 ohm reference.
TDataMatrix CoilBlock(Extended Scale) {
  constexpr uint32_t Frames = 2048;
  TDataMatrix Block(2, TDataVector(Frames, 0.0L));
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const std::size_t Harmonic = std::size_t{1} << i;
    const Extended Omega = Harmonic * (44100 * TwoPi / Frames);
    const std::complex<Extended> Z(2 * Scale, Omega * 0.01L);
    const std::complex<Extended> Divider = 10.0L / (10.0L + Z);
    for (std::size_t n = 0; n < Frames; ++n) {
      const Extended Angle = TwoPi * ((Harmonic * n) % Frames) / Frames + 0.3L * i;
      Block[0][n] += 0.05L * std::cos(Angle);
      Block[1][n] += 0.05L * std::abs(Divider) * std::cos(Angle + std::arg(Divider));
    }
  }
  return Block;
}

TEST(BlockSpread, WindowResultCarriesTheSpreadOfItsBlocks) {
  TAnalysis Analysis;
  double Now = 0.5;
  Analysis.SetTimeOfDay([&] { return Now; });
  Analysis.SetSampleRateSource([] { return 44100u; });
  Analysis.SetBlockSizeSource([] { return 2048u; });
  Analysis.SetLastTime(Now);
  // Blocks whose series resistance differs a little: the spread shows in Re(Z) alone.
  const Extended Scales[] = {1.0L, 1.01L, 0.99L, 1.02L};
  std::optional<TAnalysisResult> Result;
  for (std::size_t b = 0; b < std::size(Scales); ++b) {
    TDataMatrix Block = CoilBlock(Scales[b]);
    Now = 0.5 + (b + 1 == std::size(Scales) ? 2.0 : 0.1 * (b + 1)) / 86400;
    Result = Analysis.AnalyseBlock(Block, false);
    EXPECT_EQ(Result.has_value(), b + 1 == std::size(Scales));
    EXPECT_GT(Analysis.LastBlock()[4].Weight, 0);
    // The spread adds the very weights of the analysis's own sums.
    EXPECT_EQ(Analysis.Spread().Weight(4), Analysis.Points()[4].Weight);
  }
  ASSERT_TRUE(Result);
  for (const TPointResult& Point : Result->Points) {
    SCOPED_TRACE(std::to_string(static_cast<double>(Point.Frequency)) + " Hz");
    EXPECT_EQ(Point.Blocks, 4);
    const Extended URe = std::sqrt(Point.ZCovariance.ReRe);
    const Extended UIm = std::sqrt(Point.ZCovariance.ImIm);
    // About the standard error of four resistances 2 * (1, 1.01, 0.99, 1.02): 0.0065.
    EXPECT_GT(URe, 0.003L);
    EXPECT_LT(URe, 0.013L);
    EXPECT_LT(UIm, 0.1L * URe);
  }
  // A new window starts a new spread.
  TDataMatrix Block = CoilBlock(1);
  Now += 0.1 / 86400;
  EXPECT_FALSE(Analysis.AnalyseBlock(Block, false));
  EXPECT_EQ(Analysis.Spread().Blocks(0), 1);
}

}  // namespace
