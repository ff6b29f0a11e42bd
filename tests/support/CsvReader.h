// A small RFC 4180 reader for the tests of the files the program writes: records of
// fields with the quotes undone. Records end in CR LF or LF; a quoted field may hold the
// separator, doubled quotes and line breaks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

using TCsvRecords = std::vector<std::vector<std::string>>;

// False for a quote that is not closed or text after a closing quote.
inline bool ReadCsv(std::string_view Text, TCsvRecords& Records, char Separator = ',') {
  Records.clear();
  std::vector<std::string> Record;
  std::string Field;
  std::size_t i = 0;
  bool Pending = false;  // a record has begun
  while (i < Text.size()) {
    const char C = Text[i];
    Pending = true;
    if (C == '"' && Field.empty()) {
      ++i;
      for (;;) {
        if (i >= Text.size()) return false;
        if (Text[i] == '"') {
          if (i + 1 < Text.size() && Text[i + 1] == '"') {
            Field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        Field += Text[i++];
      }
      if (i < Text.size() && Text[i] != Separator && Text[i] != '\r' && Text[i] != '\n') {
        return false;
      }
    } else if (C == Separator) {
      Record.push_back(std::move(Field));
      Field.clear();
      ++i;
    } else if (C == '\r' || C == '\n') {
      if (C == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
      ++i;
      Record.push_back(std::move(Field));
      Field.clear();
      Records.push_back(std::move(Record));
      Record.clear();
      Pending = false;
    } else {
      Field += C;
      ++i;
    }
  }
  if (Pending) {
    Record.push_back(std::move(Field));
    Records.push_back(std::move(Record));
  }
  return true;
}
