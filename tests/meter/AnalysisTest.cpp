// Impedance analysis on synthetic blocks (SyntheticBlocks.h), through the analysis object
// alone: what a window end returns, point by point, and the state it leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "AllocationCount.h"
#include "SyntheticBlocks.h"
#include "meter/uAnalysis.h"
#include "signal/uFour1.h"

namespace {

constexpr double Noon = 0.5;
const std::string Unknown = "Lx, Cx= ?";

double Ms(double Milliseconds) {
  return Milliseconds / 86400000.0;
}

// The analysis with its clock, sample rate and block size under the test's control.
class TMeter {
 public:
  TMeter() {
    Analysis.SetTimeOfDay([this] { return Now; });
    Analysis.SetSampleRateSource([this] { return Rate; });
    Analysis.SetBlockSizeSource([this] { return Frames; });
  }
  TMeter(const TMeter&) = delete;
  TMeter& operator=(const TMeter&) = delete;

  std::optional<TAnalysisResult> Analyse(TDataMatrix Block, double At, bool Swapped = false) {
    Now = At;
    return Analysis.AnalyseBlock(Block, Swapped);
  }

  TAnalysis Analysis;
  double Now = Noon;
  uint32_t Rate = 44100;
  uint32_t Frames = 2048;
};

// The points that have a frequency and a finite impedance, the ones a chart can show.
int ValuedPoints(const TAnalysisResult& Result) {
  int Count = 0;
  for (const TPointResult& Point : Result.Points) {
    if (std::isfinite(Point.Frequency) && IsFinite(Point.Z)) ++Count;
  }
  return Count;
}

// Every point holds Z(omega_i), and the result gives it at f_i with its real and imaginary
// part.
void ExpectImpedance(const TMeter& Meter, const TAnalysisResult& Result, const TImpedance& Z) {
  ASSERT_EQ(ValuedPoints(Result), static_cast<int>(ImpedancePointCount));
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    const Extended Omega = PointOmega(i, Meter.Rate, Meter.Frames);
    const std::complex<Extended> Expected = Z(Omega);
    const TComplex& Actual = Meter.Analysis.Points()[i].Sum;
    EXPECT_LE(std::abs(std::complex<Extended>(Actual[0], Actual[1]) - Expected),
              1e-12L * std::abs(Expected));

    const TPointResult& Point = Result.Points[i];
    const Extended F = Omega / TwoPi;
    const Extended Tolerance = 1e-12L * std::abs(Expected);
    EXPECT_NEAR(Point.Frequency, F, 1e-12L * F);
    EXPECT_NEAR(Point.Z[0], Expected.real(), Tolerance);
    EXPECT_NEAR(Point.Z[1], Expected.imag(), Tolerance);
  }
}

// Two results show the same when every point is the same, bit for bit.
void ExpectSamePoints(const TAnalysisResult& Actual, const TAnalysisResult& Expected) {
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    SCOPED_TRACE("result point " + std::to_string(i));
    EXPECT_EQ(Actual.Points[i].Frequency, Expected.Points[i].Frequency);
    EXPECT_EQ(Actual.Points[i].Z, Expected.Points[i].Z);
    EXPECT_EQ(Actual.Points[i].Weight, Expected.Points[i].Weight);
  }
}

TEST(AnalysisTest, RecoversComponent) {
  struct TCase {
    const char* Name;
    TImpedance Z;
    Extended RefR;
    uint32_t Rate;
    uint32_t Frames;
    std::string Label;
  };
  const TCase Cases[] = {
      {"inductor 10 mH with 2 ohm", Coil, 10, 44100, 2048, "Lx= 10 mH"},
      {"inductor 4.7 mH", SeriesRL(0, 4.7e-3L), 10, 44100, 2048, "Lx= 4.7 mH"},
      {"inductor 2.5 H with 30 ohm", SeriesRL(30, 2.5L), 10, 44100, 2048, "Lx= 2.5 H"},
      {"capacitor 2.2 uF with 0.5 ohm", Capacitor, 10, 44100, 2048,
       "Cx= 2.2 \xC2\xB5"
       "F"},
      {"capacitor 220 nF", SeriesRC(0, 220e-9L), 10, 44100, 2048, "Cx= 220 nF"},
      {"capacitor 47 uF, 4.7 ohm reference, 48 kHz", SeriesRC(0.1L, 47e-6L), 4.7L, 48000, 2048,
       "Cx= 47 \xC2\xB5"
       "F"},
      {"inductor 10 mH, 96 kHz, 4096 frames", Coil, 10, 96000, 4096, "Lx= 10 mH"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TMeter Meter;
    Meter.Rate = Case.Rate;
    Meter.Frames = Case.Frames;
    Meter.Analysis.SetRefResistance(Case.RefR);
    // The first block after start-up ends a window by itself.
    const std::optional<TAnalysisResult> Result =
        Meter.Analyse(MakeBlock(Case.Z, Case.RefR, Case.Rate, Case.Frames), Noon);
    ASSERT_TRUE(Result);
    EXPECT_EQ(Meter.Analysis.BlockCount(), 0);
    EXPECT_EQ(Meter.Analysis.LastTime(), Noon);
    ExpectImpedance(Meter, *Result, Case.Z);
    EXPECT_EQ(Result->Label, Case.Label);
  }
}

// An impulse through a resistive divider has exactly real spectra, so the admittance is
// exactly real at every point and the fitted inductance is exactly 0.
TEST(AnalysisTest, ExactlyRealAdmittanceReadsZeroInductance) {
  TMeter Meter;
  const std::optional<TAnalysisResult> Result = Meter.Analyse(ImpulseBlock(), Noon);
  ASSERT_TRUE(Result);
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    EXPECT_NEAR(Meter.Analysis.Points()[i].Sum[0], 30.0L, 1e-15L);
    EXPECT_EQ(Meter.Analysis.Points()[i].Sum[1], 0);
  }
  EXPECT_EQ(Result->Label, "Lx= 0 pH");
}

// The roles follow the flag of each block: a window of one plain block and one block with
// both channels exchanged and the flag set gives exactly the result of two plain blocks.
TEST(AnalysisTest, SwapExchangesChannelRoles) {
  TMeter Plain;
  TMeter Swapped;
  for (TMeter* Meter : {&Plain, &Swapped}) Meter->Analysis.SetLastTime(Noon);

  EXPECT_FALSE(Plain.Analyse(CoilBlock(), Noon + Ms(100)));
  const std::optional<TAnalysisResult> PlainResult = Plain.Analyse(CoilBlock(), Noon + Ms(1000));

  EXPECT_FALSE(Swapped.Analyse(CoilBlock(), Noon + Ms(100)));
  TDataMatrix Exchanged = CoilBlock();
  std::swap(Exchanged[0], Exchanged[1]);
  const std::optional<TAnalysisResult> SwappedResult =
      Swapped.Analyse(Exchanged, Noon + Ms(1000), true);

  ASSERT_EQ(Plain.Analysis.BlockCount(), 0);
  ASSERT_EQ(Swapped.Analysis.BlockCount(), 0);
  ASSERT_TRUE(PlainResult);
  ASSERT_TRUE(SwappedResult);
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    EXPECT_EQ(Swapped.Analysis.Points()[i].Sum, Plain.Analysis.Points()[i].Sum);
    EXPECT_EQ(Swapped.Analysis.Points()[i].Weight, Plain.Analysis.Points()[i].Weight);
  }
  ExpectSamePoints(*SwappedResult, *PlainResult);
  EXPECT_EQ(SwappedResult->Label, "Lx= 10 mH");
  EXPECT_EQ(PlainResult->Label, "Lx= 10 mH");
}

TEST(AnalysisTest, WindowEndsOnElapsedTimeOfDay) {
  struct TCase {
    const char* Name;
    double LastTime;
    double Now;
    bool Ends;
  };
  const TCase Cases[] = {
      {"first block after start-up", 0, Noon, true},
      {"first block after start-up, in the first second of the day", 0, Ms(500), false},
      {"same instant", Noon, Noon, false},
      {"999.4 ms", Noon, Noon + Ms(999.4), false},
      {"999.6 ms rounds to 1000 ms", Noon, Noon + Ms(999.6), true},
      {"1000 ms", Noon, Noon + Ms(1000), true},
      {"clock set back by 0.5 s", Noon, Noon - Ms(500), false},
      {"clock set back by 2 s", Noon, Noon - Ms(2000), true},
      {"400 ms before midnight", 1 - Ms(500), 1 - Ms(100), false},
      {"first block after midnight", 1 - Ms(500), Ms(100), true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TMeter Meter;
    Meter.Analysis.SetLastTime(Case.LastTime);
    const std::optional<TAnalysisResult> Result = Meter.Analyse(CoilBlock(), Case.Now);
    if (Case.Ends) {
      EXPECT_EQ(Meter.Analysis.BlockCount(), 0);
      EXPECT_EQ(Meter.Analysis.LastTime(), Case.Now);
      ASSERT_TRUE(Result);
      EXPECT_EQ(ValuedPoints(*Result), static_cast<int>(ImpedancePointCount));
      EXPECT_EQ(Result->Label, "Lx= 10 mH");
    } else {
      EXPECT_EQ(Meter.Analysis.BlockCount(), 1);
      EXPECT_EQ(Meter.Analysis.LastTime(), Case.LastTime);
      EXPECT_FALSE(Result);
    }
  }
}

// A result comes only at a window end; a new window starts from empty sums, and its
// weights add up over its blocks.
TEST(AnalysisTest, WindowAveragesItsBlocks) {
  TMeter Meter;
  const std::optional<TAnalysisResult> CoilResult = Meter.Analyse(CoilBlock(), Noon);
  ASSERT_TRUE(CoilResult);
  ASSERT_EQ(CoilResult->Label, "Lx= 10 mH");

  EXPECT_FALSE(Meter.Analyse(CapacitorBlock(), Noon + Ms(400)));
  EXPECT_FALSE(Meter.Analyse(CapacitorBlock(), Noon + Ms(900)));
  EXPECT_EQ(Meter.Analysis.BlockCount(), 2);

  const std::optional<TAnalysisResult> Result = Meter.Analyse(CapacitorBlock(), Noon + Ms(1000));
  ASSERT_TRUE(Result);
  EXPECT_EQ(Meter.Analysis.BlockCount(), 0);
  EXPECT_EQ(Meter.Analysis.LastTime(), Noon + Ms(1000));
  EXPECT_EQ(Result->Blocks, 3);
  ExpectImpedance(Meter, *Result, Capacitor);
  EXPECT_EQ(Result->Label,
            "Cx= 2.2 \xC2\xB5"
            "F");

  TMeter Single;
  const std::optional<TAnalysisResult> SingleResult = Single.Analyse(CapacitorBlock(), Noon);
  ASSERT_TRUE(SingleResult);
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    const Extended Expected = 3 * Single.Analysis.Points()[i].Weight;
    EXPECT_GT(Expected, 0);
    EXPECT_NEAR(Meter.Analysis.Points()[i].Weight, Expected, 1e-15L * Expected);
    EXPECT_NEAR(Result->Points[i].Weight, 3 * SingleResult->Points[i].Weight, 1e-15L * Expected);
  }
}

// Quotients without a finite value neither fail nor give a number, and the run goes on:
// the next window measures normally again.
TEST(AnalysisTest, DegenerateWindowsShowNoNumber) {
  struct TCase {
    const char* Name;
    std::function<void(TMeter&, TDataMatrix&)> Spoil;
    int Points;
    std::string Label;
  };
  const auto Silence = [](TDataVector& Channel) { Channel.assign(Channel.size(), 0.0L); };
  const TCase Cases[] = {
      {"silent reference channel", [&](TMeter&, TDataMatrix& B) { Silence(B[1]); }, 0, Unknown},
      {"silent node channel", [&](TMeter&, TDataMatrix& B) { Silence(B[0]); }, 0, Unknown},
      {"all-zero block",
       [&](TMeter&, TDataMatrix& B) {
         Silence(B[0]);
         Silence(B[1]);
       },
       0, Unknown},
      {"open circuit: both channels equal", [](TMeter&, TDataMatrix& B) { B[1] = B[0]; }, 0,
       Unknown},
      {"reference resistance 0", [](TMeter& M, TDataMatrix&) { M.Analysis.SetRefResistance(0); }, 0,
       Unknown},
      {"sample rate 0", [](TMeter& M, TDataMatrix&) { M.Rate = 0; }, 0, Unknown},
      {"block size 0", [](TMeter& M, TDataMatrix&) { M.Frames = 0; }, 0, Unknown},
      {"first harmonic without energy", [](TMeter&, TDataMatrix& B) { B = ImpulsePairBlock(); }, 9,
       "Lx= 0 pH"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TMeter Meter;
    TDataMatrix Block = CoilBlock();
    Case.Spoil(Meter, Block);
    const std::optional<TAnalysisResult> Result = Meter.Analyse(std::move(Block), Noon);
    ASSERT_TRUE(Result);
    EXPECT_EQ(Meter.Analysis.BlockCount(), 0);
    EXPECT_EQ(ValuedPoints(*Result), Case.Points);
    // A point without a value has no number in either part, never an infinity.
    for (const TPointResult& Point : Result->Points) {
      EXPECT_FALSE(std::isinf(Point.Frequency));
      EXPECT_FALSE(std::isinf(Point.Z[0]) || std::isinf(Point.Z[1]));
      EXPECT_EQ(std::isnan(Point.Z[0]), std::isnan(Point.Z[1]));
    }
    EXPECT_EQ(Result->Label, Case.Label);

    Meter.Analysis.SetRefResistance(10);
    Meter.Rate = 44100;
    Meter.Frames = 2048;
    const std::optional<TAnalysisResult> Next = Meter.Analyse(CoilBlock(), Noon + Ms(1000));
    ASSERT_TRUE(Next);
    ExpectImpedance(Meter, *Next, Coil);
    EXPECT_EQ(Next->Label, "Lx= 10 mH");
  }
}

TEST(AnalysisTest, PointWithoutWeightHoldsNoValue) {
  TMeter Meter;
  const std::optional<TAnalysisResult> Result = Meter.Analyse(ImpulsePairBlock(), Noon);
  ASSERT_TRUE(Result);
  EXPECT_EQ(Meter.Analysis.Points()[0].Weight, 0);
  EXPECT_TRUE(std::isnan(Meter.Analysis.Points()[0].Sum[0]));
  EXPECT_TRUE(std::isnan(Meter.Analysis.Points()[0].Sum[1]));
  EXPECT_EQ(Result->Points[0].Weight, 0);
  EXPECT_TRUE(std::isnan(Result->Points[0].Z[0]));
  EXPECT_TRUE(std::isnan(Result->Points[0].Z[1]));
  ASSERT_EQ(ValuedPoints(*Result), 9);
  EXPECT_NEAR(Result->Points[1].Frequency, PointOmega(1, 44100, 2048) / TwoPi, 1e-9L);
  for (std::size_t i = 1; i < ImpedancePointCount; ++i) {
    EXPECT_NEAR(Meter.Analysis.Points()[i].Sum[0], 30.0L, 1e-15L) << "point " << i;
  }
}

// Every block but one a second takes this path; it must not allocate.
TEST(AnalysisTest, BlockInsideWindowAllocatesNothing) {
  TMeter Meter;
  Meter.Analysis.SetLastTime(Noon);
  Meter.Now = Noon + Ms(500);
  TDataMatrix Block = CoilBlock();
  const int64_t Before = AllocationCount();
  const bool Ended = Meter.Analysis.AnalyseBlock(Block, false).has_value();
  EXPECT_EQ(AllocationCount() - Before, 0);
  EXPECT_FALSE(Ended);
  EXPECT_EQ(Meter.Analysis.BlockCount(), 1);
}

// Blocks that cannot be transformed as a whole, or lack the highest analysed point, are
// left untouched and count for nothing.
TEST(AnalysisTest, IgnoresMalformedBlocks) {
  struct TCase {
    const char* Name;
    TDataMatrix Block;
  };
  const TCase Cases[] = {
      {"no channel", {}},
      {"one channel", TDataMatrix(1, TDataVector(2048, 0.25L))},
      {"channels too short", TDataMatrix(2, TDataVector(1024, 0.25L))},
      {"channels of different length", {TDataVector(2048, 0.25L), TDataVector(4096, 0.25L)}},
      {"not a power of two", TDataMatrix(2, TDataVector(4410, 0.25L))},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TMeter Meter;
    TDataMatrix Block = Case.Block;
    EXPECT_FALSE(Meter.Analysis.AnalyseBlock(Block, false));
    EXPECT_EQ(Block, Case.Block);
    EXPECT_EQ(Meter.Analysis.BlockCount(), 0);
    EXPECT_EQ(Meter.Analysis.LastTime(), 0);
  }
}

}  // namespace

namespace {

// The one L/C fit: exact values for an ideal coil and capacitor, and no value from a sum
// that is 0 or not finite (the running average's copy of the fit once took -S4 / S3 for
// an infinite S3).
TEST(LCFit, FitsAndRefusesSumsWithoutAValue) {
  const Extended Omega = 1000;
  TLCFit Coil;
  // 10 mH: Y = 1 / (j w L) = -j / 10.
  Coil.Add(1, {0, -1 / (Omega * 0.01L)}, Omega);
  EXPECT_NEAR(static_cast<double>(Coil.Lx()), 0.01, 1e-15);
  TLCFit Capacitor;
  // 1 uF: Y = j w C.
  Capacitor.Add(2, {0, Omega * 1e-6L}, Omega);
  EXPECT_NEAR(static_cast<double>(Capacitor.Cx()), 1e-6, 1e-18);

  struct TCase {
    const char* Name;
    TLCFit Fit;
  };
  const Extended Inf = std::numeric_limits<Extended>::infinity();
  const TCase Cases[] = {
      {"empty", {}},
      {"infinite sums", {Inf, 1, 1, Inf}},
      {"not a number",
       {std::numeric_limits<Extended>::quiet_NaN(), 1, 1,
        std::numeric_limits<Extended>::quiet_NaN()}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_TRUE(std::isnan(Case.Fit.Lx()));
    EXPECT_TRUE(std::isnan(Case.Fit.Cx()));
  }
}

}  // namespace
