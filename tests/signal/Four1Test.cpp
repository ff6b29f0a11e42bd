// The Four1 transform: bit for bit the plain radix-2 loops, and numerically the DFT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "signal/uFour1.h"

namespace {

using TComplex = std::complex<Extended>;

// The transform written down plainly, loop for loop: the yardstick for the bit-exact test.
void ReferenceFour1(std::vector<Extended>& X, int32_t N, int32_t Direction) {
  int32_t R = 0;
  for (int32_t P = 0; P < N; ++P) {
    if (R > P) {
      std::swap(X[2 * P], X[2 * R]);
      std::swap(X[2 * P + 1], X[2 * R + 1]);
    }
    int32_t B = N / 2;
    while (B >= 1 && R >= B) {
      R -= B;
      B /= 2;
    }
    R += B;
  }
  for (int32_t M = 1; M < N; M *= 2) {
    const Extended Theta = TwoPi / (Direction * 2 * M);
    const Extended S = std::sin(0.5L * Theta);
    const Extended Wpr = -2.0L * S * S;
    const Extended Wpi = std::sin(Theta);
    Extended Wr = 1.0L;
    Extended Wi = 0.0L;
    for (int32_t K = 0; K < M; ++K) {
      for (int32_t I = K; I < N; I += 2 * M) {
        const int32_t J = I + M;
        const Extended Tr = Wr * X[2 * J] - Wi * X[2 * J + 1];
        const Extended Ti = Wr * X[2 * J + 1] + Wi * X[2 * J];
        X[2 * J] = X[2 * I] - Tr;
        X[2 * J + 1] = X[2 * I + 1] - Ti;
        X[2 * I] = X[2 * I] + Tr;
        X[2 * I + 1] = X[2 * I + 1] + Ti;
      }
      const Extended Wt = Wr;
      Wr = (Wr * Wpr - Wi * Wpi) + Wr;
      Wi = (Wi * Wpr + Wt * Wpi) + Wi;
    }
  }
}

// Values in [-1, 1) with all 64 bits of the mantissa in use.
std::vector<Extended> RandomPoints(int32_t N, uint64_t Seed) {
  std::mt19937_64 Generator(Seed);
  std::vector<Extended> X(2 * static_cast<size_t>(N));
  for (Extended& Value : X) {
    Value = std::ldexp(static_cast<Extended>(static_cast<int64_t>(Generator())), -63);
  }
  return X;
}

TComplex Point(const std::vector<Extended>& X, int32_t K) {
  return {X[2 * K], X[2 * K + 1]};
}

// The sum of the definition, with exp(Direction 2 pi i t / N) from a table of exact angles.
std::vector<TComplex> DirectDft(const std::vector<Extended>& X, int32_t N, int32_t Direction) {
  std::vector<Extended> Cos(N);
  std::vector<Extended> Sin(N);
  for (int32_t T = 0; T < N; ++T) {
    const Extended Angle = Direction * TwoPi * T / N;
    Cos[T] = std::cos(Angle);
    Sin[T] = std::sin(Angle);
  }
  // Plain pointers keep the N^2 loop quick in unoptimised builds too.
  const Extended* const In = X.data();
  const Extended* const C = Cos.data();
  const Extended* const S = Sin.data();
  std::vector<TComplex> Result(N);
  for (int32_t J = 0; J < N; ++J) {
    Extended Re = 0;
    Extended Im = 0;
    int32_t T = 0;  // J * K modulo N, N being a power of two
    for (int32_t K = 0; K < N; ++K, T = (T + J) & (N - 1)) {
      Re += In[2 * K] * C[T] - In[2 * K + 1] * S[T];
      Im += In[2 * K] * S[T] + In[2 * K + 1] * C[T];
    }
    Result[J] = {Re, Im};
  }
  return Result;
}

Extended Norm(const std::vector<TComplex>& V) {
  Extended Sum = 0;
  for (const TComplex& Z : V) {
    Sum += std::norm(Z);
  }
  return std::sqrt(Sum);
}

std::vector<TComplex> Points(const std::vector<Extended>& X) {
  std::vector<TComplex> Result(X.size() / 2);
  for (size_t K = 0; K < Result.size(); ++K) {
    Result[K] = {X[2 * K], X[2 * K + 1]};
  }
  return Result;
}

// Largest distance to the expected points, relative to the size of the expected vector.
Extended RelativeError(const std::vector<Extended>& Actual, const std::vector<TComplex>& Expected) {
  Extended Worst = 0;
  for (size_t K = 0; K < Expected.size(); ++K) {
    Worst = std::max(Worst, std::abs(TComplex(Actual[2 * K], Actual[2 * K + 1]) - Expected[K]));
  }
  return Worst / Norm(Expected);
}

// The significant bytes of an extended real; the rest of its storage is padding.
constexpr size_t SignificantBytes = 10;

// First element whose ten significant bytes differ, or -1.
int64_t FirstDifference(const std::vector<Extended>& A, const std::vector<Extended>& B) {
  for (size_t K = 0; K < A.size(); ++K) {
    if (std::memcmp(&A[K], &B[K], SignificantBytes) != 0) {
      return static_cast<int64_t>(K);
    }
  }
  return -1;
}

struct TSize {
  int32_t N;
  int32_t Direction;
};

void PrintTo(const TSize& Size, std::ostream* Out) {
  *Out << "N = " << Size.N << ", direction " << Size.Direction;
}

std::string SizeName(const testing::TestParamInfo<TSize>& Info) {
  return "N" + std::to_string(Info.param.N) + (Info.param.Direction > 0 ? "Forward" : "Inverse");
}

std::vector<TSize> Sizes(std::initializer_list<int32_t> Ns) {
  std::vector<TSize> Result;
  for (int32_t N : Ns) {
    Result.push_back({N, 1});
    Result.push_back({N, -1});
  }
  return Result;
}

// -------- Bit for bit the plain loops --------

class Four1ExactTest : public testing::TestWithParam<TSize> {};

TEST_P(Four1ExactTest, MatchesThePlainLoopsBitForBit) {
  const auto [N, Direction] = GetParam();
  for (uint64_t Seed = 1; Seed <= 3; ++Seed) {
    std::vector<Extended> Actual = RandomPoints(N, Seed * 7919 + N);
    std::vector<Extended> Expected = Actual;
    Four1(Actual.data(), N, Direction);
    ReferenceFour1(Expected, N, Direction);
    const int64_t Difference = FirstDifference(Actual, Expected);
    EXPECT_EQ(Difference, -1) << "seed " << Seed << ", element " << Difference;
  }
}

// Signed zeros, infinities, NaN, subnormals and extremes in every position: the
// rearranged loops must treat them exactly as the plain ones do.
TEST_P(Four1ExactTest, MatchesThePlainLoopsOnSpecialValues) {
  const auto [N, Direction] = GetParam();
  const Extended Specials[] = {0.0L,
                               -0.0L,
                               1.0L,
                               -1.0L,
                               std::numeric_limits<Extended>::infinity(),
                               -std::numeric_limits<Extended>::infinity(),
                               std::numeric_limits<Extended>::quiet_NaN(),
                               std::numeric_limits<Extended>::denorm_min(),
                               -LDBL_MIN,
                               LDBL_MAX,
                               0.5L,
                               -0.0L,
                               0.0L};
  constexpr size_t Count = std::size(Specials);
  for (size_t Shift = 0; Shift < Count; ++Shift) {
    std::vector<Extended> Actual(2 * static_cast<size_t>(N));
    for (size_t K = 0; K < Actual.size(); ++K) {
      Actual[K] = Specials[(K * K + Shift) % Count];
    }
    std::vector<Extended> Expected = Actual;
    Four1(Actual.data(), N, Direction);
    ReferenceFour1(Expected, N, Direction);
    const int64_t Difference = FirstDifference(Actual, Expected);
    EXPECT_EQ(Difference, -1) << "shift " << Shift << ", element " << Difference;
  }
}

INSTANTIATE_TEST_SUITE_P(Four1, Four1ExactTest,
                         testing::ValuesIn(Sizes({2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048,
                                                  4096, 8192})),
                         SizeName);

// -------- The discrete Fourier transform --------

class Four1DftTest : public testing::TestWithParam<TSize> {};

// A transform in double precision would be off by about 1e-16 here.
constexpr Extended DftTolerance = 4e-18L;

TEST_P(Four1DftTest, EqualsTheDirectSum) {
  const auto [N, Direction] = GetParam();
  std::vector<Extended> X = RandomPoints(N, 4242 + N);
  const std::vector<TComplex> Expected = DirectDft(X, N, Direction);
  Four1(X.data(), N, Direction);
  EXPECT_LT(RelativeError(X, Expected), DftTolerance);
}

TEST_P(Four1DftTest, ForwardThenInverseGivesNTimesTheInput) {
  const auto [N, Direction] = GetParam();
  const std::vector<Extended> Input = RandomPoints(N, 99 + N);
  std::vector<Extended> X = Input;
  Four1(X.data(), N, Direction);
  Four1(X.data(), N, -Direction);
  std::vector<TComplex> Expected = Points(Input);
  for (TComplex& Z : Expected) {
    Z *= static_cast<Extended>(N);
  }
  EXPECT_LT(RelativeError(X, Expected), DftTolerance);
}

TEST_P(Four1DftTest, AnImpulseGivesOnesExactly) {
  const auto [N, Direction] = GetParam();
  std::vector<Extended> X(2 * static_cast<size_t>(N), 0.0L);
  X[0] = 1.0L;
  Four1(X.data(), N, Direction);
  for (int32_t K = 0; K < N; ++K) {
    ASSERT_EQ(Point(X, K), TComplex(1.0L, 0.0L)) << "point " << K;
  }
}

// x[k] = exp(-2 pi i k / N) is the component that output 1 of the forward transform
// collects, and output N - 1 of the inverse one.
TEST_P(Four1DftTest, ASingleToneLandsInOneOutput) {
  const auto [N, Direction] = GetParam();
  std::vector<Extended> X(2 * static_cast<size_t>(N));
  for (int32_t K = 0; K < N; ++K) {
    const Extended Angle = -TwoPi * K / N;
    X[2 * K] = std::cos(Angle);
    X[2 * K + 1] = std::sin(Angle);
  }
  Four1(X.data(), N, Direction);
  const int32_t Peak = Direction > 0 ? 1 % N : N - 1;
  std::vector<TComplex> Expected(N, 0.0L);
  Expected[Peak] = static_cast<Extended>(N);
  EXPECT_LT(RelativeError(X, Expected), DftTolerance) << "peak at " << Peak;
}

TEST_P(Four1DftTest, ARealInputGivesAConjugateSymmetricOutput) {
  const auto [N, Direction] = GetParam();
  std::vector<Extended> X = RandomPoints(N, 7 + N);
  for (int32_t K = 0; K < N; ++K) {
    X[2 * K + 1] = 0;
  }
  Four1(X.data(), N, Direction);
  const std::vector<TComplex> Output = Points(X);
  std::vector<TComplex> Mirrored(N);
  for (int32_t J = 0; J < N; ++J) {
    Mirrored[J] = std::conj(Output[(N - J) % N]);
  }
  EXPECT_LT(RelativeError(X, Mirrored), DftTolerance);
}

INSTANTIATE_TEST_SUITE_P(Four1, Four1DftTest,
                         testing::ValuesIn(Sizes({1, 2, 4, 8, 64, 1024, 4096})), SizeName);

// -------- Point counts that touch nothing --------

// A buffer whose every byte differs from its neighbours, so that even an exchange of two
// points would show: Four1 must leave it as it is.
class Four1UntouchedTest : public testing::Test {
 protected:
  static constexpr size_t Elements = 64;

  void SetUp() override {
    for (size_t K = 0; K < FBytes.size(); ++K) {
      FBytes[K] = static_cast<unsigned char>(K * 37 + 11);
    }
    std::memcpy(FBuffer.data(), FBytes.data(), FBytes.size());
  }

  bool Untouched() const { return std::memcmp(FBuffer.data(), FBytes.data(), FBytes.size()) == 0; }

  std::vector<Extended> FBuffer = std::vector<Extended>(Elements);
  std::vector<unsigned char> FBytes = std::vector<unsigned char>(Elements * sizeof(Extended));
};

TEST_F(Four1UntouchedTest, OnePointIsReturnedUnchanged) {
  for (int32_t Direction : {1, -1}) {
    Four1(FBuffer.data(), 1, Direction);
    EXPECT_TRUE(Untouched()) << "direction " << Direction;
  }
}

TEST_F(Four1UntouchedTest, NoOrNegativePointsTouchNothing) {
  for (int32_t N : {0, -1, -2, -4096, -1073741824}) {  // the last is the lowest 2 N can hold
    EXPECT_NO_THROW(Four1(FBuffer.data(), N, 1)) << "N = " << N;
    EXPECT_TRUE(Untouched()) << "N = " << N;
  }
}

TEST_F(Four1UntouchedTest, ARealCountBeyond32BitsRaisesIntegerOverflow) {
  for (int32_t N : {1073741824, -1073741825, std::numeric_limits<int32_t>::max(),
                    std::numeric_limits<int32_t>::min()}) {
    EXPECT_THROW(Four1(FBuffer.data(), N, 1), EIntOverflow) << "N = " << N;
    EXPECT_TRUE(Untouched()) << "N = " << N;
  }
}

TEST_F(Four1UntouchedTest, APointCountThatIsNoPowerOfTwoIsRejected) {
  for (int32_t N : {3, 5, 6, 12, 24, 1000, 1023, 1073741823}) {
    EXPECT_THROW(Four1(FBuffer.data(), N, 1), EArgumentError) << "N = " << N;
    EXPECT_TRUE(Untouched()) << "N = " << N;
  }
}

}  // namespace
