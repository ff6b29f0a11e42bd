// The program's command line, read before anything else starts: a table of options and
// commands (the grammar), the parser that turns the words into a TCommandLine, the usage
// and version texts, and the answer to --help, --version and to a line that is not
// understood. Window-free: nothing here needs Qt.
//
// The grammar's rules:
//   - "--name" and "--name=VALUE" or "--name VALUE" for an option that takes a value; a
//     short form ("-h") where the table gives one; "--" ends the options.
//   - The first word that is not an option names a command of the table; the words after
//     it are the command's arguments, and its own options are accepted from there on. The
//     program's options are accepted before and after the command.
//   - Qt's own options (-platform NAME, -style NAME, ...) are accepted in the forms that Qt
//     reads, also with two dashes, and left in argv for QApplication, which removes them.
//   - An unknown option or command, a missing value, or a value given to an option that
//     takes none stops the parse with an error text.
// Adding an option or a command is one row of ProgramGrammar(); the caller reads the result
// by the option's long name (TCommandLine::Has, TCommandLine::Value).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TOptionSpec {
  std::string_view FName;       // with its dashes: "--version", or Qt's "-platform"
  std::string_view FShortName;  // "-h", or empty
  std::string_view FValueName;  // "DIR" for an option that takes a value, empty for a flag
  std::string_view FHelp;       // its line of the usage; empty for Qt's options, not listed
  bool FNextWordOnly = false;   // the value only as the next word, not as "name=VALUE"
};

struct TCommandSpec {
  std::string_view FName;       // "devices"
  std::string_view FArguments;  // how its arguments read in the usage, such as "[NAME]"
  std::string_view FHelp;
  std::vector<TOptionSpec> FOptions;  // accepted after the command word only
};

struct TGrammar {
  std::string_view FProgram;  // "tarnel"
  std::string_view FSummary;  // the line under "Usage:"
  std::vector<TOptionSpec> FOptions;
  std::vector<TCommandSpec> FCommands;
};

struct TCommandLine {
  std::string FCommand;  // empty: no command, the window
  // Every option given, by its long name, in the order given; a flag's value is empty.
  std::vector<std::pair<std::string, std::string>> FOptions;
  std::vector<std::string> FArguments;  // the command's words after its name
  std::string FError;                   // why the line was not understood; empty when it was

  bool Has(std::string_view Name) const;
  // The value of the option's last occurrence.
  std::optional<std::string> Value(std::string_view Name) const;
};

// Tarnel's own grammar: --help, --version, --config-dir and Qt's options; the commands
// "devices" and "measure" with the measure options.
const TGrammar& ProgramGrammar();

TCommandLine ParseCommandLine(const std::vector<std::string_view>& Words, const TGrammar& Grammar);
// argv[1] to argv[argc - 1] against ProgramGrammar().
TCommandLine ParseCommandLine(int argc, const char* const* argv);

std::string UsageText(const TGrammar& Grammar);
// "tarnel 0.1\n", with the version of the build.
std::string VersionText();

// A usage error as the program writes it: "tarnel: <Error>" and a line that points at
// --help, not the whole usage.
std::string UsageErrorText(const std::string& Error);

// Answers what the command line asks of the program alone: an error is written with a
// pointer to --help to Err (exit code 2), --help's usage and --version's text to Out (exit code 0).
// For anything else the program goes on, and the result is empty.
std::optional<int> AnswerCommandLine(const TCommandLine& Line, std::ostream& Out,
                                     std::ostream& Err);
