// The settings file: an INI text of sections and "key=value" lines. Section and key names
// match without regard to ASCII case; blanks (spaces, tabs, carriage returns) around names
// and values are ignored; the first
// section of a name, and the first line of a key in it, are the ones read and written.
// Numbers use '.' always.
//
// The file stays as its user left it. Writing a value replaces the rest of the key's line
// after the "=" and the blanks that follow it; every other byte stays: comments, unknown keys
// and sections, the key as it is spelt and indented, a UTF-8 byte-order mark at the start,
// each line's own line end ("\n", "\r\n", or "\r\r\n" as some converters leave it) and a
// missing line end after the last line. A new line takes the file's first line end ("\n"
// when it has none), and a file that ended without a line end still does after new lines
// were added at its end.
//
// The file on disk:
// - A missing file reads as empty and is created by UpdateFile.
// - A symbolic link is followed: its target is read, and UpdateFile replaces the target (with
//   the target's mode and owner), so the link stays a link.
// - A file that is not a regular file (a FIFO, a device, a folder) is neither read nor
//   written, and looking at it never blocks. A file that exists but cannot be read is not
//   written either, so that its lines are never lost. A read-only file is read but never
//   replaced. ErrorText says why, in words for the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signal/uCommon.h"

class TIniFile {
 public:
  // Reads the file. Afterwards ErrorText is empty when the file was read or is missing, and
  // otherwise says why it was not read ("Cannot read "<name>": not a regular file").
  explicit TIniFile(std::string FileName);

  const std::string& FileName() const { return FFileName; }

  // The value's text, or Default when the key is missing.
  std::string ReadString(const std::string& Section, const std::string& Key,
                         const std::string& Default) const;
  // Decimal, "0x..." or "$..."; Default when missing or not a valid number.
  int32_t ReadInteger(const std::string& Section, const std::string& Key, int32_t Default) const;
  // An integer, any value other than 0 meaning true.
  bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;
  // A real that a double can hold, as WriteFloat writes them: Default when missing, not a
  // valid number, or beyond a double's range ("1e400", which a double would turn into an
  // infinity, and "1e-400", which it would turn into zero).
  Extended ReadFloat(const std::string& Section, const std::string& Key, Extended Default) const;

  // Value is one line's text: it holds no line break.
  void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Key, int32_t Value);
  void WriteBool(const std::string& Section, const std::string& Key, bool Value);
  // Written in the general format with up to 15 significant digits.
  void WriteFloat(const std::string& Section, const std::string& Key, double Value);

  // The file's bytes as UpdateFile writes them; unchanged from what was read until a write.
  std::string Text() const;
  // Takes Content as the file's bytes, as if they had just been read.
  void SetText(std::string_view Content);

  // Writes Text to the file, through a new file that replaces the old one, so that a failed
  // write never leaves a truncated file. Returns false, with the reason in ErrorText
  // ("Cannot write "<name>": ..."), when the file cannot be written or is left alone (see
  // above: for a file that was not read, the reason it was not read); the file is then as
  // it was.
  bool UpdateFile();
  const std::string& ErrorText() const { return FErrorText; }

 private:
  struct TLine {
    std::string Text;  // without its line end
    std::string End;   // "\n", "\r\n", "\r\r\n"...; carriage returns only, or "", at the file's end
  };
  struct TLocation {
    int SectionLine = -1;  // the "[Section]" line, -1 when the section is missing
    int KeyLine = -1;      // the key's line, -1 when the key is missing
    int InsertLine = -1;   // where a new key of the section goes
  };
  TLocation Find(const std::string& Section, const std::string& Key) const;
  std::optional<std::string> Value(const std::string& Section, const std::string& Key) const;
  // Inserts a line before line At (At == line count: at the end).
  void Insert(size_t At, std::string Text);

  std::string FFileName;
  bool FByteOrderMark = false;
  std::vector<TLine> FLines;
  // Why the file, which exists, was not read; empty when it was read or is missing.
  std::string FNotRead;
  std::string FErrorText;
};
