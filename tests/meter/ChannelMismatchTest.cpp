// The channel mismatch that the amplitude calibration's trapezium shows: a card model whose
// two inputs differ in their filters and skew records the trapezium, the calibration sets
// its factors from the same block, and the bound must hold the calibrated ratio's true
// error at every frequency a measurement uses, without being far above it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "input/uCalibrIn.h"
#include "meter/uChannelMismatch.h"

namespace {

using TComplexX = std::complex<Extended>;
constexpr Extended Pi = 3.14159265358979323846264338327950288L;
constexpr Extended Rate = 48000;
// The trapezium the calibration plays at 48 kHz: edges of 5 frames, flats of 48.
constexpr int Edge = 5;
constexpr int Flat = 48;
constexpr int Period = 2 * (Edge + Flat);
constexpr int Periods = 45;

struct TChannel {
  Extended HighPass = 0;  // Hz, 0: none
  Extended LowPass = 0;   // Hz, 0: none
  Extended Delay = 0;     // s
  Extended Gain = 1;
  TComplexX Response(Extended F) const {
    TComplexX H = Gain;
    if (HighPass > 0) H *= TComplexX(0, F) / TComplexX(HighPass, F);
    if (LowPass > 0) {
      const TComplexX S(0, F / LowPass);
      H /= 1.0L + S * std::sqrt(2.0L) + S * S;
    }
    return H * std::polar(1.0L, -2 * Pi * F * Delay);
  }
};

// One period of the trapezium at full swing 0.8.
std::vector<Extended> Trapezium() {
  std::vector<Extended> X;
  for (int s = 1; s <= Edge; ++s) X.push_back(1.6L * s / Edge - 0.8L);
  for (int f = 0; f < Flat; ++f) X.push_back(0.8L);
  for (int s = 1; s <= Edge; ++s) X.push_back(0.8L - 1.6L * s / Edge);
  for (int f = 0; f < Flat; ++f) X.push_back(-0.8L);
  return X;
}

// The trapezium through Channel, Frames long, with white noise of Noise rms.
std::vector<Extended> Record(const TChannel& Channel, std::size_t Frames, Extended Noise,
                             uint64_t& State) {
  const std::vector<Extended> P = Trapezium();
  std::vector<TComplexX> C(Period);
  for (int m = 0; m < Period; ++m) {
    for (int n = 0; n < Period; ++n) C[m] += P[n] * std::polar(1.0L, -2 * Pi * m * n / Period);
    C[m] /= Period;
  }
  // One period through the channel, then repeated.
  std::vector<Extended> Shaped(Period);
  for (int n = 0; n < Period; ++n) {
    TComplexX Sum = 0;
    for (int m = 1; m < Period / 2; ++m) {
      const Extended F = m * Rate / Period;
      Sum += 2.0L * C[m] * Channel.Response(F) * std::polar(1.0L, 2 * Pi * m * n / Period);
    }
    Shaped[n] = Sum.real();
  }
  std::vector<Extended> Out(Frames);
  for (std::size_t n = 0; n < Frames; ++n) {
    Extended Gauss = 0;
    for (int k = 0; k < 12; ++k) {
      State = State * 6364136223846793005ull + 1442695040888963407ull;
      Gauss += static_cast<Extended>(State >> 11) / 9007199254740992.0L;
    }
    Out[n] = Shaped[n % Period] + Noise * (Gauss - 6);
  }
  return Out;
}

struct TResult {
  TChannelMismatch Mismatch;
  std::vector<TChannelCalibration> Tables;
};

// The calibration's nine amplitude blocks, here all at step 0, and what they show.
TResult Calibrate(const TChannel& C0, const TChannel& C1, Extended Noise, int Frames) {
  uint64_t State = 7;
  const Extended Fundamental = Rate / Period;
  std::vector<TCalibrationSpectrum> Spectra;
  TCalibrIn Calibration;
  for (int b = 0; b < 9; ++b) {
    TDataMatrix Block = {Record(C0, static_cast<std::size_t>(Frames), Noise, State),
                         Record(C1, static_cast<std::size_t>(Frames), Noise, State)};
    Spectra.push_back(CalibrationSpectrum(Block, Rate, Fundamental, 0, 0));
    Calibration.CalibrateAmplitude(Block);
  }
  return {MeasureChannelMismatch(Spectra, Calibration.Channels()), Calibration.Channels()};
}

// The calibrated channel ratio's true error at F.
Extended TrueError(const TResult& R, const TChannel& C0, const TChannel& C1, Extended F) {
  const Extended F0 = R.Tables[0].Steps[0].Factor;
  const Extended F1 = R.Tables[1].Steps[0].Factor;
  return std::abs(C1.Response(F) * F1 / (C0.Response(F) * F0) - 1.0L);
}

}  // namespace

// The bound holds the true error at the measurement's frequencies, 23 Hz to 12 kHz, on cards
// from matched channels to an ordinary built-in card's, and stays within a small multiple of
// it where the error is well above the measurement's own resolution (Slack at 1 kHz, growing
// as 1 / f below, where the high-pass part is extrapolated from 453 Hz).
TEST(ChannelMismatch, BoundHoldsTheCalibratedRatiosError) {
  struct TCase {
    const char* Name;
    TChannel C0, C1;
    Extended Noise;
    Extended Slack;
  };
  const TCase Cases[] = {
      {"matched channels, gains apart", {}, {0, 0, 0, 0.988L}, 0, 6e-5L},
      {"matched channels with noise", {}, {0, 0, 0, 0.988L}, 3.2e-5L, 3e-4L},
      {"an onboard codec's filters and skew",
       {5.0L, 20.9e3L, 0, 1},
       {5.2L, 20.85e3L, 30e-9L, 0.993L},
       3.2e-5L,
       4e-4L},
      {"a USB interface's", {2.0L, 21.5e3L, 0, 1}, {2.02L, 21.48e3L, 0, 0.999L}, 1e-5L, 1e-4L},
      {"skew alone", {}, {0, 0, 200e-9L, 1}, 3.2e-5L, 1e-4L},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TResult R = Calibrate(Case.C0, Case.C1, Case.Noise, Period * Periods);
    ASSERT_TRUE(R.Mismatch.Measured);
    for (Extended F = 23.4375L; F <= 12000; F *= 2) {
      const Extended Error = TrueError(R, Case.C0, Case.C1, F);
      const Extended Bound = MismatchRatioBound(R.Mismatch, F);
      EXPECT_GE(Bound, Error) << F << " Hz";
      EXPECT_LE(Bound, Case.Slack * (1 + 1000 / F) + 4 * Error) << F << " Hz";
    }
  }
}

// A block that does not hold whole periods of the trapezium (another rate, a cut block)
// shows nothing: the card's bounds stand.
TEST(ChannelMismatch, NothingMeasuredWithoutWholePeriods) {
  const TResult R = Calibrate({}, {5.2L, 0, 0, 1}, 0, Period * Periods + Period / 2);
  EXPECT_FALSE(R.Mismatch.Measured);
  EXPECT_FALSE(MeasureChannelMismatch({}, R.Tables).Measured);
}
