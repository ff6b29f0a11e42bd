// The window's choice of the frequency plan: refused texts with their reason, the plan kept
// in the settings, the choice locked during a run, and a sweep's every point in the chart;
// the model fitted to a sweep in its panel, over the points and in the residual chart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScatterSeries>
#include <algorithm>
#include <cmath>
#include <string>

#include "WindowFixture.h"
#include "WindowTestSupport.h"
#include "app/uComponentText.h"
#include "app/uModelPanel.h"
#include "app/uReadoutView.h"
#include "app/uTarnel.h"
#include "app/uWindowMenus.h"
#include "platform/sim/uSimCard.h"

namespace {

class PlanWindow : public TWindowFixture {
 protected:
  // The user picks the model of that choice in the model panel's list.
  static void ChooseModel(TfmLCR& Form, const char* Choice) {
    QComboBox& List = *Form.ModelPanel->cbModel;
    const int Index = List.findData(QString(Choice));
    ASSERT_GE(Index, 0) << Choice;
    List.setCurrentIndex(Index);
    emit List.activated(Index);
  }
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

// The model chosen in the panel is the meter's setting, kept in the settings and shown
// again at the next start.
TEST_F(PlanWindow, TheModelChoiceIsKept) {
  {
    TfmLCR& Form = StartWindow();
    EXPECT_EQ(Form.ModelPanel->Choice(), "none");
    ChooseModel(Form, "inductor");
    EXPECT_EQ(Form.Meter().ModelChoice(), "inductor");
    EXPECT_TRUE(Form.close());
  }
  EXPECT_NE(ReadText(File("tarnel.ini")).find("Model=inductor"), std::string::npos)
      << ReadText(File("tarnel.ini"));
  FForm.reset();
  TfmLCR& Form = StartWindow();
  EXPECT_EQ(Form.Meter().ModelChoice(), "inductor");
  EXPECT_EQ(Form.ModelPanel->Choice(), "inductor");
  EXPECT_EQ(Form.ModelPanel->cbModel->currentText(), "Inductor");
}

// A loudspeaker driver swept with the speaker model chosen: the panel lists the fitted
// values with their uncertainties, the driver's parameters among them, and the
// three-point values beside them; the chart draws the fitted curve over the points and the
// residuals below. "None" takes the fit away again.
TEST_F(PlanWindow, SweepShowsTheFittedModelAndItsResiduals) {
  TfmLCR& Form = StartWindow();
  auto& Card = dynamic_cast<TSimCard&>(*FCard);
  Card.SetComponent(TSimComponent::Short());
  Form.btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return LogHas(Form, "Calibration done."); }, 30000));
  ASSERT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Start"; }, 3000));

  EXPECT_TRUE(Form.ModelPanel->isHidden()) << "hidden until the View menu shows it";
  Form.Menus->acModelPanel->trigger();
  EXPECT_FALSE(Form.ModelPanel->isHidden());
  ChooseModel(Form, "speaker");
  EXPECT_EQ(Form.Meter().ModelChoice(), "speaker");
  Choose(Form, TPlanKind::Sweep, "20:20k:12/oct");
  std::string Error;
  const std::optional<TSimComponent> Part =
      ParseComponentText("6.2+0.45mH+(40||25mH||470u)", Error);
  ASSERT_TRUE(Part) << Error;
  Card.SetComponent(*Part);
  Form.btnStart->click();
  const TMeasurementChart& Chart = Form.MeasurementChart();
  ASSERT_TRUE(WaitFor([&] { return Chart.FitSeries1()->count() > 0; }, 20000))
      << Form.ModelPanel->lblSummary->text().toStdString();
  Form.btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Start"; }, 3000));

  const TPlanModel* Model = Form.Meter().PlanModel();
  ASSERT_NE(Model, nullptr);
  ASSERT_TRUE(Model->Fits());
  const std::string Summary = Form.ModelPanel->lblSummary->text().toStdString();
  EXPECT_NE(Summary.find("fits"), std::string::npos) << Summary;
  const QString Values = Form.ModelPanel->lblParameters->text();
  for (const char* Name : {"Re", "Le", "fs", "Qms", "Qes", "Qts"}) {
    EXPECT_TRUE(Values.contains(QString("<td>%1</td>").arg(Name))) << Name;
  }
  EXPECT_TRUE(Values.contains(QString::fromUtf8("\u00B1")));
  const TFitValue* Fs = Model->Reported()->Parameter("fs");
  ASSERT_NE(Fs, nullptr);
  EXPECT_TRUE(Values.contains(QString::fromStdString(FitValueText(*Fs)).toHtmlEscaped()));
  // fs = 1 / (2π √(25 mH × 470 µF)) = 46.42 Hz.
  EXPECT_NEAR(static_cast<double>(Fs->Value), 46.42, 0.5);
  EXPECT_TRUE(Form.ModelPanel->lblThreePoint->isVisibleTo(Form.ModelPanel));
  EXPECT_TRUE(Form.ModelPanel->lblThreePoint->text().contains("Three-point method"));

  // The fitted curve over the points in the quantities shown, and the residuals below.
  EXPECT_EQ(Chart.FitSeries1()->count(), static_cast<int>(ModelCurvePoints));
  EXPECT_EQ(Chart.FitSeries2()->count(), static_cast<int>(ModelCurvePoints));
  EXPECT_TRUE(Chart.FitSeries1()->attachedAxes() == Form.Series1->attachedAxes());
  double Peak = 0, At = 0;
  for (const QPointF& Point : Chart.FitSeries1()->points()) {
    if (Point.y() > Peak) Peak = Point.y(), At = Point.x();
  }
  EXPECT_NEAR(At, 46.42, 1.5) << "the peak of Re Z at the motional resonance";
  EXPECT_NEAR(Peak, 46.2, 0.5) << "Re + Res";
  ASSERT_NE(Form.ResidualView(), nullptr);
  EXPECT_TRUE(Form.ResidualView()->isVisibleTo(&Form));
  EXPECT_EQ(Chart.ResidualSeries(0)->count(),
            static_cast<int>(Form.Meter().PlanModelPoints().size()));
  EXPECT_EQ(Chart.ResidualSeries(1)->count(),
            static_cast<int>(Form.Meter().PlanModelPoints().size()));

  // The exported chart has the residuals under it, named in its legend.
  const std::string FitLegend = "Re(Z) \u2212 fit";
  ASSERT_TRUE(Form.Menus->ExportChartAs(File("fit.svg"), QSize(800, 600)));
  EXPECT_NE(ReadText(File("fit.svg")).find(FitLegend), std::string::npos);

  // |Z| in decades: the fitted curve goes onto the logarithmic axis with the points.
  Form.ReadoutView->rbAbsZTheta->click();
  Form.cbLogZ->setChecked(true);
  ASSERT_TRUE(Chart.LogMagnitude());
  EXPECT_TRUE(Chart.FitSeries1()->attachedAxes() == Form.Series1->attachedAxes());
  EXPECT_TRUE(Chart.FitSeries2()->attachedAxes() == Form.Series2->attachedAxes());
  Peak = -1e9;
  for (const QPointF& Point : Chart.FitSeries1()->points()) {
    if (Point.x() < 200) Peak = std::max(Peak, Point.y());
  }
  EXPECT_NEAR(Peak, std::log10(46.2), 0.01) << "log10 |Z| at the resonance";
  Form.cbLogZ->setChecked(false);
  Form.ReadoutView->rbReIm->click();

  ChooseModel(Form, "none");
  EXPECT_EQ(Chart.FitSeries1()->count(), 0);
  EXPECT_EQ(Form.ResidualView(), nullptr);
  EXPECT_FALSE(Chart.ResidualView()->isVisibleTo(&Form));
  EXPECT_EQ(Form.ModelPanel->lblSummary->text(), "No model chosen.");
  EXPECT_TRUE(Form.ModelPanel->lblParameters->text().isEmpty());
  ASSERT_TRUE(Form.Menus->ExportChartAs(File("nofit.svg"), QSize(800, 600)));
  const std::string Svg = ReadText(File("nofit.svg"));
  EXPECT_NE(Svg.find("Re(Z)"), std::string::npos);
  EXPECT_EQ(Svg.find(FitLegend), std::string::npos) << "no residuals without a model";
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
    EXPECT_EQ(Form.ReadoutView->cbTestPoint->currentIndex(), -1) << "nor shows one";
    Form.ReadoutView->rbParallel->click();
    EXPECT_EQ(Core.ReadoutOptions().TestPoint, -1) << "the octave choice is kept for later";
    Form.ReadoutView->rbSeries->click();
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
