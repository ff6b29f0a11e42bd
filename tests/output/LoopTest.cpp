// Across the loop: the multi-sine played on the simulated card's output and recorded with
// TWaveIn in blocks of one period gives, at its ten harmonics, the impedance of the
// component in the circuit. The bins are taken as the analysis takes them: one transform of
// half the period's length over consecutive pairs of samples.
#include <gtest/gtest.h>

#include <complex>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "input/uWaveIn.h"
#include "signal/uFour1.h"
#include "tests/output/WaveOutSupport.h"

namespace {

using TComplex = std::complex<Extended>;

constexpr size_t Harmonics[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
// Every decoded sample lies within half a step of the exact value.
constexpr Extended HalfStep16 = 0.5L / 32767.5L;

// Packed transform of one channel: point n is the pair (x[2n], x[2n+1]). The transform runs
// with direction +1, which gives the conjugate of each component's phasor; the bins are
// conjugated back so that the impedance keeps its usual sign.
std::vector<TComplex> PackedBins(TDataVector Channel) {
  const auto Points = static_cast<int32_t>(Channel.size() / 2);
  Four1(Channel.data(), Points, 1);
  std::vector<TComplex> Bins(static_cast<size_t>(Points));
  for (size_t K = 0; K < Bins.size(); ++K) Bins[K] = {Channel[2 * K], -Channel[2 * K + 1]};
  return Bins;
}

class LoopTest : public WaveOutFixture {
 protected:
  void TearDown() override {
    WaveIn.reset();
    WaveOutFixture::TearDown();
  }

  // Plays the multi-sine and records Count blocks of one period each.
  std::vector<TDataMatrix> Record(const TSimComponent& Component, int Count) {
    TSimCardConfig Config = ManualCard();
    // Keeps the node within full scale for every component.
    Config.InputSensitivity = 2.0L;
    UseCard(Config);
    Card->SetComponent(Component);
    TWaveOut& Out = MakeChosen();
    Out.PlayMultiSin(9, 1);
    EXPECT_TRUE(Out.IsOpen());

    WaveIn = std::make_unique<TWaveIn>();
    WaveIn->FMessageProc = [this](const std::string& Text, bool) { Errors.push_back(Text); };
    std::vector<TDataMatrix> Blocks;
    WaveIn->OnData = [&Blocks](TDataMatrix& Block) {
      Blocks.push_back(Block);
      return 0;
    };
    EXPECT_EQ(WaveIn->GetSampleRate(), Out.GetSampleRate());
    EXPECT_EQ(WaveIn->GetBitsPerSample(), 16);
    WaveIn->SetBlockSize(Out.PeriodLength());
    WaveIn->Open();
    Drain();
    Card->Advance(WaveIn->LeadLength());
    Drain();
    for (int Block = 0; Block < Count; ++Block) {
      Card->Advance(WaveIn->BlockSize());
      Drain();
    }
    EXPECT_EQ(Blocks.size(), static_cast<size_t>(Count));
    EXPECT_TRUE(Errors.empty());
    return Blocks;
  }

  std::unique_ptr<TWaveIn> WaveIn;
};

TEST_F(LoopTest, ShortedComponentRecordsTheSameOnBothChannels) {
  const std::vector<TDataMatrix> Blocks = Record(TSimComponent::Short(), 3);
  for (const TDataMatrix& Block : Blocks) {
    ASSERT_EQ(Block.size(), 2u);
    ASSERT_EQ(Block[0].size(), 2048u);
    EXPECT_EQ(Block[0], Block[1]);
    EXPECT_GT(*std::max_element(Block[0].begin(), Block[0].end()), 0.5L) << "a real signal";
  }
}

struct TComponentCase {
  const char* Name;
  TSimComponent Component;
};
std::ostream& operator<<(std::ostream& Out, const TComponentCase& Case) {
  return Out << Case.Name;
}

class LoopImpedance : public LoopTest, public testing::WithParamInterface<TComponentCase> {};

// Z = R (U1 - U2) / U2 at each harmonic. The only error left is the quantisation of the two
// recorded channels: each packed bin sums L samples, each within half a step, so a bin is off
// by at most Delta = L / 2 steps; to first order |dZ| / |Z| <= 2 Delta / |U1 - U2| +
// Delta / |U2|, which is the tolerance of every point (with 10 % for the second order).
TEST_P(LoopImpedance, BinsGiveTheComponentsImpedance) {
  const TSimComponent& Component = GetParam().Component;
  const std::vector<TDataMatrix> Blocks = Record(Component, 3);
  const Extended Rate = WaveOut->GetSampleRate();
  const Extended Reference = Card->ReferenceResistance();
  for (size_t Index = 0; Index < Blocks.size(); ++Index) {
    const TDataMatrix& Block = Blocks[Index];
    const size_t L = Block[0].size();
    const std::vector<TComplex> Node = PackedBins(Block[0]);
    const std::vector<TComplex> Junction = PackedBins(Block[1]);
    const Extended Delta = static_cast<Extended>(L) * HalfStep16;
    for (const size_t Harmonic : Harmonics) {
      const TComplex U1 = Node[Harmonic];
      const TComplex U2 = Junction[Harmonic];
      const TComplex Measured = Reference * (U1 - U2) / U2;
      const Extended Omega = TwoPi * Harmonic * Rate / L;
      const TComplex Exact = Component.Impedance(Omega);
      const Extended Tolerance = 1.1L * (2 * Delta / std::abs(U1 - U2) + Delta / std::abs(U2));
      EXPECT_LE(std::abs(Measured - Exact) / std::abs(Exact), Tolerance)
          << "block " << Index << ", harmonic " << Harmonic << ": measured " << Measured.real()
          << (Measured.imag() < 0 ? " - " : " + ") << std::fabs(Measured.imag()) << "i, exact "
          << Exact.real() << (Exact.imag() < 0 ? " - " : " + ") << std::fabs(Exact.imag())
          << "i ohm";
      EXPECT_LT(Tolerance, 0.01L) << "the signal is strong enough for the check to mean much";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Components, LoopImpedance,
    testing::Values(TComponentCase{"Resistor22Ohm", TSimComponent::Resistor(22)},
                    TComponentCase{"Inductor1mH", TSimComponent::Inductor(1e-3L, 1.0L)},
                    TComponentCase{"Capacitor100uF", TSimComponent::Capacitor(100e-6L, 0.5L)},
                    TComponentCase{"ResistorParallelCapacitor",
                                   TSimComponent::Parallel(TSimComponent::Resistor(47),
                                                           TSimComponent::Capacitor(4.7e-6L))}),
    [](const testing::TestParamInfo<TComponentCase>& Info) {
      return std::string(Info.param.Name);
    });

}  // namespace
