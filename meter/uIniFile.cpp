// The settings file reader and writer.
#include "meter/uIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "signal/uNumberText.h"

namespace {

const std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// A carriage return counts as a blank: one that is not part of a line end ("[Tarnel]\r\t")
// must not hide a name or a value either.
bool IsBlank(char C) {
  return C == ' ' || C == '\t' || C == '\r';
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

bool HasLineBreak(const std::string& End) {
  return !End.empty() && End.back() == '\n';
}

std::string Quoted(const std::string& Name) {
  return "\"" + Name + "\"";
}

// Closes the descriptor it holds.
class TFd {
 public:
  explicit TFd(int Fd) : FFd(Fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  int Get() const { return FFd; }
  // Closes now, for the result of the close: a late write error shows only there.
  bool Close() {
    const int Fd = FFd;
    FFd = -1;
    return ::close(Fd) == 0;
  }

 private:
  int FFd;
};

// Removes the new file of an UpdateFile unless it replaced the old one.
class TTempFile {
 public:
  explicit TTempFile(std::string Name) : FName(std::move(Name)) {}
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  ~TTempFile() {
    if (!FKept) ::unlink(FName.c_str());
  }
  const std::string& Name() const { return FName; }
  void Keep() { FKept = true; }

 private:
  std::string FName;
  bool FKept = false;
};

// Creates a new file beside Path ("tarnel.ini.4f2a9c01.new"), with a name that no other
// writer uses, and gives its descriptor with the name; -1 with errno when it cannot.
int CreateSibling(const std::string& Path, std::string& Name) {
  static std::atomic<uint32_t> Counter{0};
  thread_local std::minstd_rand Random(std::random_device{}());
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    char Suffix[32];
    std::snprintf(Suffix, sizeof Suffix, ".%08x.new",
                  static_cast<unsigned>(Random() ^ (Counter.fetch_add(1) << 20) ^ ::getpid()));
    Name = Path + Suffix;
    const int Fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (Fd >= 0 || errno != EEXIST) return Fd;
  }
  errno = EEXIST;
  return -1;
}

// The file that a write must replace: Name with the symbolic links of its last component
// followed (a link to a missing file names the file the write creates).
struct TTarget {
  std::string Path;
  bool Exists = false;
  struct stat Stat {};
};

// Empty, or why the target cannot be found.
std::string FindTarget(const std::string& Name, TTarget& Target) {
  Target.Path = Name;
  for (int Links = 0;; ++Links) {
    if (::lstat(Target.Path.c_str(), &Target.Stat) != 0) {
      if (errno == ENOENT) return {};
      return std::strerror(errno);
    }
    if (!S_ISLNK(Target.Stat.st_mode)) {
      Target.Exists = true;
      return {};
    }
    if (Links == 40) return std::strerror(ELOOP);
    std::error_code Error;
    const std::filesystem::path Link = std::filesystem::read_symlink(Target.Path, Error);
    if (Error) return Error.message();
    // A relative link counts from the link's own folder.
    const std::filesystem::path Next = std::filesystem::path(Target.Path).parent_path() / Link;
    Target.Path = Next.string();
  }
}

// Empty, with the file's bytes in Content (none for a missing file), or why it was not read.
// The file is looked at before it is opened, so that a device is never opened at all, and
// opened without blocking, so that a FIFO put in its place meanwhile cannot hang the program.
std::string ReadFile(const std::string& Name, std::string& Content) {
  struct stat Stat {};
  if (::stat(Name.c_str(), &Stat) != 0) return errno == ENOENT ? "" : std::strerror(errno);
  if (!S_ISREG(Stat.st_mode)) return "not a regular file";
  const TFd File(::open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (File.Get() < 0) return std::strerror(errno);
  if (::fstat(File.Get(), &Stat) != 0 || !S_ISREG(Stat.st_mode)) return "not a regular file";
  char Buffer[8192];
  for (;;) {
    const ssize_t Count = ::read(File.Get(), Buffer, sizeof Buffer);
    if (Count < 0 && errno == EINTR) continue;
    if (Count < 0) return std::strerror(errno);
    if (Count == 0) return {};
    Content.append(Buffer, static_cast<size_t>(Count));
  }
}

}  // namespace

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {
  std::string Content;
  const std::string Reason = ReadFile(FFileName, Content);
  if (!Reason.empty()) {
    FNotRead = Reason;
    FErrorText = "Cannot read " + Quoted(FFileName) + ": " + Reason;
    return;
  }
  SetText(Content);
}

void TIniFile::SetText(std::string_view Content) {
  FLines.clear();
  FByteOrderMark = Content.substr(0, ByteOrderMark.size()) == ByteOrderMark;
  if (FByteOrderMark) Content.remove_prefix(ByteOrderMark.size());
  while (!Content.empty()) {
    const size_t Break = Content.find('\n');
    const size_t Next = Break == std::string_view::npos ? Content.size() : Break + 1;
    // The carriage returns before the break belong to the line end, however many there are.
    size_t TextEnd = Break == std::string_view::npos ? Content.size() : Break;
    while (TextEnd > 0 && Content[TextEnd - 1] == '\r') --TextEnd;
    FLines.push_back({std::string(Content.substr(0, TextEnd)),
                      std::string(Content.substr(TextEnd, Next - TextEnd))});
    Content.remove_prefix(Next);
  }
}

std::string TIniFile::Text() const {
  std::string Result(FByteOrderMark ? ByteOrderMark : "");
  for (const TLine& Line : FLines) Result += Line.Text + Line.End;
  return Result;
}

TIniFile::TLocation TIniFile::Find(const std::string& Section, const std::string& Key) const {
  TLocation Where;
  bool Inside = false;
  for (int I = 0; I < static_cast<int>(FLines.size()); ++I) {
    std::string Name, K, V;
    if (SectionName(FLines[I].Text, Name)) {
      if (Inside) break;  // the first section of that name is the one read and written
      Inside = SameName(Name, Section);
      if (Inside) Where.SectionLine = Where.InsertLine = I;
      continue;
    }
    if (!Inside) continue;
    if (KeyValue(FLines[I].Text, K, V)) {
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
  KeyValue(FLines[Where.KeyLine].Text, K, Found);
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
  Extended Result = 0;
  if (!V || !TextToFloat(*V, Result)) return Default;
  // The value goes back into the file as a double: one that the double would turn into an
  // infinity or a zero is refused now, not written back as "INF" or "0" at the close.
  const double AsDouble = static_cast<double>(Result);
  if (!std::isfinite(AsDouble) || (AsDouble == 0 && Result != 0)) return Default;
  return Result;
}

void TIniFile::Insert(size_t At, std::string Text) {
  std::string End = "\n";
  for (const TLine& Line : FLines) {
    if (HasLineBreak(Line.End)) {
      End = Line.End;
      break;
    }
  }
  // A line added after a last line without a line break gives that line the break, and
  // becomes the last line without one.
  if (At == FLines.size() && !FLines.empty() && !HasLineBreak(FLines.back().End)) {
    std::swap(End, FLines.back().End);
  }
  FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(At), {std::move(Text), End});
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key,
                           const std::string& Value) {
  const TLocation Where = Find(Section, Key);
  if (Where.KeyLine >= 0) {
    // Only the value changes: the key as the user spelt and indented it stays.
    std::string& Line = FLines[Where.KeyLine].Text;
    size_t Start = Line.find('=') + 1;
    while (Start < Line.size() && IsBlank(Line[Start])) ++Start;
    Line.replace(Start, std::string::npos, Value);
    return;
  }
  if (Where.SectionLine >= 0) {
    Insert(static_cast<size_t>(Where.InsertLine) + 1, Key + "=" + Value);
    return;
  }
  if (!FLines.empty() && !Trim(FLines.back().Text).empty()) Insert(FLines.size(), "");
  Insert(FLines.size(), "[" + Section + "]");
  Insert(FLines.size(), Key + "=" + Value);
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
  const auto Fail = [this](const std::string& Reason) {
    FErrorText = "Cannot write " + Quoted(FFileName) + ": " + Reason;
    return false;
  };
  // What could not be read is not written either: its lines would be lost.
  if (!FNotRead.empty()) return Fail(FNotRead);

  TTarget Target;
  if (const std::string Reason = FindTarget(FFileName, Target); !Reason.empty()) {
    return Fail(Reason);
  }
  if (Target.Exists) {
    if (!S_ISREG(Target.Stat.st_mode)) return Fail("not a regular file");
    // No write bit at all is the user's word even to root, who may write anything.
    if ((Target.Stat.st_mode & 0222) == 0 || ::access(Target.Path.c_str(), W_OK) != 0) {
      return Fail("the file is read-only and is left as it is");
    }
  }

  // The new file is written beside the target, under a name of its own so that two
  // writers of the same file never share it, and renamed over the target: a reader finds
  // the old file or the whole new one.
  std::string TempName;
  TFd File(CreateSibling(Target.Path, TempName));
  if (File.Get() < 0) return Fail(std::strerror(errno));
  TTempFile Temp(TempName);
  if (Target.Exists) {
    // The replacement keeps the old file's owner and mode; when the owner cannot be kept,
    // the file is someone else's and stays as it is (a group alone may change).
    struct stat New {};
    if (::fstat(File.Get(), &New) != 0) return Fail(std::strerror(errno));
    if ((New.st_uid != Target.Stat.st_uid || New.st_gid != Target.Stat.st_gid) &&
        ::fchown(File.Get(), Target.Stat.st_uid, Target.Stat.st_gid) != 0 &&
        New.st_uid != Target.Stat.st_uid) {
      return Fail("it belongs to another user and is left as it is");
    }
    if (::fchmod(File.Get(), Target.Stat.st_mode & 07777) != 0) return Fail(std::strerror(errno));
  }
  const std::string Data = Text();
  for (size_t Done = 0; Done < Data.size();) {
    const ssize_t Count = ::write(File.Get(), Data.data() + Done, Data.size() - Done);
    if (Count < 0 && errno == EINTR) continue;
    if (Count < 0) return Fail(std::strerror(errno));
    Done += static_cast<size_t>(Count);
  }
  if (::fsync(File.Get()) != 0 || !File.Close()) return Fail(std::strerror(errno));
  if (::rename(Temp.Name().c_str(), Target.Path.c_str()) != 0) return Fail(std::strerror(errno));
  Temp.Keep();
  return true;
}
