#include "meter/uChannelMismatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "input/uCalibrIn.h"

namespace {

using TComplexX = std::complex<Extended>;

constexpr Extended TwoPiX = 6.28318530717958647692528676655900577L;
// Harmonics up to this share of the rate: the measurement's points end at a quarter of it,
// and nearer the anti-alias filters' corners their mismatch follows no short series.
constexpr Extended HighestShare = 0.3L;
// A harmonic whose relative noise (one standard deviation) is above this is left out.
constexpr Extended MaxRelativeNoise = 1e-3L;
// The quantization noise power of one bin of a block of N frames on a 16-bit converter, the
// coarsest that cards have: (2^-15)^2 / 12 * 2 / N. It stands for the noise where the block's
// own even harmonics show less (a noiseless converter).
Extended QuantizationPower(std::size_t N) {
  constexpr Extended Lsb = 1.0L / 32768;
  return Lsb * Lsb / 12 * 2 / static_cast<Extended>(N);
}
// The multiple of a measured figure's standard uncertainty added to it to make it a bound.
constexpr Extended BoundSigmas = 2;

// The relative variance of one channel's harmonic: the noise of a bin (the mean square of
// the block's even harmonics) over the harmonic's power.
Extended RelativeVariance(const TComplexX& X, Extended NoisePower) {
  const Extended P = std::norm(X);
  return P > 0 ? NoisePower / P : std::numeric_limits<Extended>::infinity();
}

Extended NoisePower(const std::vector<TComplexX>& Even) {
  if (Even.empty()) return 0;
  Extended Sum = 0;
  for (const TComplexX& X : Even) Sum += std::norm(X);
  return Sum / static_cast<Extended>(Even.size());
}

Extended StepFactor(const TChannelCalibration& Table, int32_t Step) {
  if (Step < 0 || static_cast<std::size_t>(Step) >= Table.Steps.size()) return NAN;
  return Table.Steps[static_cast<std::size_t>(Step)].Factor;
}

// The model's terms: flat, high-pass (1 / f), skew and phase of the anti-alias filters (f),
// their magnitude (f^2), each 1 at the fundamental.
constexpr int Terms = 4;
using TMatrix = std::array<std::array<Extended, Terms>, Terms>;

// Inverts A by Gauss-Jordan elimination; false when it is singular.
bool Invert(TMatrix A, TMatrix& Inverse) {
  TMatrix I{};
  for (int i = 0; i < Terms; ++i) I[i][i] = 1;
  for (int c = 0; c < Terms; ++c) {
    int Pivot = c;
    for (int r = c + 1; r < Terms; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[Pivot][c])) Pivot = r;
    if (!(std::fabs(A[Pivot][c]) > 0)) return false;
    std::swap(A[c], A[Pivot]);
    std::swap(I[c], I[Pivot]);
    const Extended D = A[c][c];
    for (int k = 0; k < Terms; ++k) {
      A[c][k] /= D;
      I[c][k] /= D;
    }
    for (int r = 0; r < Terms; ++r) {
      if (r == c) continue;
      const Extended F = A[r][c];
      for (int k = 0; k < Terms; ++k) {
        A[r][k] -= F * A[c][k];
        I[r][k] -= F * I[c][k];
      }
    }
  }
  Inverse = I;
  return true;
}

}  // namespace

TCalibrationSpectrum CalibrationSpectrum(const TDataMatrix& Block, Extended Rate,
                                         Extended Fundamental, int32_t Step0, int32_t Step1) {
  TCalibrationSpectrum S;
  S.Step0 = Step0;
  S.Step1 = Step1;
  S.Fundamental = Fundamental;
  if (Block.size() < 2 || !(Rate > 0) || !(Fundamental > 0)) return S;
  const std::size_t N = std::min(Block[0].size(), Block[1].size());
  if (N < 8) return S;
  // Whole periods: the harmonics lie on the block's bins, where no other harmonic leaks.
  const Extended Periods = static_cast<Extended>(N) * Fundamental / Rate;
  const Extended Whole = std::nearbyint(Periods);
  if (Whole < 1 || std::fabs(Periods - Whole) * Rate / Fundamental > 0.1L) return S;
  const auto Bin = static_cast<std::size_t>(Whole);
  S.Frames = N;
  std::vector<Extended> Cos(N), Sin(N);
  for (std::size_t n = 0; n < N; ++n) {
    const Extended Angle = TwoPiX * static_cast<Extended>(n) / static_cast<Extended>(N);
    Cos[n] = std::cos(Angle);
    Sin[n] = std::sin(Angle);
  }
  const auto Harmonic = [&](const TDataVector& X, std::size_t m) {
    Extended Re = 0;
    Extended Im = 0;
    const std::size_t Step = (m * Bin) % N;
    std::size_t Index = 0;
    for (std::size_t n = 0; n < N; ++n) {
      Re += X[n] * Cos[Index];
      Im -= X[n] * Sin[Index];
      Index += Step;
      if (Index >= N) Index -= N;
    }
    return TComplexX(2 * Re / static_cast<Extended>(N), 2 * Im / static_cast<Extended>(N));
  };
  for (std::size_t m = 1;
       static_cast<Extended>(m) * Fundamental < HighestShare * Rate && m * Bin < N / 2; ++m) {
    if (m % 2) {
      S.Odd0.push_back(Harmonic(Block[0], m));
      S.Odd1.push_back(Harmonic(Block[1], m));
    } else {
      S.Even0.push_back(Harmonic(Block[0], m));
      S.Even1.push_back(Harmonic(Block[1], m));
    }
  }
  return S;
}

TChannelMismatch MeasureChannelMismatch(const std::vector<TCalibrationSpectrum>& Blocks,
                                        const std::vector<TChannelCalibration>& Tables) {
  TChannelMismatch M;
  if (Tables.size() < 2 || Blocks.empty()) return M;
  // Every block's calibrated ratio at each odd harmonic, with its relative variance.
  std::size_t Harmonics = std::numeric_limits<std::size_t>::max();
  struct TBlockRatio {
    std::vector<TComplexX> Rho;
    std::vector<Extended> Variance;
  };
  std::vector<TBlockRatio> Ratios;
  Extended Fundamental = 0;
  for (const TCalibrationSpectrum& S : Blocks) {
    if (S.Odd0.empty() || S.Odd1.empty()) continue;
    const Extended F0 = StepFactor(Tables[0], S.Step0);
    const Extended F1 = StepFactor(Tables[1], S.Step1);
    if (!(F0 > 0) || !(F1 > 0)) continue;
    if (Fundamental == 0) Fundamental = S.Fundamental;
    if (S.Fundamental != Fundamental) continue;
    const Extended N0 = std::max(NoisePower(S.Even0), QuantizationPower(S.Frames));
    const Extended N1 = std::max(NoisePower(S.Even1), QuantizationPower(S.Frames));
    TBlockRatio R;
    for (std::size_t k = 0; k < std::min(S.Odd0.size(), S.Odd1.size()); ++k) {
      R.Rho.push_back(S.Odd1[k] * F1 / (S.Odd0[k] * F0));
      R.Variance.push_back(RelativeVariance(S.Odd0[k], N0) + RelativeVariance(S.Odd1[k], N1));
    }
    Harmonics = std::min(Harmonics, R.Rho.size());
    Ratios.push_back(std::move(R));
  }
  if (Ratios.empty() || Harmonics == 0) return M;

  // The blocks' mean ratio at each harmonic, fitted with the model's terms.
  std::vector<Extended> Frequency;
  std::vector<TComplexX> Error;
  std::vector<Extended> Variance;
  for (std::size_t k = 0; k < Harmonics; ++k) {
    // Weighted by the inverse variance: the blocks at high attenuation steps are the noisier.
    TComplexX Sum = 0;
    Extended Weights = 0;
    for (const TBlockRatio& R : Ratios) {
      Sum += R.Rho[k] / R.Variance[k];
      Weights += 1 / R.Variance[k];
    }
    const Extended V = 1 / Weights;
    if (!(std::sqrt(V) <= MaxRelativeNoise)) continue;
    Frequency.push_back(static_cast<Extended>(2 * k + 1) * Fundamental);
    Error.push_back(Sum * V - TComplexX(1));
    Variance.push_back(V);
  }
  if (Frequency.empty()) return M;
  const auto Basis = [Fundamental](Extended F) {
    const Extended X = F / Fundamental;
    return std::array<Extended, Terms>{1, 1 / X, X, X * X};
  };
  TMatrix A{};
  std::array<Extended, Terms> Re{}, Im{};
  for (std::size_t k = 0; k < Frequency.size(); ++k) {
    // Never zero: the quantization stands for the noise of a noiseless card.
    const Extended W = 1 / Variance[k];
    const std::array<Extended, Terms> G = Basis(Frequency[k]);
    for (int i = 0; i < Terms; ++i) {
      for (int j = 0; j < Terms; ++j) A[i][j] += W * G[i] * G[j];
      Re[i] += W * G[i] * Error[k].real();
      Im[i] += W * G[i] * Error[k].imag();
    }
  }
  TMatrix Inverse{};
  std::array<TComplexX, Terms> Coefficient{};
  std::array<Extended, Terms> Uncertainty{};
  if (Frequency.size() > static_cast<std::size_t>(Terms) && Invert(A, Inverse)) {
    for (int i = 0; i < Terms; ++i) {
      Extended R = 0;
      Extended I = 0;
      for (int j = 0; j < Terms; ++j) {
        R += Inverse[i][j] * Re[j];
        I += Inverse[i][j] * Im[j];
      }
      Coefficient[i] = {R, I};
      // Both parts: twice the variance of one.
      Uncertainty[i] = std::sqrt(2 * std::max(Inverse[i][i], 0.0L));
    }
  } else {
    // Too few harmonics to tell the parts apart: all of it flat.
    for (std::size_t k = 0; k < Frequency.size(); ++k) {
      Coefficient[0] = std::abs(Error[k]) > std::abs(Coefficient[0]) ? Error[k] : Coefficient[0];
      Uncertainty[0] = std::max(Uncertainty[0], std::sqrt(Variance[k]));
    }
  }
  // What the model leaves at each harmonic beyond that harmonic's own noise.
  Extended Residual = 0;
  for (std::size_t k = 0; k < Frequency.size(); ++k) {
    const std::array<Extended, Terms> G = Basis(Frequency[k]);
    TComplexX Model = 0;
    for (int i = 0; i < Terms; ++i) Model += Coefficient[i] * G[i];
    Residual =
        std::max(Residual, std::abs(Error[k] - Model) - BoundSigmas * std::sqrt(Variance[k]));
  }
  const auto Bound = [&](int i) { return std::abs(Coefficient[i]) + BoundSigmas * Uncertainty[i]; };
  M.Floor = Bound(0) + Residual;
  M.HighPassHz = Bound(1) * Fundamental;
  M.PerHz = Bound(2) / Fundamental;
  M.PerHz2 = Bound(3) / (Fundamental * Fundamental);
  M.Measured = std::isfinite(M.HighPassHz) && std::isfinite(M.PerHz) && std::isfinite(M.PerHz2) &&
               std::isfinite(M.Floor);
  return M;
}

Extended MismatchRatioBound(const TChannelMismatch& Mismatch, Extended Frequency) {
  if (!(Frequency > 0)) return std::numeric_limits<Extended>::infinity();
  return Mismatch.HighPassHz / Frequency +
         (Mismatch.PerHz + Mismatch.PerHz2 * Frequency) * Frequency + Mismatch.Floor;
}
