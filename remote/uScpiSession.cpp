#include "remote/uScpiSession.h"

#include <algorithm>
#include <cmath>

struct TScpiSession::TCall {
  const TScpiUnit& Unit;
  int Suffix = 1;
  std::string Response;

  std::size_t Count() const { return Unit.Parameters.size(); }
  const TScpiParameter& operator[](std::size_t I) const { return Unit.Parameters[I]; }
  // Exactly N parameters, or the error of too many or too few.
  int Expect(std::size_t Least, std::size_t Most) const {
    if (Count() < Least) return ScpiError::MissingParameter;
    if (Count() > Most) return ScpiError::ParameterNotAllowed;
    return ScpiError::None;
  }
};

namespace {

// The subsystems of the bench meters' command set that this meter has no means for: each
// of their commands answers -241 with what is missing, never a silent success.
struct TMissing {
  std::string_view Root;
  std::string_view What;
};
constexpr TMissing MissingSubsystems[] = {
    {"BIAS", "no DC bias source"},
    {"CURRent", "no current level control"},
    {"AMPLitude", "no automatic level control"},
    {"OUTPut", "no DC bias output"},
    {"MEMory", "no data buffer memory"},
    {"MMEMory", "no instrument state memory"},
    {"CONTrol", "no handler or scanner interface"},
    {"CALCulate", "deviation is FUNCtion:DEV, limits are COMParator"},
    {"HCOPy", "no hard copy"},
    {"STATus", "no operation or questionable status registers"},
};

std::string Unquote(std::string Text) {
  // The text of an error string: its quotes doubled, no line ends.
  std::string Out;
  for (const char C : Text) {
    if (C == '\n' || C == '\r') continue;
    if (C == '"') Out += '"';
    Out += C;
  }
  return Out;
}

std::string IdentityField(const std::string& Text) {
  // A field of *IDN? holds no comma, semicolon or line end.
  std::string Out;
  for (const char C : Text) {
    const auto U = static_cast<unsigned char>(C);
    Out += (C == ',' || C == ';' || U < 32 || U == 127) ? ' ' : C;
  }
  return Out.empty() ? "0" : Out;
}

const char* AperturePattern(TScpiAperture A) {
  return A == TScpiAperture::Short ? "SHOR" : A == TScpiAperture::Medium ? "MED" : "LONG";
}

const char* CorrectionHeader(TScpiCorrection C) {
  return C == TScpiCorrection::Open ? "OPEN" : C == TScpiCorrection::Short ? "SHORt" : "LOAD";
}

int ReadByteValue(const TScpiParameter& Parameter, uint8_t& Value) {
  TScpiNumber Number;
  if (const int Code = ReadNumber(Parameter, "", Number); Code != ScpiError::None) return Code;
  if (Number.Kind != TScpiNumberKind::Value) return ScpiError::IllegalParameterValue;
  const double Rounded = std::nearbyint(Number.Value);
  if (Rounded < 0 || Rounded > 255) return ScpiError::DataOutOfRange;
  Value = static_cast<uint8_t>(Rounded);
  return ScpiError::None;
}

std::string ReadingText(const TScpiReading& R) {
  return FormatNr3(R.Primary) + "," + FormatNr3(R.Secondary) + "," + FormatNr1(R.Status) +
         (R.HasBin ? "," + FormatNr1(R.Bin) : "");
}

// Two plain numbers ("low,high") in Unit.
int ReadPair(const TScpiParameter& A, const TScpiParameter& B, const char* Unit, double& Low,
             double& High) {
  TScpiNumber NA;
  TScpiNumber NB;
  if (const int Code = ReadNumber(A, Unit, NA)) return Code;
  if (const int Code = ReadNumber(B, Unit, NB)) return Code;
  if (NA.Kind != TScpiNumberKind::Value || NB.Kind != TScpiNumberKind::Value) {
    return ScpiError::IllegalParameterValue;
  }
  Low = NA.Value;
  High = NB.Value;
  return ScpiError::None;
}

}  // namespace

TScpiSession::TScpiSession(TScpiInstrument& Instrument) : FInstrument(Instrument) {
  DefineTree();
  DefineComparator();
  DefineExtension();
}

TScpiSession::~TScpiSession() = default;

void TScpiSession::Define(std::string_view Pattern, THandler Set, THandler Query) {
  TCommand Command;
  // "FETCh[:IMPedance][:FORMatted]", "CORRection:SPOT#:LOAD[:EXECute]".
  std::size_t I = 0;
  while (I < Pattern.size()) {
    TNode Node;
    if (Pattern[I] == '[') {
      Node.Optional = true;
      ++I;
    }
    if (I < Pattern.size() && Pattern[I] == ':') ++I;
    while (I < Pattern.size() && Pattern[I] != ':' && Pattern[I] != '[' && Pattern[I] != ']') {
      Node.Name += Pattern[I++];
    }
    if (I < Pattern.size() && Pattern[I] == ']') ++I;
    if (!Node.Name.empty() && Node.Name.back() == '#') {
      Node.Suffix = true;
      Node.Name.pop_back();
    }
    Command.Pattern.push_back(std::move(Node));
  }
  Command.Set = std::move(Set);
  Command.Query = std::move(Query);
  FCommands.push_back(std::move(Command));
}

void TScpiSession::DefineTree() {
  TScpiInstrument& I = FInstrument;
  const auto NoParameters = [](TCall& C) { return C.Expect(0, 0); };

  Define("SYSTem:ERRor[:NEXT]", {}, [this, NoParameters](TCall& C) {
    if (const int Code = NoParameters(C)) return Code;
    C.Response = NextError();
    return 0;
  });
  Define("SYSTem:ERRor:COUNt", {}, [this, NoParameters](TCall& C) {
    if (const int Code = NoParameters(C)) return Code;
    C.Response = FormatNr1(static_cast<int64_t>(FErrors.size()));
    return 0;
  });
  Define("SYSTem:VERSion", {}, [NoParameters](TCall& C) {
    if (const int Code = NoParameters(C)) return Code;
    C.Response = "1999.0";
    return 0;
  });
  Define("SYSTem:PRESet", [this, &I, NoParameters](TCall& C) {
    if (const int Code = NoParameters(C)) return Code;
    I.Reset();
    FPage = "MEAS";
    return 0;
  });

  static const std::vector<std::string_view> Functions = {
      "CPD",  "CPQ", "CPG", "CPRP", "CSD", "CSQ", "CSRS", "LPD", "LPQ", "LPG",
      "LPRP", "LSD", "LSQ", "LSRS", "RX",  "ZTD", "ZTR",  "GB",  "YTD", "YTR"};
  Define(
      "FUNCtion:IMPedance[:TYPE]",
      [&I](TCall& C) {
        if (const int Code = C.Expect(1, 1)) return Code;
        int Index = 0;
        if (const int Code = ReadChoice(C[0], Functions, Index)) return Code;
        return I.SetFunction(std::string(Functions[static_cast<std::size_t>(Index)]));
      },
      [&I, NoParameters](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        C.Response = I.Function();
        return 0;
      });
  // The meter ranges by itself: automatic ranging only.
  Define(
      "FUNCtion:IMPedance:RANGe:AUTO",
      [](TCall& C) {
        if (const int Code = C.Expect(1, 1)) return Code;
        bool On = false;
        if (const int Code = ReadBoolean(C[0], On)) return Code;
        return On ? 0 : ScpiError::SettingsConflict;
      },
      [NoParameters](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        C.Response = "1";
        return 0;
      });
  Define("FUNCtion:IMPedance:RANGe", [](TCall& C) {
    if (const int Code = C.Expect(1, 1)) return Code;
    TScpiNumber N;
    if (const int Code = ReadNumber(C[0], "OHM", N)) return Code;
    return ScpiError::SettingsConflict;
  });

  const auto NumberOf = [](TScpiInstrument& In, const TScpiNumber& N) {
    switch (N.Kind) {
      case TScpiNumberKind::Minimum:
        return In.MinimumFrequency();
      case TScpiNumberKind::Maximum:
        return In.MaximumFrequency();
      case TScpiNumberKind::Default:
        return In.DefaultFrequency();
      default:
        return N.Value;
    }
  };
  Define(
      "FREQuency[:CW]",
      [&I, NumberOf](TCall& C) {
        if (const int Code = C.Expect(1, 1)) return Code;
        TScpiNumber N;
        if (const int Code = ReadNumber(C[0], "HZ", N)) return Code;
        return I.SetFrequency(NumberOf(I, N));
      },
      [&I, NumberOf](TCall& C) {
        if (const int Code = C.Expect(0, 1)) return Code;
        if (C.Count() == 0) {
          C.Response = FormatNr3(I.Frequency());
          return 0;
        }
        TScpiNumber N;
        if (const int Code = ReadNumber(C[0], "HZ", N)) return Code;
        if (N.Kind == TScpiNumberKind::Value) return ScpiError::IllegalParameterValue;
        C.Response = FormatNr3(NumberOf(I, N));
        return 0;
      });
  // The level in volts needs the card's full-scale voltage; without it the instrument
  // refuses, and the error says why.
  const auto VoltageRefused = [this](int Code) {
    if (Code != ScpiError::SettingsConflict) return Code;
    PushError(Code, "full-scale voltage not set");
    return Reported;
  };
  Define(
      "VOLTage[:LEVel]",
      [&I, VoltageRefused](TCall& C) {
        if (const int Code = C.Expect(1, 1)) return Code;
        TScpiNumber N;
        if (const int Code = ReadNumber(C[0], "V", N)) return Code;
        if (N.Kind != TScpiNumberKind::Value) {
          double Volts = 0;
          if (const int Code = I.Voltage(Volts)) return VoltageRefused(Code);
          return ScpiError::SettingsConflict;
        }
        return VoltageRefused(I.SetVoltage(N.Value));
      },
      [&I, NoParameters, VoltageRefused](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        double Volts = 0;
        if (const int Code = I.Voltage(Volts)) return VoltageRefused(Code);
        C.Response = FormatNr3(Volts);
        return 0;
      });
  Define(
      "APERture",
      [&I](TCall& C) {
        if (const int Code = C.Expect(1, 2)) return Code;
        int Index = 0;
        if (const int Code = ReadChoice(C[0], {"SHORt", "MEDium", "LONG"}, Index)) return Code;
        int Averages = 1;
        if (C.Count() == 2) {
          TScpiNumber N;
          if (const int Code = ReadNumber(C[1], "", N)) return Code;
          const double Value = N.Kind == TScpiNumberKind::Maximum ? 256
                               : N.Kind == TScpiNumberKind::Value ? std::nearbyint(N.Value)
                                                                  : 1;
          if (Value < 1 || Value > 256) return ScpiError::DataOutOfRange;
          Averages = static_cast<int>(Value);
        }
        return I.SetAperture(static_cast<TScpiAperture>(Index), Averages);
      },
      [&I, NoParameters](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        C.Response = std::string(AperturePattern(I.Aperture())) + "," + FormatNr1(I.Averages());
        return 0;
      });

  Define(
      "TRIGger:SOURce",
      [&I](TCall& C) {
        if (const int Code = C.Expect(1, 1)) return Code;
        int Index = 0;
        if (const int Code = ReadChoice(C[0], {"INTernal", "BUS", "EXTernal", "HOLD"}, Index)) {
          return Code;
        }
        return I.SetTriggerSource(static_cast<TScpiTriggerSource>(Index));
      },
      [&I, NoParameters](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        static const char* const Names[] = {"INT", "BUS", "EXT", "HOLD"};
        C.Response = Names[static_cast<int>(I.TriggerSource())];
        return 0;
      });
  Define("TRIGger[:IMMediate]", [&I, NoParameters](TCall& C) {
    if (const int Code = NoParameters(C)) return Code;
    return I.Trigger();
  });
  Define("INITiate[:IMMediate]", [&I, NoParameters](TCall& C) {
    if (const int Code = NoParameters(C)) return Code;
    return I.Initiate();
  });
  Define(
      "INITiate:CONTinuous",
      [&I](TCall& C) {
        if (const int Code = C.Expect(1, 1)) return Code;
        bool On = false;
        if (const int Code = ReadBoolean(C[0], On)) return Code;
        return I.SetContinuous(On);
      },
      [&I, NoParameters](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        C.Response = I.Continuous() ? "1" : "0";
        return 0;
      });
  Define("ABORt", [&I, NoParameters](TCall& C) {
    if (const int Code = NoParameters(C)) return Code;
    I.Abort();
    return 0;
  });

  const auto FetchList = [&I](TCall& C) {
    std::vector<TScpiReading> Readings;
    std::vector<int> Bins;
    if (const int Code = I.FetchList(Readings, Bins)) return Code;
    std::string Text;
    for (std::size_t K = 0; K < Readings.size(); ++K) {
      if (K > 0) Text += ',';
      Text += ReadingText(Readings[K]) + "," + FormatNr1(K < Bins.size() ? Bins[K] : 0);
    }
    C.Response = Text;
    return 0;
  };
  Define("FETCh[:IMPedance][:FORMatted]", {}, [this, &I, NoParameters, FetchList](TCall& C) {
    if (const int Code = NoParameters(C)) return Code;
    if (I.FetchPending()) return Wait;
    if (FPage == "LIST") return FetchList(C);
    TScpiReading Reading;
    if (const int Code = I.FetchFormatted(Reading)) return Code;
    C.Response = ReadingText(Reading);
    return 0;
  });
  Define("FETCh[:IMPedance]:CORRected", {}, [&I, NoParameters](TCall& C) {
    if (const int Code = NoParameters(C)) return Code;
    if (I.FetchPending()) return Wait;
    double R = 0;
    double X = 0;
    if (const int Code = I.FetchCorrected(R, X)) return Code;
    C.Response = FormatNr3(R) + "," + FormatNr3(X);
    return 0;
  });

  Define(
      "FORMat[:DATA]",
      [](TCall& C) {
        if (const int Code = C.Expect(1, 2)) return Code;
        int Index = 0;
        if (const int Code = ReadChoice(C[0], {"ASCii", "REAL"}, Index)) return Code;
        // Binary transfers are not written: the data go as text only.
        return Index == 0 && C.Count() == 1 ? 0 : ScpiError::SettingsConflict;
      },
      [NoParameters](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        C.Response = "ASC";
        return 0;
      });

  Define(
      "LIST:FREQuency",
      [&I](TCall& C) {
        if (const int Code = C.Expect(1, 201)) return Code;
        std::vector<double> Hz;
        for (std::size_t K = 0; K < C.Count(); ++K) {
          TScpiNumber N;
          if (const int Code = ReadNumber(C[K], "HZ", N)) return Code;
          Hz.push_back(N.Kind == TScpiNumberKind::Minimum   ? I.MinimumFrequency()
                       : N.Kind == TScpiNumberKind::Maximum ? I.MaximumFrequency()
                       : N.Kind == TScpiNumberKind::Default ? I.DefaultFrequency()
                                                            : N.Value);
        }
        return I.SetListFrequencies(Hz);
      },
      [&I, NoParameters](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        std::string Text;
        for (const double F : I.ListFrequencies()) Text += (Text.empty() ? "" : ",") + FormatNr3(F);
        C.Response = Text;
        return 0;
      });
  Define("LIST:CLEar:ALL", [&I, NoParameters](TCall& C) {
    if (const int Code = NoParameters(C)) return Code;
    return I.SetListFrequencies({});
  });
  Define(
      "LIST:MODE",
      [&I](TCall& C) {
        if (const int Code = C.Expect(1, 1)) return Code;
        int Index = 0;
        if (const int Code = ReadChoice(C[0], {"SEQuence", "STEPped"}, Index)) return Code;
        return I.SetListMode(static_cast<TScpiListMode>(Index));
      },
      [&I, NoParameters](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        C.Response = I.ListMode() == TScpiListMode::Sequence ? "SEQ" : "STEP";
        return 0;
      });

  for (const TScpiCorrection Step :
       {TScpiCorrection::Open, TScpiCorrection::Short, TScpiCorrection::Load}) {
    const std::string Header = std::string("CORRection:") + CorrectionHeader(Step);
    if (Step != TScpiCorrection::Load) {
      Define(Header + "[:EXECute]", [&I, Step, NoParameters](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        return I.ExecuteCorrection(Step);
      });
    }
    Define(
        Header + ":STATe",
        [&I, Step](TCall& C) {
          if (const int Code = C.Expect(1, 1)) return Code;
          bool On = false;
          if (const int Code = ReadBoolean(C[0], On)) return Code;
          return I.SetCorrectionState(Step, On);
        },
        [&I, Step, NoParameters](TCall& C) {
          if (const int Code = NoParameters(C)) return Code;
          C.Response = I.CorrectionState(Step) ? "1" : "0";
          return 0;
        });
  }
  // The load step takes one standard for every frequency: the first spot's.
  Define("CORRection:SPOT#:LOAD[:EXECute]", [&I, NoParameters](TCall& C) {
    if (const int Code = NoParameters(C)) return Code;
    if (C.Suffix != 1) return ScpiError::HardwareMissing;
    return I.ExecuteCorrection(TScpiCorrection::Load);
  });
  Define(
      "CORRection:SPOT#:LOAD:STANdard",
      [&I](TCall& C) {
        if (const int Code = C.Expect(2, 2)) return Code;
        if (C.Suffix != 1) return ScpiError::HardwareMissing;
        TScpiNumber A;
        TScpiNumber B;
        if (const int Code = ReadNumber(C[0], "OHM", A)) return Code;
        if (const int Code = ReadNumber(C[1], "OHM", B)) return Code;
        if (A.Kind != TScpiNumberKind::Value || B.Kind != TScpiNumberKind::Value) {
          return ScpiError::IllegalParameterValue;
        }
        return I.SetLoadStandard(A.Value, B.Value);
      },
      [&I, NoParameters](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        if (C.Suffix != 1) return ScpiError::HardwareMissing;
        double R = 0;
        double X = 0;
        I.LoadStandard(R, X);
        C.Response = FormatNr3(R) + "," + FormatNr3(X);
        return 0;
      });
  // The standard is typed as R and X.
  Define(
      "CORRection:LOAD:TYPE",
      [](TCall& C) {
        if (const int Code = C.Expect(1, 1)) return Code;
        int Index = 0;
        if (const int Code = ReadChoice(C[0], Functions, Index)) return Code;
        return Functions[static_cast<std::size_t>(Index)] == "RX" ? 0 : ScpiError::SettingsConflict;
      },
      [NoParameters](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        C.Response = "RX";
        return 0;
      });
}

void TScpiSession::DefineComparator() {
  TScpiInstrument& I = FInstrument;
  const auto NoParameters = [](TCall& C) { return C.Expect(0, 0); };
  const auto Boolean = [](TCall& C, const std::function<int(bool)>& Set) {
    if (const int Code = C.Expect(1, 1)) return Code;
    bool On = false;
    if (const int Code = ReadBoolean(C[0], On)) return Code;
    return Set(On);
  };
  const auto Answer = [NoParameters](TCall& C, std::string Text) {
    if (const int Code = NoParameters(C)) return Code;
    C.Response = std::move(Text);
    return 0;
  };
  Define(
      "COMParator[:STATe]",
      [&I, Boolean](TCall& C) { return Boolean(C, [&I](bool On) { return I.SetComparator(On); }); },
      [&I, Answer](TCall& C) { return Answer(C, I.Comparator() ? "1" : "0"); });
  Define(
      "COMParator:MODE",
      [&I](TCall& C) {
        if (const int Code = C.Expect(1, 1)) return Code;
        int Index = 0;
        if (const int Code = ReadChoice(C[0], {"ATOLerance", "PTOLerance", "SEQuence"}, Index)) {
          return Code;
        }
        // Sequential limits (each bin its own band) are not sorted by this comparator.
        if (Index == 2) return ScpiError::SettingsConflict;
        return I.SetToleranceMode(Index == 0 ? TScpiToleranceMode::Absolute
                                             : TScpiToleranceMode::Percent);
      },
      [&I, Answer](TCall& C) {
        return Answer(C, I.ToleranceMode() == TScpiToleranceMode::Absolute ? "ATOL" : "PTOL");
      });
  Define(
      "COMParator:TOLerance:NOMinal",
      [&I](TCall& C) {
        if (const int Code = C.Expect(1, 1)) return Code;
        TScpiNumber N;
        if (const int Code = ReadNumber(C[0], "", N)) return Code;
        if (N.Kind != TScpiNumberKind::Value) return ScpiError::IllegalParameterValue;
        return I.SetNominal(N.Value);
      },
      [&I, Answer](TCall& C) { return Answer(C, FormatNr3(I.Nominal())); });
  Define(
      "COMParator:TOLerance:BIN#",
      [&I](TCall& C) {
        if (const int Code = C.Expect(2, 2)) return Code;
        if (C.Suffix < 1 || C.Suffix > 9) return ScpiError::UndefinedHeader;
        double Low = 0;
        double High = 0;
        if (const int Code = ReadPair(C[0], C[1], "", Low, High)) return Code;
        return I.SetBin(C.Suffix, Low, High);
      },
      [&I, NoParameters](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        if (C.Suffix < 1 || C.Suffix > 9) return ScpiError::UndefinedHeader;
        double Low = 0;
        double High = 0;
        if (!I.Bin(C.Suffix, Low, High)) Low = High = 9.91e37;
        C.Response = FormatNr3(Low) + "," + FormatNr3(High);
        return 0;
      });
  Define("COMParator:BIN:CLEar", [&I, NoParameters](TCall& C) {
    if (const int Code = NoParameters(C)) return Code;
    return I.ClearBins();
  });
  Define(
      "COMParator:SLIMit",
      [&I](TCall& C) {
        if (const int Code = C.Expect(2, 2)) return Code;
        double Low = 0;
        double High = 0;
        if (const int Code = ReadPair(C[0], C[1], "", Low, High)) return Code;
        return I.SetSecondaryLimit(Low, High);
      },
      [&I, NoParameters](TCall& C) {
        if (const int Code = NoParameters(C)) return Code;
        double Low = 0;
        double High = 0;
        if (!I.SecondaryLimit(Low, High)) Low = High = 9.91e37;
        C.Response = FormatNr3(Low) + "," + FormatNr3(High);
        return 0;
      });
  Define(
      "COMParator:BIN:COUNt[:STATe]",
      [&I, Boolean](TCall& C) {
        return Boolean(C, [&I](bool On) { return I.SetBinCounting(On); });
      },
      [&I, Answer](TCall& C) { return Answer(C, I.BinCounting() ? "1" : "0"); });
  const auto Counts = [&I, NoParameters](TCall& C, bool Undecided) {
    if (const int Code = NoParameters(C)) return Code;
    std::vector<int> Bins;
    int Other = 0;
    if (const int Code = I.BinCounts(Bins, Other)) return Code;
    std::string Text;
    if (Undecided) {
      Text = FormatNr1(Other);
    } else {
      for (const int N : Bins) Text += (Text.empty() ? "" : ",") + FormatNr1(N);
    }
    C.Response = Text;
    return 0;
  };
  Define("COMParator:BIN:COUNt:DATA", {}, [Counts](TCall& C) { return Counts(C, false); });
  Define("COMParator:BIN:COUNt:UNDecided", {}, [Counts](TCall& C) { return Counts(C, true); });
  Define("COMParator:BIN:COUNt:CLEar", [&I, NoParameters](TCall& C) {
    if (const int Code = NoParameters(C)) return Code;
    return I.ClearBinCounts();
  });
  // No auxiliary bin and no swapped parameters: only their off states are taken.
  for (const char* Header : {"COMParator:ABIN", "COMParator:SWAP"}) {
    Define(
        Header,
        [Boolean](TCall& C) {
          return Boolean(C, [](bool On) { return On ? ScpiError::SettingsConflict : 0; });
        },
        [Answer](TCall& C) { return Answer(C, "0"); });
  }
  Define("COMParator:SEQuence:BIN", [](TCall&) { return ScpiError::SettingsConflict; });

  for (int Which = 1; Which <= 2; ++Which) {
    const std::string Head = "FUNCtion:DEV" + std::to_string(Which);
    Define(
        Head + ":MODE",
        [&I, Which](TCall& C) {
          if (const int Code = C.Expect(1, 1)) return Code;
          int Index = 0;
          if (const int Code = ReadChoice(C[0], {"OFF", "ABSolute", "PERCent"}, Index)) return Code;
          return I.SetDeviation(Which, static_cast<TScpiDeviation>(Index));
        },
        [&I, Which, Answer](TCall& C) {
          const TScpiDeviation D = I.Deviation(Which);
          return Answer(C, D == TScpiDeviation::Off        ? "OFF"
                           : D == TScpiDeviation::Absolute ? "ABS"
                                                           : "PERC");
        });
    Define(
        Head + ":REFerence[:VALue]",
        [&I, Which](TCall& C) {
          if (const int Code = C.Expect(1, 1)) return Code;
          TScpiNumber N;
          if (const int Code = ReadNumber(C[0], "", N)) return Code;
          if (N.Kind != TScpiNumberKind::Value) return ScpiError::IllegalParameterValue;
          return I.SetDeviationReference(Which, N.Value);
        },
        [&I, Which, Answer](TCall& C) {
          return Answer(C, FormatNr3(I.DeviationReference(Which)));
        });
    Define(Head + ":REFerence:FILL", [&I, NoParameters](TCall& C) {
      if (const int Code = NoParameters(C)) return Code;
      return I.FillDeviationReference();
    });
  }
}

void TScpiSession::Feed(std::string_view Bytes) {
  while (!Bytes.empty()) {
    if (FDiscarding) {
      const std::size_t End = Bytes.find('\n');
      if (End == std::string_view::npos) return;
      Bytes.remove_prefix(End + 1);
      FDiscarding = false;
      continue;
    }
    // What can still join the line under way before it is too long.
    const std::size_t LineStart =
        FInput.rfind('\n') == std::string::npos ? 0 : FInput.rfind('\n') + 1;
    const std::size_t Open = FInput.size() - LineStart;
    const std::size_t Room = MaxLineLength - std::min(Open, MaxLineLength);
    const std::size_t End = Bytes.find('\n');
    if (End != std::string_view::npos && End <= Room) {
      FInput.append(Bytes.substr(0, End + 1));
      Bytes.remove_prefix(End + 1);
      continue;
    }
    if (Bytes.size() <= Room && End == std::string_view::npos) {
      FInput.append(Bytes);
      break;
    }
    // The line under way is longer than the limit: it goes, up to its LF.
    FInput.resize(LineStart);
    PushError(ScpiError::InputOverrun, "line longer than 65536 bytes");
    FDiscarding = true;
  }
  Run();
}

void TScpiSession::OperationEnded() {
  if (FOpcArmed && !FInstrument.Busy()) {
    FOpcArmed = false;
    FEventStatus |= EventStatus::OperationComplete;
  }
  Run();
}

std::string TScpiSession::TakeOutput() {
  std::string Out;
  Out.swap(FOutput);
  return Out;
}

void TScpiSession::Run() {
  // A handler may call back into the session (an instrument that ends at once).
  if (FRunning) return;
  FRunning = true;
  for (;;) {
    if (FUnits.empty()) {
      if (FInMessage) EndMessage();
      const std::size_t End = FInput.find('\n');
      if (End == std::string::npos) break;
      std::string_view Line(FInput.data(), End);
      if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
      std::vector<std::string_view> Units;
      FInMessage = true;
      FPath.clear();
      if (!SplitMessage(Line, Units)) {
        PushError(ScpiError::Syntax, "unterminated string");
      } else {
        for (const std::string_view U : Units) {
          if (U.find_first_not_of(" \t\r\v\f") != std::string_view::npos) FUnits.emplace_back(U);
        }
      }
      FInput.erase(0, End + 1);
      continue;
    }
    const int Code = Execute(FUnits.front());
    if (Code == Wait) {
      FWaiting = true;
      break;
    }
    FWaiting = false;
    FUnitStarted = false;
    FUnits.pop_front();
    if (Code != 0 && Code != Reported) PushError(Code);
  }
  if (FUnits.empty()) FWaiting = false;
  FRunning = false;
}

void TScpiSession::EndMessage() {
  if (!FResponses.empty()) {
    std::string Line;
    for (std::size_t I = 0; I < FResponses.size(); ++I) {
      if (I > 0) Line += ';';
      Line += FResponses[I];
    }
    FOutput += Line;
    FOutput += '\n';
    FResponses.clear();
  }
  FInMessage = false;
}

int TScpiSession::Execute(const std::string& UnitText) {
  TScpiUnit Unit;
  if (ParseUnit(UnitText, Unit) != 0) return ScpiError::Syntax;
  TCall Call{Unit, 1, {}};
  int Code = 0;
  if (Unit.Common) {
    Code = ExecuteCommon(Call);
  } else {
    std::vector<std::string> Path;
    if (!Unit.Rooted) Path = FPath;
    Path.insert(Path.end(), Unit.Nodes.begin(), Unit.Nodes.end());
    Code = ExecuteTree(Call, Path);
    // The next header without a colon continues from here, also after a refused value.
    if (Code != ScpiError::UndefinedHeader && Code != Wait && Code != Reported) {
      Path.pop_back();
      FPath = std::move(Path);
    }
  }
  if (Code == 0 && Unit.Query) FResponses.push_back(std::move(Call.Response));
  return Code;
}

int TScpiSession::ExecuteCommon(TCall& Call) {
  const std::string& Name = Call.Unit.Nodes.front();
  const bool Query = Call.Unit.Query;
  const auto Only = [&Call](bool IsQuery, std::size_t Least, std::size_t Most) {
    if (Call.Unit.Query != IsQuery) return ScpiError::UndefinedHeader;
    return Call.Expect(Least, Most);
  };
  if (Name == "IDN") {
    if (const int Code = Only(true, 0, 0)) return Code;
    const TScpiIdentity Id = FInstrument.Identity();
    Call.Response = IdentityField(Id.Maker) + "," + IdentityField(Id.Model) + "," +
                    IdentityField(Id.Serial) + "," + IdentityField(Id.Version);
    return 0;
  }
  if (Name == "RST") {
    if (const int Code = Only(false, 0, 0)) return Code;
    FInstrument.Reset();
    FOpcArmed = false;
    FPage = "MEAS";
    return 0;
  }
  if (Name == "CLS") {
    if (const int Code = Only(false, 0, 0)) return Code;
    FErrors.clear();
    FEventStatus = 0;
    FOpcArmed = false;
    return 0;
  }
  if (Name == "OPC") {
    if (const int Code = Call.Expect(0, 0)) return Code;
    if (Query) {
      if (FInstrument.Busy()) return Wait;
      Call.Response = "1";
      return 0;
    }
    if (FInstrument.Busy()) {
      FOpcArmed = true;
    } else {
      FEventStatus |= EventStatus::OperationComplete;
    }
    return 0;
  }
  if (Name == "WAI") {
    if (const int Code = Only(false, 0, 0)) return Code;
    return FInstrument.Busy() ? Wait : 0;
  }
  if (Name == "ESR") {
    if (const int Code = Only(true, 0, 0)) return Code;
    Call.Response = FormatNr1(FEventStatus);
    FEventStatus = 0;
    return 0;
  }
  if (Name == "ESE" || Name == "SRE") {
    uint8_t& Register = Name == "ESE" ? FEventEnable : FServiceEnable;
    if (Query) {
      if (const int Code = Call.Expect(0, 0)) return Code;
      Call.Response = FormatNr1(Register);
      return 0;
    }
    if (const int Code = Call.Expect(1, 1)) return Code;
    uint8_t Value = 0;
    if (const int Code = ReadByteValue(Call[0], Value)) return Code;
    // Bit 6 of the service request enable register is not used (IEEE 488.2).
    Register = Name == "SRE" ? static_cast<uint8_t>(Value & ~StatusByte::MasterSummary) : Value;
    return 0;
  }
  if (Name == "STB") {
    if (const int Code = Only(true, 0, 0)) return Code;
    Call.Response = FormatNr1(StatusByteRegister());
    return 0;
  }
  if (Name == "TRG") {
    // As the bench meters do: a trigger, then its reading as FETCh? gives it.
    if (const int Code = Only(false, 0, 0)) return Code;
    if (!FUnitStarted) {
      if (const int Code = FInstrument.Trigger()) return Code;
      FUnitStarted = true;
    }
    if (FInstrument.FetchPending()) return Wait;
    TScpiReading Reading;
    if (const int Code = FInstrument.FetchFormatted(Reading)) return Code;
    FResponses.push_back(ReadingText(Reading));
    return 0;
  }
  if (Name == "TST") {
    if (const int Code = Only(true, 0, 0)) return Code;
    Call.Response = FormatNr1(FInstrument.SelfTest());
    return 0;
  }
  return ScpiError::UndefinedHeader;
}

bool TScpiSession::Match(const std::vector<TNode>& Pattern, std::size_t P,
                         const std::vector<std::string>& Path, std::size_t N, int& Suffix) const {
  if (P == Pattern.size()) return N == Path.size();
  const TNode& Node = Pattern[P];
  if (Node.Optional && Match(Pattern, P + 1, Path, N, Suffix)) return true;
  if (N == Path.size()) return false;
  std::string_view Typed = Path[N];
  int Number = 1;
  if (Node.Suffix) {
    std::size_t Digits = Typed.size();
    while (Digits > 0 && Typed[Digits - 1] >= '0' && Typed[Digits - 1] <= '9') --Digits;
    if (Digits < Typed.size()) {
      const std::string_view Tail = Typed.substr(Digits);
      if (Tail.size() > 4) return false;
      Number = std::stoi(std::string(Tail));
      Typed = Typed.substr(0, Digits);
    }
  }
  if (!MnemonicMatches(Node.Name, Typed)) return false;
  if (!Match(Pattern, P + 1, Path, N + 1, Suffix)) return false;
  if (Node.Suffix) Suffix = Number;
  return true;
}

int TScpiSession::ExecuteTree(TCall& Call, const std::vector<std::string>& Path) {
  if (MnemonicMatches("DISPlay", Path.front())) {
    // The display is not there: its commands are taken and do nothing, but the page, which
    // chooses what FETCh? returns.
    if (Path.size() == 2 && MnemonicMatches("PAGE", Path[1])) {
      if (Call.Unit.Query) {
        if (const int Code = Call.Expect(0, 0)) return Code;
        Call.Response = FPage;
        return 0;
      }
      if (const int Code = Call.Expect(1, 1)) return Code;
      static const std::vector<std::string_view> Pages = {
          "MEASurement", "BNUMber", "BCOunt", "LIST", "MSETup", "CSETup",  "LTABle",
          "LSETup",      "CATalog", "SYSTem", "SELF", "MLARge", "SCONfig", "SERVice"};
      int Index = 0;
      if (const int Code = ReadChoice(Call[0], Pages, Index)) return Code;
      FPage = ShortForm(Pages[static_cast<std::size_t>(Index)]);
      return 0;
    }
    if (Call.Unit.Query) {
      if (Path.size() == 2 && MnemonicMatches("ENABle", Path[1])) {
        Call.Response = "1";
        return 0;
      }
      return ScpiError::UndefinedHeader;
    }
    return 0;
  }
  for (const TCommand& Command : FCommands) {
    int Suffix = 1;
    if (!Match(Command.Pattern, 0, Path, 0, Suffix)) continue;
    const THandler& Handler = Call.Unit.Query ? Command.Query : Command.Set;
    if (!Handler) continue;
    Call.Suffix = Suffix;
    return Handler(Call);
  }
  for (const TMissing& Missing : MissingSubsystems) {
    if (MnemonicMatches(Missing.Root, Path.front())) {
      PushError(ScpiError::HardwareMissing, Missing.What);
      return Reported;
    }
  }
  if (Path.size() >= 2 && MnemonicMatches("TRIGger", Path[0]) &&
      (MnemonicMatches("DELay", Path[1]) || MnemonicMatches("TDELay", Path[1]))) {
    PushError(ScpiError::HardwareMissing, "no trigger delay");
    return Reported;
  }
  return ScpiError::UndefinedHeader;
}

void TScpiSession::PushError(int Code, std::string_view Detail) {
  if (Code <= -100 && Code > -200) FEventStatus |= EventStatus::CommandError;
  if (Code <= -200 && Code > -300) FEventStatus |= EventStatus::ExecutionError;
  if (Code <= -300 && Code > -400 && Code != ScpiError::QueueOverflow) {
    FEventStatus |= EventStatus::DeviceError;
  }
  if (Code <= -400 && Code > -500) FEventStatus |= EventStatus::QueryError;
  if (FErrors.size() >= ErrorQueueLength) {
    FErrors.back() = {ScpiError::QueueOverflow, ScpiErrorText(ScpiError::QueueOverflow)};
    return;
  }
  std::string Text = ScpiErrorText(Code);
  if (!Detail.empty()) Text += "; " + std::string(Detail);
  FErrors.push_back({Code, Unquote(std::move(Text))});
}

std::string TScpiSession::NextError() {
  if (FErrors.empty()) return "+0,\"No error\"";
  const TError E = std::move(FErrors.front());
  FErrors.pop_front();
  return FormatNr1(E.Code) + ",\"" + E.Text + "\"";
}

uint8_t TScpiSession::StatusByteRegister() const {
  uint8_t Status = 0;
  if (!FErrors.empty()) Status |= StatusByte::ErrorAvailable;
  if (!FOutput.empty() || !FResponses.empty()) Status |= StatusByte::MessageAvailable;
  if ((FEventStatus & FEventEnable) != 0) Status |= StatusByte::EventSummary;
  if ((Status & FServiceEnable) != 0) Status |= StatusByte::MasterSummary;
  return Status;
}

void TScpiSession::DefineExtension() {
  TScpiInstrument& I = FInstrument;
  // The choice's mnemonics and the instrument's names, in the same order.
  static constexpr std::string_view Families[] = {"auto", "resistor", "capacitor", "inductor",
                                                  "speaker"};
  static constexpr std::string_view Answers[] = {"AUTO", "RES", "CAP", "IND", "SPE"};
  Define(
      "TARNel:MODel[:TYPE]",
      [&I](TCall& C) {
        if (const int Code = C.Expect(1, 1)) return Code;
        int Index = 0;
        if (const int Code =
                ReadChoice(C[0], {"AUTO", "RESistor", "CAPacitor", "INDuctor", "SPEaker"}, Index)) {
          return Code;
        }
        return I.SetModelChoice(std::string(Families[Index]));
      },
      [&I](TCall& C) {
        if (const int Code = C.Expect(0, 0)) return Code;
        const std::string Choice = I.ModelChoice();
        C.Response = "AUTO";
        for (std::size_t K = 0; K < std::size(Families); ++K) {
          if (Choice == Families[K]) C.Response = std::string(Answers[K]);
        }
        return 0;
      });
  // "speaker-le",1,+1.10000E+00,+6.20000E+00,+3.69000E-04,...
  Define("TARNel:MODel:FIT", {}, [&I](TCall& C) {
    if (const int Code = C.Expect(0, 0)) return Code;
    TScpiModelFit Fit;
    if (const int Code = I.FetchModelFit(Fit)) return Code;
    std::string Text = "\"" + Unquote(Fit.Name) + "\"," + (Fit.Fits ? "1" : "0") + "," +
                       FormatNr3(Fit.ReducedChiSquare);
    for (const auto& [Value, Uncertainty] : Fit.Values) {
      Text += "," + FormatNr3(Value) + "," + FormatNr3(Uncertainty);
    }
    C.Response = std::move(Text);
    return 0;
  });
}
