// The settings file: lookups without regard to case and blanks, number forms, defaults,
// and writes that keep every other line.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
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

}  // namespace
