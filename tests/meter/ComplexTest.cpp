// Complex division and reciprocal: both branches of Smith's method, the zero rule, and
// operands whose squared magnitude would overflow.
#include <gtest/gtest.h>

#include <cmath>

#include "meter/uComplex.h"

namespace {

constexpr Extended Huge = 1e4000L;  // its square overflows even an 80-bit real

// Within a few units in the last place; an expected 0 must come out exactly.
void ExpectNear(const TComplex& Actual, const TComplex& Expected) {
  for (int Part = 0; Part < 2; ++Part) {
    EXPECT_LE(std::fabs(Actual[Part] - Expected[Part]), 1e-18L * std::fabs(Expected[Part]))
        << "part " << Part << ": " << Actual[Part] << " instead of " << Expected[Part];
  }
}

TEST(ComplexTest, Division) {
  struct TCase {
    const char* Name;
    TComplex A, B, Quotient;
  };
  const TCase Cases[] = {
      {"real part of divisor dominates", {1, 2}, {4, 3}, {0.4L, 0.2L}},
      {"imaginary part of divisor dominates", {1, 2}, {3, 4}, {0.44L, 0.08L}},
      {"equal parts take the first branch", {2, 0}, {1, 1}, {1, -1}},
      {"purely imaginary divisor", {3, 5}, {0, 2}, {2.5L, -1.5L}},
      {"purely real divisor", {3, 5}, {-2, 0}, {-1.5L, -2.5L}},
      {"huge operands", {Huge, 0}, {Huge, Huge}, {0.5L, -0.5L}},
      {"huge divisor, small dividend", {1, 1}, {0, Huge}, {1 / Huge, -1 / Huge}},
      {"zero dividend", {0, 0}, {3, 4}, ComplexZero},
      {"zero divisor", {3, 4}, {0, 0}, ComplexZero},
      {"negative zeros count as zero", {3, 4}, {-0.0L, -0.0L}, ComplexZero},
      {"both zero", {0, -0.0L}, {0, 0}, ComplexZero},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ExpectNear(CDiv(Case.A, Case.B), Case.Quotient);
  }
}

TEST(ComplexTest, Reciprocal) {
  struct TCase {
    const char* Name;
    TComplex Z, Reciprocal;
  };
  const TCase Cases[] = {
      {"real part dominates", {4, 3}, {0.16L, -0.12L}},
      {"imaginary part dominates", {3, 4}, {0.12L, -0.16L}},
      {"purely real", {-8, 0}, {-0.125L, 0}},
      {"purely imaginary", {0, 0.5L}, {0, -2}},
      {"huge value", {Huge, -Huge}, {0.5L / Huge, 0.5L / Huge}},
      {"zero", {0, 0}, ComplexZero},
      {"negative zero", {-0.0L, 0}, ComplexZero},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ExpectNear(CRecip(Case.Z), Case.Reciprocal);
  }
}

// The zero rule gives exact zeros, not NaN, so a silent channel adds nothing to a sum.
TEST(ComplexTest, ZeroRuleGivesExactZeros) {
  const TComplex Q = CDiv({1, 1}, {0, 0});
  EXPECT_EQ(Q[0], 0);
  EXPECT_EQ(Q[1], 0);
  EXPECT_EQ(CSqrAbs(Q), 0);
  const TComplex R = CRecip({-0.0L, -0.0L});
  EXPECT_EQ(R[0], 0);
  EXPECT_EQ(R[1], 0);
}

}  // namespace
