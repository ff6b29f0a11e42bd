// The circuit model against the analytic steady state, and the transform of any length that
// it rests on.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/sim/uSimCircuit.h"
#include "platform/sim/uSimStages.h"

namespace {

constexpr Extended Pi = 3.141592653589793238462643383279502884L;

struct TComponentCase {
  const char* Name;
  TSimComponent Component;
  // The impedance worked out by hand; nullptr for an open circuit.
  std::function<TSimComplex(Extended)> Z;
};

std::vector<TComponentCase> Components() {
  const TSimComplex I(0, 1);
  return {
      {"Short", TSimComponent::Short(), [](Extended) { return TSimComplex(0); }},
      {"Open", TSimComponent::Open(), nullptr},
      {"R 47 ohm", TSimComponent::Resistor(47), [](Extended) { return TSimComplex(47); }},
      {"L 10 mH + 2 ohm", TSimComponent::Inductor(10e-3L, 2),
       [I](Extended W) { return 2.0L + I * W * 10e-3L; }},
      {"C 2.2 uF + 0.5 ohm", TSimComponent::Capacitor(2.2e-6L, 0.5L),
       [I](Extended W) { return 0.5L - I / (W * 2.2e-6L); }},
      {"R 100 ohm in series with C 1 uF",
       TSimComponent::Series(TSimComponent::Resistor(100), TSimComponent::Capacitor(1e-6L)),
       [I](Extended W) { return 100.0L - I / (W * 1e-6L); }},
      {"L 1 mH + 1 ohm parallel to C 10 uF",
       TSimComponent::Parallel(TSimComponent::Inductor(1e-3L, 1), TSimComponent::Capacitor(10e-6L)),
       [I](Extended W) {
         const TSimComplex A = 1.0L + I * W * 1e-3L;
         const TSimComplex B = -I / (W * 10e-6L);
         return A * B / (A + B);
       }},
      {"R 10 ohm parallel to open",
       TSimComponent::Parallel(TSimComponent::Resistor(10), TSimComponent::Open()),
       [](Extended) { return TSimComplex(10); }},
  };
}

TEST(SimComponent, ImpedanceMatchesTheHandWorkedValues) {
  for (const TComponentCase& Case : Components()) {
    for (Extended W : {10.0L, 1000.0L, 1e5L}) {
      const TSimComplex Got = Case.Component.Impedance(W);
      if (!Case.Z) {
        EXPECT_TRUE(std::isinf(Got.real())) << Case.Name;
        EXPECT_EQ(Case.Component.Admittance(W), TSimComplex(0)) << Case.Name;
        continue;
      }
      const TSimComplex Want = Case.Z(W);
      EXPECT_LE(std::abs(Got - Want), 1e-15L * std::max<Extended>(1, std::abs(Want)))
          << Case.Name << " at " << static_cast<double>(W);
    }
  }
}

TEST(SimComponent, DescribesItselfWithUnitsAndAPoint) {
  EXPECT_EQ(TSimComponent::Inductor(10e-3L, 2).Describe(), "10 mH + 2 \u03A9");
  EXPECT_EQ(TSimComponent::Capacitor(2.2e-6L).Describe(), "2.2 \u00B5F");
  EXPECT_EQ(TSimComponent::Resistor(4700).Describe(), "4.7 k\u03A9");
  EXPECT_EQ(TSimComponent::Open().Describe(), "open");
}

// One period of N frames at Rate of two different multi-tones, one per output channel, at
// the ten harmonics 1, 2, 4, ..., 512 of the period; the response worked out by hand at
// every harmonic must match the model to 1e-9 of the signal's size.
TEST(SimCircuit, PeriodicResponseIsTheAnalyticSteadyState) {
  const size_t N = 2048;
  const Extended Zo[2] = {1.0L, 1.5L};
  const Extended Rref = 10;
  for (const Extended Rate : {44100.0L, 48000.0L}) {
    std::array<std::vector<Extended>, 2> Output = {std::vector<Extended>(N),
                                                   std::vector<Extended>(N)};
    struct TTone {
      int Harmonic;
      Extended Amplitude[2];
      Extended Phase[2];
    };
    std::vector<TTone> Tones;
    for (int K = 0; K < 10; ++K)
      Tones.push_back(
          {1 << K, {0.04L + 0.001L * K, 0.03L - 0.002L * K}, {0.1L * K, 1.0L - 0.3L * K}});
    for (size_t T = 0; T < N; ++T)
      for (const TTone& Tone : Tones)
        for (int C = 0; C < 2; ++C)
          Output[C][T] +=
              Tone.Amplitude[C] *
              std::cos(2 * Pi * Tone.Harmonic * static_cast<Extended>(T) / N + Tone.Phase[C]);

    for (const TComponentCase& Case : Components()) {
      TSimCircuit Circuit;
      Circuit.OutputResistance = {Zo[0], Zo[1]};
      Circuit.Component = Case.Component;
      Circuit.ReferenceResistance = Rref;
      const TSimResponse Response = PeriodicResponse(Circuit, Output, Rate);
      ASSERT_EQ(Response.Frames(), N);

      Extended Largest = 0;
      Extended Worst = 0;
      for (size_t T = 0; T < N; ++T) {
        Extended Want[2][2] = {{0, 0}, {0, 0}};  // [output channel][point]
        for (const TTone& Tone : Tones) {
          const Extended W = 2 * Pi * Tone.Harmonic * Rate / N;
          // Node equation: sum (V_k - Vn) / Zo_k = Vn / (Zx + Rref); the junction divides
          // the node voltage between Zx and Rref.
          const TSimComplex YLoad = Case.Z ? 1.0L / (Case.Z(W) + Rref) : TSimComplex(0);
          const TSimComplex Denominator = 1 / Zo[0] + 1 / Zo[1] + YLoad;
          for (int K = 0; K < 2; ++K) {
            const TSimComplex Node = (1 / Zo[K]) / Denominator;
            const TSimComplex Junction = Node * Rref * YLoad;
            const TSimComplex Phasor =
                Tone.Amplitude[K] *
                std::exp(TSimComplex(
                    0, 2 * Pi * Tone.Harmonic * static_cast<Extended>(T) / N + Tone.Phase[K]));
            Want[K][SimNode] += (Phasor * Node).real();
            Want[K][SimJunction] += (Phasor * Junction).real();
          }
        }
        for (int K = 0; K < 2; ++K) {
          for (int M = 0; M < 2; ++M) {
            Largest = std::max(Largest, std::fabs(Want[K][M]));
            Worst = std::max(Worst, std::fabs(Response.Part[K][M][T] - Want[K][M]));
          }
        }
      }
      EXPECT_LE(Worst, 1e-9L * Largest)
          << Case.Name << " at " << static_cast<double>(Rate) << " Hz";
    }
  }
}

TEST(SimCircuit, OpenCircuitPutsTheNodeAtTheMeanOfTheOutputs) {
  TSimCircuit Circuit;
  Circuit.OutputResistance = {1, 3};
  Circuit.Component = TSimComponent::Open();
  const auto H = Circuit.Transfer(1000);
  EXPECT_NEAR(static_cast<double>(H[0][SimNode].real()), 0.75, 1e-15);
  EXPECT_NEAR(static_cast<double>(H[1][SimNode].real()), 0.25, 1e-15);
  EXPECT_EQ(H[0][SimJunction], TSimComplex(0));
  EXPECT_EQ(H[1][SimJunction], TSimComplex(0));
}

// Modified nodal analysis of the measurement circuit, written apart from the card's own
// formulas: every element between its two nodes, ideal voltage sources (and a shorted
// component) as extra unknowns, one complex linear solve with partial pivoting.
class TNodal {
 public:
  explicit TNodal(int Nodes) : FNodes(Nodes) {}
  // An admittance between nodes A and B (0 is ground).
  void Admittance(int A, int B, TSimComplex Y) { FElements.push_back({A, B, Y}); }
  void Impedance(int A, int B, TSimComplex Z) { Admittance(A, B, 1.0L / Z); }
  // An ideal source holding V(A) - V(B) = Volts.
  void Source(int A, int B, TSimComplex Volts) { FSources.push_back({A, B, Volts}); }
  // The voltage of every node, ground first.
  std::vector<TSimComplex> Solve() const {
    const size_t N = static_cast<size_t>(FNodes - 1) + FSources.size();
    std::vector<std::vector<TSimComplex>> M(N, std::vector<TSimComplex>(N + 1));
    const auto Row = [](int Node) { return static_cast<size_t>(Node - 1); };
    for (const TElement& E : FElements) {
      if (E.A > 0) M[Row(E.A)][Row(E.A)] += E.Value;
      if (E.B > 0) M[Row(E.B)][Row(E.B)] += E.Value;
      if (E.A > 0 && E.B > 0) {
        M[Row(E.A)][Row(E.B)] -= E.Value;
        M[Row(E.B)][Row(E.A)] -= E.Value;
      }
    }
    for (size_t S = 0; S < FSources.size(); ++S) {
      const size_t Extra = static_cast<size_t>(FNodes - 1) + S;
      const TElement& E = FSources[S];
      if (E.A > 0) M[Row(E.A)][Extra] += 1, M[Extra][Row(E.A)] += 1;
      if (E.B > 0) M[Row(E.B)][Extra] -= 1, M[Extra][Row(E.B)] -= 1;
      M[Extra][N] = E.Value;
    }
    for (size_t Col = 0; Col < N; ++Col) {
      size_t Pivot = Col;
      for (size_t R = Col + 1; R < N; ++R)
        if (std::abs(M[R][Col]) > std::abs(M[Pivot][Col])) Pivot = R;
      std::swap(M[Col], M[Pivot]);
      for (size_t R = 0; R < N; ++R) {
        if (R == Col || M[R][Col] == TSimComplex(0)) continue;
        const TSimComplex Factor = M[R][Col] / M[Col][Col];
        for (size_t C = Col; C <= N; ++C) M[R][C] -= Factor * M[Col][C];
      }
    }
    std::vector<TSimComplex> Volts(static_cast<size_t>(FNodes));
    for (int Node = 1; Node < FNodes; ++Node)
      Volts[static_cast<size_t>(Node)] = M[Row(Node)][N] / M[Row(Node)][Row(Node)];
    return Volts;
  }

 private:
  struct TElement {
    int A, B;
    TSimComplex Value;
  };
  int FNodes;
  std::vector<TElement> FElements;
  std::vector<TElement> FSources;
};

struct TImpedanceCase {
  std::string Name;
  TSimEffects Effects;
};

std::vector<TImpedanceCase> ImpedanceCases() {
  std::vector<TImpedanceCase> Cases;
  for (TSimPreset Preset : SimPresets())
    Cases.push_back({"preset " + SimPresetName(Preset), SimPresetEffects(Preset)});
  TSimEffects Heavy;
  Heavy.OutputResistance = {330, 270};
  Heavy.OutputInductance = {10e-6L, 0};
  Heavy.InputResistance = {600, 1500};
  Heavy.InputCapacitance = {1e-9L, 470e-12L};
  Heavy.ReferenceResistance = 9.87L;
  Heavy.ReferenceInductance = 2e-6L;
  Cases.push_back({"600 ohm inputs, 330 ohm outputs, 2 uH reference", Heavy});
  TSimEffects Capacitive;
  Capacitive.InputCapacitance = {100e-12L, 220e-12L};
  Capacitive.ReferenceResistance = 100;
  Cases.push_back({"capacitive inputs only, 100 ohm reference", Capacitive});
  return Cases;
}

// Nodes: 1 and 2 the output channels' sources, 3 the node, 4 the junction.
TSimTransfer NodalTransfer(const TSimEffects& E, const TComponentCase& Component, Extended W) {
  const TSimComplex I(0, 1);
  TSimTransfer Result;
  for (int K = 0; K < 2; ++K) {
    TNodal Net(5);
    Net.Source(1, 0, K == 0 ? 1 : 0);
    Net.Source(2, 0, K == 1 ? 1 : 0);
    for (int Out = 0; Out < 2; ++Out)
      Net.Impedance(1 + Out, 3, E.OutputResistance[Out] + I * W * E.OutputInductance[Out]);
    for (int In = 0; In < 2; ++In) {
      if (std::isfinite(E.InputResistance[In])) Net.Impedance(3 + In, 0, E.InputResistance[In]);
      if (E.InputCapacitance[In] != 0) Net.Admittance(3 + In, 0, I * W * E.InputCapacitance[In]);
    }
    Net.Impedance(4, 0, E.ReferenceResistance + I * W * E.ReferenceInductance);
    if (!Component.Z) {
      // Open: nothing between node and junction.
    } else if (Component.Z(W) == TSimComplex(0)) {
      Net.Source(3, 4, 0);
    } else {
      Net.Impedance(3, 4, Component.Z(W));
    }
    const std::vector<TSimComplex> V = Net.Solve();
    Result[K][SimNode] = V[3];
    Result[K][SimJunction] = V[4];
  }
  return Result;
}

// The node and junction of the circuit with its input and output impedances and the
// reference's inductance, against the nodal solution at the ten frequencies of the
// program's multi-sine at 44.1 and 48 kHz, to 1e-9 of the largest transfer.
TEST(SimCircuit, TransferAgreesWithAnIndependentNodalAnalysis) {
  for (const TImpedanceCase& Impedances : ImpedanceCases()) {
    for (const TComponentCase& Component : Components()) {
      const TSimCircuit Circuit = SimCircuit(Impedances.Effects, Component.Component);
      for (const Extended Rate : {44100.0L, 48000.0L}) {
        for (int K = 0; K < 10; ++K) {
          const Extended W = 2 * Pi * (1 << K) * Rate / 2048;
          const TSimTransfer Got = Circuit.Transfer(W);
          const TSimTransfer Want = NodalTransfer(Impedances.Effects, Component, W);
          Extended Largest = 0;
          for (const auto& Row : Want)
            for (const TSimComplex& Value : Row) Largest = std::max(Largest, std::abs(Value));
          for (int Out = 0; Out < 2; ++Out)
            for (int M = 0; M < 2; ++M)
              EXPECT_LE(std::abs(Got[Out][M] - Want[Out][M]), 1e-9L * Largest)
                  << Impedances.Name << ", " << Component.Name << ", harmonic " << (1 << K)
                  << " at " << static_cast<double>(Rate) << " Hz, output " << Out << ", point "
                  << M;
        }
      }
    }
  }
}

// The periodic steady state of a loaded circuit carries the same transfer at every
// harmonic of the block.
TEST(SimCircuit, PeriodicResponseOfALoadedCircuitHasTheNodalTransferAtEveryHarmonic) {
  const size_t N = 2048;
  const Extended Rate = 44100;
  const TSimEffects Effects = SimPresetEffects(TSimPreset::OnboardCodec);
  std::array<std::vector<Extended>, 2> Output = {std::vector<Extended>(N),
                                                 std::vector<Extended>(N)};
  for (size_t T = 0; T < N; ++T)
    for (int K = 0; K < 10; ++K)
      Output[0][T] +=
          0.05L * std::cos(2 * Pi * static_cast<Extended>(((size_t{1} << K) * T) % N) / N);
  for (const TComponentCase& Component : Components()) {
    const TSimResponse Response =
        PeriodicResponse(SimCircuit(Effects, Component.Component), Output, Rate);
    for (int K = 0; K < 10; ++K) {
      const size_t H = size_t{1} << K;
      const TSimTransfer Want = NodalTransfer(Effects, Component, 2 * Pi * H * Rate / N);
      for (int M = 0; M < 2; ++M) {
        TSimComplex Got = 0;
        for (size_t T = 0; T < N; ++T)
          Got += Response.Part[0][M][T] *
                 std::polar(1.0L, -2 * Pi * static_cast<Extended>((H * T) % N) / N);
        Got *= 2.0L / (0.05L * N);
        EXPECT_LE(std::abs(Got - Want[0][M]),
                  1e-9L * std::max<Extended>(std::abs(Want[0][SimNode]), 1e-3L))
            << Component.Name << ", harmonic " << H << ", point " << M;
      }
    }
  }
}

// The transform of any length against the plain sum, forward and back, on lengths that
// take both paths (the trapezium's two periods are 192 frames).
TEST(SimDft, MatchesTheDirectSumForEveryLength) {
  std::mt19937_64 Random(7);
  std::uniform_real_distribution<double> Uniform(-1, 1);
  for (const size_t N : {1u, 2u, 3u, 97u, 192u, 256u, 1000u}) {
    std::vector<TSimComplex> X(N);
    for (TSimComplex& Value : X) Value = TSimComplex(Uniform(Random), Uniform(Random));
    std::vector<TSimComplex> Want(N);
    for (size_t K = 0; K < N; ++K)
      for (size_t T = 0; T < N; ++T)
        Want[K] += X[T] * std::polar(1.0L, -2 * Pi * static_cast<Extended>((K * T) % N) / N);
    std::vector<TSimComplex> Got = X;
    SimDft(Got, false);
    Extended Worst = 0;
    for (size_t K = 0; K < N; ++K) Worst = std::max(Worst, std::abs(Got[K] - Want[K]));
    EXPECT_LE(Worst, 1e-15L * N) << "forward, N = " << N;
    SimDft(Got, true);
    Worst = 0;
    for (size_t T = 0; T < N; ++T) Worst = std::max(Worst, std::abs(Got[T] - X[T]));
    EXPECT_LE(Worst, 1e-16L * N) << "round trip, N = " << N;
  }
}

}  // namespace
