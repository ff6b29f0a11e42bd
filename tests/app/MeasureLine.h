// The measure options of a "tarnel measure" command line, read as the program reads them:
// the program's grammar first, then the options record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/uCommandLine.h"
#include "app/uMeasure.h"

// False with the grammar's or the options' reason in Error.
inline bool ParseMeasureLine(const std::vector<std::string>& Args, TMeasureOptions& Options,
                             std::string& Error) {
  std::vector<std::string_view> Words{"measure"};
  Words.insert(Words.end(), Args.begin(), Args.end());
  const TCommandLine Line = ParseCommandLine(Words, ProgramGrammar());
  if (!Line.FError.empty()) {
    Error = Line.FError;
    return false;
  }
  return ParseMeasureOptions(Line, Options, Error);
}
