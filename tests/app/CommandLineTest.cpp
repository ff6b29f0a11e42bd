// The command line: the parser against a grammar with commands and valued options, the
// program's own table with Qt's options, the usage text, and the answers with their exit
// codes and streams.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "app/uCommandLine.h"

namespace {

using TOptions = std::vector<std::pair<std::string, std::string>>;

// A grammar with what the program will grow into: commands with arguments and options of
// their own, and options that take values.
const TGrammar& TestGrammar() {
  static const TGrammar Grammar{
      .FProgram = "prog",
      .FSummary = "Does things.",
      .FOptions =
          {
              {"--help", "-h", "", "show this help"},
              {"--verbose", "-v", "", "say more"},
              {"--config-dir", "", "DIR", "keep the files in DIR"},
              {"-platform", "", "NAME", "", true},
              {"-style", "", "STYLE", ""},
          },
      .FCommands =
          {
              {"measure", "[COMPONENT]", "measure once", {{"--count", "-n", "N", "how often"}}},
              {"devices", "", "list the devices", {}},
          },
  };
  return Grammar;
}

struct TParseCase {
  const char* FName;
  std::vector<std::string_view> FWords;
  std::string FCommand;
  TOptions FOptions;
  std::vector<std::string> FArguments;
  std::string FError;
};

void ExpectParse(const TParseCase& Case, const TGrammar& Grammar) {
  SCOPED_TRACE(Case.FName);
  const TCommandLine Line = ParseCommandLine(Case.FWords, Grammar);
  EXPECT_EQ(Line.FError, Case.FError);
  if (!Case.FError.empty()) return;
  EXPECT_EQ(Line.FCommand, Case.FCommand);
  EXPECT_EQ(Line.FOptions, Case.FOptions);
  EXPECT_EQ(Line.FArguments, Case.FArguments);
}

TEST(CommandLine, ParsesTheGrammar) {
  const std::vector<TParseCase> Cases = {
      {"nothing", {}, "", {}, {}, ""},
      {"long flag", {"--help"}, "", {{"--help", ""}}, {}, ""},
      {"short flag as its long name", {"-h"}, "", {{"--help", ""}}, {}, ""},
      {"value as the next word",
       {"--config-dir", "/tmp/a"},
       "",
       {{"--config-dir", "/tmp/a"}},
       {},
       ""},
      {"value after =", {"--config-dir=/tmp/a=b"}, "", {{"--config-dir", "/tmp/a=b"}}, {}, ""},
      {"empty value after =", {"--config-dir="}, "", {{"--config-dir", ""}}, {}, ""},
      {"next word is the value even with a dash",
       {"--config-dir", "-v"},
       "",
       {{"--config-dir", "-v"}},
       {},
       ""},
      {"every occurrence kept in order",
       {"-v", "--config-dir", "a", "--config-dir=b"},
       "",
       {{"--verbose", ""}, {"--config-dir", "a"}, {"--config-dir", "b"}},
       {},
       ""},
      {"missing value", {"--config-dir"}, "", {}, {}, "option '--config-dir' needs a value (DIR)"},
      {"value for a flag", {"--help=yes"}, "", {}, {}, "option '--help' takes no value"},
      {"unknown long option", {"--bogus"}, "", {}, {}, "unknown option '--bogus'"},
      {"unknown option named without its value",
       {"--bogus=1"},
       "",
       {},
       {},
       "unknown option '--bogus'"},
      {"unknown short option", {"-x"}, "", {}, {}, "unknown option '-x'"},
      {"own long option needs two dashes", {"-help"}, "", {}, {}, "unknown option '-help'"},
      {"first error stops the parse",
       {"--bogus", "--worse"},
       "",
       {},
       {},
       "unknown option '--bogus'"},
      {"command", {"devices"}, "devices", {}, {}, ""},
      {"command with arguments and options on both sides",
       {"-v", "measure", "-n", "3", "coil", "--config-dir", "d", "2"},
       "measure",
       {{"--verbose", ""}, {"--count", "3"}, {"--config-dir", "d"}},
       {"coil", "2"},
       ""},
      {"command's option before the command",
       {"--count", "3", "measure"},
       "",
       {},
       {},
       "unknown option '--count'"},
      {"option of another command",
       {"devices", "--count", "3"},
       "",
       {},
       {},
       "unknown option '--count'"},
      {"unknown command", {"frobnicate"}, "", {}, {}, "unknown command 'frobnicate'"},
      {"-- ends the options",
       {"measure", "--", "--help", "-n"},
       "measure",
       {},
       {"--help", "-n"},
       ""},
      {"a lone dash is an argument", {"measure", "-"}, "measure", {}, {"-"}, ""},
      {"argument without a command", {"--", "coil"}, "", {}, {}, "unexpected argument 'coil'"},
      {"Qt option", {"-platform", "offscreen"}, "", {{"-platform", "offscreen"}}, {}, ""},
      {"Qt option with two dashes",
       {"--platform", "offscreen"},
       "",
       {{"-platform", "offscreen"}},
       {},
       ""},
      {"Qt option's value only as the next word",
       {"-platform=offscreen"},
       "",
       {},
       {},
       "option '-platform' takes its value as the next word"},
      {"Qt style option after =", {"-style=fusion"}, "", {{"-style", "fusion"}}, {}, ""},
  };
  for (const TParseCase& Case : Cases) ExpectParse(Case, TestGrammar());
}

TEST(CommandLine, ProgramGrammarKnowsItsOptionsAndQts) {
  const std::vector<TParseCase> Cases = {
      {"help", {"--help"}, "", {{"--help", ""}}, {}, ""},
      {"short help", {"-h"}, "", {{"--help", ""}}, {}, ""},
      {"version", {"--version"}, "", {{"--version", ""}}, {}, ""},
      {"Qt's platform, style and flags",
       {"-platform", "offscreen", "-style", "Fusion", "-reverse", "-display", ":1"},
       "",
       {{"-platform", "offscreen"}, {"-style", "Fusion"}, {"-reverse", ""}, {"-display", ":1"}},
       {},
       ""},
      {"unknown option", {"--bogus"}, "", {}, {}, "unknown option '--bogus'"},
      {"the measure command with its options and the program's",
       {"measure", "--windows", "3", "--config-dir=/tmp/t", "--swap"},
       "measure",
       {{"--windows", "3"}, {"--config-dir", "/tmp/t"}, {"--swap", ""}},
       {},
       ""},
      {"a measure option without the command",
       {"--windows", "3"},
       "",
       {},
       {},
       "unknown option '--windows'"},
      {"devices", {"devices"}, "devices", {}, {}, ""},
      {"an unknown command", {"calibrate"}, "", {}, {}, "unknown command 'calibrate'"},
  };
  for (const TParseCase& Case : Cases) ExpectParse(Case, ProgramGrammar());
}

TEST(CommandLine, ValueIsTheLastOccurrence) {
  const TCommandLine Line =
      ParseCommandLine({"--config-dir", "a", "-v", "--config-dir=b"}, TestGrammar());
  EXPECT_EQ(Line.Value("--config-dir"), "b");
  EXPECT_EQ(Line.Value("--verbose"), "");
  EXPECT_EQ(Line.Value("--help"), std::nullopt);
  EXPECT_TRUE(Line.Has("--verbose"));
  EXPECT_FALSE(Line.Has("--help"));
}

TEST(CommandLine, ReadsArgvAfterTheProgramName) {
  const char* const Argv[] = {"--help", "--version", nullptr};
  const TCommandLine Line = ParseCommandLine(2, Argv);
  EXPECT_EQ(Line.FError, "");
  EXPECT_EQ(Line.FOptions, (TOptions{{"--version", ""}}));
}

TEST(CommandLine, UsageListsWhatTheUserMayType) {
  const std::string Usage = UsageText(TestGrammar());
  EXPECT_TRUE(Usage.starts_with("Usage: prog [OPTION...] [COMMAND [ARGUMENT...]]\nDoes things.\n"))
      << Usage;
  // Labels are padded to one column.
  for (const char* Line :
       {"\n  -h, --help            show this help\n", "\n  -v, --verbose         say more\n",
        "\n      --config-dir DIR  keep the files in DIR\n",
        "\nCommands:\n  measure [COMPONENT]\n      measure once\n"
        "      -n, --count N  how often\n",
        "\n  devices\n      list the devices\n", "xvfb-run prog\n"}) {
    EXPECT_NE(Usage.find(Line), std::string::npos) << "missing: " << Line << "\nin:\n" << Usage;
  }
  // Qt's options are named in one sentence, not listed.
  EXPECT_EQ(Usage.find("  -platform"), std::string::npos) << Usage;

  const std::string ProgramUsage = UsageText(ProgramGrammar());
  EXPECT_TRUE(ProgramUsage.starts_with("Usage: tarnel [OPTION...] [COMMAND [ARGUMENT...]]\n"))
      << ProgramUsage;
  for (const char* Line :
       {"\n  devices\n", "\n  measure\n", "      --windows K ", "      --config-dir DIR "}) {
    EXPECT_NE(ProgramUsage.find(Line), std::string::npos) << "missing: " << Line;
  }
}

struct TAnswerCase {
  const char* FName;
  std::vector<std::string_view> FWords;
  std::optional<int> FExit;
  std::string FOut;       // the whole of standard output
  std::string FErrStart;  // how standard error starts
};

TEST(CommandLine, AnswersHelpVersionAndErrors) {
  const std::string Usage = UsageText(ProgramGrammar());
  const std::vector<TAnswerCase> Cases = {
      {"window", {}, std::nullopt, "", ""},
      {"window with Qt's options", {"-platform", "offscreen"}, std::nullopt, "", ""},
      {"help", {"--help"}, 0, Usage, ""},
      {"short help", {"-h"}, 0, Usage, ""},
      {"version", {"--version"}, 0, VersionText(), ""},
      {"help wins over version", {"--version", "--help"}, 0, Usage, ""},
      // The message and where to read more, not the whole usage.
      {"unknown option", {"--bogus"}, 2, "", UsageErrorText("unknown option '--bogus'")},
      {"an error wins over help",
       {"--help", "--bogus"},
       2,
       "",
       "tarnel: unknown option '--bogus'\nTry 'tarnel --help' for more information.\n"},
      {"unknown command",
       {"frobnicate"},
       2,
       "",
       "tarnel: unknown command 'frobnicate'\nTry 'tarnel --help' for more information.\n"},
  };
  for (const TAnswerCase& Case : Cases) {
    SCOPED_TRACE(Case.FName);
    std::ostringstream Out;
    std::ostringstream Err;
    EXPECT_EQ(AnswerCommandLine(ParseCommandLine(Case.FWords, ProgramGrammar()), Out, Err),
              Case.FExit);
    EXPECT_EQ(Out.str(), Case.FOut);
    EXPECT_TRUE(Err.str().starts_with(Case.FErrStart)) << Err.str();
    if (Case.FErrStart.empty() || Case.FExit == 2) {
      EXPECT_EQ(Err.str(), Case.FErrStart);
    }
  }
}

TEST(CommandLine, VersionTextIsOneLine) {
  EXPECT_TRUE(std::regex_match(VersionText(), std::regex("tarnel [0-9]+(\\.[0-9]+)+\n")))
      << VersionText();
}

}  // namespace
