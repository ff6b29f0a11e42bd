// The two test signals as they land in the output buffers: the trapezium's frames and its
// rounding, the multi-sine's period, peak, symmetry and spectrum, the sample encoders, and
// the rejection of arguments and failures of the fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "signal/uFour1.h"
#include "tests/output/WaveOutSupport.h"

namespace {

using SynthesisTest = WaveOutFixture;

// Half a step of the 16-bit scale, and a little for the arithmetic.
constexpr Extended HalfStep16 = 0.5L / 32767.5L + 1e-12L;

Extended Decoded16(int16_t Sample) {
  return DecodeSample16(&Sample);
}

TEST_F(SynthesisTest, TrapeziumAt44100) {
  UseCard(ManualCard(44100));
  TWaveOut& Out = MakeChosen();
  ASSERT_EQ(Out.GetSampleRate(), 44100u);
  Out.PlayTrapezium(0.0001L, 0.001L);
  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(Out.IsOpen());
  ASSERT_EQ(Out.PeriodLength(), 96u);
  ASSERT_EQ(Out.Buffers().size(), 2u);

  std::vector<Extended> Expected;
  for (const Extended Value : {-0.225L, 0.0L, 0.225L, 0.45L}) Expected.push_back(Value);
  Expected.insert(Expected.end(), 44, 0.45L);
  for (const Extended Value : {0.225L, 0.0L, -0.225L, -0.45L}) Expected.push_back(Value);
  Expected.insert(Expected.end(), 44, -0.45L);

  const std::vector<int16_t> Reference = Samples16(Out.Buffers()[0], 0);
  ASSERT_EQ(Reference.size(), 96u);
  for (size_t Frame = 0; Frame < 96; ++Frame)
    EXPECT_NEAR(Decoded16(Reference[Frame]), Expected[Frame], HalfStep16) << "frame " << Frame;
  EXPECT_EQ(Reference[3], 14745) << "0.45 of full scale";
  EXPECT_EQ(Reference[95], -14745);
  for (int Buffer = 0; Buffer < 2; ++Buffer)
    for (int Channel = 0; Channel < 2; ++Channel)
      EXPECT_EQ(Samples16(Out.Buffers()[Buffer], Channel), Reference)
          << "buffer " << Buffer << " channel " << Channel;
}

// Edges and plateaus are whole frames, rounded halves to even.
struct TTrapeziumCase {
  const char* Name;
  DWORD Rate;
  Extended RampTime;
  Extended FlatTime;
  uint32_t Edge;
  uint32_t Plateau;
};
std::ostream& operator<<(std::ostream& Out, const TTrapeziumCase& Case) {
  return Out << Case.Name;
}

class TrapeziumRounding : public WaveOutFixture,
                          public testing::WithParamInterface<TTrapeziumCase> {};

TEST_P(TrapeziumRounding, FramesOfEdgesAndPlateaus) {
  const TTrapeziumCase& Case = GetParam();
  UseCard(AnythingCard());
  TWaveOut& Out = MakeChosen();
  Out.SetSampleRate(Case.Rate);
  Out.PlayTrapezium(Case.RampTime, Case.FlatTime);
  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(Out.IsOpen());
  const uint32_t E = Case.Edge;
  const uint32_t P = Case.Plateau;
  ASSERT_EQ(Out.PeriodLength(), 2 * (E + P));
  const std::vector<int16_t> Samples = Samples16(Out.Buffers()[0], 0);
  EXPECT_NEAR(Decoded16(Samples[0]), 0.9L / E - 0.45L, HalfStep16) << "first step of the edge";
  EXPECT_EQ(Samples[E - 1], 14745) << "the rising edge ends at the peak";
  EXPECT_EQ(Samples[E + P - 1], 14745) << "last frame of the high plateau";
  EXPECT_NEAR(Decoded16(Samples[E + P]), 0.45L - 0.9L / E, HalfStep16);
  EXPECT_EQ(Samples[2 * E + P - 1], -14745) << "the falling edge ends at the trough";
  EXPECT_EQ(Samples.back(), -14745);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrapeziumRounding,
    testing::Values(TTrapeziumCase{"Standard44100", 44100, 0.0001L, 0.001L, 4, 44},
                    TTrapeziumCase{"EdgeBelowOneFrame", 44100, 0.00001L, 0.001L, 1, 44},
                    TTrapeziumCase{"NoPlateauIsTriangle", 44100, 0.0001L, 0.0L, 4, 0},
                    TTrapeziumCase{"EdgeHalfwayToEvenDown", 25000, 0.0001L, 0.001L, 2, 25},
                    TTrapeziumCase{"PlateauHalfwayToEvenUp", 25000, 0.0001L, 0.00014L, 2, 4},
                    TTrapeziumCase{"Rate48000", 48000, 0.0001L, 0.001L, 5, 48}),
    [](const testing::TestParamInfo<TTrapeziumCase>& Info) {
      return std::string(Info.param.Name);
    });

// The spectrum of one period of channel 0 (one full-length transform of the real samples),
// and the largest error that the 16-bit quantisation can put into any bin.
struct TSpectrum {
  std::vector<std::complex<Extended>> Bins;
  Extended QuantisationBound;
};

TSpectrum SpectrumOf(const std::vector<int16_t>& Samples) {
  const size_t L = Samples.size();
  std::vector<Extended> Data(2 * L, 0.0L);
  for (size_t T = 0; T < L; ++T) Data[2 * T] = Decoded16(Samples[T]);
  Four1(Data.data(), static_cast<int32_t>(L), 1);
  TSpectrum Result;
  for (size_t K = 0; K < L; ++K) Result.Bins.emplace_back(Data[2 * K], Data[2 * K + 1]);
  // Every sample is within half a step of its exact value; a bin sums L of them.
  Result.QuantisationBound = static_cast<Extended>(L) * HalfStep16;
  return Result;
}

// Energy on the given harmonics only, all of equal weight and zero phase (pure sines).
void ExpectOnlyHarmonics(const std::vector<int16_t>& Samples, const std::set<size_t>& Harmonics) {
  const TSpectrum Spectrum = SpectrumOf(Samples);
  const size_t L = Samples.size();
  const Extended Bound = Spectrum.QuantisationBound;
  const Extended Reference = std::abs(Spectrum.Bins[*Harmonics.begin()]);
  EXPECT_GT(Reference, 1000 * Bound);
  for (size_t K = 0; K < L; ++K) {
    const size_t Folded = K <= L / 2 ? K : L - K;
    const std::complex<Extended> Bin = Spectrum.Bins[K];
    if (Harmonics.count(Folded) != 0) {
      EXPECT_NEAR(std::abs(Bin), Reference, 2 * Bound) << "harmonic bin " << K;
      EXPECT_LE(std::fabs(Bin.real()), Bound) << "a sine has no cosine part, bin " << K;
    } else {
      EXPECT_LE(std::abs(Bin), Bound) << "bin " << K << " of " << L;
    }
  }
}

struct TMultiSinCase {
  const char* Name;
  DWORD Rate;
  uint32_t Length;
};
std::ostream& operator<<(std::ostream& Out, const TMultiSinCase& Case) {
  return Out << Case.Name;
}

class MultiSinPeriods : public WaveOutFixture, public testing::WithParamInterface<TMultiSinCase> {};

TEST_P(MultiSinPeriods, PeriodPeakSymmetryAndSpectrum) {
  const TMultiSinCase& Case = GetParam();
  UseCard(AnythingCard());
  TWaveOut& Out = MakeChosen();
  Out.SetSampleRate(Case.Rate);
  Out.PlayMultiSin(9, 1);
  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(Out.IsOpen());
  ASSERT_EQ(Out.PeriodLength(), Case.Length);
  const uint32_t L = Case.Length;
  ASSERT_EQ(Out.Buffers().size(), 2u);
  const std::vector<int16_t> Samples = Samples16(Out.Buffers()[0], 0);
  ASSERT_EQ(Samples.size(), L);
  for (int Buffer = 0; Buffer < 2; ++Buffer)
    for (int Channel = 0; Channel < 2; ++Channel)
      EXPECT_EQ(Samples16(Out.Buffers()[Buffer], Channel), Samples)
          << "buffer " << Buffer << " channel " << Channel;

  EXPECT_EQ(*std::max_element(Samples.begin(), Samples.end()), 14745) << "peak 0.45";
  EXPECT_EQ(*std::min_element(Samples.begin(), Samples.end()), -14745);
  EXPECT_EQ(Samples[0], 0);
  EXPECT_EQ(Samples[L / 2], 0);
  EXPECT_NE(Samples[L - 1], 0) << "the period does not repeat its first frame";
  for (uint32_t T = 1; T < L; ++T)
    ASSERT_EQ(Samples[L - T], -Samples[T]) << "odd about the middle, frame " << T;

  ExpectOnlyHarmonics(Samples, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512});
}

INSTANTIATE_TEST_SUITE_P(Rates, MultiSinPeriods,
                         testing::Values(TMultiSinCase{"Rate44100", 44100, 2048},
                                         TMultiSinCase{"Rate48000", 48000, 2048},
                                         TMultiSinCase{"Rate74999", 74999, 2048},
                                         TMultiSinCase{"Rate75000", 75000, 4096},
                                         TMultiSinCase{"Rate96000", 96000, 4096},
                                         TMultiSinCase{"Rate150000", 150000, 4096},
                                         TMultiSinCase{"Rate150001", 150001, 8192},
                                         TMultiSinCase{"Rate192000", 192000, 8192}),
                         [](const testing::TestParamInfo<TMultiSinCase>& Info) {
                           return std::string(Info.param.Name);
                         });

// The output level scales the multi-sine before it is rounded: at -20 dB every sample is a
// tenth of the full level's to the rounding of both, and at the full level the period is the
// one the synthesis made before the level existed, to the last bit (its FNV-1a digest).
TEST_F(SynthesisTest, OutputLevelScalesTheMultiSin) {
  UseCard(AnythingCard());
  TWaveOut& Out = MakeChosen();
  Out.SetSampleRate(48000);
  Out.PlayMultiSin(9, 1);
  const std::vector<int16_t> Full = Samples16(Out.Buffers()[0], 0);
  const Extended FullAmplitude = Out.MultiSinAmplitude();
  uint64_t Digest = 14695981039346656037ULL;
  for (const int16_t Sample : Full) {
    for (const uint8_t Byte :
         {static_cast<uint8_t>(Sample & 0xFF), static_cast<uint8_t>((Sample >> 8) & 0xFF)}) {
      Digest = (Digest ^ Byte) * 1099511628211ULL;
    }
  }
  EXPECT_EQ(Digest, 2752199120964398669ULL) << "the multi-sine at the full level changed";
  Out.PlayMultiSin(9, 1, 1.0L);
  EXPECT_EQ(Samples16(Out.Buffers()[0], 0), Full) << "a gain of 1 changes nothing";

  const Extended Gain = std::pow(10.0L, -20.0L / 20);
  Out.PlayMultiSin(9, 1, Gain);
  EXPECT_TRUE(Errors.empty());
  const std::vector<int16_t> Low = Samples16(Out.Buffers()[0], 0);
  ASSERT_EQ(Low.size(), Full.size());
  EXPECT_EQ(*std::max_element(Low.begin(), Low.end()), 1475) << "a tenth of 0.45 full scale";
  for (size_t Frame = 0; Frame < Low.size(); ++Frame) {
    // Each sample is rounded once: half a step of its own and a tenth of the full one's.
    ASSERT_LE(std::fabs(Low[Frame] - 0.1L * Full[Frame]), 0.55L + 1e-9L) << "frame " << Frame;
  }
  EXPECT_NEAR(static_cast<double>(Out.MultiSinAmplitude() / FullAmplitude), 0.1, 1e-15);
  for (int Channel = 0; Channel < 2; ++Channel) {
    EXPECT_EQ(Samples16(Out.Buffers()[1], Channel), Low) << "channel " << Channel;
  }
}

struct TComponentsCase {
  const char* Name;
  int32_t LastComponent;
  int32_t OctaveStep;
  std::set<size_t> Harmonics;
};
std::ostream& operator<<(std::ostream& Out, const TComponentsCase& Case) {
  return Out << Case.Name;
}

class MultiSinComponents : public WaveOutFixture,
                           public testing::WithParamInterface<TComponentsCase> {};

TEST_P(MultiSinComponents, HarmonicsOfTheArguments) {
  const TComponentsCase& Case = GetParam();
  UseCard();
  TWaveOut& Out = MakeChosen();
  Out.PlayMultiSin(Case.LastComponent, Case.OctaveStep);
  EXPECT_TRUE(Errors.empty());
  const std::vector<int16_t> Samples = Samples16(Out.Buffers()[0], 0);
  EXPECT_EQ(*std::max_element(Samples.begin(), Samples.end()), 14745);
  ExpectOnlyHarmonics(Samples, Case.Harmonics);
}

INSTANTIATE_TEST_SUITE_P(Arguments, MultiSinComponents,
                         testing::Values(TComponentsCase{"SingleComponent", 0, 1, {1}},
                                         TComponentsCase{"OctaveStepZeroIsOneSine", 9, 0, {1}},
                                         TComponentsCase{"EveryOtherOctave", 3, 2, {1, 4, 16, 64}},
                                         TComponentsCase{
                                             "HighestJustBelowHalfPeriod", 3, 3, {1, 8, 64, 512}}),
                         [](const testing::TestParamInfo<TComponentsCase>& Info) {
                           return std::string(Info.param.Name);
                         });

// The encoder follows the output depth: 16 bits use the 16-bit encoder, every other depth the
// 8-bit one, into samples of depth div 8 bytes.
struct TEncoderCase {
  const char* Name;
  WORD Bits;
  size_t SampleBytes;
  int High;  // the sample of +0.45
  int Low;   // the sample of -0.45
  bool Plays;
};
std::ostream& operator<<(std::ostream& Out, const TEncoderCase& Case) {
  return Out << Case.Name;
}

class SynthesisEncoders : public WaveOutFixture,
                          public testing::WithParamInterface<TEncoderCase> {};

TEST_P(SynthesisEncoders, EncodesWithTheFormatsDepth) {
  const TEncoderCase& Case = GetParam();
  UseCard();
  TWaveOut& Out = MakeChosen();
  Out.SetSampleRate(44100);
  Out.SetBitsPerSample(Case.Bits);
  Out.PlayTrapezium(0.0001L, 0.001L);
  EXPECT_EQ(Out.IsOpen(), Case.Plays);
  EXPECT_EQ(Errors.empty(), Case.Plays);
  ASSERT_EQ(Out.PeriodLength(), 96u);
  const char* Data = Out.Buffers()[1].lpData;
  ASSERT_NE(Data, nullptr);
  auto SampleAt = [&](size_t Frame, size_t Channel) {
    const char* Sample = Data + (2 * Frame + Channel) * Case.SampleBytes;
    if (Case.Bits == 16) {
      int16_t Value;
      std::memcpy(&Value, Sample, 2);
      return static_cast<int>(Value);
    }
    return static_cast<int>(static_cast<uint8_t>(*Sample));
  };
  for (size_t Channel = 0; Channel < 2; ++Channel) {
    EXPECT_EQ(SampleAt(10, Channel), Case.High) << "channel " << Channel;
    EXPECT_EQ(SampleAt(60, Channel), Case.Low) << "channel " << Channel;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, SynthesisEncoders,
    testing::Values(TEncoderCase{"Bits16", 16, 2, 14745, -14745, true},
                    // 0.45 * 127.5 + 127.5 = 184.875, -0.45 gives 70.125.
                    TEncoderCase{"Bits8", 8, 1, 185, 70, true},
                    // The card refuses 12 bits; the buffers are filled all the same.
                    TEncoderCase{"Bits12UseTheEightBitEncoder", 12, 1, 185, 70, false}),
    [](const testing::TestParamInfo<TEncoderCase>& Info) { return std::string(Info.param.Name); });

// Arguments and formats that no signal can be made from: reported, and nothing plays.
struct TRejectCase {
  const char* Name;
  bool MultiSin;
  Extended RampTime;
  Extended FlatTime;
  int32_t LastComponent;
  int32_t OctaveStep;
  WORD Bits;
  DWORD Rate;
  const char* Message;
};
std::ostream& operator<<(std::ostream& Out, const TRejectCase& Case) {
  return Out << Case.Name;
}

class SynthesisRejects : public WaveOutFixture, public testing::WithParamInterface<TRejectCase> {};

TEST_P(SynthesisRejects, ReportsAndPlaysNothing) {
  const TRejectCase& Case = GetParam();
  UseCard();
  TWaveOut& Out = MakeChosen();
  Out.PlayTrapezium(0.0001L, 0.001L);
  ASSERT_TRUE(Out.IsOpen());
  // The format changes only while the device is closed; the arguments stop what plays.
  if (Case.Bits != Out.GetBitsPerSample() || Case.Rate != Out.GetSampleRate()) {
    Out.Stop();
    Drain();
    Out.SetBitsPerSample(Case.Bits);
    Out.SetSampleRate(Case.Rate);
  }

  if (Case.MultiSin)
    Out.PlayMultiSin(Case.LastComponent, Case.OctaveStep);
  else
    Out.PlayTrapezium(Case.RampTime, Case.FlatTime);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], Case.Message);
  EXPECT_FALSE(Out.IsOpen());
  Drain();
  EXPECT_FALSE(Card->State().Out.Open);
}

constexpr Extended NaN = std::numeric_limits<Extended>::quiet_NaN();
constexpr Extended Infinity = std::numeric_limits<Extended>::infinity();
constexpr const char* BadTimes =
    "TWaveOut.Trapezium: Invalid signal arguments: the times must be finite and not negative";
constexpr const char* BadHarmonic =
    "TWaveOut.MultiSin: Invalid signal arguments: the highest harmonic must lie below 1024";

INSTANTIATE_TEST_SUITE_P(
    Arguments, SynthesisRejects,
    testing::Values(
        TRejectCase{"NegativeRamp", false, -0.0001L, 0.001L, 0, 0, 16, 48000, BadTimes},
        TRejectCase{"NegativeFlat", false, 0.0001L, -1e-9L, 0, 0, 16, 48000, BadTimes},
        TRejectCase{"NaNFlat", false, 0.0001L, NaN, 0, 0, 16, 48000, BadTimes},
        TRejectCase{"InfiniteRamp", false, Infinity, 0.001L, 0, 0, 16, 48000, BadTimes},
        TRejectCase{"PeriodBeyond32Bits", false, 0.0001L, 1e6L, 0, 0, 16, 48000,
                    "TWaveOut.Trapezium: Invalid signal arguments: the period does not fit 32 "
                    "bits"},
        TRejectCase{"PeriodBeyondBuffers", false, 0.0001L, 12000.0L, 0, 0, 16, 48000,
                    "TWaveOut.Trapezium: Invalid signal arguments: the period does not fit the "
                    "buffers"},
        TRejectCase{"NegativeLastComponent", true, 0, 0, -1, 1, 16, 48000,
                    "TWaveOut.MultiSin: Invalid signal arguments: LastComponent and OctaveStep "
                    "must not be negative"},
        TRejectCase{"NegativeOctaveStep", true, 0, 0, 9, -1, 16, 48000,
                    "TWaveOut.MultiSin: Invalid signal arguments: LastComponent and OctaveStep "
                    "must not be negative"},
        TRejectCase{"HarmonicAtHalfPeriod", true, 0, 0, 10, 1, 16, 48000, BadHarmonic},
        TRejectCase{"HarmonicAboveHalfPeriod", true, 0, 0, 6, 2, 16, 48000, BadHarmonic},
        TRejectCase{"HarmonicBeyond31Bits", true, 0, 0, 1, 31, 16, 48000, BadHarmonic},
        TRejectCase{"ShiftOverflowsInt32", true, 0, 0, 0x40000000, 4, 16, 48000, BadHarmonic},
        TRejectCase{"FourBitsPerSample", true, 0, 0, 9, 1, 4, 48000,
                    "TWaveOut.MultiSin: Invalid output format: fewer than 8 bits per sample"},
        TRejectCase{"ByteRateBeyond32Bits", true, 0, 0, 9, 1, 16, 0x7FFFFFFF,
                    "TWaveOut.MultiSin: Invalid output format: the byte rate of the output "
                    "format does not fit 32 bits"}),
    [](const testing::TestParamInfo<TRejectCase>& Info) { return std::string(Info.param.Name); });

// An encoder that rejects the value number FRejectAt (counted from 0), as an encoder does with
// a value its format cannot hold.
class TRejectingWaveOut : public TWaveOut {
 public:
  static inline int FRejectAt = 0;
  static inline int FCalls = 0;

 protected:
  TSampleEncoder SampleEncoder() const override {
    FCalls = 0;
    return [](void* Dest, Extended X) {
      if (FCalls++ == FRejectAt) throw ERangeError("value out of range");
      EncodeSample16(Dest, X);
    };
  }
};

struct TFillErrorCase {
  const char* Name;
  bool MultiSin;
  int RejectAt;
  const char* Message;
};
std::ostream& operator<<(std::ostream& Out, const TFillErrorCase& Case) {
  return Out << Case.Name;
}

class SynthesisFillErrors : public WaveOutFixture,
                            public testing::WithParamInterface<TFillErrorCase> {};

TEST_P(SynthesisFillErrors, ReportsCountAndIndexAndPlaysNothing) {
  const TFillErrorCase& Case = GetParam();
  UseCard(ManualCard(44100));
  TRejectingWaveOut::FRejectAt = Case.RejectAt;
  TWaveOut& Out = Make<TRejectingWaveOut>();
  Out.SetDevice(0);
  if (Case.MultiSin)
    Out.PlayMultiSin(9, 1);
  else
    Out.PlayTrapezium(0.0001L, 0.001L);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], Case.Message);
  EXPECT_FALSE(Out.IsOpen());
  EXPECT_FALSE(Card->State().Out.Open);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SynthesisFillErrors,
    testing::Values(
        TFillErrorCase{"TrapeziumFirstValue", false, 0,
                       "TWaveOut.Trapezium: Signal creation error. Count= 96, Index= 0"},
        // Two values per frame; the second buffer counts its frames from 0 again.
        TFillErrorCase{"TrapeziumSecondBuffer", false, 2 * 96 + 2 * 50 + 1,
                       "TWaveOut.Trapezium: Signal creation error. Count= 96, Index= 50"},
        TFillErrorCase{"MultiSinFirstValue", true, 0,
                       "TWaveOut.MultiSin: Signal creation error. Count= 2048, Index= 0"},
        TFillErrorCase{"MultiSinLastValue", true, 2 * 2 * 2048 - 1,
                       "TWaveOut.MultiSin: Signal creation error. Count= 2048, Index= 2047"}),
    [](const testing::TestParamInfo<TFillErrorCase>& Info) {
      return std::string(Info.param.Name);
    });

TEST_F(SynthesisTest, AllocationFailureIsReported) {
  UseCard();
  TWaveOut& Out = MakeChosen();
  InjectFault("GlobalAlloc", 1, TFaultWhen::Nth, 2);
  Out.PlayMultiSin(9, 1);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "Cannot allocate buffers for: TWaveOut.MultiSin");
  EXPECT_FALSE(Out.IsOpen());
  // The next signal gets its memory and plays.
  Out.PlayMultiSin(9, 1);
  EXPECT_TRUE(Out.IsOpen());
  EXPECT_EQ(Errors.size(), 1u);
}

}  // namespace
