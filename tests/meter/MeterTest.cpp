// The meter object over a simulated card: the settings it reads and writes, the reference
// rule and its change event, and the swap it hands the analysis.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/uSignalIn.h"
#include "meter/uIniFile.h"
#include "meter/uMeter.h"
#include "output/uSignalOut.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"

namespace {

class Meter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    SetDriverTable({std::make_shared<TSimCard>()});
    FMeter = std::make_unique<TMeter>();
    FMeter->SetSettingsFile(SettingsFile());
    FMeter->OnReferenceChanged = [this](Extended Ohms) { FChanges.push_back(Ohms); };
  }
  void TearDown() override {
    FMeter.reset();
    SetDriverTable({});
  }

  std::string SettingsFile() const { return FDir.filePath("tarnel.ini").toStdString(); }

  void WriteFile(const std::vector<std::pair<std::string, std::string>>& Keys) {
    TIniFile Ini(SettingsFile());
    for (const auto& [Key, Value] : Keys) Ini.WriteString("Tarnel", Key, Value);
    ASSERT_TRUE(Ini.UpdateFile()) << Ini.ErrorText();
  }

  QTemporaryDir FDir;
  std::unique_ptr<TMeter> FMeter;
  std::vector<Extended> FChanges;
  std::vector<std::string> FProblems;
};

TEST_F(Meter, ReferenceRuleAndItsEvent) {
  TMeter& M = *FMeter;
  ASSERT_EQ(M.Reference(), 10.0L);
  struct TCase {
    const char* Text;
    const char* Problem;
    Extended InUse;
  };
  const TCase Cases[] = {
      {"4k7", "", 4700},
      // The same value again raises nothing.
      {"4700", "", 4700},
      {"4,7", "'4,7' is not a valid floating point value", 4700},
      {"", "'' is not a valid floating point value", 4700},
      {"0", "'0' is not a resistance from 0.1 to 1000000 ohms", 4700},
      {"1e400", "'1e400' is not a resistance from 0.1 to 1000000 ohms", 4700},
      {"470m", "", 0.47L},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    EXPECT_EQ(M.SetReferenceText(Case.Text), Case.Problem);
    EXPECT_EQ(M.Reference(), Case.InUse);
    // The analysis computes with the meter's value.
    EXPECT_EQ(M.RunController().Analysis().RefResistance(), Case.InUse);
  }
  EXPECT_FALSE(M.SetReference(0.05L));
  EXPECT_TRUE(M.SetReference(0.47L));
  EXPECT_EQ(FChanges, (std::vector<Extended>{4700, 0.47L}));
}

TEST_F(Meter, SettingsReadThenWrittenBack) {
  WriteFile({{"Reference resistor", "4.7"}, {"Swap L<->R", "1"}, {"Reference tolerance", "0.001"}});
  TMeter& M = *FMeter;
  M.Create();
  M.ReadSettings([this](const std::string& Problem) { FProblems.push_back(Problem); });
  EXPECT_EQ(M.Reference(), 4.7L);
  EXPECT_TRUE(M.Swap());
  EXPECT_TRUE(M.RunController().FSwapSource());
  EXPECT_NEAR(static_cast<double>(M.ReferenceTolerance()), 0.001, 1e-12);
  EXPECT_TRUE(FProblems.empty());
  EXPECT_EQ(FChanges, (std::vector<Extended>{4.7L}));
  M.BindStoredDevices();
  ASSERT_GE(M.SignalIn()->GetDevice(), 0);
  ASSERT_GE(M.SignalOut()->GetDevice(), 0);

  M.SetSwap(false);
  EXPECT_FALSE(M.RunController().FSwapSource());
  ASSERT_EQ(M.SetReferenceText("4k7"), "");
  EXPECT_EQ(M.SaveSettings([](TIniFile& Ini) { Ini.WriteString("Window", "Kept", "yes"); }), "");
  const TIniFile Ini(SettingsFile());
  EXPECT_EQ(Ini.ReadFloat("Tarnel", "Reference resistor", 0), 4700);
  EXPECT_TRUE(Ini.ReadBool("Tarnel", "Swap L<->R", true) == false);
  EXPECT_NEAR(static_cast<double>(Ini.ReadFloat("Tarnel", "Reference tolerance", 0)), 0.001, 1e-12);
  EXPECT_EQ(Ini.ReadString("Tarnel", "Input name", ""),
            M.SignalIn()->GetDeviceName(M.SignalIn()->GetDevice()));
  EXPECT_EQ(Ini.ReadString("Tarnel", "Output name", ""),
            M.SignalOut()->GetDeviceName(M.SignalOut()->GetDevice()));
  EXPECT_EQ(Ini.ReadString("Window", "Kept", ""), "yes");
  M.Close();
  EXPECT_EQ(M.SignalIn(), nullptr);
}

TEST_F(Meter, UnreadableSettingsAreTold) {
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(SettingsFile())));
  FMeter->Create();
  FMeter->ReadSettings([this](const std::string& Problem) { FProblems.push_back(Problem); });
  ASSERT_EQ(FProblems.size(), 1u);
  EXPECT_EQ(FProblems[0].rfind("Settings not read: ", 0), 0u) << FProblems[0];
  EXPECT_EQ(FMeter->Reference(), 10.0L);
  EXPECT_TRUE(FChanges.empty());
}

TEST(MeterDevices, FoundByIndexOrName) {
  const std::vector<std::string> Names = {"Card A", "Card B", "Card B", "7"};
  const auto NameOf = [&Names](int32_t i) { return Names[static_cast<std::size_t>(i)]; };
  EXPECT_EQ(FindDeviceByText("1", 4, NameOf), 1);
  EXPECT_EQ(FindDeviceByText("Card B", 4, NameOf), 1);
  EXPECT_EQ(FindDeviceByText("Card C", 4, NameOf), -1);
  EXPECT_EQ(FindDeviceByText("4", 4, NameOf), -1);
  EXPECT_EQ(FindDeviceByText("-1", 4, NameOf), -1);
  // A text that reads as an index is an index.
  EXPECT_EQ(FindDeviceByText("7", 4, NameOf), -1);
}

}  // namespace
