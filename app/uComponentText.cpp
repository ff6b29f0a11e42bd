// A recursive-descent reader of the component syntax described in the header.
#include "app/uComponentText.h"

#include <cctype>
#include <cmath>

#include "signal/uNumberText.h"

namespace {

class TReader {
 public:
  explicit TReader(std::string_view Text) : FText(Text) {}

  std::optional<TSimComponent> Read(std::string& Error) {
    std::optional<TSimComponent> Result = Series();
    SkipBlanks();
    if (Result && FPos != FText.size())
      Fail("unexpected '" + std::string(FText.substr(FPos)) + "'");
    if (!FError.empty()) {
      Error = FError;
      return std::nullopt;
    }
    return Result;
  }

 private:
  void Fail(const std::string& Reason) {
    if (FError.empty()) FError = Reason;
  }

  void SkipBlanks() {
    while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t')) ++FPos;
  }

  bool Take(std::string_view Token) {
    SkipBlanks();
    if (FText.substr(FPos, Token.size()) != Token) return false;
    FPos += Token.size();
    return true;
  }

  std::optional<TSimComponent> Series() {
    std::optional<TSimComponent> Result = Parallel();
    while (Result && Take("+")) {
      std::optional<TSimComponent> Next = Parallel();
      if (!Next) return std::nullopt;
      Result = Join(*Result, *Next);
    }
    return Result;
  }

  // An inductor or a capacitor without series resistance, followed by a resistor, is that
  // part with its series resistance; anything else is a series combination.
  static TSimComponent Join(const TSimComponent& A, const TSimComponent& B) {
    using K = TSimComponent::TKind;
    if (B.Kind() == K::Resistor && A.SeriesResistance() == 0) {
      if (A.Kind() == K::Inductor) return TSimComponent::Inductor(A.Value(), B.Value());
      if (A.Kind() == K::Capacitor) return TSimComponent::Capacitor(A.Value(), B.Value());
    }
    return TSimComponent::Series(A, B);
  }

  std::optional<TSimComponent> Parallel() {
    std::optional<TSimComponent> Result = Term();
    while (Result && Take("||")) {
      std::optional<TSimComponent> Next = Term();
      if (!Next) return std::nullopt;
      Result = TSimComponent::Parallel(*Result, *Next);
    }
    return Result;
  }

  std::optional<TSimComponent> Term() {
    if (Take("(")) {
      // The reader and the part it builds recurse once per level.
      if (++FDepth > MaxComponentNesting) {
        Fail("more than " + std::to_string(MaxComponentNesting) + " levels of parentheses");
        return std::nullopt;
      }
      std::optional<TSimComponent> Inner = Series();
      --FDepth;
      if (!Inner) return std::nullopt;
      if (!Take(")")) {
        Fail("missing ')'");
        return std::nullopt;
      }
      return Inner;
    }
    if (Take("short")) return TSimComponent::Short();
    if (Take("open")) return TSimComponent::Open();
    return Value();
  }

  // The prefix at the reading position, if any, and its factor.
  bool Prefix(Extended& Factor, bool& MarksCapacitor) {
    struct TPrefix {
      std::string_view Text;
      Extended Factor;
      bool Small;
    };
    static constexpr TPrefix Prefixes[] = {
        {"p", 1e-12L, true}, {"n", 1e-9L, true}, {"u", 1e-6L, true}, {"\xC2\xB5", 1e-6L, true},
        {"m", 1e-3L, false}, {"k", 1e3L, false}, {"M", 1e6L, false},
    };
    for (const TPrefix& P : Prefixes) {
      if (FText.substr(FPos, P.Text.size()) == P.Text) {
        FPos += P.Text.size();
        Factor = P.Factor;
        MarksCapacitor = P.Small;
        return true;
      }
    }
    return false;
  }

  std::string Digits() {
    const std::size_t Start = FPos;
    while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos]))) ++FPos;
    return std::string(FText.substr(Start, FPos - Start));
  }

  std::optional<TSimComponent> Value() {
    SkipBlanks();
    const std::size_t Start = FPos;
    std::string Number = Digits();
    if (Number.empty()) {
      Fail(FPos < FText.size() ? "expected a value at '" + std::string(FText.substr(FPos)) + "'"
                               : "expected a value at the end");
      return std::nullopt;
    }
    Extended Factor = 1;
    bool MarksCapacitor = false;
    bool HasPrefix = false;
    if (FPos < FText.size() && FText[FPos] == '.') {
      ++FPos;
      Number += '.';
      Number += Digits();
    } else {
      // "4k7": the prefix stands for the decimal point.
      const std::size_t Before = FPos;
      if (Prefix(Factor, MarksCapacitor)) {
        const std::string Fraction = Digits();
        if (!Fraction.empty()) {
          Number += "." + Fraction;
          HasPrefix = true;
        } else {
          FPos = Before;
          Factor = 1;
          MarksCapacitor = false;
        }
      }
    }
    if (!HasPrefix && FPos + 1 < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
      std::size_t Next = FPos + 1;
      if (FText[Next] == '+' || FText[Next] == '-') ++Next;
      if (Next < FText.size() && std::isdigit(static_cast<unsigned char>(FText[Next]))) {
        Number += FText.substr(FPos, Next - FPos);
        FPos = Next;
        Number += Digits();
      }
    }
    SkipBlanks();
    if (!HasPrefix) Prefix(Factor, MarksCapacitor);

    enum class TUnit { None, Henry, Farad, Ohm } Unit = TUnit::None;
    for (const auto& [Text, Kind] : {std::pair<std::string_view, TUnit>{"H", TUnit::Henry},
                                     {"F", TUnit::Farad},
                                     {"ohm", TUnit::Ohm},
                                     {"Ohm", TUnit::Ohm},
                                     {"\xCE\xA9", TUnit::Ohm},
                                     {"R", TUnit::Ohm}}) {
      if (FText.substr(FPos, Text.size()) == Text) {
        FPos += Text.size();
        Unit = Kind;
        break;
      }
    }
    Extended Base = 0;
    const std::string Written(FText.substr(Start, FPos - Start));
    if (!TextToFloat(Number, Base)) {
      Fail("'" + Written + "' is not a value");
      return std::nullopt;
    }
    const Extended X = Base * Factor;
    if (Unit == TUnit::None) Unit = MarksCapacitor ? TUnit::Farad : TUnit::Ohm;
    // A resistor of 0 ohm is a short; an inductor or a capacitor of 0 is no part.
    if (!std::isfinite(X) || (Unit == TUnit::Ohm ? X < 0 : X <= 0)) {
      Fail("'" + Written + "' is out of range");
      return std::nullopt;
    }
    switch (Unit) {
      case TUnit::Henry:
        return TSimComponent::Inductor(X);
      case TUnit::Farad:
        return TSimComponent::Capacitor(X);
      default:
        return TSimComponent::Resistor(X);
    }
  }

  std::string_view FText;
  std::size_t FPos = 0;
  int FDepth = 0;
  std::string FError;
};

}  // namespace

std::optional<TSimComponent> ParseComponentText(std::string_view Text, std::string& Error) {
  Error.clear();
  return TReader(Text).Read(Error);
}
