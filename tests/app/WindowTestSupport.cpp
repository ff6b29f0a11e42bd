// The event-loop wait, the message log's lines and the file texts of the window's tests.
#include "WindowTestSupport.h"

#include <QColor>
#include <QFile>
#include <QTextBlock>
#include <QTextEdit>

#include "app/uTarnel.h"

// Reads the window's message log as lines of text with a colour flag, searches those lines, and
// reads and writes whole files. Both searches take a new copy of the log through LogLines, so they
// can be polled while the window goes on logging.
std::ostream& operator<<(std::ostream& Out, const TLogLine& Line) {
  return Out << (Line.Red ? "red " : "") << '"' << Line.Text << '"';
}

std::vector<TLogLine> LogLines(const TfmLCR& Form) {
  std::vector<TLogLine> Lines;
  for (QTextBlock Block = Form.reMes->document()->begin(); Block.isValid(); Block = Block.next()) {
    // An empty block has no fragment to ask for its colour, so the block's own format is used
    // instead.
    const QTextBlock::iterator First = Block.begin();
    const QColor Colour =
        (First.atEnd() ? Block.charFormat() : First.fragment().charFormat()).foreground().color();
    Lines.push_back({Block.text().toStdString(), Colour == QColor(Qt::red)});
  }
  return Lines;
}

bool LogHas(const TfmLCR& Form, const std::string& Text) {
  for (const TLogLine& Line : LogLines(Form)) {
    if (Line.Text == Text) return true;
  }
  return false;
}

bool LogHasLineStartingWith(const TfmLCR& Form, const std::string& Start) {
  for (const TLogLine& Line : LogLines(Form)) {
    if (Line.Text.starts_with(Start)) return true;
  }
  return false;
}

std::string ReadText(const QString& FileName) {
  QFile File(FileName);
  if (!File.open(QIODevice::ReadOnly)) return {};
  return File.readAll().toStdString();
}

bool WriteText(const QString& FileName, const std::string& Text) {
  QFile File(FileName);
  // A short write counts as a failure too, hence the comparison of sizes.
  return File.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         File.write(Text.data(), static_cast<qint64>(Text.size())) ==
             static_cast<qint64>(Text.size());
}
