// The settings file: lookups without regard to case and blanks, number forms, defaults,
// writes that keep every other line, and files as other programs and users leave them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "meter/uIniFile.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() /
           ("tarnel-ini-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(FDir);
    FPath = (FDir / "tarnel.ini").string();
  }
  void TearDown() override {
    std::error_code Ignored;
    std::filesystem::remove_all(FDir, Ignored);
  }
  void WriteFile(const std::string& Text) { std::ofstream(FPath, std::ios::binary) << Text; }
  std::string ReadFile() {
    std::ifstream In(FPath, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }

  std::filesystem::path FDir;
  std::string FPath;
};

TEST_F(IniFileTest, MissingFileGivesDefaults) {
  TIniFile Ini(FPath);
  EXPECT_EQ(Ini.ReadInteger("Tarnel", "Input", 3), 3);
  EXPECT_EQ(Ini.ReadFloat("Tarnel", "Reference resistor", 10), 10);
  EXPECT_FALSE(Ini.ReadBool("Tarnel", "Swap L<->R", false));
}

TEST_F(IniFileTest, ReadsValuesWithoutRegardToCaseAndBlanks) {
  WriteFile(
      "; comment\n"
      "[Other]\nInput=7\n"
      "  [ tarnel ]  \n"
      "  INPUT =  $1A \n"
      "output=0x10\r\n"
      "Reference resistor = 4.7\n"
      "swap l<->r=2\n"
      "Bad=12abc\n");
  TIniFile Ini(FPath);
  EXPECT_EQ(Ini.ReadInteger("Tarnel", "Input", -1), 26);
  EXPECT_EQ(Ini.ReadInteger("Tarnel", "Output", -1), 16);
  EXPECT_EQ(Ini.ReadFloat("Tarnel", "Reference resistor", 10), 4.7L);
  EXPECT_TRUE(Ini.ReadBool("Tarnel", "Swap L<->R", false));
  EXPECT_EQ(Ini.ReadInteger("Tarnel", "Bad", 5), 5) << "a malformed number gives the default";
  EXPECT_EQ(Ini.ReadInteger("Other", "Input", -1), 7);
  EXPECT_EQ(Ini.ReadInteger("Missing", "Input", -1), -1);
}

TEST_F(IniFileTest, WritesInPlaceAndKeepsOtherLines) {
  WriteFile(
      "; my notes\n"
      "[Tarnel]\n"
      "INPUT = 1\n"
      "Custom=keep me\n"
      "\n"
      "[Other]\n"
      "x=1\n");
  TIniFile Ini(FPath);
  Ini.WriteInteger("Tarnel", "Input", 2);
  Ini.WriteInteger("Tarnel", "Output", 0);
  Ini.WriteFloat("Tarnel", "Reference resistor", 4.7);
  Ini.WriteBool("Tarnel", "Swap L<->R", true);
  Ini.WriteString("New", "k", "v");
  ASSERT_TRUE(Ini.UpdateFile()) << Ini.ErrorText();
  EXPECT_EQ(ReadFile(),
            "; my notes\n"
            "[Tarnel]\n"
            "INPUT = 2\n"
            "Custom=keep me\n"
            "Output=0\n"
            "Reference resistor=4.7\n"
            "Swap L<->R=1\n"
            "\n"
            "[Other]\n"
            "x=1\n"
            "\n"
            "[New]\n"
            "k=v\n");
}

TEST_F(IniFileTest, NewFileHoldsTheSectionInWriteOrder) {
  TIniFile Ini(FPath);
  Ini.WriteInteger("Tarnel", "Input", 0);
  Ini.WriteInteger("Tarnel", "Output", 0);
  Ini.WriteFloat("Tarnel", "Reference resistor", 10);
  Ini.WriteBool("Tarnel", "Swap L<->R", false);
  ASSERT_TRUE(Ini.UpdateFile());
  EXPECT_EQ(ReadFile(), "[Tarnel]\nInput=0\nOutput=0\nReference resistor=10\nSwap L<->R=0\n");
}

TEST_F(IniFileTest, UnwritablePlaceFails) {
  TIniFile Ini((FDir / "no such folder" / "tarnel.ini").string());
  Ini.WriteInteger("Tarnel", "Input", 2);
  EXPECT_FALSE(Ini.UpdateFile());
  EXPECT_NE(Ini.ErrorText().find("tarnel.ini"), std::string::npos) << Ini.ErrorText();
}

// Two writers of the same file, as two programs saving their settings at once, and a
// reader between them: every write succeeds, and the reader finds one whole file or the
// other, never a part, and no sibling stays behind.
TEST_F(IniFileTest, ConcurrentWritersAndAReader) {
  const auto Content = [](char Fill) {
    return "[Tarnel]\nValue=" + std::string(20000, Fill) + "\nEnd=1\n";
  };
  const std::string Texts[] = {Content('a'), Content('b')};
  WriteFile(Texts[0]);
  std::atomic<bool> Done{false};
  const auto Writer = [&](const std::string& Text) {
    int Failures = 0;
    for (int i = 0; i < 150; ++i) {
      TIniFile Ini(FPath);
      Ini.SetText(Text);
      if (!Ini.UpdateFile()) ++Failures;
    }
    return Failures;
  };
  std::future<int> A = std::async(std::launch::async, Writer, Texts[0]);
  std::future<int> B = std::async(std::launch::async, Writer, Texts[1]);
  std::future<int> Partial = std::async(std::launch::async, [&] {
    int Count = 0;
    while (!Done) {
      const std::string Read = ReadFile();
      if (Read != Texts[0] && Read != Texts[1]) ++Count;
    }
    return Count;
  });
  EXPECT_EQ(A.get(), 0);
  EXPECT_EQ(B.get(), 0);
  Done = true;
  EXPECT_EQ(Partial.get(), 0) << "the reader saw a part of a file";
  std::size_t Files = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(FDir)) {
    static_cast<void>(Entry);
    ++Files;
  }
  EXPECT_EQ(Files, 1u);
}

TEST_F(IniFileTest, RoundTripUnderCommaLocale) {
  const std::string Old = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale missing";
  {
    TIniFile Ini(FPath);
    Ini.WriteFloat("Tarnel", "Reference resistor", 4.7);
    ASSERT_TRUE(Ini.UpdateFile());
  }
  TIniFile Ini(FPath);
  const Extended R = Ini.ReadFloat("Tarnel", "Reference resistor", 10);
  std::setlocale(LC_ALL, Old.c_str());
  EXPECT_EQ(ReadFile(), "[Tarnel]\nReference resistor=4.7\n");
  EXPECT_EQ(R, 4.7L);
}

// What the window does with the file: at the start it reads the four keys, at the close it
// writes them. Each row is a file as a user, an editor or another program may leave it.
enum class TKind { Missing, Regular, ReadOnly, Private, Link, DanglingLink, Fifo, Folder };
// At the close: new values, or the values read (which must leave the file as it was).
enum class TClose { NewValues, SameValues };

struct TValues {
  int32_t Input, Output;
  Extended Reference;
  bool Swap;
};
const TValues Defaults{9, 9, 10, false};
const TValues NewValues{1, 0, 4.7L, true};
const char* const NewSection =
    "[Tarnel]\nInput=1\nOutput=0\nReference resistor=4.7\nSwap L<->R=1\n";

struct TFileCase {
  const char* Name;
  TKind Kind;
  const char* In;           // the file's bytes (the link target's, for a link)
  TValues Read;             // what the start reads, Defaults for what is missing or invalid
  const char* ReadMessage;  // part of the reader's ErrorText, "" for none
  TClose Close;
  const char* Out;           // the bytes after the close; nullptr when there are none to read
  const char* WriteMessage;  // part of UpdateFile's ErrorText, "" when it succeeds
};

const TFileCase FileCases[] = {
    {"missing file", TKind::Missing, "", Defaults, "", TClose::NewValues, NewSection, ""},
    {"byte-order mark before the section",
     TKind::Regular,
     "\xEF\xBB\xBF[Tarnel]\nInput=3\nOutput=2\nReference resistor=22\nSwap L<->R=1\n",
     {3, 2, 22, true},
     "",
     TClose::NewValues,
     "\xEF\xBB\xBF[Tarnel]\nInput=1\nOutput=0\nReference resistor=4.7\nSwap L<->R=1\n",
     ""},
    {"CRLF lines keep their CR and new lines get one",
     TKind::Regular,
     "; mine\r\n[Tarnel]\r\nInput=3\r\nCustom=x\r\n\r\n[Other]\r\nk=v\r\n",
     {3, 9, 10, false},
     "",
     TClose::NewValues,
     "; mine\r\n[Tarnel]\r\nInput=1\r\nCustom=x\r\nOutput=0\r\nReference resistor=4.7\r\n"
     "Swap L<->R=1\r\n\r\n[Other]\r\nk=v\r\n",
     ""},
    {"mixed line ends each stay, new lines take the first",
     TKind::Regular,
     "[Tarnel]\r\nInput=3\nOutput=2\r\n; x\n",
     {3, 2, 10, false},
     "",
     TClose::NewValues,
     "[Tarnel]\r\nInput=1\nOutput=0\r\nReference resistor=4.7\r\nSwap L<->R=1\r\n; x\n",
     ""},
    {"CR CR LF line ends",
     TKind::Regular,
     "[Tarnel]\r\r\nInput=3\r\r\nSwap L<->R=1\r\r\n",
     {3, 9, 10, true},
     "",
     TClose::NewValues,
     "[Tarnel]\r\r\nInput=1\r\r\nSwap L<->R=1\r\r\nOutput=0\r\r\nReference resistor=4.7\r\r\n",
     ""},
    {"carriage returns that end no line",
     TKind::Regular,
     "[Tarnel]\r\t\nInput=3\r \r\n",
     {3, 9, 10, false},
     "",
     TClose::NewValues,
     "[Tarnel]\r\t\nInput=1\r\nOutput=0\nReference resistor=4.7\nSwap L<->R=1\n",
     ""},
    {"no line end after the last key",
     TKind::Regular,
     "[Tarnel]\nInput=3",
     {3, 9, 10, false},
     "",
     TClose::NewValues,
     "[Tarnel]\nInput=1\nOutput=0\nReference resistor=4.7\nSwap L<->R=1",
     ""},
    {"no line end after another section",
     TKind::Regular,
     "[Tarnel]\nInput=3\n\n[Other]\nk=v",
     {3, 9, 10, false},
     "",
     TClose::NewValues,
     "[Tarnel]\nInput=1\nOutput=0\nReference resistor=4.7\nSwap L<->R=1\n\n[Other]\nk=v",
     ""},
    {"new section after a last line without line end", TKind::Regular, "; mine\r\nx=1", Defaults,
     "", TClose::NewValues,
     "; mine\r\nx=1\r\n\r\n[Tarnel]\r\nInput=1\r\nOutput=0\r\nReference resistor=4.7\r\n"
     "Swap L<->R=1",
     ""},
    {"same values written back leave every byte",
     TKind::Regular,
     "\xEF\xBB\xBF; mine\r\n[tarnel]\r\n  Input = 3\r\nOutput=2\n\tReference resistor=4.7\r\r\n"
     "Swap L<->R=1",
     {3, 2, 4.7L, true},
     "",
     TClose::SameValues,
     "\xEF\xBB\xBF; mine\r\n[tarnel]\r\n  Input = 3\r\nOutput=2\n\tReference resistor=4.7\r\r\n"
     "Swap L<->R=1",
     ""},
    {"section doubled by an earlier close",
     TKind::Regular,
     "\xEF\xBB\xBF[Tarnel]\nInput=3\n\n[Tarnel]\nInput=0\nOutput=0\n",
     {3, 9, 10, false},
     "",
     TClose::NewValues,
     "\xEF\xBB\xBF[Tarnel]\nInput=1\nOutput=0\nReference resistor=4.7\nSwap L<->R=1\n"
     "\n[Tarnel]\nInput=0\nOutput=0\n",
     ""},
    {"reference beyond a double", TKind::Regular, "[Tarnel]\nReference resistor=1e400\n", Defaults,
     "", TClose::NewValues, "[Tarnel]\nReference resistor=4.7\nInput=1\nOutput=0\nSwap L<->R=1\n",
     ""},
    {"reference below a double", TKind::Regular, "[Tarnel]\nReference resistor=-1e-400\n", Defaults,
     "", TClose::NewValues, "[Tarnel]\nReference resistor=4.7\nInput=1\nOutput=0\nSwap L<->R=1\n",
     ""},
    // A double holds it, with the fewer digits that a subnormal has.
    {"reference a subnormal double",
     TKind::Regular,
     "[Tarnel]\nReference resistor=1e-310\n",
     {9, 9, 1e-310L, false},
     "",
     TClose::SameValues,
     "[Tarnel]\nReference resistor=9.99999999999997E-311\nInput=9\nOutput=9\nSwap L<->R=0\n",
     ""},
    {"second sign", TKind::Regular, "[Tarnel]\nInput=+-5\nSwap L<->R=+-1\n", Defaults, "",
     TClose::NewValues, "[Tarnel]\nInput=1\nSwap L<->R=1\nOutput=0\nReference resistor=4.7\n", ""},
    {"symbolic link",
     TKind::Link,
     "\xEF\xBB\xBF[Tarnel]\r\nInput=3\r\n",
     {3, 9, 10, false},
     "",
     TClose::NewValues,
     "\xEF\xBB\xBF[Tarnel]\r\nInput=1\r\nOutput=0\r\nReference resistor=4.7\r\nSwap L<->R=1\r\n",
     ""},
    {"symbolic link to a missing file", TKind::DanglingLink, "", Defaults, "", TClose::NewValues,
     NewSection, ""},
    {"read-only file",
     TKind::ReadOnly,
     "[Tarnel]\nInput=3\n",
     {3, 9, 10, false},
     "",
     TClose::NewValues,
     "[Tarnel]\nInput=3\n",
     "read-only"},
    {"private file keeps its mode",
     TKind::Private,
     "[Tarnel]\nInput=3\n",
     {3, 9, 10, false},
     "",
     TClose::NewValues,
     "[Tarnel]\nInput=1\nOutput=0\nReference resistor=4.7\nSwap L<->R=1\n",
     ""},
    {"FIFO", TKind::Fifo, "", Defaults, "not a regular file", TClose::NewValues, nullptr,
     "not a regular file"},
    {"folder", TKind::Folder, "", Defaults, "not a regular file", TClose::NewValues, nullptr,
     "not a regular file"},
};

class IniFileCaseTest : public IniFileTest {
 protected:
  // Where the file's bytes are: the link target for a link.
  std::filesystem::path ContentPath(TKind Kind) const {
    const bool Linked = Kind == TKind::Link || Kind == TKind::DanglingLink;
    return Linked ? FDir / "real" / "tarnel.ini" : std::filesystem::path(FPath);
  }

  void Prepare(const TFileCase& C) {
    std::filesystem::create_directories(FDir / "real");
    switch (C.Kind) {
      case TKind::Missing:
      case TKind::DanglingLink:
        break;
      case TKind::Fifo:
        ASSERT_EQ(::mkfifo(FPath.c_str(), 0644), 0);
        break;
      case TKind::Folder:
        std::filesystem::create_directory(FPath);
        break;
      default:
        std::ofstream(ContentPath(C.Kind), std::ios::binary) << C.In;
    }
    if (C.Kind == TKind::Link || C.Kind == TKind::DanglingLink) {
      std::filesystem::create_symlink("real/tarnel.ini", FPath);
    }
    if (C.Kind == TKind::ReadOnly) std::filesystem::permissions(FPath, Perms(0444));
    if (C.Kind == TKind::Private) std::filesystem::permissions(FPath, Perms(0600));
  }

  // Reads as the window's start does; a reader that blocks fails the row, and a writer that
  // opens and closes the FIFO then lets it go.
  TIniFile Open() {
    auto Reader = std::async(std::launch::async, [this] { return TIniFile(FPath); });
    if (Reader.wait_for(std::chrono::seconds(3)) == std::future_status::timeout) {
      ADD_FAILURE() << "reading the file blocks";
      ::close(::open(FPath.c_str(), O_WRONLY | O_NONBLOCK));
    }
    return Reader.get();
  }

  static std::filesystem::perms Perms(unsigned Mode) {
    return static_cast<std::filesystem::perms>(Mode);
  }
  static std::string Bytes(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  // The files in the case's folders, to find leftovers of a write.
  std::vector<std::string> Listing() const {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(FDir)) {
      Names.push_back(Entry.path().lexically_relative(FDir).string());
    }
    std::sort(Names.begin(), Names.end());
    return Names;
  }
};

TEST_F(IniFileCaseTest, FilesAsOthersLeaveThem) {
  for (const TFileCase& C : FileCases) {
    SCOPED_TRACE(C.Name);
    std::filesystem::remove_all(FDir);
    Prepare(C);
    const std::vector<std::string> Before = Listing();
    const std::filesystem::file_status Status = std::filesystem::symlink_status(FPath);
    const std::optional<std::filesystem::perms> Mode =
        std::filesystem::is_regular_file(ContentPath(C.Kind))
            ? std::optional(std::filesystem::status(ContentPath(C.Kind)).permissions())
            : std::nullopt;

    TIniFile Start = Open();
    const TValues Read{Start.ReadInteger("Tarnel", "Input", Defaults.Input),
                       Start.ReadInteger("Tarnel", "Output", Defaults.Output),
                       Start.ReadFloat("Tarnel", "Reference resistor", Defaults.Reference),
                       Start.ReadBool("Tarnel", "Swap L<->R", Defaults.Swap)};
    EXPECT_EQ(Read.Input, C.Read.Input);
    EXPECT_EQ(Read.Output, C.Read.Output);
    EXPECT_EQ(Read.Reference, C.Read.Reference);
    EXPECT_EQ(Read.Swap, C.Read.Swap);
    if (*C.ReadMessage) {
      EXPECT_NE(Start.ErrorText().find(C.ReadMessage), std::string::npos) << Start.ErrorText();
      EXPECT_NE(Start.ErrorText().find(FPath), std::string::npos) << Start.ErrorText();
    } else {
      EXPECT_EQ(Start.ErrorText(), "");
    }

    TIniFile Close = Open();
    const TValues& Written = C.Close == TClose::NewValues ? NewValues : Read;
    Close.WriteInteger("Tarnel", "Input", Written.Input);
    Close.WriteInteger("Tarnel", "Output", Written.Output);
    Close.WriteFloat("Tarnel", "Reference resistor", static_cast<double>(Written.Reference));
    Close.WriteBool("Tarnel", "Swap L<->R", Written.Swap);
    const bool Saved = Close.UpdateFile();
    EXPECT_EQ(Saved, !*C.WriteMessage);
    if (*C.WriteMessage) {
      EXPECT_NE(Close.ErrorText().find(C.WriteMessage), std::string::npos) << Close.ErrorText();
    } else {
      EXPECT_EQ(Close.ErrorText(), "");
    }

    if (C.Out) {
      EXPECT_EQ(Bytes(ContentPath(C.Kind)), C.Out);
    }
    // The file stays what it was: a link stays a link, a FIFO a FIFO; its mode stays; and the
    // write leaves nothing beside it.
    if (C.Kind != TKind::Missing) {
      EXPECT_EQ(std::filesystem::symlink_status(FPath).type(), Status.type());
    }
    if (Mode) {
      EXPECT_EQ(std::filesystem::status(ContentPath(C.Kind)).permissions(), *Mode);
    }
    std::vector<std::string> After = Listing();
    if (Saved && (C.Kind == TKind::Missing || C.Kind == TKind::DanglingLink)) {
      EXPECT_EQ(After.size(), Before.size() + 1);
      std::erase(After, ContentPath(C.Kind).lexically_relative(FDir).string());
    }
    EXPECT_EQ(After, Before);
  }
}

}  // namespace
