#include "app/uCommandLine.h"

#include <algorithm>

#include "app/uBuildInfo.h"

namespace {

const TOptionSpec* FindOption(const std::vector<TOptionSpec>& Options, std::string_view Word) {
  const auto Found = std::find_if(Options.begin(), Options.end(), [Word](const TOptionSpec& O) {
    return O.FName == Word || (!O.FShortName.empty() && O.FShortName == Word);
  });
  return Found == Options.end() ? nullptr : &*Found;
}

bool IsQtOption(const TOptionSpec& Option) {
  return Option.FName.size() > 1 && Option.FName[0] == '-' && Option.FName[1] != '-';
}

class TParser {
 public:
  TParser(const std::vector<std::string_view>& Words, const TGrammar& Grammar)
      : FWords(Words), FGrammar(Grammar) {}

  TCommandLine Parse() {
    bool OptionsEnded = false;
    for (FNext = 0; FNext < FWords.size() && FLine.FError.empty();) {
      const std::string_view Word = FWords[FNext++];
      if (!OptionsEnded && Word == "--") {
        OptionsEnded = true;
      } else if (!OptionsEnded && Word.size() > 1 && Word[0] == '-') {
        ReadOption(Word);
      } else if (FCommand == nullptr && !OptionsEnded) {
        ReadCommand(Word);
      } else if (FCommand != nullptr) {
        FLine.FArguments.emplace_back(Word);
      } else {
        FLine.FError = "unexpected argument '" + std::string(Word) + "'";
      }
    }
    return std::move(FLine);
  }

 private:
  void ReadCommand(std::string_view Word) {
    const auto Found = std::find_if(FGrammar.FCommands.begin(), FGrammar.FCommands.end(),
                                    [Word](const TCommandSpec& C) { return C.FName == Word; });
    if (Found == FGrammar.FCommands.end()) {
      FLine.FError = "unknown command '" + std::string(Word) + "'";
      return;
    }
    FCommand = &*Found;
    FLine.FCommand = Word;
  }

  void ReadOption(std::string_view Word) {
    const std::size_t Equals = Word.find('=');
    const std::string_view Name = Word.substr(0, Equals);
    const TOptionSpec* Option = FCommand ? FindOption(FCommand->FOptions, Name) : nullptr;
    if (Option == nullptr) Option = FindOption(FGrammar.FOptions, Name);
    // Qt reads "--platform" as "-platform".
    if (Option == nullptr && Name.starts_with("--")) {
      Option = FindOption(FGrammar.FOptions, Name.substr(1));
      if (Option != nullptr && !IsQtOption(*Option)) Option = nullptr;
    }
    if (Option == nullptr) {
      FLine.FError = "unknown option '" + std::string(Name) + "'";
      return;
    }
    std::string Value;
    if (Option->FValueName.empty()) {
      if (Equals != std::string_view::npos) {
        FLine.FError = "option '" + std::string(Option->FName) + "' takes no value";
        return;
      }
    } else if (Equals != std::string_view::npos && !Option->FNextWordOnly) {
      Value = Word.substr(Equals + 1);
    } else if (Equals != std::string_view::npos) {
      FLine.FError = "option '" + std::string(Option->FName) + "' takes its value as the next word";
      return;
    } else if (FNext < FWords.size()) {
      Value = FWords[FNext++];
    } else {
      FLine.FError = "option '" + std::string(Option->FName) + "' needs a value (" +
                     std::string(Option->FValueName) + ")";
      return;
    }
    FLine.FOptions.emplace_back(Option->FName, std::move(Value));
  }

  const std::vector<std::string_view>& FWords;
  const TGrammar& FGrammar;
  std::size_t FNext = 0;
  const TCommandSpec* FCommand = nullptr;
  TCommandLine FLine;
};

void AppendOptionLines(std::string& Text, const std::vector<TOptionSpec>& Options,
                       std::string_view Indent) {
  std::size_t Width = 0;
  const auto Label = [](const TOptionSpec& O) {
    // "-h, --help", or "    --version" in the same column.
    std::string L(O.FShortName.empty() ? "    " : "");
    if (!O.FShortName.empty()) {
      L += O.FShortName;
      L += ", ";
    }
    L += O.FName;
    if (!O.FValueName.empty()) {
      L += ' ';
      L += O.FValueName;
    }
    return L;
  };
  for (const TOptionSpec& O : Options) {
    if (!O.FHelp.empty()) Width = std::max(Width, Label(O).size());
  }
  for (const TOptionSpec& O : Options) {
    if (O.FHelp.empty()) continue;
    const std::string L = Label(O);
    Text += std::string(Indent) + L + std::string(Width - L.size() + 2, ' ') +
            std::string(O.FHelp) + "\n";
  }
}

}  // namespace

bool TCommandLine::Has(std::string_view Name) const {
  return std::any_of(FOptions.begin(), FOptions.end(),
                     [Name](const auto& Option) { return Option.first == Name; });
}

std::optional<std::string> TCommandLine::Value(std::string_view Name) const {
  const auto Last = std::find_if(FOptions.rbegin(), FOptions.rend(),
                                 [Name](const auto& Option) { return Option.first == Name; });
  if (Last == FOptions.rend()) return std::nullopt;
  return Last->second;
}

const TGrammar& ProgramGrammar() {
  static const TGrammar Grammar{
      .FProgram = "tarnel",
      .FSummary =
          "Measures inductors, capacitors and resistors with a sound card; without a\n"
          "command it opens its window.",
      .FOptions =
          {
              {"--help", "-h", "", "show this help and exit"},
              {"--version", "", "", "show the version and exit"},
              {"--config-dir", "", "DIR",
               "keep the settings, the calibrations and the mixer report in DIR"},
              // Qt's own options, as QGuiApplication, QApplication and the X11 platform
              // read them: the value is the next word, "=" only for the style options.
              {"-platform", "", "NAME", "", true},
              {"-platformpluginpath", "", "PATH", "", true},
              {"-platformtheme", "", "NAME", "", true},
              {"-plugin", "", "NAME", "", true},
              {"-qwindowgeometry", "", "GEOMETRY", "", true},
              {"-qwindowicon", "", "ICON", "", true},
              {"-qwindowtitle", "", "TITLE", "", true},
              {"-reverse", "", "", ""},
              {"-session", "", "NAME", "", true},
              {"-display", "", "DISPLAY", "", true},
              {"-geometry", "", "GEOMETRY", "", true},
              {"-name", "", "NAME", "", true},
              {"-sync", "", "", ""},
              {"-nograb", "", "", ""},
              {"-dograb", "", "", ""},
              {"-style", "", "STYLE", ""},
              {"-stylesheet", "", "FILE", ""},
              {"-widgetcount", "", "", ""},
          },
      .FCommands =
          {
              {"devices",
               "",
               "list the sound devices and their mixers",
               {{"--format", "", "text|json", "a table (default) or one JSON array"}}},
              {"measure",
               "",
               "measure without a window; one record per averaging window",
               {
                   {"--input", "", "N|NAME", "input device (default: the stored one)"},
                   {"--output", "", "N|NAME", "output device (default: the stored one)"},
                   {"--reference", "", "OHMS", "reference resistance (default: the stored one)"},
                   {"--reference-tolerance", "", "1%|0.1%|0.01%",
                    "the reference resistor's tolerance (default: the stored one, else 1%)"},
                   {"--swap", "", "", "channel 1 records the node, channel 0 the junction"},
                   {"--calibrate", "", "", "calibrate first, with the terminals shorted"},
                   {"--compensate", "", "STEP",
                    "take and keep a compensation step: short, open or load=OHMS[,TOL%]"},
                   {"--compensate-sweep", "", "",
                    "take the steps on a 1/16-octave sweep across the card's band, which "
                    "every plan then interpolates"},
                   {"--no-compensation", "", "", "measure without the kept compensation"},
                   {"--wait-enter", "", "",
                    "wait for Enter before each step, and before measuring after them"},
                   {"--windows", "", "K", "stop after K averaging windows"},
                   {"--seconds", "", "S", "stop after S seconds"},
                   {"--freq", "", "F[,F...]",
                    "the test frequencies: 1k, a list 100,120,1k,10k, standard, octaves or "
                    "octaves-precise (default: the stored plan, else octaves)"},
                   {"--sweep", "", "F1:F2:N/oct|dec",
                    "a log sweep from F1 to F2 at N points per octave or decade, e.g. "
                    "20:20k:12/oct"},
                   {"--test-freq", "", "F",
                    "with --sweep: the readout's test frequency, read at the nearest point "
                    "(default 1k)"},
                   {"--averages", "", "N",
                    "average N readings of the speed into one record (1 to 256)"},
                   {"--level", "", "DB",
                    "the test signal's level in dB below its full level, 0 to -60 (default: "
                    "the stored one, else 0)"},
                   {"--full-scale", "", "VOLTS",
                    "the rms voltage of a full-scale sine at the line output, as measured: "
                    "each record gives the voltage across and the current through the part"},
                   {"--speed", "", "short|medium|long",
                    "8, 22 (about 1 s) or 88 blocks per reading (default the stored, medium)"},
                   {"--model", "", "MODEL",
                    "with --sweep: fit capacitor, inductor, resistor, speaker or auto to each "
                    "record's sweep"},
                   {"--format", "", "text|json", "records as text (default) or JSON lines"},
                   {"--pair", "", "PAIR",
                    "the parameter pair: CPD, CSRS, LPQ, RX, ZTD, GB, YTR, ... or AUTO "
                    "(default); the manual lists all"},
                   {"--nominal", "", "VALUE",
                    "the main reading's nominal (100n, 4.7u, 2k2): each record gives the "
                    "deviation"},
                   {"--bins", "", "P1,P2,...",
                    "tolerance bins in percent around the nominal: each record gives its bin"},
                   {"--limits", "", "LOW,HIGH", "absolute limits of the main reading, as a bin"},
                   {"--range", "", "",
                    "each record gives the |Z| range read within 0.1 % and 1 %, and a better "
                    "reference"},
                   {"--log", "", "FILE",
                    "write every record's reading, with its bin, to a reading log (CSV) at the "
                    "end"},
                   {"--secondary-limit", "", "Q:LIMIT",
                    "a limit on the secondary: D:0.05 (at most), Q:30 (at least), D<=0.05"},
                   {"--save", "", "FILE",
                    "at the end, save the latest window in FILE: CSV, .zma, or the chart as "
                    ".png or .svg, by its extension"},
                   {"--sim", "", "COMPONENT",
                    "the simulated card with this part, e.g. 10mH+2 or 2.2u"},
                   {"--image-size", "", "WxH", "the size of a chart saved as .png or .svg"},
                   {"--sim-preset", "", "NAME",
                    "with --sim: Ideal, Default, Onboard codec or USB interface"},
                   {"--sim-output-resistance", "", "OHMS",
                    "with --sim: the resistance behind each of the card's line outputs"},
               }},
              {"serve",
               "",
               "remote control as a bench LCR meter: SCPI over TCP (port 5025)",
               {
                   {"--input", "", "N|NAME", "input device (default: the stored one)"},
                   {"--output", "", "N|NAME", "output device (default: the stored one)"},
                   {"--reference", "", "OHMS", "reference resistance (default: the stored one)"},
                   {"--reference-tolerance", "", "1%|0.1%|0.01%",
                    "the reference resistor's tolerance (default: the stored one, else 1%)"},
                   {"--swap", "", "", "channel 1 records the node, channel 0 the junction"},
                   {"--calibrate", "", "", "calibrate first, with the terminals shorted"},
                   {"--no-compensation", "", "", "measure without the kept compensation"},
                   {"--sim", "", "COMPONENT",
                    "the simulated card with this part, e.g. 10mH+2 or 2.2u"},
                   {"--sim-preset", "", "NAME",
                    "with --sim: Ideal, Default, Onboard codec or USB interface"},
                   {"--sim-output-resistance", "", "OHMS",
                    "with --sim: the resistance behind each of the card's line outputs"},
                   {"--level", "", "DB",
                    "the test signal's level in dB below its full level, 0 to -60 (default: "
                    "the stored one, else 0)"},
                   {"--full-scale", "", "VOLTS",
                    "the rms voltage of a full-scale sine at the line output, as measured: "
                    "VOLT sets and reads the level in volts"},
                   {"--port", "", "PORT", "the TCP port (default 5025; 0: a free one)"},
                   {"--listen", "", "ADDR:PORT",
                    "listen on this address (default 127.0.0.1; others are logged as a warning)"},
               }},
          },
  };
  return Grammar;
}

TCommandLine ParseCommandLine(const std::vector<std::string_view>& Words, const TGrammar& Grammar) {
  return TParser(Words, Grammar).Parse();
}

TCommandLine ParseCommandLine(int argc, const char* const* argv) {
  std::vector<std::string_view> Words;
  for (int I = 1; I < argc; ++I) Words.emplace_back(argv[I]);
  return ParseCommandLine(Words, ProgramGrammar());
}

std::string UsageText(const TGrammar& Grammar) {
  const std::string Program(Grammar.FProgram);
  std::string Text = "Usage: " + Program + " [OPTION...]";
  if (!Grammar.FCommands.empty()) Text += " [COMMAND [ARGUMENT...]]";
  Text += "\n" + std::string(Grammar.FSummary) + "\n\nOptions:\n";
  AppendOptionLines(Text, Grammar.FOptions, "  ");
  if (!Grammar.FCommands.empty()) {
    Text += "\nCommands:\n";
    for (const TCommandSpec& C : Grammar.FCommands) {
      Text += "  " + std::string(C.FName);
      if (!C.FArguments.empty()) {
        Text += ' ';
        Text += C.FArguments;
      }
      Text += "\n      " + std::string(C.FHelp) + "\n";
      AppendOptionLines(Text, C.FOptions, "      ");
    }
  }
  Text +=
      "\nQt's own options, such as -platform NAME and -style NAME, are passed on to Qt.\n"
      "Without a display, start it under xvfb-run (package xvfb): xvfb-run " +
      Program + "\n";
  return Text;
}

std::string VersionText() {
  return "tarnel " + std::string(ProgramVersion) + "\n";
}

std::string UsageErrorText(const std::string& Error) {
  const std::string Program(ProgramGrammar().FProgram);
  return Program + ": " + Error + "\nTry '" + Program + " --help' for more information.\n";
}

std::optional<int> AnswerCommandLine(const TCommandLine& Line, std::ostream& Out,
                                     std::ostream& Err) {
  if (!Line.FError.empty()) {
    Err << UsageErrorText(Line.FError);
    return 2;
  }
  if (Line.Has("--help")) {
    Out << UsageText(ProgramGrammar());
    return 0;
  }
  if (Line.Has("--version")) {
    Out << VersionText();
    return 0;
  }
  return std::nullopt;
}
