// What the window's tests share: waiting on the event loop (EventLoopWait.h), the message
// log's lines with their colours, and whole files as text.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "EventLoopWait.h"

class TfmLCR;

struct TLogLine {
  std::string Text;
  bool Red;
  bool operator==(const TLogLine&) const = default;
};
std::ostream& operator<<(std::ostream& Out, const TLogLine& Line);

// Every line of the window's message log, an empty one included, with its colour.
std::vector<TLogLine> LogLines(const TfmLCR& Form);
// Whether a line of the log is Text, or starts with Start.
bool LogHas(const TfmLCR& Form, const std::string& Text);
bool LogHasLineStartingWith(const TfmLCR& Form, const std::string& Start);

// The whole file, or "" when it cannot be read.
std::string ReadText(const QString& FileName);
// Writes Text as the whole file; false when it cannot be written.
bool WriteText(const QString& FileName, const std::string& Text);
