// The settings file reader and writer.
#include "meter/uIniFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "signal/uNumberText.h"

namespace {

bool IsBlank(char C) {
  return C == ' ' || C == '\t';
}

std::string Trim(const std::string& Text) {
  size_t Begin = 0, End = Text.size();
  while (Begin < End && IsBlank(Text[Begin])) ++Begin;
  while (End > Begin && IsBlank(Text[End - 1])) --End;
  return Text.substr(Begin, End - Begin);
}

bool SameName(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    const auto Lower = [](char C) { return (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C; };
    if (Lower(A[I]) != Lower(B[I])) return false;
  }
  return true;
}

// The section name of a "[name]" line, or false for any other line.
bool SectionName(const std::string& Line, std::string& Name) {
  const std::string T = Trim(Line);
  if (T.size() < 2 || T.front() != '[' || T.back() != ']') return false;
  Name = Trim(T.substr(1, T.size() - 2));
  return true;
}

// The key and value of a "key=value" line; comments and other lines give false.
bool KeyValue(const std::string& Line, std::string& Key, std::string& Value) {
  const std::string T = Trim(Line);
  if (T.empty() || T.front() == ';' || T.front() == '#') return false;
  const size_t Eq = T.find('=');
  if (Eq == std::string::npos) return false;
  Key = Trim(T.substr(0, Eq));
  Value = Trim(T.substr(Eq + 1));
  return !Key.empty();
}

}  // namespace

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {
  std::ifstream In(FFileName, std::ios::binary);
  std::string Line;
  while (std::getline(In, Line)) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    FLines.push_back(Line);
  }
}

TIniFile::TLocation TIniFile::Find(const std::string& Section, const std::string& Key) const {
  TLocation Where;
  bool Inside = false;
  for (int I = 0; I < static_cast<int>(FLines.size()); ++I) {
    std::string Name, K, V;
    if (SectionName(FLines[I], Name)) {
      if (Inside) break;  // the first section of that name is the one read and written
      Inside = SameName(Name, Section);
      if (Inside) Where.SectionLine = Where.InsertLine = I;
      continue;
    }
    if (!Inside) continue;
    if (KeyValue(FLines[I], K, V)) {
      Where.InsertLine = I;
      if (Where.KeyLine < 0 && SameName(K, Key)) Where.KeyLine = I;
    }
  }
  return Where;
}

std::optional<std::string> TIniFile::Value(const std::string& Section,
                                           const std::string& Key) const {
  const TLocation Where = Find(Section, Key);
  if (Where.KeyLine < 0) return std::nullopt;
  std::string K, Found;
  KeyValue(FLines[Where.KeyLine], K, Found);
  return Found;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
  const std::optional<std::string> V = Value(Section, Key);
  return V ? *V : Default;
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key,
                              int32_t Default) const {
  const std::optional<std::string> V = Value(Section, Key);
  int32_t Result = Default;
  if (V) TextToInt(*V, Result);
  return Result;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const {
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

Extended TIniFile::ReadFloat(const std::string& Section, const std::string& Key,
                             Extended Default) const {
  const std::optional<std::string> V = Value(Section, Key);
  Extended Result = Default;
  if (V) TextToFloat(*V, Result);
  return Result;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key,
                           const std::string& Value) {
  const TLocation Where = Find(Section, Key);
  if (Where.KeyLine >= 0) {
    // Only the value changes: the key as the user spelt and indented it stays.
    std::string& Line = FLines[Where.KeyLine];
    size_t Start = Line.find('=') + 1;
    while (Start < Line.size() && IsBlank(Line[Start])) ++Start;
    Line.replace(Start, std::string::npos, Value);
    return;
  }
  if (Where.SectionLine >= 0) {
    FLines.insert(FLines.begin() + Where.InsertLine + 1, Key + "=" + Value);
    return;
  }
  if (!FLines.empty() && !Trim(FLines.back()).empty()) FLines.emplace_back();
  FLines.push_back("[" + Section + "]");
  FLines.push_back(Key + "=" + Value);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int32_t Value) {
  WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
  WriteString(Section, Key, Value ? "1" : "0");
}

void TIniFile::WriteFloat(const std::string& Section, const std::string& Key, double Value) {
  WriteString(Section, Key, FloatToText(Value));
}

bool TIniFile::UpdateFile() {
  FErrorText.clear();
  std::ostringstream Text;
  for (const std::string& Line : FLines) Text << Line << "\n";
  const std::string Data = Text.str();

  // Write a sibling file first and rename it over the old one, so that a failed write
  // never leaves a truncated settings file behind.
  const std::string Temp = FFileName + ".new";
  std::FILE* F = std::fopen(Temp.c_str(), "wb");
  if (!F) {
    FErrorText = std::string("Cannot write \"") + FFileName + "\": " + std::strerror(errno);
    return false;
  }
  const bool Written = std::fwrite(Data.data(), 1, Data.size(), F) == Data.size();
  const bool Closed = std::fclose(F) == 0;
  if (!Written || !Closed || std::rename(Temp.c_str(), FFileName.c_str()) != 0) {
    FErrorText = std::string("Cannot write \"") + FFileName + "\": " + std::strerror(errno);
    std::remove(Temp.c_str());
    return false;
  }
  return true;
}
