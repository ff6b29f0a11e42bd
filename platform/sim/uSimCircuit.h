// The measurement circuit of the simulated card and its exact periodic steady state.
//
// Both output channels drive one node, each through its own output impedance; from the
// node the component under test and the reference resistor run in series to ground.
// Input channel 0 records the node, channel 1 the junction of component and resistor, and
// each input's impedance loads its point. For a periodic output the recorded signal is what
// an ideal band-limited converter pair around the analogue circuit gives: one period
// transformed, every harmonic multiplied by the circuit's response at its frequency,
// transformed back.
#pragma once

#include <array>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using Extended = long double;
using TSimComplex = std::complex<Extended>;

// A two-terminal component: short, open, R, L with series R, C with series R, and series
// or parallel combinations of those. Values are immutable; copies share their branches.
class TSimComponent {
 public:
  enum class TKind { Short, Open, Resistor, Inductor, Capacitor, Series, Parallel };

  static TSimComponent Short();
  static TSimComponent Open();
  static TSimComponent Resistor(Extended Ohms);
  static TSimComponent Inductor(Extended Henry, Extended SeriesOhms = 0);
  static TSimComponent Capacitor(Extended Farad, Extended SeriesOhms = 0);
  static TSimComponent Series(const TSimComponent& A, const TSimComponent& B);
  static TSimComponent Parallel(const TSimComponent& A, const TSimComponent& B);

  TSimComponent() : TSimComponent(Short()) {}

  // Impedance at angular frequency Omega (rad/s). An open circuit (also a capacitor at
  // Omega 0, or anything in series with an open) gives an infinite real part.
  TSimComplex Impedance(Extended Omega) const;
  // Admittance at Omega; 0 for an open circuit, infinite real part for a short.
  TSimComplex Admittance(Extended Omega) const;
  bool IsOpenAt(Extended Omega) const;

  TKind Kind() const { return FKind; }
  // R for a resistor, L for an inductor, C for a capacitor, 0 otherwise.
  Extended Value() const { return FValue; }
  Extended SeriesResistance() const { return FSeriesOhms; }
  // The branches of a series or parallel combination (null otherwise).
  const std::shared_ptr<const TSimComponent>& First() const { return FFirst; }
  const std::shared_ptr<const TSimComponent>& Second() const { return FSecond; }

  // A short text such as "10 mH + 2 Ω" or "(100 Ω) || (2.2 µF)", '.' as separator.
  std::string Describe() const;

 private:
  TSimComponent(TKind Kind, Extended Value, Extended SeriesOhms);
  struct TImpedance;
  TImpedance Evaluate(Extended Omega) const;

  TKind FKind;
  Extended FValue;
  Extended FSeriesOhms;
  std::shared_ptr<const TSimComponent> FFirst;
  std::shared_ptr<const TSimComponent> FSecond;
};

// The measurement points, in the order of the input channels.
inline constexpr int SimNode = 0;
inline constexpr int SimJunction = 1;

// A 2 x 2 transfer: T[k][m] is the response at m per unit at k (output channel to
// measurement point, or measurement point to input channel).
using TSimTransfer = std::array<std::array<TSimComplex, 2>, 2>;

// Both output channels drive the node, each through its output impedance (a resistance in
// series with an inductance); the component runs from the node to the junction, the
// reference (its true resistance in series with an inductance) from the junction to ground.
// Input channel 0 loads the node with its input impedance (a resistance in parallel with a
// capacitance), channel 1 the junction.
struct TSimCircuit {
  // Resistance of each output channel's output impedance, ohms (must be > 0), and the
  // inductance in series with it, henry.
  std::array<Extended, 2> OutputResistance = {1.0L, 1.0L};
  std::array<Extended, 2> OutputInductance = {0, 0};
  // Input impedance of each input channel: resistance (infinite: none) in parallel with a
  // capacitance (0: none).
  std::array<Extended, 2> InputResistance = {std::numeric_limits<Extended>::infinity(),
                                             std::numeric_limits<Extended>::infinity()};
  std::array<Extended, 2> InputCapacitance = {0, 0};
  TSimComponent Component = TSimComponent::Short();
  // The reference resistor's true value, ohms, and its series inductance, henry.
  Extended ReferenceResistance = 10.0L;
  Extended ReferenceInductance = 0;

  // Transfer(Omega)[k][m]: the voltage at point m (SimNode, SimJunction) per volt of
  // output channel k's open-circuit voltage, the other channel at 0 V.
  TSimTransfer Transfer(Extended Omega) const;
};

// The periodic steady state, split by cause: Part[k][m][n] is the voltage at m (a point of
// the circuit, or the input channel that the transfer leads to), frame n of one period, due
// to output channel k alone. The voltage at m is g0 * Part[0][m] + g1 * Part[1][m] for
// output channel gains g0, g1.
struct TSimResponse {
  std::array<std::array<std::vector<Extended>, 2>, 2> Part;
  size_t Frames() const { return Part[0][0].size(); }
};

// Output[k] holds one period (N frames, N >= 1, equal for both channels) of output channel
// k's open-circuit voltage at Rate frames per second; Transfer(Omega)[k][m] is the response
// at m per unit of output channel k at angular frequency Omega. At the Nyquist frequency
// only the real part of the transfer is kept.
TSimResponse PeriodicResponse(const std::function<TSimTransfer(Extended Omega)>& Transfer,
                              const std::array<std::vector<Extended>, 2>& Output, Extended Rate);
// The circuit's own steady state at its two points.
TSimResponse PeriodicResponse(const TSimCircuit& Circuit,
                              const std::array<std::vector<Extended>, 2>& Output, Extended Rate);

// In-place discrete Fourier transform of any length: X[k] = sum x[n] e^(-+2 pi i k n / N),
// the minus sign forward; the inverse divides by N. Radix 2 for powers of two, Bluestein's
// chirp transform otherwise.
void SimDft(std::vector<TSimComplex>& Data, bool Inverse);
