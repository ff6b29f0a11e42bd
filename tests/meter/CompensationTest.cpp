// The compensation on synthetic recordings of a card whose effects all act linearly on the
// two recorded voltages: the exact forms, the three steps, the analysis with the steps'
// corrections, the step estimates in noise; and the calibration file: its name, its
// numbers, what it refuses, the folder, and the status texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "AllocationCount.h"
#include "SyntheticBlocks.h"
#include "meter/uAnalysis.h"
#include "meter/uCalibrationFile.h"
#include "meter/uCompensation.h"
#include "meter/uCompensationText.h"
#include "signal/uNumberText.h"

namespace {

using TCx = std::complex<Extended>;

constexpr double Noon = 0.5;
constexpr uint32_t Rate = 44100;
constexpr uint32_t Frames = 2048;
constexpr Extended Pi = std::numbers::pi_v<Extended>;
constexpr Extended TypedReference = 10;

TCx Cx(const TComplex& Z) {
  return {Z[0], Z[1]};
}

TComplex Tc(const TCx& Z) {
  return {Z.real(), Z.imag()};
}

// The effects of an ordinary onboard card, as phasor factors: each channel's DC-blocking
// high-pass, anti-alias low-pass, skew and gain; crosstalk; the line input across the
// reference; the reference's true value with the inductance of its leads.
struct TCardModel {
  TCx Gain(std::size_t Channel, Extended Omega) const {
    const TCx S(0, Omega);
    const Extended High = 2 * Pi * (Channel == 0 ? 5.0L : 5.2L);
    const Extended Low = 2 * Pi * (Channel == 0 ? 20900.0L : 20850.0L);
    const Extended Delay = Channel == 0 ? 0 : 30e-9L;
    const Extended Level = Channel == 0 ? 1 : 0.993L;
    return Level * S / (S + High) * (Low * Low) / (S * S + S * Low / 0.707L + Low * Low) *
           std::exp(-S * Delay);
  }
  TCx Junction(Extended Omega) const {
    const TCx Reference(10.1L, Omega * 20e-9L);
    const TCx Input(1 / 10e3L, Omega * 5e-12L);
    return 1.0L / (1.0L / Reference + Input);
  }
  TCx Crosstalk{0, 1e-4L};
};

// What the card records with Part across the terminals; no part is the open.
TRecording Recording(const TCardModel& Card, const std::optional<TImpedance>& Part) {
  return [Card, Part](std::size_t i, Extended Omega) {
    const TCx Node = std::polar(0.03L + 0.004L * i, 0.2L + 0.7L * i);
    const TCx Zj = Card.Junction(Omega);
    const TCx Junction = Part ? Node * Zj / ((*Part)(Omega) + Zj) : TCx(0);
    return TPhasorPair{Card.Gain(0, Omega) * (Node + Card.Crosstalk * Junction),
                       Card.Gain(1, Omega) * (Junction + Card.Crosstalk * Node)};
  };
}

const TImpedance ShortPart = [](Extended) { return TCx(0); };
const TImpedance LoadPart = [](Extended) { return TCx(100); };

// Each step from Blocks blocks of its standard, in order.
TCompensation TakeAllSteps(const TCardModel& Card, int Blocks = 2) {
  TCompensation Compensation;
  struct TStandard {
    TCompensationStep Step;
    std::optional<TImpedance> Part;
  };
  const TStandard Standards[] = {{TCompensationStep::Short, ShortPart},
                                 {TCompensationStep::Open, std::nullopt},
                                 {TCompensationStep::Load, LoadPart}};
  for (const TStandard& Standard : Standards) {
    TStepSums Sums;
    const TPointCorrections Corrections = PointCorrections(Compensation);
    for (int k = 0; k < Blocks; ++k) {
      TDataMatrix Block = MakeRecordedBlock(Recording(Card, Standard.Part), Rate, Frames);
      EXPECT_TRUE(Sums.AddBlock(Standard.Step, Block, false, Corrections));
    }
    std::string Error;
    EXPECT_TRUE(TakeCompensationStep(Compensation, Standard.Step, Sums, TypedReference, 100,
                                     1700000000, Compensation, Error))
        << Error;
  }
  return Compensation;
}

// The analysis with its clock, rate and block size fixed; one block ends a window.
std::optional<TAnalysisResult> Analyse(TAnalysis& Analysis, TDataMatrix Block) {
  Analysis.SetTimeOfDay([] { return Noon; });
  Analysis.SetSampleRateSource([] { return Rate; });
  Analysis.SetBlockSizeSource([] { return Frames; });
  Analysis.SetLastTime(0);
  Analysis.SetRefResistance(TypedReference);
  return Analysis.AnalyseBlock(Block, false);
}

Extended RelativeError(const TComplex& Read, const TCx& Truth) {
  return std::abs(Cx(Read) - Truth) / std::abs(Truth);
}

TEST(CompensationForms, ImpedanceAndAdmittanceFormsAgree) {
  struct TCase {
    const char* Name;
    TCx Zm, Yo, S, Expected;
  };
  const TCase Cases[] = {
      {"neutral", {3, 4}, {0, 0}, {1, 0}, {3, 4}},
      {"load only", {3, 4}, {0, 0}, {0, 2}, {-8, 6}},
      {"open only: 1 kohm beside 1 kohm", {500, 0}, {1e-3L, 0}, {1, 0}, {1000, 0}},
      {"all three", {20, -5}, {1e-5L, 2e-5L}, {1.01L, -0.002L}, {}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TComplex Z = CompensatedImpedance(Tc(Case.Zm), Tc(Case.Yo), Tc(Case.S));
    const TComplex Y = CompensatedAdmittance(Tc(1.0L / Case.Zm), Tc(Case.Yo), Tc(Case.S));
    const TCx Expected =
        Case.Expected != TCx(0) ? Case.Expected : Case.S * Case.Zm / (1.0L - Case.Zm * Case.Yo);
    EXPECT_LE(RelativeError(Z, Expected), 1e-17L);
    EXPECT_LE(RelativeError(CRecip(Y), Expected), 1e-17L);
  }
}

// On a card whose effects are all linear in the two voltages, short, open and a 100 ohm
// load make every point exact, where the plain analysis is off by up to several percent.
TEST(CompensationSteps, MakeTheReadingsOfALinearCardExact) {
  const TCardModel Card;
  const TCompensation Compensation = TakeAllSteps(Card);
  for (const TCompensationStep Step :
       {TCompensationStep::Short, TCompensationStep::Open, TCompensationStep::Load}) {
    EXPECT_TRUE(Compensation.Step(Step).Taken) << CompensationStepName(Step);
  }
  struct TCase {
    const char* Name;
    TImpedance Part;
    std::optional<Extended> L, C;
  };
  const TCase Cases[] = {
      {"100 uH + 0.1 ohm", SeriesRL(0.1L, 100e-6L), 100e-6L, {}},
      {"10 mH + 2 ohm", SeriesRL(2, 10e-3L), 10e-3L, {}},
      {"10 uF + 0.05 ohm", SeriesRC(0.05L, 10e-6L), {}, 10e-6L},
      {"100 nF", SeriesRC(0, 100e-9L), {}, 100e-9L},
      {"0.5 ohm", [](Extended) { return TCx(0.5L); }, 0, {}},
      {"2.2 kohm", [](Extended) { return TCx(2200); }, 0, {}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TAnalysis Plain;
    const std::optional<TAnalysisResult> Raw =
        Analyse(Plain, MakeRecordedBlock(Recording(Card, Case.Part), Rate, Frames));
    TAnalysis Compensated;
    Compensated.SetCorrections(PointCorrections(Compensation));
    const std::optional<TAnalysisResult> Result =
        Analyse(Compensated, MakeRecordedBlock(Recording(Card, Case.Part), Rate, Frames));
    ASSERT_TRUE(Raw && Result);
    EXPECT_FALSE(Raw->Compensated);
    EXPECT_TRUE(Result->Compensated);
    Extended RawWorst = 0;
    for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
      const TCx Truth = Case.Part(PointOmega(i, Rate, Frames));
      EXPECT_LE(RelativeError(Result->Points[i].Z, Truth), 1e-12L) << "point " << i;
      RawWorst = std::max(RawWorst, RelativeError(Raw->Points[i].Z, Truth));
      EXPECT_EQ(Compensated.Points()[i].Sum, Plain.Points()[i].Sum)
          << "the analysis's own points stay as they are";
    }
    EXPECT_GT(RawWorst, 5e-3L) << "the card's effects show without the compensation";
    if (Case.L) {
      EXPECT_NEAR(Result->Lx, *Case.L, 1e-12L * std::max(*Case.L, 1e-6L));
    }
    if (Case.C) {
      EXPECT_NEAR(Result->Cx, *Case.C, 1e-12L * *Case.C);
    }
  }
}

// Taking a step again drops the steps after it, which were measured through it; a step
// without blocks, or without signal, takes nothing.
TEST(CompensationSteps, StepsAreTakenThroughTheStepsBefore) {
  const TCardModel Card;
  const TCompensation All = TakeAllSteps(Card);
  struct TCase {
    TCompensationStep Step;
    bool Short, Open, Load;
  };
  const TCase Cases[] = {{TCompensationStep::Short, true, false, false},
                         {TCompensationStep::Open, true, true, false},
                         {TCompensationStep::Load, true, true, true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(CompensationStepName(Case.Step));
    TStepSums Sums;
    TDataMatrix Block =
        MakeRecordedBlock(Recording(Card, Case.Step == TCompensationStep::Open ? std::nullopt
                                          : Case.Step == TCompensationStep::Short
                                              ? std::optional<TImpedance>(ShortPart)
                                              : std::optional<TImpedance>(LoadPart)),
                          Rate, Frames);
    Sums.AddBlock(Case.Step, Block, false, PointCorrections(All));
    TCompensation Again;
    std::string Error;
    ASSERT_TRUE(TakeCompensationStep(All, Case.Step, Sums, 10, 100, 1700000100, Again, Error));
    EXPECT_EQ(Again.Step(TCompensationStep::Short).Taken, Case.Short);
    EXPECT_EQ(Again.Step(TCompensationStep::Open).Taken, Case.Open);
    EXPECT_EQ(Again.Step(TCompensationStep::Load).Taken, Case.Load);
    EXPECT_EQ(Again.Step(Case.Step).Time, 1700000100);
    if (!Case.Load) {
      EXPECT_EQ(Again.LoadFactor[3], (TComplex{1, 0}));
      EXPECT_EQ(Again.LoadResistance, 0);
    }
    if (!Case.Open) {
      EXPECT_EQ(Again.OpenAdmittance[3], ComplexZero);
    }
  }

  TCompensation Untouched = All;
  std::string Error;
  EXPECT_FALSE(
      TakeCompensationStep(All, TCompensationStep::Short, TStepSums(), 10, 0, 0, Untouched, Error));
  EXPECT_EQ(Error, "no block was recorded");
  TStepSums Silent;
  TDataMatrix Silence(2, TDataVector(Frames, 0.0L));
  Silent.AddBlock(TCompensationStep::Load, Silence, false, PointCorrections(All));
  EXPECT_FALSE(
      TakeCompensationStep(All, TCompensationStep::Load, Silent, 10, 100, 0, Untouched, Error));
  EXPECT_EQ(Error, "no usable signal at point 0");
  EXPECT_EQ(Untouched.LoadFactor, All.LoadFactor);
}

// Noise that a deterministic stream draws: about normal, with the given rms.
class TNoise {
 public:
  Extended Next(Extended Rms) {
    Extended Sum = 0;
    for (int k = 0; k < 4; ++k) {
      FState = FState * 6364136223846793005ull + 1442695040888963407ull;
      Sum += static_cast<Extended>(FState >> 11) / 9007199254740992.0L - 0.5L;
    }
    // Four uniform parts of variance 1/12 each.
    return Sum * Rms * std::sqrt(3.0L);
  }

 private:
  uint64_t FState = 12345;
};

// In the open step the junction channel holds only crosstalk, near the noise. The step's
// least-squares quotient stays on the true admittance there, where the analysis's weighted
// mean, whose weights grow with that channel's noise, would read it a fifth too large.
TEST(CompensationSteps, TheOpenStepIsUnbiasedByNoiseInTheWeakChannel) {
  TCardModel Card;
  Card.Crosstalk = {0, 2e-4L};
  TNoise Noise;
  TStepSums Sums;
  const TPointCorrections Neutral = PointCorrections(TCompensation());
  const TDataMatrix Open = MakeRecordedBlock(Recording(Card, std::nullopt), Rate, Frames);
  // Each tone in the junction channel stands some 2.7 (lowest) to 6 times (highest) above
  // the noise of its bin.
  for (int k = 0; k < 1600; ++k) {
    TDataMatrix Block = Open;
    for (Extended& X : Block[1]) X += Noise.Next(5e-5L);
    Sums.AddBlock(TCompensationStep::Open, Block, false, Neutral);
  }
  TCompensation Taken;
  std::string Error;
  ASSERT_TRUE(
      TakeCompensationStep(TCompensation(), TCompensationStep::Open, Sums, 10, 0, 0, Taken, Error));
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const Extended Omega = PointOmega(i, Rate, Frames);
    // The open's reading without compensation: the ratio of the recorded voltages.
    const TPhasorPair U = Recording(Card, std::nullopt)(i, Omega);
    const TCx Truth = U[1] / (U[0] - U[1]) / TypedReference;
    EXPECT_LE(RelativeError(Taken.OpenAdmittance[i], Truth), 0.05L) << "point " << i;
  }
}

// The step's own noise: the standard error of its quotient, which the readout carries into
// every compensated reading. Against the spread of the quotient over many repeated steps.
TEST(CompensationSteps, KeepTheirOwnNoise) {
  TCardModel Card;
  Card.Crosstalk = {0, 2e-4L};
  TNoise Noise;
  const TPointCorrections Neutral = PointCorrections(TCompensation());
  const TDataMatrix Open = MakeRecordedBlock(Recording(Card, std::nullopt), Rate, Frames);
  constexpr int Repeats = 40;
  std::array<Extended, ImpedancePointCount> Mean{}, Square{}, Stated{};
  for (int r = 0; r < Repeats; ++r) {
    TStepSums Sums;
    for (int k = 0; k < 30; ++k) {
      TDataMatrix Block = Open;
      for (Extended& X : Block[1]) X += Noise.Next(5e-5L);
      Sums.AddBlock(TCompensationStep::Open, Block, false, Neutral);
    }
    TCompensation Taken;
    std::string Error;
    ASSERT_TRUE(TakeCompensationStep(TCompensation(), TCompensationStep::Open, Sums, 10, 0, 0,
                                     Taken, Error));
    for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
      Mean[i] += Taken.OpenAdmittance[i][1] / Repeats;
      Square[i] += Taken.OpenAdmittance[i][1] * Taken.OpenAdmittance[i][1] / Repeats;
      Stated[i] += Taken.OpenNoise[i] / Repeats;
      EXPECT_EQ(Taken.RatioNoise[i], 0) << "no short taken";
    }
  }
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const Extended Spread = std::sqrt((Square[i] - Mean[i] * Mean[i]) * Repeats / (Repeats - 1));
    EXPECT_GT(Stated[i], 0.6L * Spread) << "point " << i;
    EXPECT_LT(Stated[i], 1.6L * Spread) << "point " << i;
  }
  // Dropping the step forgets its noise.
  TCompensation All = TakeAllSteps(TCardModel(), 1);
  All.OpenNoise.fill(1e-9L);
  All.Drop(TCompensationStep::Open);
  EXPECT_EQ(All.OpenNoise[3], 0);
}

TEST(CompensationSteps, LoadStandardAsTyped) {
  struct TCase {
    const char* Text;
    bool Valid;
    Extended Ohms;
    Extended Tolerance;
  };
  const TCase Cases[] = {
      {"100", true, 100, DefaultLoadStandardTolerance},
      {"100,0.1%", true, 100, 1e-3L},
      {"100, 0.1 %", true, 100, 1e-3L},
      {"47.5 \u00B10.01%", true, 47.5L, 1e-4L},
      {"47.5\u00B10.01%", true, 47.5L, 1e-4L},
      {"100,0%", true, 100, 0},
      {"100,0.1", false, 0, 0},
      {"100,x%", false, 0, 0},
      {"100,-1%", false, 0, 0},
      {"0,1%", false, 0, 0},
      {"-5", false, 0, 0},
      {"", false, 0, 0},
      {"ohms", false, 0, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    Extended Ohms = -1;
    Extended Tolerance = -1;
    EXPECT_EQ(ParseLoadStandard(Case.Text, Ohms, Tolerance), Case.Valid);
    if (Case.Valid) {
      EXPECT_EQ(Ohms, Case.Ohms);
      EXPECT_NEAR(Tolerance, Case.Tolerance, 1e-15L);
    } else {
      EXPECT_EQ(Ohms, -1) << "untouched";
    }
  }
}

TEST(CompensationSteps, BlocksAllocateNothing) {
  const TCompensation Compensation = TakeAllSteps(TCardModel());
  TAnalysis Analysis;
  Analysis.SetCorrections(PointCorrections(Compensation));
  Analysis.SetTimeOfDay([] { return Noon; });
  Analysis.SetLastTime(Noon);
  TDataMatrix First = CoilBlock();
  TDataMatrix Second = CoilBlock();
  TStepSums Sums;
  const TPointCorrections Corrections = PointCorrections(Compensation);
  int64_t Before = AllocationCount();
  const bool WindowEnded = Analysis.AnalyseBlock(First, false).has_value();
  EXPECT_EQ(AllocationCount() - Before, 0) << "a compensated block inside a window";
  EXPECT_FALSE(WindowEnded);
  Before = AllocationCount();
  const bool Added = Sums.AddBlock(TCompensationStep::Load, Second, false, Corrections);
  EXPECT_EQ(AllocationCount() - Before, 0) << "a step's block";
  EXPECT_TRUE(Added);
}

TEST(CompensationReport, OneLinePerPoint) {
  TCompensation Data;
  Data.Ratio.fill(Tc(std::polar(std::pow(10.0L, 0.5L / 20), -Pi / 180)));
  Data.OpenAdmittance.fill({0, 2.5e-6L});
  Data.LoadFactor.fill(Tc(std::polar(1.0101L, 0.5L * Pi / 180)));
  struct TCase {
    TCompensationStep Step;
    const char* Header;
    const char* First;
  };
  const TCase Cases[] = {
      {TCompensationStep::Short, "Short: the channels' mismatch, in dB and degrees:",
       "  21.533 Hz: +0.5000 dB, -1.000\u00B0"},
      {TCompensationStep::Open, "Open: the admittance across the open terminals:",
       "  21.533 Hz: 2.5 \u00B5S at +90.0\u00B0"},
      {TCompensationStep::Load, "Load: the correction of the readings, in percent and degrees:",
       "  21.533 Hz: +1.0100 %, +0.500\u00B0"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(CompensationStepName(Case.Step));
    const std::vector<std::string> Lines = CompensationReport(Case.Step, Data, Rate, Frames);
    ASSERT_EQ(Lines.size(), ImpedancePointCount + 1);
    EXPECT_EQ(Lines[0], Case.Header);
    EXPECT_EQ(Lines[1], Case.First);
    EXPECT_EQ(Lines.back().substr(0, 12), "  11025 Hz: ") << Lines.back();
  }
}

// ---- The calibration file ----

TCalibrationRecord FullRecord() {
  TCalibrationRecord Record;
  Record.InputDevice = " HDA Intel PCH: ALC892 Analog (hw:0,0) % ";
  Record.OutputDevice = "Output\twith a tab\nand a line";
  Record.SampleRate = 44100;
  Record.BlockSize = 2048;
  Record.Input = {true, 1700000000, 10};
  for (int c = 0; c < 2; ++c) {
    TChannelCalibration Channel{0, {}};
    for (int s = 0; s < 4; ++s) {
      Channel.Steps.push_back({(c ? -1 : 1) * 0.0041234567890123456789L / (s + 1),
                               std::ldexp(1.0L, s) * (1 + 0.0123456789L * c) / 3});
    }
    Record.Tables.push_back(Channel);
  }
  Record.Mismatch = {true, 0.2208091234567891234L, 3.98765432109876543e-7L, 1e-12L / 7,
                     1.8167e-4L / 3};
  Record.Compensation = TakeAllSteps(TCardModel(), 1);
  Record.Compensation.OpenAdmittance[9][0] = -0.0L;
  Record.Compensation.LoadTolerance = 1e-3L / 3;
  Record.Compensation.ShortInputSteps = {2, 1};
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    Record.Compensation.RatioNoise[i] = 1e-6L / static_cast<Extended>(i + 3);
    Record.Compensation.OpenNoise[i] = 2e-9L * static_cast<Extended>(i + 1);
    Record.Compensation.LoadNoise[i] = 3e-6L / 7;
  }
  return Record;
}

bool SameBits(Extended A, Extended B) {
  // The 80 bits of the value; the padding of the type is not compared.
  return std::memcmp(&A, &B, 10) == 0;
}

void ExpectSameRecord(const TCalibrationRecord& A, const TCalibrationRecord& B) {
  EXPECT_EQ(A.InputDevice, B.InputDevice);
  EXPECT_EQ(A.OutputDevice, B.OutputDevice);
  EXPECT_EQ(A.SampleRate, B.SampleRate);
  EXPECT_EQ(A.BlockSize, B.BlockSize);
  EXPECT_EQ(A.Input.Taken, B.Input.Taken);
  EXPECT_EQ(A.Input.Time, B.Input.Time);
  EXPECT_TRUE(SameBits(A.Input.Reference, B.Input.Reference));
  ASSERT_EQ(A.Tables.size(), B.Tables.size());
  for (std::size_t c = 0; c < A.Tables.size(); ++c) {
    ASSERT_EQ(A.Tables[c].Steps.size(), B.Tables[c].Steps.size());
    for (std::size_t s = 0; s < A.Tables[c].Steps.size(); ++s) {
      EXPECT_TRUE(SameBits(A.Tables[c].Steps[s].Offset, B.Tables[c].Steps[s].Offset));
      EXPECT_TRUE(SameBits(A.Tables[c].Steps[s].Factor, B.Tables[c].Steps[s].Factor));
    }
  }
  EXPECT_EQ(A.Mismatch.Measured, B.Mismatch.Measured);
  EXPECT_TRUE(SameBits(A.Mismatch.HighPassHz, B.Mismatch.HighPassHz));
  EXPECT_TRUE(SameBits(A.Mismatch.PerHz, B.Mismatch.PerHz));
  EXPECT_TRUE(SameBits(A.Mismatch.PerHz2, B.Mismatch.PerHz2));
  EXPECT_TRUE(SameBits(A.Mismatch.Floor, B.Mismatch.Floor));
  const TCompensation& X = A.Compensation;
  const TCompensation& Y = B.Compensation;
  for (std::size_t s = 0; s < CompensationStepCount; ++s) {
    EXPECT_EQ(X.Steps[s].Taken, Y.Steps[s].Taken) << s;
    EXPECT_EQ(X.Steps[s].Time, Y.Steps[s].Time) << s;
    EXPECT_TRUE(SameBits(X.Steps[s].Reference, Y.Steps[s].Reference)) << s;
  }
  EXPECT_TRUE(SameBits(X.LoadResistance, Y.LoadResistance));
  EXPECT_TRUE(SameBits(X.LoadTolerance, Y.LoadTolerance));
  EXPECT_EQ(X.ShortInputSteps, Y.ShortInputSteps);
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    EXPECT_TRUE(SameBits(X.RatioNoise[i], Y.RatioNoise[i])) << i;
    EXPECT_TRUE(SameBits(X.OpenNoise[i], Y.OpenNoise[i])) << i;
    EXPECT_TRUE(SameBits(X.LoadNoise[i], Y.LoadNoise[i])) << i;
  }
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_TRUE(SameBits(X.Ratio[i][k], Y.Ratio[i][k])) << i;
      EXPECT_TRUE(SameBits(X.OpenAdmittance[i][k], Y.OpenAdmittance[i][k])) << i;
      EXPECT_TRUE(SameBits(X.LoadFactor[i][k], Y.LoadFactor[i][k])) << i;
    }
  }
}

// The file's numbers: 21 significant digits read back as the same 80 bits, for values
// of every size and for bit patterns drawn over the whole range.
TEST(CalibrationFile, NumbersReadBackBitForBit) {
  std::vector<Extended> Values = {0.0L,
                                  -0.0L,
                                  1.0L / 3,
                                  -std::numbers::pi_v<Extended>,
                                  std::numeric_limits<Extended>::max(),
                                  -std::numeric_limits<Extended>::max(),
                                  std::numeric_limits<Extended>::min(),
                                  std::numeric_limits<Extended>::denorm_min(),
                                  std::nextafter(1.0L, 2.0L),
                                  0.1L,
                                  1e-4L,
                                  9.99999999999999999999e-5L,
                                  123456789012345678901.0L};
  uint64_t State = 99;
  for (int k = 0; k < 20000; ++k) {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    const int Exponent = static_cast<int>((State >> 40) % 32000) - 16000;
    const Extended Mantissa = 1 + static_cast<Extended>(State >> 1) / 9223372036854775808.0L;
    Values.push_back((State & 1 ? -1 : 1) * std::ldexp(Mantissa, Exponent));
  }
  int Wrong = 0;
  for (const Extended X : Values) {
    Extended Back = 0;
    const std::string Text = ExactText(X);
    if (!TextToFloat(Text, Back) || !SameBits(X, Back)) {
      if (++Wrong < 5) ADD_FAILURE() << Text;
    }
  }
  EXPECT_EQ(Wrong, 0);
}

TEST(CalibrationFile, RecordReadsBackExactly) {
  const TCalibrationRecord Record = FullRecord();
  const std::string Text = CalibrationText(Record);
  TCalibrationRecord Back;
  std::string Error;
  ASSERT_TRUE(ReadCalibrationText(Text, Back, Error)) << Error << "\n" << Text;
  ExpectSameRecord(Record, Back);
  EXPECT_TRUE(std::signbit(Back.Compensation.OpenAdmittance[9][0]));
  EXPECT_NE(Text.find("Taken=2023-11-14T22:13:20Z"), std::string::npos) << Text;

  TCalibrationRecord Bare;
  Bare.InputDevice = "In";
  Bare.OutputDevice = "Out";
  Bare.SampleRate = 48000;
  ASSERT_TRUE(ReadCalibrationText(CalibrationText(Bare), Back, Error)) << Error;
  ExpectSameRecord(Bare, Back);
  EXPECT_FALSE(Back.Input.Taken);
  EXPECT_FALSE(Back.Compensation.Any());

  // A calibration of an earlier version measured no channel mismatch: its file has no such
  // key and reads back without one.
  TCalibrationRecord Earlier = FullRecord();
  Earlier.Mismatch = {};
  const std::string EarlierText = CalibrationText(Earlier);
  EXPECT_EQ(EarlierText.find("Channel mismatch"), std::string::npos);
  ASSERT_TRUE(ReadCalibrationText(EarlierText, Back, Error)) << Error;
  ExpectSameRecord(Earlier, Back);

  // Nor did it keep the short's input steps: they read back unknown.
  TCalibrationRecord Stepless = FullRecord();
  Stepless.Compensation.ShortInputSteps = {-1, -1};
  const std::string SteplessText = CalibrationText(Stepless);
  EXPECT_EQ(SteplessText.find("Input steps"), std::string::npos);
  ASSERT_TRUE(ReadCalibrationText(SteplessText, Back, Error)) << Error;
  ExpectSameRecord(Stepless, Back);
}

// The compensations taken on plans read back exactly beside the record, under a checksum
// of their own: the record's checksum stays what a reader of the earlier format checks, a
// changed plan value is refused, and a file without plan sections reads with none.
TEST(CalibrationFile, PlanCompensationsReadBackExactly) {
  const TCalibrationRecord Record = FullRecord();
  std::vector<TPlanCompensation> Plans(2);
  const char* const Requests[] = {"standard", "1000"};
  for (std::size_t p = 0; p < Plans.size(); ++p) {
    TPlanCompensation& C = Plans[p];
    TPlanRequest Request;
    std::string Error;
    ASSERT_TRUE(ParseFrequencyText(Requests[p], Request, Error)) << Error;
    ASSERT_TRUE(MakeFrequencyPlan(Request, 48000, C.Plan, Error)) << Error;
    C.Request = PlanRequestText(Request);
    C.Kind = p == 1 ? TPlanCompensationKind::Sweep : TPlanCompensationKind::Direct;
    C.RefResistance = 10.0L / 3;
    C.LoadResistance = 100.0L / 7;
    C.LoadTolerance = 1e-3L;
    C.Taken = {true, true, p == 0};
    C.Time = {1700000000, 1700000100, p == 0 ? 1700000200 : 0};
    C.ShortInputSteps = {2, 3};
    for (std::size_t t = 0; t < C.Plan.Tones.size(); ++t) {
      const Extended x = 1 + 0.1L * t + p;
      C.Corrections.push_back({{x / 3, -x / 7}, {-0.0L, 1e-9L / x}, {1 + x / 1e4L, -x / 1e5L}});
      C.RatioNoise.push_back(x / 1e6L);
      C.OpenNoise.push_back(x / 1e12L);
      C.LoadNoise.push_back(0);
    }
  }
  const std::string Text = CalibrationText(Record, Plans);
  TCalibrationRecord Back;
  std::vector<TPlanCompensation> BackPlans;
  std::string Error;
  ASSERT_TRUE(ReadCalibrationText(Text, Back, Error, &BackPlans)) << Error << "\n" << Text;
  ExpectSameRecord(Record, Back);
  ASSERT_EQ(BackPlans.size(), Plans.size());
  for (std::size_t p = 0; p < Plans.size(); ++p) {
    const TPlanCompensation& A = Plans[p];
    const TPlanCompensation& B = BackPlans[p];
    EXPECT_TRUE(SamePlan(A.Plan, B.Plan));
    EXPECT_EQ(B.Request, A.Request);
    EXPECT_EQ(B.Kind, A.Kind);
    EXPECT_EQ(B.RefResistance, A.RefResistance);
    EXPECT_EQ(B.LoadResistance, A.LoadResistance);
    EXPECT_EQ(B.LoadTolerance, A.LoadTolerance);
    EXPECT_EQ(B.Taken, A.Taken);
    EXPECT_EQ(B.Time, A.Time);
    EXPECT_EQ(B.ShortInputSteps, A.ShortInputSteps);
    ASSERT_EQ(B.Corrections.size(), A.Corrections.size());
    for (std::size_t t = 0; t < A.Corrections.size(); ++t) {
      EXPECT_EQ(B.Corrections[t].Ratio, A.Corrections[t].Ratio);
      EXPECT_EQ(B.Corrections[t].OpenAdmittance, A.Corrections[t].OpenAdmittance);
      EXPECT_TRUE(std::signbit(B.Corrections[t].OpenAdmittance[0]));
      EXPECT_EQ(B.Corrections[t].LoadFactor, A.Corrections[t].LoadFactor);
    }
    EXPECT_EQ(B.RatioNoise, A.RatioNoise);
    EXPECT_EQ(B.OpenNoise, A.OpenNoise);
    EXPECT_EQ(B.LoadNoise, A.LoadNoise);
  }

  // The record's own checksum is the one of a file without plans.
  const std::string Plain = CalibrationText(Record);
  const std::size_t At = Plain.find("Checksum=");
  ASSERT_NE(At, std::string::npos);
  EXPECT_NE(Text.find(Plain.substr(At, Plain.find('\n', At) - At)), std::string::npos);
  ASSERT_TRUE(ReadCalibrationText(Plain, Back, Error, &BackPlans)) << Error;
  EXPECT_TRUE(BackPlans.empty());

  // One changed digit in a plan section.
  std::string Changed = Text;
  const std::size_t Ratio = Changed.find("Ratio=", Changed.find("[Plan compensation 1]"));
  ASSERT_NE(Ratio, std::string::npos);
  Changed[Ratio + 6] = Changed[Ratio + 6] == '1' ? '2' : '1';
  BackPlans.clear();
  EXPECT_FALSE(ReadCalibrationText(Changed, Back, Error, &BackPlans));
  EXPECT_NE(Error.find("checksum"), std::string::npos) << Error;
  EXPECT_TRUE(BackPlans.empty());
}

// A file that the earlier version wrote, whose plan sections have no kind: its checksum
// still holds, its plan compensation reads as one taken on its plan, and written again it
// says so and reads back the same.
TEST(CalibrationFile, PlanSectionsWithoutAKindReadAsDirect) {
  const char* const Earlier =
      R"(; Tarnel calibration: the input calibration and the compensation of one input device,
; one output device and one sample rate. The program writes this file and does not
; use it when it does not read back completely or its values do not match their
; checksum.
[Tarnel calibration]
Format=1
Input device=Input
Output device=Output
Sample rate=48000
Block size=2048
Checksum=e4ba784fa2aea915
Plan checksum=fba8a4edf864976f

[Input calibration]
Taken=2023-11-14T22:13:20Z
Reference resistor=10
Channels=2
Steps=2
Channel 0 offsets=0.000999999999999999999958 0.000999999999999999999958
Channel 0 factors=1 0.5
Channel 1 offsets=0.00199999999999999999992 0.00199999999999999999992
Channel 1 factors=1 0.5

[Plan compensation 0]
Plan=standard
Sample rate=48000
Period=4800
Bins=10 12 100 1000
Reference resistor=10
Load resistance=100
Load tolerance=0.0099999999999999999998
Input steps=0 0
Short taken=2023-11-14T22:13:20Z
Open taken=2023-11-14T22:15:00Z
Load taken=2023-11-14T22:16:40Z
Ratio=1 -0.00199999999999999999992 1.00100000000000000002 -0.00199999999999999999992 1.00200000000000000004 -0.00199999999999999999992 1.00299999999999999995 -0.00199999999999999999992
Open admittance=1.00000000000000000004E-6 9.99999999999999999985E-8 1.00000000000000000004E-6 1.99999999999999999997E-7 1.00000000000000000004E-6 2.99999999999999999995E-7 1.00000000000000000004E-6 3.99999999999999999994E-7
Load factor=1.00010000000000000005 -0.000100000000000000000001 1.00010000000000000005 -0.000100000000000000000001 1.00010000000000000005 -0.000100000000000000000001 1.00010000000000000005 -0.000100000000000000000001
Ratio noise=1.00000000000000000004E-6 1.00000000000000000004E-6 1.00000000000000000004E-6 1.00000000000000000004E-6
Open noise=9.99999999999999999981E-10 9.99999999999999999981E-10 9.99999999999999999981E-10 9.99999999999999999981E-10
Load noise=1.00000000000000000004E-6 1.00000000000000000004E-6 1.00000000000000000004E-6 1.00000000000000000004E-6
)";
  TCalibrationRecord Back;
  std::vector<TPlanCompensation> Plans;
  std::string Error;
  ASSERT_TRUE(ReadCalibrationText(Earlier, Back, Error, &Plans)) << Error;
  ASSERT_EQ(Plans.size(), 1u);
  EXPECT_EQ(Plans[0].Kind, TPlanCompensationKind::Direct);
  EXPECT_EQ(Plans[0].Request, "standard");
  ASSERT_EQ(Plans[0].Corrections.size(), 4u);
  EXPECT_EQ(Plans[0].Corrections[3].OpenAdmittance[1], 4e-7L);

  const std::string Again = CalibrationText(Back, Plans);
  EXPECT_NE(Again.find("Kind=direct\n"), std::string::npos);
  std::vector<TPlanCompensation> AgainPlans;
  ASSERT_TRUE(ReadCalibrationText(Again, Back, Error, &AgainPlans)) << Error;
  ASSERT_EQ(AgainPlans.size(), 1u);
  EXPECT_EQ(AgainPlans[0].Kind, TPlanCompensationKind::Direct);

  // A kind that is neither is refused, not taken for either.
  std::string Unknown = Again;
  Unknown.replace(Unknown.find("Kind=direct"), 11, "Kind=sweeps");
  EXPECT_FALSE(ReadCalibrationText(Unknown, Back, Error, &AgainPlans));
  EXPECT_NE(Error.find("Kind"), std::string::npos) << Error;
}

// Whatever a file holds, it is read completely or refused with a reason; the record is
// then as it was.
TEST(CalibrationFile, RefusesWhatIsNotACompleteCalibration) {
  const std::string Good = CalibrationText(FullRecord());
  const auto Replace = [&Good](const std::string& From, const std::string& To) {
    std::string Text = Good;
    const std::size_t At = Text.find(From);
    EXPECT_NE(At, std::string::npos) << From;
    if (At != std::string::npos) Text.replace(At, From.size(), To);
    return Text;
  };
  // The first digit after Key, in the section that starts with Section, made another.
  const auto ChangeDigit = [&Good](const std::string& Section, const std::string& Key) {
    std::string Text = Good;
    const std::size_t At = Text.find(Key, Text.find(Section));
    EXPECT_NE(At, std::string::npos) << Key;
    if (At == std::string::npos) return Text;
    const std::size_t Digit = Text.find_first_of("0123456789abcdef", At + Key.size());
    Text[Digit] = Text[Digit] == '1' ? '2' : '1';
    return Text;
  };
  const auto WithoutLine = [&Good](const std::string& Start) {
    std::string Text = Good;
    const std::size_t At = Text.find(Start);
    EXPECT_NE(At, std::string::npos) << Start;
    if (At != std::string::npos) Text.erase(At, Text.find('\n', At) + 1 - At);
    return Text;
  };
  const auto OffsetAt = [](Extended Offset) {
    TCalibrationRecord Record = FullRecord();
    Record.Tables[0].Steps[1].Offset = Offset;
    return Record;
  };
  const auto MismatchFloor = [](Extended Floor) {
    TCalibrationRecord Record = FullRecord();
    Record.Mismatch.Floor = Floor;
    return Record;
  };
  struct TCase {
    const char* Name;
    std::string Text;
    const char* Reason;
  };
  const TCase Cases[] = {
      {"empty", "", "not a calibration file"},
      {"bytes",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0",
                   10) +
           "\xff\xfe",
       "not a calibration"},
      {"the settings file", "[Tarnel]\nInput=0\nReference resistor=10\n", "not a calibration"},
      {"another format", Replace("Format=1", "Format=2"), "format 2"},
      {"cut in half", Good.substr(0, Good.size() / 2), ""},
      {"cut within its last number", Good.substr(0, Good.size() - 3), "cut short"},
      {"no rate", Replace("Sample rate=44100\n", ""), "Sample rate"},
      {"a rate that is no number", Replace("Sample rate=44100", "Sample rate=44k"), "44k"},
      {"a bad escape", Replace("%20HDA", "%2GHDA"), "device name"},
      {"nine channels", Replace("Channels=2", "Channels=9"), "Channels=9"},
      {"six steps", Replace("Steps=4", "Steps=6"), "Steps=6"},
      {"a step missing", Replace("Steps=4", "Steps=5"), "offsets"},
      {"a factor of 0", Replace("Channel 1 factors=", "Channel 1 factors=0 "), "factors"},
      {"not a number", Replace("Point 3=", "Point 3=NAN "), "Point 3"},
      {"infinite", Replace("Point 4=", "Point 4=INF "), "Point 4"},
      {"three numbers", Replace("Point 5=", "Point 5=1 "), "Point 5"},
      {"a zero ratio", Replace("[Short]", "[Short]\nPoint 0=0 0"), "Point 0"},
      {"a time without its zone", Replace("T22:13:20Z", "T22:13:20"), "Taken"},
      {"no time", Replace("Taken=2023-11-14T22:13:20Z", "Taken=yesterday"), "yesterday"},
      {"a reference of 0", Replace("Reference resistor=10", "Reference resistor=0"),
       "Reference resistor"},
      {"a negative load", Replace("Load resistance=", "Load resistance=-"), "Load resistance"},
      {"an input step beyond the table", Replace("Input steps=2 1", "Input steps=2 5"),
       "Input steps"},
      {"half an input step", Replace("Input steps=2 1", "Input steps=2 0.5"), "Input steps"},
      {"one input step", Replace("Input steps=2 1", "Input steps=2"), "Input steps"},
      {"one input step changed", Replace("Input steps=2 1", "Input steps=2 0"), "checksum"},
      {"blocks that are no power of two", Replace("Block size=2048", "Block size=2000"),
       "Block size"},
      {"one digit of a load point changed", ChangeDigit("[Load]", "Point 3="), "checksum"},
      {"one digit of a factor changed", ChangeDigit("[Input calibration]", "Channel 1 factors="),
       "checksum"},
      {"one digit of the channel mismatch changed",
       ChangeDigit("[Input calibration]", "Channel mismatch="), "checksum"},
      {"the channel mismatch dropped", WithoutLine("Channel mismatch="), "checksum"},
      {"a negative channel mismatch", Replace("Channel mismatch=", "Channel mismatch=-"),
       "Channel mismatch"},
      {"five numbers of channel mismatch", Replace("Channel mismatch=", "Channel mismatch=1 "),
       "Channel mismatch"},
      {"an infinite channel mismatch, with its checksum", CalibrationText(MismatchFloor(INFINITY)),
       "Channel mismatch"},
      {"a device name changed", Replace("Output%09with", "Outpet%09with"), "checksum"},
      {"the checksum changed", ChangeDigit("[Tarnel calibration]", "Checksum="), "checksum"},
      {"no checksum, as older files", WithoutLine("Checksum="), "no checksum"},
      {"an offset beyond full scale, with its checksum", CalibrationText(OffsetAt(1.5L)),
       "Channel 0 offsets"},
      {"an offset beyond full scale below, with its checksum", CalibrationText(OffsetAt(-1.01L)),
       "Channel 0 offsets"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TCalibrationRecord Record;
    Record.InputDevice = "kept";
    std::string Error;
    EXPECT_FALSE(ReadCalibrationText(Case.Text, Record, Error));
    EXPECT_NE(Error.find(Case.Reason), std::string::npos) << Error;
    EXPECT_EQ(Record.InputDevice, "kept");
  }
}

// The checksum is of the values alone: comments, blank lines, line ends, blanks around a
// value and the order of the keys may change, and an offset of full scale is still one.
TEST(CalibrationFile, TheChecksumIsOfTheValuesAlone) {
  TCalibrationRecord Full = FullRecord();
  Full.Tables[1].Steps[0].Offset = -1;
  const std::string Good = CalibrationText(Full);
  std::string Moved = Good;
  const std::size_t Sum = Moved.find("Checksum=");
  ASSERT_NE(Sum, std::string::npos);
  const std::string SumLine = Moved.substr(Sum, Moved.find('\n', Sum) + 1 - Sum);
  Moved.erase(Sum, SumLine.size());
  Moved.insert(Moved.find("Format="), SumLine);
  std::string Spaced;
  for (const char C : Good) {
    if (C == '\n') {
      Spaced += " \r\n";
    } else {
      Spaced += C;
    }
  }
  struct TCase {
    const char* Name;
    std::string Text;
  };
  const TCase Cases[] = {
      {"as written", Good},
      {"a comment added", "; kept since the spring\n" + Good},
      {"the checksum first in its section", Moved},
      {"blanks and other line ends", Spaced},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TCalibrationRecord Back;
    std::string Error;
    ASSERT_TRUE(ReadCalibrationText(Case.Text, Back, Error)) << Error;
    ExpectSameRecord(Full, Back);
  }
}

// No device name leads a file out of its folder or makes its name too long, and names that
// differ give files that differ.
TEST(CalibrationFile, NamesStayInTheFolder) {
  EXPECT_EQ(CalibrationFileName("Simulated card", "Simulated card", 44100),
            "calibration-Simulated-card_Simulated-card_44100-b30fe070d0ad6a90.ini")
      << "a new name would lose the files kept so far";
  const std::string Names[] = {"",
                               "/",
                               "..",
                               "../../etc/passwd",
                               "a/b",
                               "a?b",
                               "C:\\Windows",
                               std::string(300, 'x'),
                               std::string(300, '.'),
                               "\xc3\xa9l\xc3\xa9phant \xe2\x80\x94 USB",
                               std::string("nul\0byte", 8),
                               "line\nbreak"};
  const QTemporaryDir Folder;
  std::vector<std::string> Seen;
  for (const std::string& In : Names) {
    for (const std::string& Out : {std::string("Out"), std::string("../Out")}) {
      const std::string Name = CalibrationFileName(In, Out, 48000);
      SCOPED_TRACE(Name);
      EXPECT_EQ(Name.find('/'), std::string::npos);
      EXPECT_EQ(Name.find('\\'), std::string::npos);
      EXPECT_EQ(Name.find(".."), std::string::npos);
      EXPECT_LE(Name.size(), 128u);
      EXPECT_EQ(Name.rfind("calibration-", 0), 0u);
      EXPECT_EQ(Name.substr(Name.size() - 4), ".ini");
      const QFileInfo File(QDir(Folder.path()).filePath(QString::fromStdString(Name)));
      EXPECT_EQ(File.absolutePath(), QDir(Folder.path()).absolutePath());
      EXPECT_EQ(std::find(Seen.begin(), Seen.end(), Name), Seen.end()) << "named twice";
      Seen.push_back(Name);
    }
  }
  EXPECT_NE(CalibrationFileName("In", "Out", 44100), CalibrationFileName("In", "Out", 48000));
}

TEST(CalibrationFile, SavedAndLoadedThroughItsFolder) {
  const QTemporaryDir Base;
  const std::string Folder = QDir(Base.path()).filePath("data/tarnel").toStdString();
  const TCalibrationRecord Record = FullRecord();
  std::string Error;
  TCalibrationRecord Loaded;
  EXPECT_EQ(LoadCalibration(Folder, Record.InputDevice, Record.OutputDevice, 44100, Loaded, Error),
            TCalibrationFile::Missing);
  ASSERT_TRUE(SaveCalibration(Folder, Record, Error)) << Error;
  ASSERT_EQ(LoadCalibration(Folder, Record.InputDevice, Record.OutputDevice, 44100, Loaded, Error),
            TCalibrationFile::Loaded)
      << Error;
  ExpectSameRecord(Record, Loaded);
  EXPECT_EQ(LoadCalibration(Folder, Record.InputDevice, Record.OutputDevice, 48000, Loaded, Error),
            TCalibrationFile::Missing);

  const QString Path = QDir(QString::fromStdString(Folder))
                           .filePath(QString::fromStdString(CalibrationFileName("A", "B", 44100)));
  struct TCase {
    const char* Name;
    std::function<void()> Make;
    const char* Reason;
  };
  const TCase Cases[] = {
      {"another pair's file under this pair's name",
       [&] {
         QFile::remove(Path);
         QFile::copy(QDir(QString::fromStdString(Folder))
                         .filePath(QString::fromStdString(
                             CalibrationFileName(Record.InputDevice, Record.OutputDevice, 44100))),
                     Path);
       },
       "other devices"},
      {"a folder",
       [&] {
         QFile::remove(Path);
         QDir().mkpath(Path);
       },
       "not a regular file"},
      {"a pipe",
       [&] {
         QDir(Path).removeRecursively();
         ASSERT_EQ(::mkfifo(Path.toLocal8Bit().constData(), 0600), 0);
       },
       "not a regular file"},
      {"a huge file",
       [&] {
         QFile::remove(Path);
         QFile File(Path);
         ASSERT_TRUE(File.open(QIODevice::WriteOnly));
         File.resize(2 << 20);
       },
       "too large"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Case.Make();
    TCalibrationRecord Kept;
    Kept.InputDevice = "kept";
    Error.clear();
    EXPECT_EQ(LoadCalibration(Folder, "A", "B", 44100, Kept, Error), TCalibrationFile::Refused);
    EXPECT_NE(Error.find(Case.Reason), std::string::npos) << Error;
    EXPECT_EQ(Kept.InputDevice, "kept");
  }
}

TEST(CalibrationStatus, SaysWhatIsHeldAndHowOld) {
  constexpr int64_t Now = 1700000000;
  TCalibrationRecord None;
  None.InputDevice = "In";
  None.OutputDevice = "Out";
  None.SampleRate = 44100;
  TCalibrationRecord Calibrated = None;
  Calibrated.Input = {true, Now - 7200, 10};
  TCalibrationRecord OneStep = Calibrated;
  OneStep.Tables.assign(2, TChannelCalibration{0, {{0, 1}}});
  TCalibrationRecord AllSteps = Calibrated;
  AllSteps.Tables.assign(2, TChannelCalibration{0, std::vector<TCalibrationStep>(5, {0, 1})});
  TCalibrationRecord Compensated = Calibrated;
  Compensated.Compensation.Steps[0] = {true, Now - 400, 10};
  Compensated.Compensation.Steps[2] = {true, Now - 100, 10};
  struct TCase {
    const char* Name;
    TCalibrationRecord Record;
    Extended Reference;
    bool Applied;
    const char* Text;
    bool Warning;
  };
  const TCase Cases[] = {
      {"no devices", {}, 10, false, "No calibration: no sound device.", true},
      {"nothing held", None, 10, false,
       "Not calibrated for these devices at 44100 Hz; no compensation.", true},
      {"calibrated", Calibrated, 10, false, "Calibrated 2 h ago at 44100 Hz; no compensation.",
       false},
      {"with every step of the card", AllSteps, 10, false,
       "Calibrated 2 h ago at 44100 Hz; no compensation.", false},
      {"with fewer steps than the card has", OneStep, 10, false,
       "Calibrated 2 h ago at 44100 Hz with only 1 of 5 input steps (calibrate again, terminals "
       "shorted); no compensation.",
       true},
      {"compensated", Compensated, 10, true,
       "Calibrated 2 h ago at 44100 Hz; compensation short, load 6 min ago.", false},
      {"compensation off", Compensated, 10, false,
       "Calibrated 2 h ago at 44100 Hz; compensation short, load 6 min ago, not applied.", false},
      {"another reference", Compensated, 4.7L, true,
       "Calibrated 2 h ago at 44100 Hz; compensation short, load 6 min ago. It was taken "
       "with 10 \u03A9, "
       "the reference is now 4.7 \u03A9.",
       true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TCalibrationStatus Status =
        DescribeCalibration(Case.Record, Case.Reference, Case.Applied, Now);
    EXPECT_EQ(Status.Text, Case.Text);
    EXPECT_EQ(Status.Warning, Case.Warning);
  }
  struct TAge {
    int64_t Seconds;
    const char* Text;
  };
  for (const TAge& Age :
       {TAge{-5, "just now"}, TAge{59, "just now"}, TAge{60, "1 min ago"}, TAge{3599, "59 min ago"},
        TAge{3600, "1 h ago"}, TAge{2 * 86400 - 1, "47 h ago"}, TAge{2 * 86400, "2 days ago"}}) {
    EXPECT_EQ(AgeText(Age.Seconds), Age.Text) << Age.Seconds;
  }
}

}  // namespace
