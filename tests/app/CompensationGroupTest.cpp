// The window's compensation group on the real-time simulated card with the "Onboard codec"
// preset: what it says before anything is calibrated, the three steps after a calibration,
// the compensated reading, the warning after a change of the reference, and the calibration
// found again, with its age, after a restart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "app/uCompensationGroup.h"
#include "app/uReadoutDisplay.h"
#include "app/uReadoutView.h"
#include "app/uTarnel.h"
#include "app/uWindowMenus.h"
#include "meter/uPlanInterpolation.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"

namespace {

// Gives the text of the log's last block, so a test can tell that a click added no line: the text
// is the same before and after.
std::string LastLine(const TfmLCR& Form) {
  return Form.reMes->document()->lastBlock().text().toStdString();
}

// The fixture and the driver table share one card, so a part set on FCard between runs is the part
// the window measures next. The folder belongs to the fixture, not to the window, which lets a
// second window find what the first one stored.
class CompensationGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    TSimCardConfig Config;
    // The preset comes first and the fields set after it win. With both maximum rates at 44100,
    // the rate in the expected messages is fixed.
    Config.UsePreset(TSimPreset::OnboardCodec);
    Config.Clock = TSimClock::RealTime;
    Config.Component = TSimComponent::Short();
    Config.WaveIn.MaxRate = 44100;
    Config.WaveOut.MaxRate = 44100;
    FCard = std::make_shared<TSimCard>(Config);
    SetDriverTable({FCard});
  }
  void TearDown() override {
    // The window goes before its driver table is emptied, in the reverse order of their creation.
    FForm.reset();
    SetDriverTable({});
  }

  // Builds a window on the fixture's folder and returns once creation is logged. Before a second
  // call FForm must be reset, because the assignment constructs the new window first and destroys
  // the old one only afterwards.
  TfmLCR& Start() {
    FForm = std::make_unique<TfmLCR>(nullptr, FDir.path().toStdString());
    EXPECT_TRUE(WaitFor([this] { return LogHas(*FForm, "Creation is done."); }, 5000));
    // Stands in for the question to the user: it notes the step asked for, gives 100 ohms as the
    // load and answers FAnswer, where false cancels the step. The 100 has to match the resistor
    // put on the card for the load step.
    FForm->gbCompensation->FAsk = [this](TCompensationStep Step, Extended& Load) {
      FAsked = Step;
      Load = 100;
      return FAnswer;
    };
    return *FForm;
  }

  // The caption returns to "Start" when a run has ended, which can be later than the click or the
  // log line that announces it.
  bool Idle() const { return FForm->btnStart->text() == "Start"; }

  // Three averaging windows of the part; the last one's result.
  TAnalysisResult Measure(const TSimComponent& Part) {
    FCard->SetComponent(Part);
    FForm->btnStart->click();
    int Ended = 0;
    // FLastTime serves as a counter of windows: each change seen is one window ended. Two changes
    // between two polls count as one, so the wait covers at least three windows.
    double Last = FForm->FLastTime;
    EXPECT_TRUE(WaitFor(
        [&] {
          if (FForm->FLastTime != Last) {
            Last = FForm->FLastTime;
            ++Ended;
          }
          return Ended >= 3;
        },
        15000));
    FForm->btnStart->click();
    EXPECT_TRUE(WaitFor([this] { return Idle(); }, 3000));
    // Without a result a default one is returned, so the caller's checks fail instead of an empty
    // optional being read.
    return FForm->RunController().LastResult().value_or(TAnalysisResult{});
  }

  // Members are destroyed in reverse order, so the folder declared first outlives the card and the
  // window.
  QTemporaryDir FDir;
  std::shared_ptr<TSimCard> FCard;
  std::unique_ptr<TfmLCR> FForm;
  // Empty until a step has asked, which tells "never asked" from any step.
  std::optional<TCompensationStep> FAsked;
  bool FAnswer = true;
};

TEST_F(CompensationGroup, StepsAppliedAndFoundAgainAfterARestart) {
  TfmLCR& Form = Start();
  TCompensationGroup& Group = *Form.gbCompensation;
  EXPECT_TRUE(LogHas(Form, "No calibration stored for these devices at 44100 Hz."));
  EXPECT_EQ(Group.lblCalibration->text().toStdString(),
            "Not calibrated for these devices at 44100 Hz; no compensation.");
  EXPECT_EQ(Group.lblCalibration->styleSheet(), "color: red");
  EXPECT_EQ(Group.cbApply->text(), "Apply compensation");
  EXPECT_FALSE(Group.cbApply->isEnabled());
  EXPECT_FALSE(Group.cbApply->isChecked());

  // A step the user cancels starts nothing.
  FAnswer = false;
  Group.btnOpen->click();
  EXPECT_EQ(FAsked, TCompensationStep::Open);
  EXPECT_EQ(LastLine(Form), "Creation is done.");
  FAnswer = true;

  Form.btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return LogHas(Form, "Calibration done."); }, 20000));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }, 3000));
  EXPECT_EQ(Group.lblCalibration->text().toStdString(),
            "Calibrated just now at 44100 Hz; no compensation.");
  EXPECT_EQ(Group.lblCalibration->styleSheet(), "");

  struct TStep {
    QPushButton* Button;
    TSimComponent Standard;
    const char* Done;
    const char* Measured;
  };
  const TStep Steps[] = {
      {Group.btnShort, TSimComponent::Short(), "Short compensation done.",
       "Short: the channels' mismatch"},
      {Group.btnOpen, TSimComponent::Open(), "Open compensation done.",
       "Open: the admittance across the open terminals"},
      {Group.btnLoad, TSimComponent::Resistor(100), "Load compensation done.",
       "Load: the correction of the readings"},
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.Done);
    FCard->SetComponent(Step.Standard);
    Step.Button->click();
    ASSERT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Stop"; }, 3000));
    EXPECT_FALSE(Group.btnShort->isEnabled()) << "no step while recording is on";
    EXPECT_FALSE(Form.rgRunMode->isEnabled());
    // The bar follows the step's recording.
    EXPECT_TRUE(WaitFor(
        [&] {
          return !Group.pbStep->isHidden() && Group.pbStep->value() > 0 &&
                 Group.pbStep->value() < 100;
        },
        15000));
    EXPECT_TRUE(Group.pbStep->text().startsWith(
        QString(CompensationStepName(Step.Button == Group.btnShort  ? TCompensationStep::Short
                                     : Step.Button == Group.btnOpen ? TCompensationStep::Open
                                                                    : TCompensationStep::Load))));
    ASSERT_TRUE(WaitFor([&] { return LogHas(Form, Step.Done); }, 15000));
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, 3000));
    EXPECT_TRUE(Group.btnShort->isEnabled());
    EXPECT_TRUE(Group.pbStep->isHidden());
    EXPECT_FALSE(Group.lblMeasured->isHidden());
    EXPECT_TRUE(Group.lblMeasured->text().startsWith(Step.Measured))
        << Group.lblMeasured->text().toStdString();
    EXPECT_EQ(Group.lblMeasured->toolTip().count('\n'), 10) << "the heading and ten points";
  }
  EXPECT_EQ(Group.lblCalibration->text().toStdString(),
            "Calibrated just now at 44100 Hz; compensation short, open, load just now.");
  EXPECT_TRUE(Group.cbApply->isEnabled());
  EXPECT_TRUE(Group.cbApply->isChecked());

  const TAnalysisResult Compensated = Measure(TSimComponent::Inductor(10e-3L, 2));
  EXPECT_TRUE(Compensated.Compensated);
  EXPECT_NEAR(static_cast<double>(Compensated.Lx), 10e-3, 10e-3 * 5e-4);
  EXPECT_EQ(Form.lblZ->text().toStdString(), "Lx= 10 mH");

  Form.edR->setText("4.7");
  EXPECT_NE(Group.lblCalibration->text().toStdString().find("the reference is now 4.7"),
            std::string::npos)
      << Group.lblCalibration->text().toStdString();
  EXPECT_EQ(Group.lblCalibration->styleSheet(), "color: red");
  Form.edR->setText("10");
  EXPECT_EQ(Group.lblCalibration->styleSheet(), "");

  // A restart finds the calibration and its compensation in the data folder.
  EXPECT_TRUE(Form.close());
  FForm.reset();
  TfmLCR& Again = Start();
  TCompensationGroup& Kept = *Again.gbCompensation;
  // The window starts in Calibration mode, calibration kept or not.
  EXPECT_EQ(Again.RunMode(), 0);
  Again.SetRunMode(1);
  Again.rgRunModeClick();
  EXPECT_NE(Kept.lblCalibration->text().toStdString().find("compensation short, open, load"),
            std::string::npos)
      << Kept.lblCalibration->text().toStdString();
  EXPECT_TRUE(Kept.cbApply->isChecked());
  EXPECT_EQ(QDir(FDir.path()).entryList({"calibration-*.ini"}, QDir::Files).size(), 1);
  const TAnalysisResult AfterRestart = Measure(TSimComponent::Inductor(10e-3L, 2));
  EXPECT_TRUE(AfterRestart.Compensated);
  EXPECT_NEAR(static_cast<double>(AfterRestart.Lx), 10e-3, 10e-3 * 5e-4);

  // Unchecked, the readings are the analysis's own.
  Kept.cbApply->click();
  EXPECT_FALSE(Again.RunController().CompensationApplied());
  EXPECT_NE(Kept.lblCalibration->text().toStdString().find("not applied"), std::string::npos);
  const TAnalysisResult Plain = Measure(TSimComponent::Inductor(10e-3L, 2));
  EXPECT_FALSE(Plain.Compensated);
  EXPECT_GT(std::fabs(static_cast<double>(Plain.Lx) - 10e-3), 10e-3 * 2e-3);
}

// After a restart the kept calibration is named on the status line, the calibration line
// and the readout; a Start in Calibration mode asks before it replaces the calibration and
// its compensation, a calibration that replaces them leaves them as the previous file, and
// the menu goes back to it once. "Don't ask again" is kept in the settings.
TEST_F(CompensationGroup, KeptCalibrationSurvivesAStartInCalibrationMode) {
  TfmLCR& Form = Start();
  Form.btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return LogHas(Form, "Calibration done."); }, 20000));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }, 3000));
  Form.gbCompensation->btnShort->click();
  ASSERT_TRUE(WaitFor([&] { return LogHas(Form, "Short compensation done."); }, 15000));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }, 3000));
  EXPECT_TRUE(Form.close());
  FForm.reset();

  TfmLCR& Again = Start();
  std::vector<std::string> Questions;
  TfmLCR::TReplaceAnswer Answer{false, false};
  Again.FAskReplaceCalibration = [&](const std::string& Question) {
    Questions.push_back(Question);
    return Answer;
  };
  TReadoutView& View = *Again.ReadoutView;
  View.Refresh();
  EXPECT_EQ(Again.RunMode(), 0);
  const std::string Kept = "Kept calibration from just now; compensation short";
  EXPECT_EQ(View.lblStatus->text().toStdString(),
            Kept +
                ": choose Measurement to measure with it, or short the terminals and press "
                "Start to calibrate again");
  EXPECT_EQ(View.lblCalibration->text().toStdString().rfind(Kept + ". Calibration: ", 0), 0u)
      << View.lblCalibration->text().toStdString();
  EXPECT_EQ(View.Display->CaptionText().toStdString(), "No reading yet. " + Kept);
  EXPECT_FALSE(Again.Menus->acPreviousCalibration->isEnabled() &&
               Again.RunController().HasPreviousCalibration());

  // Cancelled: nothing starts, the calibration and its compensation stay.
  Again.btnStart->click();
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_NE(Questions[0].find("compensation steps short"), std::string::npos) << Questions[0];
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(LogHas(Again, "Calibration not started: the kept calibration stays."));
  EXPECT_TRUE(Again.RunController().Calibrated());
  EXPECT_TRUE(Again.RunController().Calibration().Compensation.Any());

  // Replaced, and asked no more: the replaced file stays as the previous one.
  Answer = {true, true};
  Again.btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return LogHas(Again, "Calibration done."); }, 20000));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }, 3000));
  EXPECT_EQ(Questions.size(), 2u);
  EXPECT_TRUE(LogHas(Again, "The replaced calibration is kept as the previous one."));
  EXPECT_FALSE(Again.RunController().Calibration().Compensation.Any());
  EXPECT_EQ(QDir(FDir.path()).entryList({"calibration-*-previous.ini"}, QDir::Files).size(), 1);
  Again.Menus->UpdateActions();
  ASSERT_TRUE(Again.Menus->acPreviousCalibration->isEnabled());
  Again.Menus->acPreviousCalibration->trigger();
  EXPECT_TRUE(LogHas(Again, "Previous calibration restored."));
  EXPECT_TRUE(Again.RunController().Calibrated());
  EXPECT_TRUE(
      Again.RunController().Calibration().Compensation.Step(TCompensationStep::Short).Taken);
  View.Refresh();
  EXPECT_EQ(View.lblCalibration->text().toStdString().rfind(Kept, 0), 0u)
      << View.lblCalibration->text().toStdString();
  Again.Menus->UpdateActions();
  EXPECT_FALSE(Again.Menus->acPreviousCalibration->isEnabled()) << "one step back only";

  // The choice is kept: after a restart Start calibrates without a question.
  EXPECT_TRUE(Again.close());
  FForm.reset();
  TfmLCR& Third = Start();
  Questions.clear();
  Third.FAskReplaceCalibration = [&](const std::string& Question) {
    Questions.push_back(Question);
    return TfmLCR::TReplaceAnswer{false, false};
  };
  EXPECT_FALSE(Third.AskBeforeReplacing);
  Third.btnStart->click();
  EXPECT_TRUE(Questions.empty());
  EXPECT_TRUE(WaitFor([&] { return LogHas(Third, "Offset calibration..."); }, 3000));
  Third.btnStart->click();
  EXPECT_TRUE(WaitFor([&] { return Idle(); }, 3000));
}

// The load's question starts empty and says what to type; a cancel starts nothing.
// With "On the sweep" ticked a step records on the dense sweep across the card's band,
// whatever plan the runs have.
TEST_F(CompensationGroup, OnTheSweepTakesTheStepOnTheDenseSweep) {
  TfmLCR& Form = Start();
  TRunController& Core = Form.RunController();
  EXPECT_FALSE(Form.gbCompensation->cbSweep->isChecked());
  Form.gbCompensation->cbSweep->setChecked(true);
  Form.gbCompensation->btnShort->click();
  ASSERT_TRUE(Core.CompensationRunning());
  EXPECT_TRUE(IsDenseSweepPlan(Core.RunPlan()));
  Core.StopCompensation();
  EXPECT_TRUE(WaitFor([this] { return Idle(); }, 3000));
}

TEST_F(CompensationGroup, LoadDialogStartsEmpty) {
  TfmLCR& Form = Start();
  // A group of its own, with the dialogs the window's group has before the test replaces them.
  TCompensationGroup Group(Form.RunController());
  Group.show();
  QString Shown;
  QString Question;
  QTimer::singleShot(100, [&] {
    if (auto* Dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
      Shown = Dialog->textValue();
      Question = Dialog->labelText();
      Dialog->reject();
    }
  });
  Group.btnLoad->click();
  EXPECT_FALSE(Question.isEmpty()) << "the dialog was shown";
  EXPECT_EQ(Shown, "");
  EXPECT_TRUE(Question.contains("value in ohms")) << Question.toStdString();
  EXPECT_TRUE(Question.contains("(10 ohms)")) << Question.toStdString();
  EXPECT_FALSE(Form.RunController().CompensationRunning());
}

}  // namespace
