// The meter object over a simulated card: the settings it reads and writes, the reference
// rule and its change event, the swap it hands the analysis, and the question before a Start
// replaces a kept calibration.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/uCalibrIn.h"
#include "input/uSignalIn.h"
#include "meter/uCalibrationFile.h"
#include "meter/uCompensation.h"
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
  // The run controller's log, while the meter lives.
  std::vector<std::string> FLog;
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

// The frequency plan as a setting: its rule, its event, and its key, which a file gets
// only once a plan other than Octaves was set, and which the next start reads back.
TEST_F(Meter, FrequencyPlanRuleEventAndKey) {
  std::vector<std::string> Plans;
  FMeter->OnPlanChanged = [&Plans](const TPlanRequest& R) { Plans.push_back(PlanRequestText(R)); };
  FMeter->Create();
  FMeter->ReadSettings({});
  FMeter->BindStoredDevices();
  ASSERT_EQ(FMeter->SaveSettings(), "");
  EXPECT_EQ(TIniFile(SettingsFile()).ReadString("Tarnel", "Frequency plan", "none"), "none");
  struct TCase {
    const char* Text;
    bool Taken;
    TPlanKind InUse;
  };
  const TCase Cases[] = {
      {"1k", true, TPlanKind::Spot},
      // The same plan again raises nothing.
      {"1000", true, TPlanKind::Spot},
      {"30k", false, TPlanKind::Spot},
      {"1x", false, TPlanKind::Spot},
      {"20:20k:12/oct", true, TPlanKind::Sweep},
      {"100,120,1k,10k", true, TPlanKind::List},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    EXPECT_EQ(FMeter->SetPlanText(Case.Text).empty(), Case.Taken);
    EXPECT_EQ(FMeter->Plan().Kind, Case.InUse);
    EXPECT_EQ(FMeter->RunController().PlanRequest().Kind, Case.InUse);
  }
  EXPECT_EQ(Plans, (std::vector<std::string>{"1000", "20:20000:12/oct", "100,120,1000,10000"}));
  ASSERT_EQ(FMeter->SaveSettings(), "");
  EXPECT_EQ(TIniFile(SettingsFile()).ReadString("Tarnel", "Frequency plan", ""),
            "100,120,1000,10000");
  FMeter->Close();

  TMeter Next;
  Next.SetSettingsFile(SettingsFile());
  Next.Create();
  Next.ReadSettings([this](const std::string& Problem) { FProblems.push_back(Problem); });
  EXPECT_TRUE(FProblems.empty()) << FProblems.front();
  EXPECT_EQ(PlanRequestText(Next.Plan()), "100,120,1000,10000");
  Next.Close();
}

// A sweep's test frequency: 0 (the point nearest 1 kHz) until one is set, a frequency text
// or "auto", the refused ones keeping the one before; kept under "Test frequency" once set,
// and a refused key told as a problem of the settings.
TEST_F(Meter, TestFrequencyRuleAndKey) {
  FMeter->Create();
  FMeter->ReadSettings({});
  FMeter->BindStoredDevices();
  EXPECT_EQ(FMeter->TestFrequency(), 0);
  ASSERT_EQ(FMeter->SaveSettings(), "");
  EXPECT_EQ(TIniFile(SettingsFile()).ReadString("Tarnel", "Test frequency", "none"), "none");
  struct TCase {
    const char* Text;
    bool Taken;
    Extended InUse;
  };
  const TCase Cases[] = {
      {"5k", true, 5000},     {"1x", false, 5000}, {"100,120", false, 5000}, {"auto", true, 0},
      {" 15k ", true, 15000}, {"", true, 0},       {"1016", true, 1016},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    EXPECT_EQ(FMeter->SetTestFrequencyText(Case.Text).empty(), Case.Taken);
    EXPECT_EQ(FMeter->TestFrequency(), Case.InUse);
    EXPECT_EQ(FMeter->RunController().PlanTestFrequency(), Case.InUse);
  }
  ASSERT_EQ(FMeter->SaveSettings(), "");
  EXPECT_EQ(TIniFile(SettingsFile()).ReadString("Tarnel", "Test frequency", ""), "1016");
  FMeter->Close();

  TMeter Next;
  Next.SetSettingsFile(SettingsFile());
  Next.Create();
  Next.ReadSettings([this](const std::string& Problem) { FProblems.push_back(Problem); });
  EXPECT_TRUE(FProblems.empty()) << FProblems.front();
  EXPECT_EQ(Next.TestFrequency(), 1016);
  Next.Close();

  TIniFile Ini(SettingsFile());
  Ini.WriteString("Tarnel", "Test frequency", "fast");
  ASSERT_TRUE(Ini.UpdateFile());
  TMeter Refused;
  Refused.SetSettingsFile(SettingsFile());
  Refused.Create();
  Refused.ReadSettings([this](const std::string& Problem) { FProblems.push_back(Problem); });
  ASSERT_EQ(FProblems.size(), 1u);
  EXPECT_EQ(FProblems[0].rfind("Settings: \"Test frequency\"", 0), 0u) << FProblems[0];
  EXPECT_EQ(Refused.TestFrequency(), 0);
  Refused.Close();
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

// A Start in Calibration mode with no run going on asks before it replaces a kept
// calibration that has compensation steps, and only then; the answer decides whether the
// run controller starts, and "Don't ask again" is kept in the settings file, which holds no
// such key until the user has chosen.
TEST_F(Meter, StartAsksBeforeReplacingAKeptCalibration) {
  constexpr int64_t Now = 1700000000;
  const std::string Folder = FDir.filePath("calibrations").toStdString();
  std::vector<std::string>& Log = FLog;
  const auto StartUp = [&]() -> TMeter& {
    FMeter = std::make_unique<TMeter>();
    FMeter->SetSettingsFile(SettingsFile());
    FMeter->SetCalibrationFolder(Folder);
    TRunController& Core = FMeter->RunController();
    Core.FNow = [] { return Now; };
    Core.OnLog = [&Log](const std::string& Text, bool) { Log.push_back(Text); };
    int Shown = 0;
    EXPECT_TRUE(FMeter->StartUp("", {"A problem of the front end."}, [&] { ++Shown; }));
    EXPECT_EQ(Shown, 1);
    return *FMeter;
  };
  TMeter& First = StartUp();
  EXPECT_FALSE(First.RunController().Calibrated());
  EXPECT_FALSE(First.StartNeedsConfirmation()) << "nothing kept";
  // The kept calibration of the card's devices, two hours old, with a short step.
  TCalibrationRecord Kept = First.RunController().Calibration();
  Kept.Input = {true, Now - 7200, 10};
  Kept.BlockSize = 4096;
  Kept.Tables = First.SignalIn()->CalibrIn().Channels();
  Kept.Compensation.Steps[static_cast<std::size_t>(TCompensationStep::Short)] = {true, Now - 7200,
                                                                                 10};
  std::string Error;
  ASSERT_TRUE(SaveCalibration(Folder, Kept, Error)) << Error;
  ASSERT_EQ(First.SaveSettings(), "");
  EXPECT_EQ(TIniFile(SettingsFile()).ReadString("Calibration", "Ask before replacing", ""), "")
      << "not chosen yet";

  Log.clear();
  TMeter& M = StartUp();
  // The front end's problem after the controllers' creation, before the settings and the
  // kept calibration; the last line says that the start-up is done.
  const auto Problem = std::find(Log.begin(), Log.end(), "A problem of the front end.");
  const auto Loaded = std::find_if(Log.begin(), Log.end(), [](const std::string& Line) {
    return Line.rfind("Kept calibration loaded.", 0) == 0;
  });
  ASSERT_NE(Problem, Log.end());
  EXPECT_NE(Problem, Log.begin());
  EXPECT_LT(Problem, Loaded);
  ASSERT_FALSE(Log.empty());
  EXPECT_EQ(Log.back(), "Creation is done.");
  ASSERT_TRUE(M.RunController().Calibrated());
  TRunController& Core = M.RunController();
  struct TCase {
    int RunMode;
    bool Ask;
    bool Asks;
  };
  for (const TCase& Case : {TCase{0, true, true}, TCase{1, true, false}, TCase{0, false, false}}) {
    SCOPED_TRACE("run mode " + std::to_string(Case.RunMode));
    Core.SetRunMode(Case.RunMode);
    M.SetAskBeforeReplacing(Case.Ask);
    EXPECT_EQ(M.StartNeedsConfirmation(), Case.Asks);
  }
  Core.SetRunMode(0);
  Core.ApplyRunMode();
  M.SetAskBeforeReplacing(true);

  // Kept: nothing starts, asked once with the question that names what would be lost.
  std::vector<std::string> Questions;
  TMeter::TReplaceAnswer Answer{false, false};
  const TMeter::TAskReplace Ask = [&](const std::string& Question) {
    Questions.push_back(Question);
    return Answer;
  };
  Log.clear();
  EXPECT_FALSE(M.StartClick(Ask));
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Questions[0], M.ReplaceQuestion());
  EXPECT_NE(Questions[0].find("A calibration from 2 h ago"), std::string::npos) << Questions[0];
  EXPECT_NE(Questions[0].find("compensation steps short"), std::string::npos) << Questions[0];
  EXPECT_EQ(Log,
            (std::vector<std::string>{"Calibration not started: the kept calibration stays."}));
  EXPECT_EQ(Core.Phase(), TRunPhase::Idle);
  EXPECT_TRUE(M.AskBeforeReplacing());

  // Kept again, and asked no more: the choice is written, and a restart reads it.
  Answer = {false, true};
  EXPECT_FALSE(M.StartClick(Ask));
  EXPECT_EQ(Questions.size(), 2u);
  EXPECT_FALSE(M.AskBeforeReplacing());
  EXPECT_FALSE(M.StartNeedsConfirmation());
  ASSERT_EQ(M.SaveSettings(), "");
  EXPECT_EQ(TIniFile(SettingsFile()).ReadString("Calibration", "Ask before replacing", ""), "0");
  TMeter& Again = StartUp();
  EXPECT_FALSE(Again.AskBeforeReplacing());

  // Without the question the click is the run controller's start action.
  Again.RunController().ApplyRunMode();
  EXPECT_TRUE(Again.StartClick(Ask));
  EXPECT_EQ(Questions.size(), 2u);
  EXPECT_NE(Again.RunController().Phase(), TRunPhase::Idle);
  Again.RunController().StopCalibration();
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
