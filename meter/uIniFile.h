// The settings file: an INI text of sections and "key=value" lines. Section and key names
// match without regard to ASCII case; blanks around names and values are ignored. Writing
// a value replaces it in place and keeps every other line (comments, unknown keys and
// sections) as it was, so that a user's own edits survive. Numbers use '.' always.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signal/uCommon.h"

class TIniFile {
 public:
  // Reads the file if it exists; a missing or unreadable file reads as empty.
  explicit TIniFile(std::string FileName);

  const std::string& FileName() const { return FFileName; }

  // The value's text, or Default when the key is missing.
  std::string ReadString(const std::string& Section, const std::string& Key,
                         const std::string& Default) const;
  // Decimal, "0x..." or "$..."; Default when missing or not a valid number.
  int32_t ReadInteger(const std::string& Section, const std::string& Key, int32_t Default) const;
  // An integer, any value other than 0 meaning true.
  bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;
  Extended ReadFloat(const std::string& Section, const std::string& Key, Extended Default) const;

  void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Key, int32_t Value);
  void WriteBool(const std::string& Section, const std::string& Key, bool Value);
  // Written in the general format with up to 15 significant digits.
  void WriteFloat(const std::string& Section, const std::string& Key, double Value);

  // Writes the text back to the file. Returns false, with the reason in ErrorText, when
  // the file cannot be written; the file's old content is then kept.
  bool UpdateFile();
  const std::string& ErrorText() const { return FErrorText; }

 private:
  struct TLocation {
    int SectionLine = -1;  // the "[Section]" line, -1 when the section is missing
    int KeyLine = -1;      // the key's line, -1 when the key is missing
    int InsertLine = -1;   // where a new key of the section goes
  };
  TLocation Find(const std::string& Section, const std::string& Key) const;
  std::optional<std::string> Value(const std::string& Section, const std::string& Key) const;

  std::string FFileName;
  std::vector<std::string> FLines;
  std::string FErrorText;
};
