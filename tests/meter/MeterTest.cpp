// The meter object over a simulated card: the settings it reads and writes, the reference
// rule and its change event, the swap it hands the analysis, and the question before a Start
// replaces a kept calibration.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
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
#include "platform/uMessages.h"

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

// The output level and the full-scale voltage as settings: their rules, the level's event,
// their keys (none in a file until each was set), a refused key told at the next start; and
// the voltage of a tone from them, which a voltage asked for turns back into the level.
TEST_F(Meter, OutputLevelAndFullScaleVoltage) {
  std::vector<Extended> Levels;
  FMeter->OnOutputLevelChanged = [&Levels](Extended Db) { Levels.push_back(Db); };
  FMeter->Create();
  FMeter->ReadSettings({});
  FMeter->BindStoredDevices();
  ASSERT_EQ(FMeter->SaveSettings(), "");
  EXPECT_EQ(TIniFile(SettingsFile()).ReadString("Tarnel", "Output level", "none"), "none");
  EXPECT_EQ(TIniFile(SettingsFile()).ReadString("Tarnel", "Full-scale voltage", "none"), "none");
  Extended Volts = 0;
  EXPECT_FALSE(FMeter->TestVoltage(Volts)) << "no full-scale voltage yet";

  EXPECT_EQ(FMeter->SetOutputLevelText("-20dB"), "");
  EXPECT_EQ(FMeter->SetOutputLevelText("-20"), "") << "the same level raises nothing";
  EXPECT_EQ(FMeter->SetOutputLevel(-61), "'-61' is not a level from -60 to 0 dB");
  EXPECT_EQ(FMeter->SetOutputLevelText("loud"), "'loud' is not a level in dB");
  EXPECT_EQ(FMeter->RunController().OutputLevel(), -20);
  EXPECT_EQ(Levels, (std::vector<Extended>{-20}));
  EXPECT_EQ(FMeter->SetFullScaleVoltage(-1), "'-1' is not a voltage above 0 and up to 100 V");
  EXPECT_EQ(FMeter->SetFullScaleVoltage(0.775L), "");
  // Before a run, the octave multi-sine's tone (0.45 over the peak of its ten sines' sum).
  ASSERT_TRUE(FMeter->TestVoltage(Volts));
  EXPECT_NEAR(static_cast<double>(Volts), 0.0812 * 0.1 * 0.775, 0.0001);
  Extended Db = 0;
  ASSERT_TRUE(FMeter->LevelForVoltage(Volts / 10, Db));
  EXPECT_NEAR(static_cast<double>(Db), -40, 1e-6);
  EXPECT_FALSE(FMeter->LevelForVoltage(Volts * 100, Db)) << "above the full level";
  EXPECT_FALSE(FMeter->LevelForVoltage(Volts / 1e3, Db)) << "below -60 dB";
  EXPECT_FALSE(FMeter->LevelForVoltage(0, Db));
  ASSERT_EQ(FMeter->SaveSettings(), "");
  FMeter->Close();

  TMeter Next;
  Next.SetSettingsFile(SettingsFile());
  Next.Create();
  Next.ReadSettings([this](const std::string& Problem) { FProblems.push_back(Problem); });
  EXPECT_TRUE(FProblems.empty()) << FProblems.front();
  EXPECT_EQ(Next.OutputLevel(), -20);
  EXPECT_EQ(Next.FullScaleVoltage(), 0.775L);
  Next.Close();

  WriteFile({{"Output level", "-90"}, {"Full-scale voltage", "x"}});
  TMeter Refused;
  Refused.SetSettingsFile(SettingsFile());
  Refused.Create();
  Refused.ReadSettings([this](const std::string& Problem) { FProblems.push_back(Problem); });
  EXPECT_EQ(FProblems, (std::vector<std::string>{
                           "Settings: \"Output level\" '-90' is not a level from -60 to 0 dB",
                           "Settings: \"Full-scale voltage\" 'x' is not a valid floating point "
                           "value"}));
  EXPECT_EQ(Refused.OutputLevel(), 0);
  EXPECT_EQ(Refused.FullScaleVoltage(), 0);
  Refused.Close();
}

// The model choice: "none" until chosen, with no key in the settings file until then; a
// refused name changes nothing; the choice is kept, and a refused stored one is told. No
// plan reading, no model.
TEST_F(Meter, ModelChoiceRuleAndKey) {
  FMeter->Create();
  FMeter->ReadSettings({});
  FMeter->BindStoredDevices();
  EXPECT_EQ(FMeter->ModelChoice(), "none");
  ASSERT_EQ(FMeter->SaveSettings(), "");
  EXPECT_EQ(TIniFile(SettingsFile()).ReadString("Tarnel", "Model", "absent"), "absent");
  struct TCase {
    const char* Choice;
    bool Taken;
    const char* InUse;
  };
  const TCase Cases[] = {
      {"capacitor", true, "capacitor"}, {"condenser", false, "capacitor"},
      {"", false, "capacitor"},         {"speaker-l2r", true, "speaker-l2r"},
      {"none", true, "none"},           {"auto", true, "auto"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Choice);
    EXPECT_EQ(FMeter->SetModelChoice(Case.Choice).empty(), Case.Taken);
    EXPECT_EQ(FMeter->ModelChoice(), Case.InUse);
    EXPECT_EQ(FMeter->PlanModel(), nullptr);
  }
  ASSERT_EQ(FMeter->SaveSettings(), "");
  EXPECT_EQ(TIniFile(SettingsFile()).ReadString("Tarnel", "Model", ""), "auto");
  FMeter->Close();

  TMeter Next;
  Next.SetSettingsFile(SettingsFile());
  Next.Create();
  Next.ReadSettings([this](const std::string& Problem) { FProblems.push_back(Problem); });
  EXPECT_TRUE(FProblems.empty()) << FProblems.front();
  EXPECT_EQ(Next.ModelChoice(), "auto");
  Next.Close();

  WriteFile({{"Model", "condenser"}});
  TMeter Refusing;
  Refusing.SetSettingsFile(SettingsFile());
  Refusing.Create();
  Refusing.ReadSettings([this](const std::string& Problem) { FProblems.push_back(Problem); });
  ASSERT_EQ(FProblems.size(), 1u);
  EXPECT_EQ(FProblems[0].rfind("Settings: \"Model\" 'condenser'", 0), 0u) << FProblems[0];
  EXPECT_EQ(Refusing.ModelChoice(), "none");
  Refusing.Close();
}

// A sweep on the simulated card: every window end fits the chosen model before the window's
// result is raised, so that a front end drawing the result finds the model of the same
// reading; a change of the choice fits the last reading again, and "none" forgets it.
TEST(MeterModel, FittedAtEveryWindowEndOfASweep) {
  auto Card = std::make_shared<TSimCard>();
  SetDriverTable({Card});
  TMeter M;
  M.Create();
  ASSERT_TRUE(M.SetDevices(0, 0));
  TRunController& Core = M.RunController();
  bool Calibrated = false;
  Core.OnLog = [&Calibrated](const std::string& Text, bool) {
    Calibrated = Calibrated || Text == "Calibration done.";
  };
  const auto Drive = [&Card](const std::function<bool()>& Done) {
    for (uint64_t Moved = 0; !Done() && Moved < 120 * 48000; Moved += 256) {
      Card->Advance(256);
      for (int Round = 0; Round < 4; ++Round) ProcessMessages();
    }
    return Done();
  };
  Card->SetComponent(TSimComponent::Short());
  M.SetRunMode(0);
  M.StartClick({});
  ASSERT_TRUE(Drive([&] { return Calibrated; }));
  ASSERT_TRUE(Drive([&] { return Core.Phase() == TRunPhase::Idle; }));

  ASSERT_EQ(M.SetPlanText("20:20k:6/oct"), "");
  ASSERT_EQ(M.SetModelChoice("capacitor"), "");
  // 2.2 µF with 0.05 ohm and 10 nH in series.
  Card->SetComponent(TSimComponent::Series(TSimComponent::Capacitor(2.2e-6L, 0.05L),
                                           TSimComponent::Inductor(10e-9L)));
  std::vector<std::string> Events;
  M.OnPlanModel = [&](const TPlanModel& Model) {
    ASSERT_TRUE(Core.LastPlanReading());
    EXPECT_EQ(&Model, M.PlanModel());
    EXPECT_EQ(M.PlanModelPoints().size(), PlanFitPoints(*Core.LastPlanReading()).size());
    Events.push_back("model " + Model.Choice);
  };
  Core.OnResult = [&](const TAnalysisResult&) { Events.push_back("result"); };
  M.SetRunMode(1);
  M.StartClick({});
  ASSERT_TRUE(Drive([&] { return Events.size() >= 4; })) << Events.size() << " events";
  EXPECT_EQ(Events[0], "model capacitor");
  EXPECT_EQ(Events[1], "result");
  EXPECT_EQ(Events[2], "model capacitor");
  EXPECT_EQ(Events[3], "result");
  ASSERT_NE(M.PlanModel(), nullptr);
  const TModelFit* Fit = M.PlanModel()->Reported();
  ASSERT_NE(Fit, nullptr);
  EXPECT_EQ(Fit->Model, TFitModel::Capacitor);
  if (Fit->IsResult()) {
    EXPECT_NEAR(static_cast<double>(Fit->Parameter("C")->Value), 2.2e-6, 2.2e-8);
  }

  Events.clear();
  ASSERT_EQ(M.SetModelChoice("speaker"), "");
  ASSERT_EQ(Events, std::vector<std::string>{"model speaker"}) << "the last reading, again";
  EXPECT_FALSE(M.PlanModel()->Fits()) << "a loudspeaker's model on a capacitor";
  ASSERT_EQ(M.SetModelChoice("none"), "");
  EXPECT_EQ(M.PlanModel(), nullptr);
  EXPECT_TRUE(M.PlanModelPoints().empty());
  M.Close();
  SetDriverTable({});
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
