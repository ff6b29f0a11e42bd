// The circuit model of the simulated card: component impedances, the transfer from each
// output channel to the two measurement points, and the periodic steady state through a
// transform of any length.
#include "platform/sim/uSimCircuit.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Computes what a two-output, two-input measurement circuit does to a repeating output signal. A
// component, possibly a tree of series and parallel parts, is evaluated at one angular frequency;
// Transfer puts that impedance into a node equation and yields the gain from each output to the
// node and the junction. PeriodicResponse transforms one period of both outputs, multiplies each
// bin by those gains and transforms back. The result is a steady state without a start-up
// transient, since the period is taken to repeat forever.
constexpr Extended Pi = 3.141592653589793238462643383279502884L;
constexpr Extended Infinity = std::numeric_limits<Extended>::infinity();

// Engineering notation with an SI prefix: "2.2 µF", "10 mH", "100 Ω".
std::string WithPrefix(Extended Value, const char* Unit) {
  struct TPrefix {
    Extended Scale;
    const char* Name;
  };
  static const TPrefix Prefixes[] = {{1e9L, "G"},  {1e6L, "M"},       {1e3L, "k"},  {1.0L, ""},
                                     {1e-3L, "m"}, {1e-6L, "\u00B5"}, {1e-9L, "n"}, {1e-12L, "p"}};
  const Extended Magnitude = std::fabs(Value);
  const TPrefix* Chosen = &Prefixes[3];
  if (Magnitude > 0) {
    Chosen = &Prefixes[std::size(Prefixes) - 1];
    for (const TPrefix& Prefix : Prefixes) {
      // The slack matches the six digits printed below: 999.99995 counts as kilo and prints as "1
      // k", where an exact comparison would give "1000" without a prefix.
      if (Magnitude >= Prefix.Scale * 0.9999999L) {
        Chosen = &Prefix;
        break;
      }
    }
  }
  char Text[64];
  const auto Result =
      std::to_chars(std::begin(Text), std::end(Text), static_cast<double>(Value / Chosen->Scale),
                    std::chars_format::general, 6);
  std::string Out(Text, Result.ptr);
  Out += ' ';
  Out += Chosen->Name;
  Out += Unit;
  return Out;
}

}  // namespace

// An open circuit is a flag and not an infinite Z, because complex arithmetic on infinities yields
// NaN. Z has a meaning only while Open is false.
struct TSimComponent::TImpedance {
  bool Open;
  TSimComplex Z;
};

TSimComponent::TSimComponent(TKind Kind, Extended Value, Extended SeriesOhms)
    : FKind(Kind), FValue(Value), FSeriesOhms(SeriesOhms) {}

TSimComponent TSimComponent::Short() {
  return TSimComponent(TKind::Short, 0, 0);
}
TSimComponent TSimComponent::Open() {
  return TSimComponent(TKind::Open, 0, 0);
}
TSimComponent TSimComponent::Resistor(Extended Ohms) {
  return TSimComponent(TKind::Resistor, Ohms, 0);
}
TSimComponent TSimComponent::Inductor(Extended Henry, Extended SeriesOhms) {
  return TSimComponent(TKind::Inductor, Henry, SeriesOhms);
}
TSimComponent TSimComponent::Capacitor(Extended Farad, Extended SeriesOhms) {
  return TSimComponent(TKind::Capacitor, Farad, SeriesOhms);
}

// The result holds its own copies of A and B, so the operands may go away afterwards.
TSimComponent TSimComponent::Series(const TSimComponent& A, const TSimComponent& B) {
  TSimComponent Result(TKind::Series, 0, 0);
  Result.FFirst = std::make_shared<const TSimComponent>(A);
  Result.FSecond = std::make_shared<const TSimComponent>(B);
  return Result;
}

TSimComponent TSimComponent::Parallel(const TSimComponent& A, const TSimComponent& B) {
  TSimComponent Result(TKind::Parallel, 0, 0);
  Result.FFirst = std::make_shared<const TSimComponent>(A);
  Result.FSecond = std::make_shared<const TSimComponent>(B);
  return Result;
}

// Walks the component tree, combining the children's impedances at this one frequency. Omega is in
// radians per second, and 0 means direct current, where an inductor is left with only its series
// resistance.
TSimComponent::TImpedance TSimComponent::Evaluate(Extended Omega) const {
  switch (FKind) {
    case TKind::Short:
      return {false, 0};
    case TKind::Open:
      return {true, 0};
    case TKind::Resistor:
      return {std::isinf(FValue), FValue};
    case TKind::Inductor:
      return {false, TSimComplex(FSeriesOhms, Omega * FValue)};
    case TKind::Capacitor:
      // At direct current a capacitor blocks whatever its series resistance, and the test also
      // keeps the division below from a zero denominator.
      if (Omega == 0 || FValue == 0) return {true, 0};
      return {false, TSimComplex(FSeriesOhms, -1.0L / (Omega * FValue))};
    case TKind::Series: {
      const TImpedance A = FFirst->Evaluate(Omega);
      const TImpedance B = FSecond->Evaluate(Omega);
      if (A.Open || B.Open) return {true, 0};
      return {false, A.Z + B.Z};
    }
    case TKind::Parallel: {
      const TImpedance A = FFirst->Evaluate(Omega);
      const TImpedance B = FSecond->Evaluate(Omega);
      // An open branch carries no current, so the other one decides; if both are open, the
      // returned B is open too.
      if (A.Open) return B;
      if (B.Open) return A;
      // Must come before the sum test: two shorts also add up to zero and would otherwise be taken
      // for a resonance, giving an open circuit in place of a short.
      if (A.Z == TSimComplex(0) || B.Z == TSimComplex(0)) return {false, 0};
      const TSimComplex Sum = A.Z + B.Z;
      // An ideal parallel resonance.
      if (Sum == TSimComplex(0)) return {true, 0};
      return {false, A.Z * B.Z / Sum};
    }
  }
  return {true, 0};
}

TSimComplex TSimComponent::Impedance(Extended Omega) const {
  const TImpedance Z = Evaluate(Omega);
  return Z.Open ? TSimComplex(Infinity, 0) : Z.Z;
}

TSimComplex TSimComponent::Admittance(Extended Omega) const {
  const TImpedance Z = Evaluate(Omega);
  if (Z.Open) return 0;
  if (Z.Z == TSimComplex(0)) return TSimComplex(Infinity, 0);
  return 1.0L / Z.Z;
}

bool TSimComponent::IsOpenAt(Extended Omega) const {
  return Evaluate(Omega).Open;
}

// Composite parts are bracketed at each level, so nesting stays unambiguous: a 100 ohm resistor in
// series with a 10 mH inductor reads "(100 Ω) + (10 mH)".
std::string TSimComponent::Describe() const {
  switch (FKind) {
    case TKind::Short:
      return "short";
    case TKind::Open:
      return "open";
    case TKind::Resistor:
      return WithPrefix(FValue, "\u03A9");
    case TKind::Inductor:
    case TKind::Capacitor: {
      std::string Text = WithPrefix(FValue, FKind == TKind::Inductor ? "H" : "F");
      if (FSeriesOhms != 0) {
        Text += " + ";
        Text += WithPrefix(FSeriesOhms, "\u03A9");
      }
      return Text;
    }
    case TKind::Series:
    case TKind::Parallel: {
      std::string Text = "(";
      Text += FFirst->Describe();
      Text += FKind == TKind::Series ? ") + (" : ") || (";
      Text += FSecond->Describe();
      Text += ')';
      return Text;
    }
  }
  return {};
}

namespace {

// R + i Omega L; a plain real number when there is no inductance, so that a resistive
// branch computes exactly as a resistor.
TSimComplex SeriesRL(Extended R, Extended L, Extended Omega) {
  return L == 0 ? TSimComplex(R) : TSimComplex(R, Omega * L);
}

// 1 / R + i Omega C, 0 for no load.
TSimComplex ShuntAdmittance(Extended R, Extended C, Extended Omega) {
  const Extended G = std::isinf(R) ? 0 : 1.0L / R;
  return {G, Omega * C};
}

}  // namespace

// Result[K][P] is the voltage at point P per volt at output K with the other output at zero; the
// circuit is linear, so the two contributions add. With 100 ohm outputs, a 100 ohm component, a
// 100 ohm reference and unloaded inputs, Sum is 0.01 + 0.01 + 0.005 = 0.025, so each output gives
// 0.4 at the node and 0.2 at the junction.
TSimTransfer TSimCircuit::Transfer(Extended Omega) const {
  // Node equation: sum over k of (V_k - V_node) / Zo_k = V_node Yin_0 + V_node / (Zx + Zj),
  // where Zj is the junction's load to ground: the reference parallel to input 1.
  TSimComplex Y[2];
  for (int K = 0; K < 2; ++K) {
    Y[K] = OutputInductance[K] == 0
               ? TSimComplex(1.0L / OutputResistance[K])
               : 1.0L / SeriesRL(OutputResistance[K], OutputInductance[K], Omega);
  }
  const TSimComplex YNode = ShuntAdmittance(InputResistance[0], InputCapacitance[0], Omega);
  const TSimComplex YJunction = ShuntAdmittance(InputResistance[1], InputCapacitance[1], Omega);
  TSimTransfer Result{};
  // Handled apart because Impedance is infinite here. The junction entries keep their initial
  // zero, as nothing drives that point.
  if (Component.IsOpenAt(Omega)) {
    // No current flows into the component: the node sits at the output channels' weighted
    // mean, loaded only by its input.
    TSimComplex Sum = Y[0] + Y[1];
    if (YNode != TSimComplex(0)) Sum += YNode;
    Result[0][SimNode] = Y[0] / Sum;
    Result[1][SimNode] = Y[1] / Sum;
    return Result;
  }
  TSimComplex Zj = SeriesRL(ReferenceResistance, ReferenceInductance, Omega);
  // A reference of zero ohms ties the junction to ground whatever the input load, and its
  // reciprocal must not be taken.
  if (YJunction != TSimComplex(0)) Zj = Zj == TSimComplex(0) ? Zj : 1.0L / (1.0L / Zj + YJunction);
  const TSimComplex Load = Component.Impedance(Omega) + Zj;
  // A shorted component on a zero reference grounds the node itself, so all gains are zero.
  if (Load == TSimComplex(0)) return Result;
  const TSimComplex YLoad = 1.0L / Load;
  TSimComplex Sum = Y[0] + Y[1] + YLoad;
  if (YNode != TSimComplex(0)) Sum += YNode;
  // The junction sees the node voltage divided between component and junction load, Zj / (Zx +
  // Zj).
  const TSimComplex Divider = Zj * YLoad;
  for (int K = 0; K < 2; ++K) {
    Result[K][SimNode] = Y[K] / Sum;
    Result[K][SimJunction] = Result[K][SimNode] * Divider;
  }
  return Result;
}

namespace {

// e^(Sign * i * pi * Numerator / Denominator), with the argument reduced exactly first.
TSimComplex Turn(int64_t Numerator, int64_t Denominator, int Sign) {
  const int64_t Period = 2 * Denominator;
  int64_t Reduced = Numerator % Period;
  if (Reduced < 0) Reduced += Period;
  const Extended Angle = Sign * Pi * static_cast<Extended>(Reduced) / Denominator;
  return {std::cos(Angle), std::sin(Angle)};
}

// In-place transform without scaling in either direction; the length must be a power of two.
void Radix2(std::vector<TSimComplex>& Data, bool Inverse) {
  const size_t N = Data.size();
  // Puts the data in bit-reversed order. J counts with its carry running from the top bit down,
  // for N = 8 through 4, 2, 6, 1, 5, 3, 7, and I < J swaps a pair once instead of swapping it
  // back.
  for (size_t I = 1, J = 0; I < N; ++I) {
    size_t Bit = N >> 1;
    for (; J & Bit; Bit >>= 1) J ^= Bit;
    J ^= Bit;
    if (I < J) std::swap(Data[I], Data[J]);
  }
  const int Sign = Inverse ? 1 : -1;
  std::vector<TSimComplex> Twiddle(N / 2);
  for (size_t K = 0; K < N / 2; ++K)
    Twiddle[K] = Turn(static_cast<int64_t>(2 * K), static_cast<int64_t>(N), Sign);
  for (size_t Length = 2; Length <= N; Length <<= 1) {
    const size_t Half = Length / 2;
    // One table serves all stages: a butterfly group of Length needs every N / Length-th factor.
    const size_t Stride = N / Length;
    for (size_t Start = 0; Start < N; Start += Length) {
      for (size_t K = 0; K < Half; ++K) {
        const TSimComplex T = Data[Start + K + Half] * Twiddle[K * Stride];
        Data[Start + K + Half] = Data[Start + K] - T;
        Data[Start + K] += T;
      }
    }
  }
}

// Handles any length by writing the product jk as (j² + k² - (k - j)²) / 2, which turns the
// transform into a convolution with a chirp that the power-of-two transform can do. Like Radix2 it
// leaves the result unscaled.
void Bluestein(std::vector<TSimComplex>& Data, bool Inverse) {
  const size_t N = Data.size();
  // M is a power of two of at least 2N - 1, so that the circular convolution does not wrap into
  // the N values kept; N = 6 needs 11 and takes 16.
  size_t M = 1;
  while (M < 2 * N - 1) M <<= 1;
  const int Sign = Inverse ? 1 : -1;
  const auto Chirp = [N, Sign](size_t K) {
    const auto Kk = static_cast<int64_t>(K);
    return Turn(Kk * Kk, static_cast<int64_t>(N), Sign);
  };
  std::vector<TSimComplex> W(N);
  for (size_t K = 0; K < N; ++K) W[K] = Chirp(K);
  std::vector<TSimComplex> A(M), B(M);
  for (size_t K = 0; K < N; ++K) A[K] = Data[K] * W[K];
  B[0] = std::conj(W[0]);
  // The chirp is even, and its negative lags sit at the end of the circular buffer.
  for (size_t K = 1; K < N; ++K) B[K] = B[M - K] = std::conj(W[K]);
  Radix2(A, false);
  Radix2(B, false);
  for (size_t K = 0; K < M; ++K) A[K] *= B[K];
  Radix2(A, true);
  // Undoes only the gain M of the inner transform pair; the 1 / N of an inverse is left to SimDft.
  const Extended Scale = 1.0L / static_cast<Extended>(M);
  for (size_t K = 0; K < N; ++K) Data[K] = W[K] * A[K] * Scale;
}

}  // namespace

// The forward direction is unscaled and the inverse divides by N, so a forward and an inverse call
// restore the data.
void SimDft(std::vector<TSimComplex>& Data, bool Inverse) {
  const size_t N = Data.size();
  if (N <= 1) return;
  if ((N & (N - 1)) == 0)
    Radix2(Data, Inverse);
  else
    Bluestein(Data, Inverse);
  if (Inverse) {
    const Extended Scale = 1.0L / static_cast<Extended>(N);
    for (TSimComplex& X : Data) X *= Scale;
  }
}

// Part[Channel] holds the response to that output alone, so the two are not summed here. Transfer
// is called once for each bin, with a frequency that is never negative.
TSimResponse PeriodicResponse(const std::function<TSimTransfer(Extended Omega)>& Transfer,
                              const std::array<std::vector<Extended>, 2>& Output, Extended Rate) {
  const size_t N = Output[0].size();
  if (N == 0 || Output[1].size() != N)
    throw std::invalid_argument("PeriodicResponse: the two channels need one equal period");
  // Both real channels in one complex transform.
  std::vector<TSimComplex> X(N);
  for (size_t T = 0; T < N; ++T) X[T] = TSimComplex(Output[0][T], Output[1][T]);
  SimDft(X, false);

  std::array<std::vector<TSimComplex>, 2> Y = {std::vector<TSimComplex>(N),
                                               std::vector<TSimComplex>(N)};
  const TSimComplex I(0, 1);
  for (size_t K = 0; K < N; ++K) {
    // The spectrum of a real signal equals its own mirrored conjugate, which lets the sum and
    // difference with the mirror separate the two channels. The modulo maps bin 0 to itself.
    const TSimComplex Mirror = std::conj(X[(N - K) % N]);
    const TSimComplex Spectrum[2] = {(X[K] + Mirror) * 0.5L, (X[K] - Mirror) / (2.0L * I)};
    // Bins above N/2 are the negative frequencies: the response there is the conjugate.
    const bool Negative = 2 * K > N;
    // With N = 8 at 48000 frames per second, bin 6 is harmonic 2, or 12000 Hz, with conjugated
    // gains.
    const size_t Harmonic = Negative ? N - K : K;
    const Extended Omega = 2 * Pi * static_cast<Extended>(Harmonic) * Rate / N;
    TSimTransfer H = Transfer(Omega);
    for (auto& Row : H) {
      for (TSimComplex& Value : Row) {
        if (Negative) Value = std::conj(Value);
        // For even N the bin at half the rate is its own mirror, so only a real gain keeps the
        // response real.
        if (2 * K == N) Value = Value.real();
      }
    }
    for (int Channel = 0; Channel < 2; ++Channel)
      Y[Channel][K] = Spectrum[Channel] * (H[Channel][SimNode] + I * H[Channel][SimJunction]);
  }
  TSimResponse Result;
  for (int Channel = 0; Channel < 2; ++Channel) {
    // Node and junction responses are both real, so packing the junction times i lets one inverse
    // transform return them as real and imaginary parts.
    SimDft(Y[Channel], true);
    auto& Node = Result.Part[Channel][SimNode];
    auto& Junction = Result.Part[Channel][SimJunction];
    Node.resize(N);
    Junction.resize(N);
    for (size_t T = 0; T < N; ++T) {
      Node[T] = Y[Channel][T].real();
      Junction[T] = Y[Channel][T].imag();
    }
  }
  return Result;
}

TSimResponse PeriodicResponse(const TSimCircuit& Circuit,
                              const std::array<std::vector<Extended>, 2>& Output, Extended Rate) {
  return PeriodicResponse([&Circuit](Extended Omega) { return Circuit.Transfer(Omega); }, Output,
                          Rate);
}
