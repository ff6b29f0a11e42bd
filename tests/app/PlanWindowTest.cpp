// The window's choice of the frequency plan: refused texts with their reason, the plan kept
// in the settings, the choice locked during a run, and a sweep's every point in the chart.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <string>

#include "WindowFixture.h"
#include "WindowTestSupport.h"
#include "app/uComponentText.h"
#include "app/uReadoutView.h"
#include "app/uTarnel.h"
#include "platform/sim/uSimCard.h"

namespace {

class PlanWindow : public TWindowFixture {
 protected:
  // The user picks Kind in the list, then types Text where the kind takes one.
  static void Choose(TfmLCR& Form, TPlanKind Kind, const char* Text = nullptr) {
    const int Index = static_cast<int>(Kind);
    Form.cbPlan->setCurrentIndex(Index);
    emit Form.cbPlan->activated(Index);
    if (Text) {
      Form.edPlan->setText(Text);
      emit Form.edPlan->textEdited(Text);
    }
  }
};

TEST_F(PlanWindow, RefusedTextsKeepThePlanAndTheChoiceIsKept) {
  {
    TfmLCR& Form = StartWindow();
    EXPECT_EQ(Form.cbPlan->currentText(), "Octaves");
    EXPECT_FALSE(Form.edPlan->isEnabled()) << "the octaves take no frequencies";
    Choose(Form, TPlanKind::Spot);
    EXPECT_EQ(Form.edPlan->text(), "1k") << "a kind starts from an example";
    EXPECT_TRUE(Form.edPlan->isEnabled());
    EXPECT_EQ(Form.Meter().Plan().Kind, TPlanKind::Spot);
    EXPECT_TRUE(Form.lblPlanStatus->text().isEmpty());

    struct TCase {
      TPlanKind Kind;
      const char* Text;
    };
    const TCase Refused[] = {
        {TPlanKind::Spot, "100,120"},
        {TPlanKind::Spot, "5"},
        {TPlanKind::Spot, "abc"},
        {TPlanKind::List, "20:20k:12/oct"},
        {TPlanKind::List, "1k,,2k"},
        {TPlanKind::Sweep, "20:20k"},
        {TPlanKind::Sweep, "20k:20:12/oct"},
        {TPlanKind::Spot, "30k"},
    };
    for (const TCase& Case : Refused) {
      Choose(Form, Case.Kind, Case.Text);
      EXPECT_FALSE(Form.lblPlanStatus->text().isEmpty()) << Case.Text;
      EXPECT_EQ(PlanRequestText(Form.Meter().Plan()), "1000")
          << Case.Text << ": a refused text keeps the plan in use";
    }
    Choose(Form, TPlanKind::Sweep, "20:20k:12/oct");
    EXPECT_TRUE(Form.lblPlanStatus->text().isEmpty()) << Form.lblPlanStatus->text().toStdString();
    EXPECT_EQ(Form.Meter().Plan().Kind, TPlanKind::Sweep);
    EXPECT_TRUE(Form.close());
  }
  EXPECT_NE(ReadText(File("tarnel.ini")).find("Frequency plan=20:20000:12/oct"), std::string::npos)
      << ReadText(File("tarnel.ini"));
  FForm.reset();

  TfmLCR& Form = StartWindow();
  EXPECT_EQ(Form.cbPlan->currentText(), "Sweep");
  EXPECT_EQ(Form.edPlan->text(), "20:20000:12/oct");
  EXPECT_TRUE(Form.edPlan->isEnabled());
  Choose(Form, TPlanKind::Standard);
  EXPECT_EQ(Form.Meter().Plan().Kind, TPlanKind::Standard);
  EXPECT_FALSE(Form.edPlan->isEnabled());
}

TEST_F(PlanWindow, SweepDrawsEveryPointAndLocksTheChoice) {
  TfmLCR& Form = StartWindow();
  auto& Card = dynamic_cast<TSimCard&>(*FCard);
  Card.SetComponent(TSimComponent::Short());
  Form.btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return LogHas(Form, "Calibration done."); }, 30000));
  ASSERT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Start"; }, 3000));

  Choose(Form, TPlanKind::Sweep, "20:20k:12/oct");
  ASSERT_TRUE(Form.lblPlanStatus->text().isEmpty());
  std::string Error;
  const std::optional<TSimComponent> Part = ParseComponentText("(10mH+4)||47n", Error);
  ASSERT_TRUE(Part) << Error;
  Card.SetComponent(*Part);
  Form.btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Stop"; }, 5000));
  EXPECT_FALSE(Form.cbPlan->isEnabled()) << "no other plan while one plays";
  EXPECT_FALSE(Form.edPlan->isEnabled());
  const TRunController& Core = Form.RunController();
  const std::size_t Tones = Core.RunPlan().Tones.size();
  EXPECT_GT(Tones, 100u) << "ten octaves at twelve points each";
  ASSERT_TRUE(WaitFor(
      [&] {
        return Core.LastPlanReading() &&
               Form.Series1->count() == static_cast<int>(Core.LastPlanReading()->Points.size());
      },
      15000))
      << Form.Series1->count() << " points drawn of " << Tones;
  EXPECT_EQ(Form.Series2->count(), static_cast<int>(Tones));
  // The peak of |Z| near the resonance, 1 / (2π √(LC)) = 7.34 kHz.
  double Peak = 0, At = 0;
  for (const QPointF& Point : Form.Series1->points()) {
    const double Re = Point.y();
    if (Re > Peak) Peak = Re, At = Point.x();
  }
  EXPECT_GT(At, 7.0e3);
  EXPECT_LT(At, 7.7e3);
  Form.btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Start"; }, 3000));
  EXPECT_TRUE(Form.cbPlan->isEnabled());
}

// The level and the full-scale voltage: taken from their boxes at once, also during a run;
// a level set elsewhere is shown in its box; the readout's level line gives the part's
// voltage and current once the full-scale voltage is set; both are kept in the settings.
// At -20 dB and 1 V the 1 kHz spot tone leaves the output at 0.45 * 0.1 = 45 mV rms into
// 100 ohms and the 10 ohm reference (and the card's 1 ohm outputs in parallel): about
// 407 uA and 40.7 mV.
TEST_F(PlanWindow, LevelAndFullScaleGiveTheVoltageAndCurrentInTheReadout) {
  {
    TfmLCR& Form = StartWindow();
    EXPECT_EQ(Form.sbLevel->value(), 0);
    EXPECT_EQ(Form.sbFullScale->text(), "not set");
    QLabel* Level = Form.ReadoutView->lblLevel;
    EXPECT_TRUE(WaitFor(
        [&] { return Level->text().toStdString() == "Level 0.0 dB (peak \u22126.9 dBFS)"; }, 2000))
        << Level->text().toStdString();
    auto& Card = dynamic_cast<TSimCard&>(*FCard);
    Card.SetComponent(TSimComponent::Short());
    Form.btnStart->click();
    ASSERT_TRUE(WaitFor([&] { return LogHas(Form, "Calibration done."); }, 30000));
    ASSERT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Start"; }, 3000));
    Choose(Form, TPlanKind::Spot, "1k");
    Card.SetComponent(TSimComponent::Resistor(100));
    Form.sbLevel->setValue(-20);
    EXPECT_EQ(Form.Meter().OutputLevel(), -20);
    Form.sbFullScale->setValue(1.0);
    EXPECT_EQ(Form.Meter().FullScaleVoltage(), 1.0L);
    Form.btnStart->click();
    ASSERT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Stop"; }, 5000));
    EXPECT_TRUE(Form.sbLevel->isEnabled()) << "the level may change during a run";
    const TRunController& Core = Form.RunController();
    ASSERT_TRUE(WaitFor([&] { return Level->text().contains("; V "); }, 15000))
        << Level->text().toStdString();
    const std::string Text = Level->text().toStdString();
    EXPECT_EQ(Text.rfind("Level \u221220.0 dB", 0), 0u) << Text;
    EXPECT_NE(Text.find(" at 1.000 kHz"), std::string::npos) << Text;
    ASSERT_NE(Core.Readout(), nullptr);
    const TPartDrive Drive = Form.Meter().Drive(*Core.Readout());
    ASSERT_TRUE(Drive.Known);
    EXPECT_NEAR(static_cast<double>(Drive.Amps), 0.045 / 110.5, 0.045 / 110.5 * 0.01);
    EXPECT_NEAR(static_cast<double>(Drive.Volts), 4.5 / 110.5, 4.5 / 110.5 * 0.01);

    // Set elsewhere (a remote client), shown in the box; the box's own change during the run.
    ASSERT_EQ(Form.Meter().SetOutputLevel(-30), "");
    EXPECT_EQ(Form.sbLevel->value(), -30);
    Form.sbLevel->setValue(-10);
    EXPECT_EQ(Core.OutputLevel(), -10);
    Form.btnStart->click();
    ASSERT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Start"; }, 3000));
    EXPECT_TRUE(Form.close());
  }
  const std::string Ini = ReadText(File("tarnel.ini"));
  EXPECT_NE(Ini.find("Output level=-10"), std::string::npos) << Ini;
  EXPECT_NE(Ini.find("Full-scale voltage=1"), std::string::npos) << Ini;
  FForm.reset();
  TfmLCR& Form = StartWindow();
  EXPECT_EQ(Form.sbLevel->value(), -10);
  EXPECT_EQ(Form.sbFullScale->value(), 1.0);
}

}  // namespace
