// The window's choice of the frequency plan: refused texts with their reason, the plan kept
// in the settings, the choice locked during a run, and a sweep's every point in the chart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QScatterSeries>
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

// A sweep reads where the user chooses: the typed test frequency's nearest point, marked on
// the chart and read by the readout, then the point under a click on the chart; the choice
// is kept in the settings.
TEST_F(PlanWindow, SweepReadsAndMarksTheChosenTestFrequency) {
  {
    TfmLCR& Form = StartWindow();
    EXPECT_FALSE(Form.edTestFreq->isVisible()) << "the octaves have no test frequency to choose";
    auto& Card = dynamic_cast<TSimCard&>(*FCard);
    Card.SetComponent(TSimComponent::Short());
    Form.btnStart->click();
    ASSERT_TRUE(WaitFor([&] { return LogHas(Form, "Calibration done."); }, 30000));
    ASSERT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Start"; }, 3000));

    Choose(Form, TPlanKind::Sweep, "20:20k:12/oct");
    EXPECT_TRUE(Form.edTestFreq->isVisibleTo(&Form));
    Form.edTestFreq->setText("15k");
    emit Form.edTestFreq->textEdited("15k");
    EXPECT_EQ(Form.Meter().TestFrequency(), 15000);
    std::string Error;
    const std::optional<TSimComponent> Part = ParseComponentText("(10mH+4)||47n", Error);
    ASSERT_TRUE(Part) << Error;
    Card.SetComponent(*Part);
    Form.btnStart->click();
    ASSERT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Stop"; }, 5000));
    EXPECT_TRUE(Form.edTestFreq->isEnabled()) << "the test frequency moves during a run";
    TMeasurementChart& Chart = Form.MeasurementChart();
    const TRunController& Core = Form.RunController();
    const auto ReadsAt = [&](Extended F) {
      const std::optional<TReadout>& R = Core.WindowReadout();
      return R && R->HasValue && R->TestFrequency == F && Chart.MarkedFrequency() == F;
    };
    ASSERT_TRUE(WaitFor([&] { return ReadsAt(15343); }, 15000));
    EXPECT_EQ(Core.WindowReadout()->Kind, TPartKind::Capacitor);
    EXPECT_TRUE(Core.WindowReadout()->TestPointFixed);
    EXPECT_TRUE(WaitFor([&] { return !Form.ReadoutView->cbTestPoint->isEnabled(); }, 3000))
        << "the readout's own choice of an octave point does not apply to a sweep";
    ASSERT_EQ(Chart.TestMarker()->count(), 1);
    EXPECT_EQ(Chart.TestMarker()->at(0).x(), 15343);

    // A click in the plot area near 1 kHz, on the curve's height there.
    const QPointF InChart = Form.Chart1->mapToPosition(QPointF(1000, 0), Form.Series1);
    const QPointF Plot = Form.Chart1->plotArea().center();
    const QPoint At =
        Chart.View()->mapFromScene(Form.Chart1->mapToScene(QPointF(InChart.x(), Plot.y())));
    QMouseEvent Press(QEvent::MouseButtonPress, QPointF(At),
                      Chart.View()->viewport()->mapToGlobal(QPointF(At)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Chart.View()->viewport(), &Press);
    EXPECT_EQ(Form.Meter().TestFrequency(), 1016);
    EXPECT_EQ(Form.edTestFreq->text(), "1016");
    ASSERT_TRUE(WaitFor([&] { return ReadsAt(1016); }, 15000));
    EXPECT_EQ(Core.WindowReadout()->Kind, TPartKind::Inductor);
    Form.btnStart->click();
    ASSERT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Start"; }, 3000));
    EXPECT_TRUE(Form.close());
  }
  EXPECT_NE(ReadText(File("tarnel.ini")).find("Test frequency=1016"), std::string::npos)
      << ReadText(File("tarnel.ini"));
  FForm.reset();
  TfmLCR& Form = StartWindow();
  EXPECT_EQ(Form.Meter().TestFrequency(), 1016);
  EXPECT_EQ(Form.edTestFreq->text(), "1016");
}

}  // namespace
