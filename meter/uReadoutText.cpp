// The readout's texts: the digits and prefixes of a reading, the names of the quantities
// and the states, and the status lines.
#include "meter/uReadoutText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "signal/uNumberText.h"

namespace {

constexpr Extended NaN = std::numeric_limits<Extended>::quiet_NaN();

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
  switch (Quantity) {
    case TQuantity::Q:
    case TQuantity::D:
    case TQuantity::Theta:
    case TQuantity::ThetaRad:
    case TQuantity::ThetaY:
    case TQuantity::ThetaYRad:
      return false;
    default:
      return true;
  }
}

}  // namespace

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
    case TQuantity::G:
      return "G";
    case TQuantity::B:
      return "B";
    case TQuantity::AbsY:
      return "|Y|";
    case TQuantity::ThetaRad:
      return "\u03B8";
    case TQuantity::ThetaY:
    case TQuantity::ThetaYRad:
      return "\u03B8y";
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
    case TQuantity::ThetaY:
      return "\u00B0";
    case TQuantity::ThetaRad:
    case TQuantity::ThetaYRad:
      return "rad";
    case TQuantity::G:
    case TQuantity::B:
    case TQuantity::AbsY:
      return "S";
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
    case TParameterSet::CpQ:
      return "Cp-Q";
    case TParameterSet::CpG:
      return "Cp-G";
    case TParameterSet::CpRp:
      return "Cp-Rp";
    case TParameterSet::CsQ:
      return "Cs-Q";
    case TParameterSet::CsRs:
      return "Cs-Rs";
    case TParameterSet::LpD:
      return "Lp-D";
    case TParameterSet::LpQ:
      return "Lp-Q";
    case TParameterSet::LpG:
      return "Lp-G";
    case TParameterSet::LpRp:
      return "Lp-Rp";
    case TParameterSet::LsD:
      return "Ls-D";
    case TParameterSet::ZThetaRad:
      return "|Z|-\u03B8 rad";
    case TParameterSet::GB:
      return "G-B";
    case TParameterSet::YTheta:
      return "|Y|-\u03B8";
    case TParameterSet::YThetaRad:
      return "|Y|-\u03B8 rad";
  }
  return "";
}

const char* ParameterSetMnemonic(TParameterSet Parameters) {
  switch (Parameters) {
    case TParameterSet::Auto:
      return "AUTO";
    case TParameterSet::LsQ:
      return "LSQ";
    case TParameterSet::LsRs:
      return "LSRS";
    case TParameterSet::CsD:
      return "CSD";
    case TParameterSet::CsEsr:
      return "CSESR";
    case TParameterSet::CpD:
      return "CPD";
    case TParameterSet::RpX:
      return "RPX";
    case TParameterSet::RX:
      return "RX";
    case TParameterSet::ZTheta:
      return "ZTD";
    case TParameterSet::CpQ:
      return "CPQ";
    case TParameterSet::CpG:
      return "CPG";
    case TParameterSet::CpRp:
      return "CPRP";
    case TParameterSet::CsQ:
      return "CSQ";
    case TParameterSet::CsRs:
      return "CSRS";
    case TParameterSet::LpD:
      return "LPD";
    case TParameterSet::LpQ:
      return "LPQ";
    case TParameterSet::LpG:
      return "LPG";
    case TParameterSet::LpRp:
      return "LPRP";
    case TParameterSet::LsD:
      return "LSD";
    case TParameterSet::ZThetaRad:
      return "ZTR";
    case TParameterSet::GB:
      return "GB";
    case TParameterSet::YTheta:
      return "YTD";
    case TParameterSet::YThetaRad:
      return "YTR";
  }
  return "";
}

bool ParameterSetByMnemonic(std::string_view Mnemonic, TParameterSet& Parameters) {
  for (int i = 0; i < ParameterSetCount; ++i) {
    const auto Set = static_cast<TParameterSet>(i);
    const std::string_view Name = ParameterSetMnemonic(Set);
    if (Name.size() == Mnemonic.size() &&
        std::equal(Name.begin(), Name.end(), Mnemonic.begin(), [](char A, char B) {
          return A == (B >= 'a' && B <= 'z' ? static_cast<char>(B - 'a' + 'A') : B);
        })) {
      Parameters = Set;
      return true;
    }
  }
  return false;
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
  if (Readout.Has(S::WiringHint)) return "WIRING";
  if (Readout.Has(S::Open)) return "OPEN";
  if (Readout.Has(S::Short)) return "SHORT";
  if (Readout.Has(S::LowSignal)) return "LOW SIGNAL";
  if (Readout.Has(S::NegativeR)) return "NEGATIVE R";
  if (Readout.Has(S::Resonance)) return "RESONANCE";
  if (Readout.Has(S::Settling)) return "SETTLING";
  if (Readout.Has(S::Uncompensated)) return "UNCOMPENSATED";
  return "STABLE";
}

std::vector<std::string> StateNames(const TReadout& Readout) {
  namespace S = ReadoutState;
  struct TName {
    uint32_t State;
    const char* Text;
  };
  static constexpr TName Names[] = {
      {S::NoReading, "NO READING"}, {S::Overload, "OVERLOAD"},
      {S::WiringHint, "WIRING"},    {S::Open, "OPEN"},
      {S::Short, "SHORT"},          {S::LowSignal, "LOW SIGNAL"},
      {S::NegativeR, "NEGATIVE R"}, {S::Resonance, "RESONANCE"},
      {S::Settling, "SETTLING"},    {S::Uncompensated, "UNCOMPENSATED"}};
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
  if (Readout.Has(S::WiringHint) && !Readout.Has(S::NoReading | S::Overload)) {
    return WiringHintText;
  }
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
  if (Readout->Has(S::WiringHint)) return WiringHintText;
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
    return "Weak signal: the reading's uncertainty is above 10 %; a reference resistor nearer "
           "to the part's impedance reads it better";
  }
  if (Readout->Has(S::NegativeR)) {
    return "Negative resistance beyond its uncertainty: take the compensation steps, or check "
           "the wiring";
  }
  if (Readout->Has(S::Resonance)) {
    return "Resonance near the test frequency: the reactance changes sign there, so L or C "
           "is the network's equivalent at that frequency alone";
  }
  if (Readout->Has(S::Settling)) return "Settling: wait for a stable reading";
  if (Readout->Has(S::Uncompensated)) {
    return "Uncompensated: the reading carries the card's own errors; take the short, open and "
           "load steps for full accuracy";
  }
  return "Stable reading; press Stop to end the measurement";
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
