// The readout's quantities, states and texts.
#include "meter/uReadout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "input/uCalibrIn.h"
#include "meter/uSettings.h"
#include "signal/uFour1.h"
#include "signal/uNumberText.h"

namespace {

constexpr Extended NaN = std::numeric_limits<Extended>::quiet_NaN();
constexpr Extended DegreesPerRadian = 360 / TwoPi;

bool IsFinite(const TComplex& Z) {
  return std::isfinite(Z[0]) && std::isfinite(Z[1]);
}

bool IsCandidate(const TPointResult& P) {
  return std::isfinite(P.Frequency) && P.Frequency > 0 && std::isfinite(P.Weight) && P.Weight > 0;
}

bool HasPointValue(const TPointResult& P) {
  return IsCandidate(P) && IsFinite(P.Z);
}

bool SpreadKnown(const TPointResult& P) {
  return P.Blocks >= MinSpreadBlocks && std::isfinite(P.ZCovariance.ReRe) &&
         std::isfinite(P.ZCovariance.ImIm) && std::isfinite(P.ZCovariance.ReIm);
}

TComplexCovariance Sum(const TComplexCovariance& A, const TComplexCovariance& B) {
  return {A.ReRe + B.ReRe, A.ImIm + B.ImIm, A.ReIm + B.ReIm};
}

// The spread where it is known, plus the calibration term.
TComplexCovariance TotalCovariance(const TPointResult& P, Extended RefResistance, bool Calibrated) {
  const TComplexCovariance Calibration = CalibrationCovariance(P.Z, RefResistance, Calibrated);
  return SpreadKnown(P) ? Sum(P.ZCovariance, Calibration) : Calibration;
}

Extended Spread(Extended Gr, Extended Gi, const TComplexCovariance& C) {
  const Extended U2 = Gr * Gr * C.ReRe + 2 * Gr * Gi * C.ReIm + Gi * Gi * C.ImIm;
  return std::sqrt(std::fmax(U2, 0.0L));
}

struct TPair {
  TQuantity Main;
  TQuantity Secondary;
};

TPair PairOf(TParameterSet Parameters, TEquivalentCircuit Circuit, TPartKind Kind) {
  const bool Series = Circuit == TEquivalentCircuit::Series;
  switch (Parameters) {
    case TParameterSet::LsQ:
      return {TQuantity::Ls, TQuantity::Q};
    case TParameterSet::LsRs:
      return {TQuantity::Ls, TQuantity::Rs};
    case TParameterSet::CsD:
      return {TQuantity::Cs, TQuantity::D};
    case TParameterSet::CsEsr:
      return {TQuantity::Cs, TQuantity::Esr};
    case TParameterSet::CpD:
      return {TQuantity::Cp, TQuantity::D};
    case TParameterSet::RpX:
      return {TQuantity::Rp, TQuantity::Xp};
    case TParameterSet::RX:
      return {TQuantity::R, TQuantity::X};
    case TParameterSet::ZTheta:
      return {TQuantity::AbsZ, TQuantity::Theta};
    case TParameterSet::Auto:
      break;
  }
  switch (Kind) {
    case TPartKind::Resistor:
      return Series ? TPair{TQuantity::R, TQuantity::X} : TPair{TQuantity::Rp, TQuantity::Xp};
    case TPartKind::Inductor:
      return {Series ? TQuantity::Ls : TQuantity::Lp, TQuantity::Q};
    case TPartKind::Capacitor:
      return {Series ? TQuantity::Cs : TQuantity::Cp, TQuantity::D};
    case TPartKind::None:
      break;
  }
  return {TQuantity::AbsZ, TQuantity::Theta};
}

// The weighted mean of sin(theta) over the points with the best signal, and its
// uncertainty: a reactance within the noise makes no inductor or capacitor.
TPartKind KindOf(const TReadoutInput& Input) {
  Extended Best = 0;
  for (const TPointResult& P : Input.Points) {
    if (HasPointValue(P)) Best = std::max(Best, P.Weight);
  }
  Extended SumW = 0;
  Extended SumS = 0;
  Extended SumU2 = 0;
  for (const TPointResult& P : Input.Points) {
    if (!HasPointValue(P) || P.Weight < BestWeightShare * Best) continue;
    const Extended R = P.Z[0];
    const Extended X = P.Z[1];
    const Extended M = std::hypot(R, X);
    if (!(M > 0)) continue;
    const TComplexCovariance C = TotalCovariance(P, Input.RefResistance, Input.Calibrated);
    const Extended M3 = M * M * M;
    const Extended U = Spread(-R * X / M3, R * R / M3, C);
    SumW += P.Weight;
    SumS += P.Weight * X / M;
    SumU2 += P.Weight * P.Weight * U * U;
  }
  if (!(SumW > 0)) return TPartKind::None;
  const Extended S = SumS / SumW;
  const Extended US = std::sqrt(SumU2) / SumW;
  if (std::fabs(S) < std::fmax(KindReactanceShare, StateSigmas * US)) return TPartKind::Resistor;
  return S > 0 ? TPartKind::Inductor : TPartKind::Capacitor;
}

int32_t TestPointOf(const TReadoutInput& Input, const TReadoutOptions& Options,
                    const TReadoutHistory& History) {
  constexpr auto Count = static_cast<int32_t>(ImpedancePointCount);
  if (Options.TestPoint >= 0 && Options.TestPoint < Count) return Options.TestPoint;
  int32_t Best = -1;
  for (int32_t i = 0; i < Count; ++i) {
    const TPointResult& P = Input.Points[static_cast<std::size_t>(i)];
    if (IsCandidate(P) &&
        (Best < 0 || P.Weight > Input.Points[static_cast<std::size_t>(Best)].Weight)) {
      Best = i;
    }
  }
  const int32_t Last = History.TestPoint;
  if (Best >= 0 && Last >= 0 && Last < Count) {
    const TPointResult& P = Input.Points[static_cast<std::size_t>(Last)];
    if (IsCandidate(P) &&
        P.Weight >= TestPointHysteresis * Input.Points[static_cast<std::size_t>(Best)].Weight) {
      return Last;
    }
  }
  return Best;
}

// U2 above U1, or a negative resistance, beyond the noise at most points.
bool LooksSwapped(const TReadoutInput& Input) {
  const Extended R = Input.RefResistance;
  int Points = 0;
  int Reversed = 0;
  for (const TPointResult& P : Input.Points) {
    if (!HasPointValue(P)) continue;
    ++Points;
    const TComplexCovariance C = TotalCovariance(P, R, Input.Calibrated);
    const bool Negative = P.Z[0] < -StateSigmas * std::sqrt(C.ReRe);
    const Extended A = std::hypot(P.Z[0] + R, P.Z[1]);
    const Extended UA = A > 0 ? Spread((P.Z[0] + R) / A, P.Z[1] / A, C) : 0;
    const bool JunctionAboveNode = A < R - StateSigmas * UA;
    if (Negative || JunctionAboveNode) ++Reversed;
  }
  return 2 * Reversed > Points;
}

// Whether the main reading moved since the last settled window.
bool Moved(const TReadoutHistory& History, int32_t Test, TQuantity Quantity, Extended Value,
           Extended Uncertainty) {
  if (!History.HasPrevious || !History.PreviousSettled) return false;
  const TPointResult& Before = History.Previous.Points[static_cast<std::size_t>(Test)];
  if (!HasPointValue(Before)) return true;
  const Extended Was = QuantityValue(Quantity, Before.Frequency, Before.Z);
  const Extended UWas = QuantityUncertainty(
      Quantity, Before.Frequency, Before.Z,
      TotalCovariance(Before, History.Previous.RefResistance, History.Previous.Calibrated));
  const Extended Limit = SettlingSigmas * std::sqrt(Uncertainty * Uncertainty + UWas * UWas);
  return !(std::fabs(Value - Was) <= Limit);
}

// ---- Texts ----------------------------------------------------------------------------

struct TPrefix {
  Extended Scale;
  const char* Text;
};
constexpr TPrefix Prefixes[] = {{1e-12L, "p"}, {1e-9L, "n"}, {1e-6L, "\u00B5"}, {1e-3L, "m"},
                                {1.0L, ""},    {1e3L, "k"},  {1e6L, "M"},       {1e9L, "G"}};
constexpr int UnitPrefix = 4;
constexpr int PrefixCount = static_cast<int>(std::size(Prefixes));

// X with Decimals decimals, rounded on its exact binary value; no sign on a zero.
std::string Fixed(Extended X, int Decimals) {
  std::string Text = FixedNotation(X, Decimals);
  if (!Text.empty() && Text.front() == '-' && Text.find_first_not_of("-0.") == std::string::npos) {
    Text.erase(0, 1);
  }
  return Text;
}

// The decade of X rounded to one significant digit.
int RoundedDecade(Extended X) {
  char Buffer[64];
  const auto Result =
      std::to_chars(Buffer, Buffer + sizeof Buffer, X, std::chars_format::scientific, 0);
  if (Result.ec != std::errc()) return static_cast<int>(std::floor(std::log10(std::fabs(X))));
  const std::string_view Text(Buffer, static_cast<std::size_t>(Result.ptr - Buffer));
  return std::atoi(std::string(Text.substr(Text.find('e') + 1)).c_str());
}

int Decade(Extended X) {
  return static_cast<int>(std::floor(std::log10(std::fabs(X))));
}

// The digits of a value: at the decade of its uncertainty, at most MaxSignificantDigits.
TReadingText FormatScaled(Extended Value, Extended Uncertainty, bool WithPrefix, const char* Unit,
                          int MaxDigits) {
  TReadingText Text;
  if (!std::isfinite(Value)) {
    Text.Value = "\u2014";
    Text.Unit = Unit;
    return Text;
  }
  const bool Known = std::isfinite(Uncertainty) && Uncertainty > 0;
  int Prefix = UnitPrefix;
  if (WithPrefix) {
    const Extended Magnitude = std::max(std::fabs(Value), Known ? Uncertainty : 0.0L);
    if (Magnitude > 0) {
      Prefix = 0;
      while (Prefix + 1 < PrefixCount && Magnitude >= Prefixes[Prefix + 1].Scale) ++Prefix;
    }
  }
  for (;;) {
    const Extended Scale = Prefixes[Prefix].Scale;
    const Extended V = Value / Scale;
    const Extended U = Uncertainty / Scale;
    const int Lead = V != 0 ? Decade(V) : 0;
    const int MostDigits = std::min(Known ? MaxSignificantDigits : DigitsWithoutSpread, MaxDigits);
    const int MostDecimals = std::max(0, MostDigits - 1 - Lead);
    int Decimals = Known ? std::clamp(-RoundedDecade(U), 0, MostDecimals) : MostDecimals;
    std::string Digits = Fixed(V, Decimals);
    Extended Rounded = std::strtold(Digits.c_str(), nullptr);
    // 9.99996 rounds to 10.0000, a digit more than the most there may be.
    if (Rounded != 0 && Decade(Rounded) + 1 + Decimals > MostDigits && Decimals > 0) {
      --Decimals;
      Digits = Fixed(V, Decimals);
      Rounded = std::strtold(Digits.c_str(), nullptr);
    }
    if (WithPrefix && std::fabs(Rounded) >= 1000 && Prefix + 1 < PrefixCount) {
      ++Prefix;
      continue;
    }
    Text.Value = Digits;
    Text.Unit = std::string(Prefixes[Prefix].Text) + Unit;
    if (Known) {
      Text.Uncertainty = Fixed(U, std::max(0, -RoundedDecade(U)));
      if (!Text.Unit.empty()) Text.Uncertainty += " " + Text.Unit;
    }
    return Text;
  }
}

bool UsesPrefix(TQuantity Quantity) {
  return Quantity != TQuantity::Q && Quantity != TQuantity::D && Quantity != TQuantity::Theta;
}

}  // namespace

void TLevelEvents::Merge(const TLevelEvents& Other) {
  LevelChanged = LevelChanged || Other.LevelChanged;
  Saturated = Saturated || Other.Saturated;
  NodeWeak = NodeWeak || Other.NodeWeak;
  JunctionWeak = JunctionWeak || Other.JunctionWeak;
}

TReadoutInput ReadoutInput(const TAnalysisResult& Result, bool Calibrated,
                           const TLevelEvents& Levels) {
  TReadoutInput Input;
  Input.Points = Result.Points;
  Input.Blocks = Result.Blocks;
  Input.RefResistance = Result.RefResistance;
  Input.Lx = Result.Lx;
  Input.Cx = Result.Cx;
  Input.Calibrated = Calibrated;
  Input.Levels = Levels;
  return Input;
}

Extended QuantityValue(TQuantity Quantity, Extended Frequency, const TComplex& Z) {
  const Extended R = Z[0];
  const Extended X = Z[1];
  const Extended M2 = R * R + X * X;
  const Extended W = TwoPi * Frequency;
  switch (Quantity) {
    case TQuantity::R:
    case TQuantity::Rs:
    case TQuantity::Esr:
      return R;
    case TQuantity::X:
    case TQuantity::Xs:
      return X;
    case TQuantity::AbsZ:
      return std::hypot(R, X);
    case TQuantity::Theta:
      return std::atan2(X, R) * DegreesPerRadian;
    case TQuantity::Ls:
      return X / W;
    case TQuantity::Cs:
      return -1 / (W * X);
    case TQuantity::Q:
      return std::fabs(X) / R;
    case TQuantity::D:
      return R / std::fabs(X);
    case TQuantity::Rp:
      return M2 / R;
    case TQuantity::Xp:
      return M2 / X;
    case TQuantity::Lp:
      return M2 / X / W;
    case TQuantity::Cp:
      return -X / (M2 * W);
    case TQuantity::None:
    case TQuantity::Lx:
    case TQuantity::Cx:
      break;
  }
  return NaN;
}

std::array<Extended, 2> QuantityGradient(TQuantity Quantity, Extended Frequency,
                                         const TComplex& Z) {
  const Extended R = Z[0];
  const Extended X = Z[1];
  const Extended M2 = R * R + X * X;
  const Extended M = std::sqrt(M2);
  const Extended W = TwoPi * Frequency;
  const Extended SignX = X < 0 ? -1 : 1;
  switch (Quantity) {
    case TQuantity::R:
    case TQuantity::Rs:
    case TQuantity::Esr:
      return {1, 0};
    case TQuantity::X:
    case TQuantity::Xs:
      return {0, 1};
    case TQuantity::AbsZ:
      return {R / M, X / M};
    case TQuantity::Theta:
      return {-X / M2 * DegreesPerRadian, R / M2 * DegreesPerRadian};
    case TQuantity::Ls:
      return {0, 1 / W};
    case TQuantity::Cs:
      return {0, 1 / (W * X * X)};
    case TQuantity::Q:
      return {-std::fabs(X) / (R * R), SignX / R};
    case TQuantity::D:
      return {1 / std::fabs(X), -R * SignX / (X * X)};
    case TQuantity::Rp:
      return {1 - X * X / (R * R), 2 * X / R};
    case TQuantity::Xp:
      return {2 * R / X, 1 - R * R / (X * X)};
    case TQuantity::Lp:
      return {2 * R / X / W, (1 - R * R / (X * X)) / W};
    case TQuantity::Cp:
      return {2 * R * X / (M2 * M2 * W), (X * X - R * R) / (M2 * M2 * W)};
    case TQuantity::None:
    case TQuantity::Lx:
    case TQuantity::Cx:
      break;
  }
  return {NaN, NaN};
}

Extended QuantityUncertainty(TQuantity Quantity, Extended Frequency, const TComplex& Z,
                             const TComplexCovariance& C) {
  const std::array<Extended, 2> G = QuantityGradient(Quantity, Frequency, Z);
  return Spread(G[0], G[1], C);
}

TComplexCovariance CalibrationCovariance(const TComplex& Z, Extended RefResistance,
                                         bool Calibrated) {
  const Extended Term = Calibrated ? CalibratedTerm : UncalibratedTerm;
  const Extended A = std::hypot(Z[0] + RefResistance, Z[1]);
  const Extended V = Term * Term * A * A;
  return {V, V, 0};
}

TPointReadout PointReadout(const TPointResult& Point) {
  TPointReadout P{};
  P.Frequency = Point.Frequency;
  P.Weight = Point.Weight;
  P.Blocks = Point.Blocks;
  P.HasValue = HasPointValue(Point);
  const auto Value = [&](TQuantity Q) {
    return P.HasValue ? QuantityValue(Q, Point.Frequency, Point.Z) : NaN;
  };
  P.Rs = Value(TQuantity::Rs);
  P.Xs = Value(TQuantity::Xs);
  P.AbsZ = Value(TQuantity::AbsZ);
  P.Theta = Value(TQuantity::Theta);
  P.Ls = Value(TQuantity::Ls);
  P.Cs = Value(TQuantity::Cs);
  P.Q = Value(TQuantity::Q);
  P.D = Value(TQuantity::D);
  P.Esr = Value(TQuantity::Esr);
  P.Rp = Value(TQuantity::Rp);
  P.Xp = Value(TQuantity::Xp);
  P.Lp = Value(TQuantity::Lp);
  P.Cp = Value(TQuantity::Cp);
  P.Z = Point.Z;
  P.ZCovariance = Point.ZCovariance;
  P.SpreadKnown = SpreadKnown(Point);
  return P;
}

TReading PointReading(const TPointReadout& Point, TQuantity Quantity) {
  if (!Point.HasValue) return {Quantity, NaN, NaN};
  const Extended U = QuantityUncertainty(Quantity, Point.Frequency, Point.Z, Point.ZCovariance);
  return {Quantity, QuantityValue(Quantity, Point.Frequency, Point.Z),
          Point.SpreadKnown ? CoverageFactor * U : NaN};
}

TReadout ComputeReadout(const TReadoutInput& Input, const TReadoutOptions& Options,
                        const TReadoutHistory& History) {
  namespace S = ReadoutState;
  TReadout Out;
  Out.Blocks = Input.Blocks;
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    Out.Points[i] = PointReadout(Input.Points[i]);
    Out.Points[i].ZCovariance =
        TotalCovariance(Input.Points[i], Input.RefResistance, Input.Calibrated);
  }
  Out.OpenLimit = NaN;
  Out.ShortLimit = NaN;
  Out.States = Input.Calibrated ? 0 : S::Uncalibrated;

  const int32_t Test = TestPointOf(Input, Options, History);
  Out.TestPoint = Test;
  const Extended R = Input.RefResistance;
  if (Test < 0 || Input.Blocks <= 0 || !IsReferenceResistance(R) ||
      !IsCandidate(Input.Points[static_cast<std::size_t>(Test)])) {
    Out.States |= S::NoReading;
    return Out;
  }
  const TPointResult& P = Input.Points[static_cast<std::size_t>(Test)];
  Out.TestFrequency = P.Frequency;
  const bool Known = SpreadKnown(P);

  if (Input.Levels.Saturated) Out.States |= S::Overload;
  if (Input.Levels.NodeWeak) {
    Out.States |= S::LowSignal;
  } else if (!IsFinite(P.Z)) {
    Out.States |= S::Open;
    Out.OpenLimit = OpenRatioWithoutSpread * R;
  } else {
    const TComplexCovariance C = TotalCovariance(P, R, Input.Calibrated);
    const Extended M = std::hypot(P.Z[0], P.Z[1]);
    const Extended UM = QuantityUncertainty(TQuantity::AbsZ, P.Frequency, P.Z, C);
    const bool Unresolved = !(M >= StateSigmas * UM);
    if (Known && Unresolved && M > R) {
      Out.States |= S::Open;
      Out.OpenLimit = M * M / (StateSigmas * UM);
    } else if (!Known && M > OpenRatioWithoutSpread * R) {
      Out.States |= S::Open;
      Out.OpenLimit = OpenRatioWithoutSpread * R;
    } else if (Unresolved && M <= R) {
      Out.States |= S::Short;
      Out.ShortLimit = StateSigmas * UM;
    } else if (Input.Levels.JunctionWeak && Known &&
               QuantityUncertainty(TQuantity::AbsZ, P.Frequency, P.Z, P.ZCovariance) >
                   LowSignalShare * M) {
      Out.States |= S::LowSignal;
    }
  }
  Out.HasValue = !Out.Has(S::Overload | S::Open | S::Short) && !Input.Levels.NodeWeak;
  // Swapped inputs also starve the node channel: the hint matters most then.
  if (!Out.Has(S::Overload | S::Open | S::Short) && LooksSwapped(Input))
    Out.States |= S::WiringHint;
  if (!Out.HasValue) return Out;

  Out.Kind = KindOf(Input);
  const TPair Pair = PairOf(Options.Parameters, Options.Circuit, Out.Kind);
  const TComplexCovariance C = TotalCovariance(P, R, Input.Calibrated);
  const auto Reading = [&](TQuantity Quantity) {
    const Extended U = QuantityUncertainty(Quantity, P.Frequency, P.Z, C);
    return TReading{Quantity, QuantityValue(Quantity, P.Frequency, P.Z),
                    Known ? CoverageFactor * U : NaN};
  };
  Out.Main = Reading(Pair.Main);
  Out.Secondary = Reading(Pair.Secondary);
  const bool Inductance = Pair.Main == TQuantity::Ls || Pair.Main == TQuantity::Lp;
  const bool Capacitance = Pair.Main == TQuantity::Cs || Pair.Main == TQuantity::Cp;
  const Extended FitValue = Inductance ? Input.Lx : Capacitance ? Input.Cx : NaN;
  if (std::isfinite(FitValue) && FitValue >= 0) {
    const Extended Relative = Out.Main.Uncertainty / std::fabs(Out.Main.Value);
    Out.Fit = {Inductance ? TQuantity::Lx : TQuantity::Cx, FitValue,
               std::isfinite(Relative) ? Relative * FitValue : NaN};
  }

  const Extended UMain = QuantityUncertainty(Pair.Main, P.Frequency, P.Z, C);
  if (P.Blocks < MinSpreadBlocks || Input.Levels.LevelChanged ||
      Moved(History, Test, Pair.Main, Out.Main.Value, UMain)) {
    Out.States |= S::Settling;
  }
  return Out;
}

bool IsSettled(const TReadout& Readout) {
  namespace S = ReadoutState;
  return !Readout.Has(S::NoReading | S::Overload) &&
         !(Readout.HasValue && Readout.Has(S::Settling));
}

TReadingText FormatReading(const TReading& Reading, int MaxDigits) {
  if (Reading.Quantity == TQuantity::None) return {};
  return FormatScaled(Reading.Value, Reading.Uncertainty, UsesPrefix(Reading.Quantity),
                      QuantityUnit(Reading.Quantity), std::max(1, MaxDigits));
}

std::string FormatQuantity(Extended Value, const char* Unit, int Digits) {
  // Without an uncertainty FormatScaled gives DigitsWithoutSpread digits at most; more are
  // asked for as a step at the last digit wanted.
  const bool More = Digits > DigitsWithoutSpread && std::isfinite(Value) && Value != 0;
  const TReadingText Text =
      More ? FormatScaled(Value, std::pow(10.0L, Decade(Value) + 1 - Digits), true, Unit, Digits)
           : FormatScaled(Value, NaN, true, Unit, std::max(1, Digits));
  return Text.Unit.empty() ? Text.Value : Text.Value + " " + Text.Unit;
}

const char* QuantitySymbol(TQuantity Quantity) {
  switch (Quantity) {
    case TQuantity::R:
      return "R";
    case TQuantity::X:
      return "X";
    case TQuantity::Rs:
      return "Rs";
    case TQuantity::Xs:
      return "Xs";
    case TQuantity::AbsZ:
      return "|Z|";
    case TQuantity::Theta:
      return "\u03B8";
    case TQuantity::Ls:
      return "Ls";
    case TQuantity::Cs:
      return "Cs";
    case TQuantity::Q:
      return "Q";
    case TQuantity::D:
      return "D";
    case TQuantity::Esr:
      return "ESR";
    case TQuantity::Rp:
      return "Rp";
    case TQuantity::Xp:
      return "Xp";
    case TQuantity::Lp:
      return "Lp";
    case TQuantity::Cp:
      return "Cp";
    case TQuantity::Lx:
      return "Lx";
    case TQuantity::Cx:
      return "Cx";
    case TQuantity::None:
      break;
  }
  return "";
}

const char* QuantityUnit(TQuantity Quantity) {
  switch (Quantity) {
    case TQuantity::R:
    case TQuantity::X:
    case TQuantity::Rs:
    case TQuantity::Xs:
    case TQuantity::AbsZ:
    case TQuantity::Esr:
    case TQuantity::Rp:
    case TQuantity::Xp:
      return "\u03A9";
    case TQuantity::Theta:
      return "\u00B0";
    case TQuantity::Ls:
    case TQuantity::Lp:
    case TQuantity::Lx:
      return "H";
    case TQuantity::Cs:
    case TQuantity::Cp:
    case TQuantity::Cx:
      return "F";
    case TQuantity::Q:
    case TQuantity::D:
    case TQuantity::None:
      break;
  }
  return "";
}

const char* ParameterSetName(TParameterSet Parameters) {
  switch (Parameters) {
    case TParameterSet::Auto:
      return "Auto";
    case TParameterSet::LsQ:
      return "Ls-Q";
    case TParameterSet::LsRs:
      return "Ls-Rs";
    case TParameterSet::CsD:
      return "Cs-D";
    case TParameterSet::CsEsr:
      return "Cs-ESR";
    case TParameterSet::CpD:
      return "Cp-D";
    case TParameterSet::RpX:
      return "Rp-X";
    case TParameterSet::RX:
      return "R-X";
    case TParameterSet::ZTheta:
      return "|Z|-\u03B8";
  }
  return "";
}

const char* PartKindName(TPartKind Kind) {
  switch (Kind) {
    case TPartKind::Resistor:
      return "resistor";
    case TPartKind::Inductor:
      return "inductor";
    case TPartKind::Capacitor:
      return "capacitor";
    case TPartKind::None:
      break;
  }
  return "none";
}

const char* PrimaryStateName(const TReadout& Readout) {
  namespace S = ReadoutState;
  if (Readout.Has(S::NoReading)) return "NO READING";
  if (Readout.Has(S::Overload)) return "OVERLOAD";
  if (Readout.Has(S::Open)) return "OPEN";
  if (Readout.Has(S::Short)) return "SHORT";
  if (Readout.Has(S::LowSignal)) return "LOW SIGNAL";
  if (Readout.Has(S::Settling)) return "SETTLING";
  return "STABLE";
}

std::vector<std::string> StateNames(const TReadout& Readout) {
  namespace S = ReadoutState;
  struct TName {
    uint32_t State;
    const char* Text;
  };
  static constexpr TName Names[] = {
      {S::NoReading, "NO READING"}, {S::Overload, "OVERLOAD"},    {S::Open, "OPEN"},
      {S::Short, "SHORT"},          {S::LowSignal, "LOW SIGNAL"}, {S::Settling, "SETTLING"}};
  std::vector<std::string> Result;
  for (const TName& Name : Names) {
    if (Readout.Has(Name.State)) Result.emplace_back(Name.Text);
  }
  if (Result.empty()) Result.emplace_back("STABLE");
  if (Readout.Has(S::Uncalibrated)) Result.emplace_back("UNCALIBRATED");
  return Result;
}

std::string StateDescription(const TReadout& Readout) {
  namespace S = ReadoutState;
  if (Readout.Has(S::Open) && !Readout.Has(S::NoReading | S::Overload) &&
      std::isfinite(Readout.OpenLimit)) {
    return "OPEN: beyond " + FormatQuantity(Readout.OpenLimit, "\u03A9");
  }
  if (Readout.Has(S::Short) && !Readout.Has(S::NoReading | S::Overload) &&
      std::isfinite(Readout.ShortLimit)) {
    return "SHORT: below " + FormatQuantity(Readout.ShortLimit, "\u03A9");
  }
  return PrimaryStateName(Readout);
}

std::string NextStepText(int RunMode, TRunPhase Phase, bool Calibrated, const TReadout* Readout) {
  namespace S = ReadoutState;
  switch (Phase) {
    case TRunPhase::Calibrating:
      return "Calibrating: keep the terminals shorted until the calibration is done";
    case TRunPhase::Idle:
      if (RunMode == 0) return "Short the terminals and press Start";
      return Calibrated ? "Remove the short, connect the part, press Start"
                        : "Not calibrated: select Calibration for full accuracy, or connect "
                          "the part and press Start";
    case TRunPhase::Measuring:
      break;
  }
  if (!Readout) return "Measuring: the first reading follows in a moment";
  if (Readout->Has(S::NoReading)) {
    return "No reading: check the reference resistance and the connections";
  }
  if (Readout->Has(S::Overload)) return "Overload: the level control turns the signal down";
  if (Readout->Has(S::WiringHint)) {
    return std::string("U2 is above U1 or the resistance negative: ") + WiringHintText;
  }
  if (Readout->Has(S::LowSignal) && !Readout->HasValue) {
    return "No test signal at the node: check the line output, its volume and the wiring";
  }
  if (Readout->Has(S::Open)) {
    return "Nothing measurable between the terminals (" + StateDescription(*Readout) +
           "): connect the part";
  }
  if (Readout->Has(S::Short)) {
    return "The terminals are shorted (" + StateDescription(*Readout) +
           "): remove the short, connect the part";
  }
  if (Readout->Has(S::LowSignal)) {
    return "Weak signal: a reference resistor nearer to the part's impedance reads it better";
  }
  if (Readout->Has(S::Settling)) return "Settling: wait for a stable reading";
  return "Stable reading; press Stop to end the measurement";
}

TCalibrationSummary SummariseCalibration(const std::vector<TChannelCalibration>& Channels) {
  TCalibrationSummary Summary;
  if (Channels.empty() || Channels[0].Steps.empty()) return Summary;
  Summary.Steps = static_cast<int32_t>(Channels[0].Steps.size());
  for (std::size_t c = 0; c < std::min<std::size_t>(Channels.size(), 2); ++c) {
    if (!Channels[c].Steps.empty()) Summary.Offset[c] = Channels[c].Steps[0].Offset;
  }
  // The factors undo each channel's gain, so the gains stand in their inverse ratio.
  if (Channels.size() >= 2 && !Channels[1].Steps.empty() && Channels[1].Steps[0].Factor != 0) {
    Summary.GainMismatch = Channels[0].Steps[0].Factor / Channels[1].Steps[0].Factor - 1;
  }
  return Summary;
}

std::string CalibrationSummaryText(const TCalibrationSummary& Summary) {
  const auto Percent = [](Extended X) {
    const std::string Text = Fixed(100 * X, 2);
    return (X >= 0 && Text.front() != '-' ? "+" : "") + Text + " %";
  };
  return "Calibration: " + std::to_string(Summary.Steps) + " steps, gain R/L " +
         Percent(Summary.GainMismatch) + ", offsets L " + Percent(Summary.Offset[0]) + " and R " +
         Percent(Summary.Offset[1]) + " of full scale";
}
