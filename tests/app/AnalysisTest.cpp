// Impedance analysis on synthetic blocks: one period of a multi-sine with a tone on each of
// the ten analysed harmonics, recorded as the exact steady-state response of the measurement
// circuit (component from the node to the junction, reference resistor to ground).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineSeries>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <utility>

#include "AllocationCount.h"
#include "app/uTarnel.h"
#include "signal/uFour1.h"

namespace {

using TImpedance = std::function<std::complex<Extended>(Extended Omega)>;

constexpr uint32_t AllBins = (1u << ImpedancePointCount) - 1;
constexpr double Noon = 0.5;
const std::string Unknown = "Lx, Cx= ?";

double Ms(double Milliseconds) {
  return Milliseconds / 86400000.0;
}

TImpedance SeriesRL(Extended R, Extended L) {
  return [=](Extended Omega) { return std::complex<Extended>(R, Omega * L); };
}

TImpedance SeriesRC(Extended R, Extended C) {
  return [=](Extended Omega) { return std::complex<Extended>(R, -1 / (Omega * C)); };
}

Extended PointOmega(std::size_t i, uint32_t Rate, uint32_t Frames) {
  return static_cast<Extended>(std::size_t{1} << i) * (Rate * TwoPi / Frames);
}

// Channel 0 records the node, channel 1 the junction, across the reference resistor.
TDataMatrix MakeBlock(const TImpedance& Z, Extended RefR, uint32_t Rate, uint32_t Frames,
                      uint32_t Bins = AllBins) {
  TDataMatrix Block(2, TDataVector(Frames, 0.0L));
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    if (((Bins >> i) & 1) == 0) continue;
    const std::size_t Harmonic = std::size_t{1} << i;
    const Extended Amplitude = 0.03L + 0.004L * i;
    const Extended Phase = 0.2L + 0.7L * i;
    const std::complex<Extended> Divider = RefR / (RefR + Z(PointOmega(i, Rate, Frames)));
    for (std::size_t n = 0; n < Frames; ++n) {
      const Extended Angle = TwoPi * ((Harmonic * n) % Frames) / Frames + Phase;
      Block[0][n] += Amplitude * std::cos(Angle);
      Block[1][n] += Amplitude * std::abs(Divider) * std::cos(Angle + std::arg(Divider));
    }
  }
  return Block;
}

const TImpedance Coil = SeriesRL(2, 0.01L);
const TImpedance Capacitor = SeriesRC(0.5L, 2.2e-6L);

TDataMatrix CoilBlock() {
  return MakeBlock(Coil, 10, 44100, 2048);
}
TDataMatrix CapacitorBlock() {
  return MakeBlock(Capacitor, 10, 44100, 2048);
}

// An impulse at frame 0 through 30 ohm above the 10 ohm reference: every bin of both packed
// transforms is exactly real.
TDataMatrix ImpulseBlock() {
  TDataMatrix Block(2, TDataVector(2048, 0.0L));
  Block[0][0] = 0.5L;
  Block[1][0] = 0.125L;
  return Block;
}

// A second impulse half a transform later makes every odd bin exactly 0, so the first
// point (bin 1) gets no weight while the even bins stay exactly real.
TDataMatrix ImpulsePairBlock() {
  TDataMatrix Block = ImpulseBlock();
  Block[0][1024] = Block[0][0];
  Block[1][1024] = Block[1][0];
  return Block;
}

// The window with its clock, sample rate and block size under the test's control.
class TMeter {
 public:
  TMeter() {
    Form.FTimeOfDay = [this] { return Now; };
    Form.FSampleRateSource = [this] { return Rate; };
    Form.FBlockSizeSource = [this] { return Frames; };
  }
  TMeter(const TMeter&) = delete;
  TMeter& operator=(const TMeter&) = delete;

  int32_t Analyse(TDataMatrix Block, double At) {
    Now = At;
    return Form.AnalyseBlock(Block);
  }
  std::string Label() const { return Form.lblZ->text().toStdString(); }

  TfmLCR Form;
  double Now = Noon;
  uint32_t Rate = 44100;
  uint32_t Frames = 2048;
};

// Every point holds Z(omega_i) and is drawn at f_i with its real and imaginary part.
void ExpectImpedance(const TMeter& Meter, const TImpedance& Z) {
  ASSERT_EQ(Meter.Form.Series1->count(), static_cast<int>(ImpedancePointCount));
  ASSERT_EQ(Meter.Form.Series2->count(), static_cast<int>(ImpedancePointCount));
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    const Extended Omega = PointOmega(i, Meter.Rate, Meter.Frames);
    const std::complex<Extended> Expected = Z(Omega);
    const TComplex& Actual = Meter.Form.FPoints[i].Sum;
    EXPECT_LE(std::abs(std::complex<Extended>(Actual[0], Actual[1]) - Expected),
              1e-12L * std::abs(Expected));

    const int Index = static_cast<int>(i);
    const double F = static_cast<double>(Omega / TwoPi);
    const double Tolerance = 1e-12 * static_cast<double>(std::abs(Expected));
    EXPECT_NEAR(Meter.Form.Series1->at(Index).x(), F, 1e-12 * F);
    EXPECT_NEAR(Meter.Form.Series2->at(Index).x(), F, 1e-12 * F);
    EXPECT_NEAR(Meter.Form.Series1->at(Index).y(), static_cast<double>(Expected.real()), Tolerance);
    EXPECT_NEAR(Meter.Form.Series2->at(Index).y(), static_cast<double>(Expected.imag()), Tolerance);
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
    Meter.Form.FRefResistance = Case.RefR;
    // The first block after start-up ends a window by itself.
    EXPECT_EQ(Meter.Analyse(MakeBlock(Case.Z, Case.RefR, Case.Rate, Case.Frames), Noon), 0);
    EXPECT_EQ(Meter.Form.FBlockCount, 0);
    EXPECT_EQ(Meter.Form.FLastTime, Noon);
    ExpectImpedance(Meter, Case.Z);
    EXPECT_EQ(Meter.Label(), Case.Label);
  }
}

// An impulse through a resistive divider has exactly real spectra, so the admittance is
// exactly real at every point and the fitted inductance is exactly 0.
TEST(AnalysisTest, ExactlyRealAdmittanceReadsZeroInductance) {
  TMeter Meter;
  EXPECT_EQ(Meter.Analyse(ImpulseBlock(), Noon), 0);
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    EXPECT_NEAR(Meter.Form.FPoints[i].Sum[0], 30.0L, 1e-15L);
    EXPECT_EQ(Meter.Form.FPoints[i].Sum[1], 0);
  }
  EXPECT_EQ(Meter.Label(), "Lx= 0 pH");
}

// The box is read at every block: a window of one plain block and one block with both
// channels and the box swapped gives exactly the result of two plain blocks.
TEST(AnalysisTest, SwapExchangesChannelRoles) {
  TMeter Plain;
  TMeter Swapped;
  for (TMeter* Meter : {&Plain, &Swapped}) Meter->Form.FLastTime = Noon;

  Plain.Analyse(CoilBlock(), Noon + Ms(100));
  Plain.Analyse(CoilBlock(), Noon + Ms(1000));

  Swapped.Analyse(CoilBlock(), Noon + Ms(100));
  TDataMatrix Exchanged = CoilBlock();
  std::swap(Exchanged[0], Exchanged[1]);
  Swapped.Form.cbSwap->setChecked(true);
  Swapped.Analyse(Exchanged, Noon + Ms(1000));

  ASSERT_EQ(Plain.Form.FBlockCount, 0);
  ASSERT_EQ(Swapped.Form.FBlockCount, 0);
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    EXPECT_EQ(Swapped.Form.FPoints[i].Sum, Plain.Form.FPoints[i].Sum);
    EXPECT_EQ(Swapped.Form.FPoints[i].Weight, Plain.Form.FPoints[i].Weight);
  }
  EXPECT_EQ(Swapped.Form.Series1->points(), Plain.Form.Series1->points());
  EXPECT_EQ(Swapped.Form.Series2->points(), Plain.Form.Series2->points());
  EXPECT_EQ(Swapped.Label(), "Lx= 10 mH");
  EXPECT_EQ(Plain.Label(), "Lx= 10 mH");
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
    Meter.Form.FLastTime = Case.LastTime;
    Meter.Analyse(CoilBlock(), Case.Now);
    if (Case.Ends) {
      EXPECT_EQ(Meter.Form.FBlockCount, 0);
      EXPECT_EQ(Meter.Form.FLastTime, Case.Now);
      EXPECT_EQ(Meter.Form.Series1->count(), static_cast<int>(ImpedancePointCount));
      EXPECT_EQ(Meter.Label(), "Lx= 10 mH");
    } else {
      EXPECT_EQ(Meter.Form.FBlockCount, 1);
      EXPECT_EQ(Meter.Form.FLastTime, Case.LastTime);
      EXPECT_EQ(Meter.Form.Series1->count(), 0);
      EXPECT_EQ(Meter.Label(), "Zx");
    }
  }
}

// Chart and label change only at window ends; a new window starts from empty sums, and
// its weights add up over its blocks.
TEST(AnalysisTest, WindowAveragesItsBlocks) {
  TMeter Meter;
  Meter.Analyse(CoilBlock(), Noon);
  ASSERT_EQ(Meter.Label(), "Lx= 10 mH");
  const QList<QPointF> CoilPoints = Meter.Form.Series1->points();

  Meter.Analyse(CapacitorBlock(), Noon + Ms(400));
  Meter.Analyse(CapacitorBlock(), Noon + Ms(900));
  EXPECT_EQ(Meter.Form.FBlockCount, 2);
  EXPECT_EQ(Meter.Label(), "Lx= 10 mH");
  EXPECT_EQ(Meter.Form.Series1->points(), CoilPoints);

  Meter.Analyse(CapacitorBlock(), Noon + Ms(1000));
  EXPECT_EQ(Meter.Form.FBlockCount, 0);
  EXPECT_EQ(Meter.Form.FLastTime, Noon + Ms(1000));
  ExpectImpedance(Meter, Capacitor);
  EXPECT_EQ(Meter.Label(),
            "Cx= 2.2 \xC2\xB5"
            "F");

  TMeter Single;
  Single.Analyse(CapacitorBlock(), Noon);
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    const Extended Expected = 3 * Single.Form.FPoints[i].Weight;
    EXPECT_GT(Expected, 0);
    EXPECT_NEAR(Meter.Form.FPoints[i].Weight, Expected, 1e-15L * Expected);
  }
}

// Quotients without a finite value neither fail nor show a number, and the run goes on:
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
      {"reference resistance 0", [](TMeter& M, TDataMatrix&) { M.Form.FRefResistance = 0; }, 0,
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
    EXPECT_EQ(Meter.Analyse(std::move(Block), Noon), 0);
    EXPECT_EQ(Meter.Form.FBlockCount, 0);
    EXPECT_EQ(Meter.Form.Series1->count(), Case.Points);
    EXPECT_EQ(Meter.Form.Series2->count(), Case.Points);
    for (const QLineSeries* Series : {Meter.Form.Series1, Meter.Form.Series2}) {
      for (const QPointF& Point : Series->points()) {
        EXPECT_TRUE(std::isfinite(Point.x()) && std::isfinite(Point.y()));
      }
    }
    EXPECT_EQ(Meter.Label(), Case.Label);

    Meter.Form.FRefResistance = 10;
    Meter.Rate = 44100;
    Meter.Frames = 2048;
    EXPECT_EQ(Meter.Analyse(CoilBlock(), Noon + Ms(1000)), 0);
    ExpectImpedance(Meter, Coil);
    EXPECT_EQ(Meter.Label(), "Lx= 10 mH");
  }
}

TEST(AnalysisTest, PointWithoutWeightHoldsNoValue) {
  TMeter Meter;
  Meter.Analyse(ImpulsePairBlock(), Noon);
  EXPECT_EQ(Meter.Form.FPoints[0].Weight, 0);
  EXPECT_TRUE(std::isnan(Meter.Form.FPoints[0].Sum[0]));
  EXPECT_TRUE(std::isnan(Meter.Form.FPoints[0].Sum[1]));
  ASSERT_EQ(Meter.Form.Series1->count(), 9);
  EXPECT_NEAR(Meter.Form.Series1->at(0).x(),
              static_cast<double>(PointOmega(1, 44100, 2048) / TwoPi), 1e-9);
  for (std::size_t i = 1; i < ImpedancePointCount; ++i) {
    EXPECT_NEAR(Meter.Form.FPoints[i].Sum[0], 30.0L, 1e-15L) << "point " << i;
  }
}

// Every block but one a second takes this path; it must not allocate.
TEST(AnalysisTest, BlockInsideWindowAllocatesNothing) {
  TMeter Meter;
  Meter.Form.FLastTime = Noon;
  Meter.Now = Noon + Ms(500);
  TDataMatrix Block = CoilBlock();
  const int64_t Before = AllocationCount();
  EXPECT_EQ(Meter.Form.AnalyseBlock(Block), 0);
  EXPECT_EQ(AllocationCount() - Before, 0);
  EXPECT_EQ(Meter.Form.FBlockCount, 1);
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
    EXPECT_EQ(Meter.Form.AnalyseBlock(Block), 0);
    EXPECT_EQ(Block, Case.Block);
    EXPECT_EQ(Meter.Form.FBlockCount, 0);
    EXPECT_EQ(Meter.Form.FLastTime, 0);
    EXPECT_EQ(Meter.Label(), "Zx");
  }
}

}  // namespace
