// The window's chart as the user sees it: what the screen shows after the plot area moved
// or the bottom axis changed is what a fresh drawing shows (no stale labels between the
// decades), the top tick labels are whole beside the legend, on the screen and in a
// picture, and the legend lists no blank series; and the window at its smallest size,
// where no text is cut and the chart keeps its room.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QChart>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/uChart.h"
#include "app/uMeasurementChart.h"
#include "app/uReadoutView.h"
#include "app/uTarnel.h"

namespace {

// Lets the chart lay itself out and the screen be painted, which take a few events.
void Settle() {
  for (int Round = 0; Round < 5; ++Round) {
    QEventLoop Loop;
    QTimer::singleShot(10, &Loop, &QEventLoop::quit);
    Loop.exec();
  }
}

// Ten points of a part whose Re and Im span Scale ohms.
TAnalysisResult Points(Extended Scale) {
  TAnalysisResult Result{};
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const Extended I = static_cast<Extended>(i);
    TPointResult& Point = Result.Points[i];
    Point.Frequency = 20.0L * static_cast<Extended>(std::size_t{1} << i);
    Point.Z = {Scale * (1 + I / 10), -Scale * (I - 4)};
    Point.Weight = 1;
  }
  Result.Label = "Lx= 1 mH";
  return Result;
}

class ChartWindow : public ::testing::Test {
 protected:
  ChartWindow() : Form(nullptr, Dir.path().toStdString()) {
    View = Form.findChild<TChartView*>();
    Form.resize(1100, 720);
    Form.show();
    QCoreApplication::processEvents();
  }

  // The view as the screen now shows it, and as a drawing of it from scratch.
  QImage OnScreen() const {
    QWidget* const Port = View->viewport();
    const QPoint At = Port->mapTo(&Form, QPoint(0, 0));
    return Form.windowHandle()
        ->screen()
        ->grabWindow(Form.winId(), At.x(), At.y(), Port->width(), Port->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
  QImage Fresh() const {
    return View->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  QTemporaryDir Dir;
  TfmLCR Form;
  TChartView* View = nullptr;
};

TEST_F(ChartWindow, TheScreenShowsNoStaleLabels) {
  ASSERT_TRUE(View);
  Form.RunController().OnRunStarted(TRunKind::Measurement);
  Form.DrawResult(Points(1));
  Settle();
  // Wider labels on the left axis move the plot area and the frequency labels with it.
  Form.DrawResult(Points(1e5));
  Settle();
  EXPECT_EQ(OnScreen(), Fresh()) << "after the plot area moved";

  // A calibration's time axis, without the frequency labels.
  Form.RunController().OnRunStarted(TRunKind::Calibration);
  Settle();
  EXPECT_EQ(OnScreen(), Fresh()) << "under the time axis";
}

// Red pixels in the rows just above the plot area, left of it: the upper half of the left
// axis's top label.
int TopLabelPixels(const QImage& Picture, const QRectF& Plot, int LabelHeight) {
  int Red = 0;
  for (int Y = static_cast<int>(Plot.top()) - LabelHeight / 2; Y < Plot.top() - 1; ++Y) {
    for (int X = 0; X < Plot.left() - 2; ++X) {
      const QColor C = Picture.pixelColor(X, Y);
      if (C.red() > 150 && C.green() < 120 && C.blue() < 120) ++Red;
    }
  }
  return Red;
}

TEST_F(ChartWindow, TopTickLabelsAreWholeBesideTheLegend) {
  Form.RunController().OnRunStarted(TRunKind::Measurement);
  Form.DrawResult(Points(1));
  QCoreApplication::processEvents();
  const int LabelHeight = QFontMetrics(Form.LeftAxis()->labelsFont()).height();
  EXPECT_GT(TopLabelPixels(Fresh(), Form.Chart1->plotArea(), LabelHeight), 0) << "on the screen";

  const QSize Size(800, 500);
  QImage Picture(Size, QImage::Format_RGB32);
  Picture.fill(Qt::white);
  QPainter Painter(&Picture);
  View->RenderChart(Painter, Size);
  Painter.end();
  // The chart is laid out at the picture's size while it is drawn; lay it out again so.
  const QSizeF Shown = Form.Chart1->size();
  Form.Chart1->resize(Size);
  QCoreApplication::processEvents();
  const QRectF Plot = Form.Chart1->plotArea();
  Form.Chart1->resize(Shown);
  EXPECT_GT(TopLabelPixels(Picture, Plot, LabelHeight), 0) << "in a picture";
}

TEST_F(ChartWindow, TheLegendListsNoBlankSeries) {
  const auto Blanks = [&] {
    if (!Form.Chart1->legend()->isVisible()) return 0;
    int Count = 0;
    for (QLegendMarker* Marker : Form.Chart1->legend()->markers()) {
      if (Marker->isVisible() && Marker->label().trimmed().isEmpty()) ++Count;
    }
    return Count;
  };
  EXPECT_EQ(Blanks(), 0) << "before the first run";
  Form.RunController().OnRunStarted(TRunKind::Calibration);
  EXPECT_TRUE(Form.Chart1->legend()->isVisible());
  EXPECT_EQ(Blanks(), 0) << "in a calibration";
}

TEST(ChartLabels, LogTicks) {
  struct TCase {
    double Min, Max;
    std::vector<double> Ticks;
  };
  const TCase Cases[] = {
      {15, 1200, {20, 50, 100, 200, 500, 1000}},
      {1, 10, {1, 2, 5, 10}},
      {0.3, 4e5, {1, 10, 100, 1e3, 1e4, 1e5}},  // six decades: the decades alone
      {3, 4, {1, 10}},                          // no tick inside: the decades around
      {0, 10, {}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Min);
    const std::vector<double> Ticks = LogTicks(Case.Min, Case.Max);
    ASSERT_EQ(Ticks.size(), Case.Ticks.size());
    for (std::size_t i = 0; i < Ticks.size(); ++i)
      EXPECT_NEAR(Ticks[i], Case.Ticks[i], Case.Ticks[i] * 1e-12);
  }
}

// |Z| of a capacitor falls by decades: on the logarithmic axis its points are the decades
// of |Z|, the axis spans whole decades labelled in SI form, and the box under the mouse
// still reads ohms.
TEST_F(ChartWindow, MagnitudeOnALogarithmicAxis) {
  TAnalysisResult Capacitor = Points(1);
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    Capacitor.Points[i].Z = {0, -50000.0L / static_cast<Extended>(std::size_t{1} << i)};
  }
  Form.RunController().OnRunStarted(TRunKind::Measurement);
  EXPECT_FALSE(Form.cbLogZ->isEnabled()) << "only with |Z|/theta";
  Form.ReadoutView->rbAbsZTheta->setChecked(true);
  ASSERT_TRUE(Form.cbLogZ->isEnabled());
  Form.cbLogZ->setChecked(true);
  Form.DrawResult(Capacitor);
  Settle();
  ASSERT_EQ(Form.Series1->count(), 10);
  EXPECT_NEAR(Form.Series1->at(0).y(), std::log10(50000.0), 1e-9);
  EXPECT_NEAR(Form.Series1->at(9).y(), std::log10(50000.0 / 512), 1e-9);
  TSiLogAxis* Log = nullptr;
  for (QAbstractAxis* Axis : Form.Series1->attachedAxes()) {
    if (auto* Found = qobject_cast<TSiLogAxis*>(Axis)) Log = Found;
  }
  ASSERT_TRUE(Log);
  EXPECT_TRUE(Log->isVisible());
  EXPECT_FALSE(Form.LeftAxis()->isVisible());
  EXPECT_EQ(Log->min(), 1);
  EXPECT_EQ(Log->max(), 5);
  const QStringList Labels = Log->TickLabels();
  for (const char* Label : {"10", "100", "1 k", "10 k", "100 k"}) {
    EXPECT_TRUE(Labels.contains(Label)) << Label << " in " << Labels.join(", ").toStdString();
  }
  const QPointF At = Form.Chart1->mapToPosition(Form.Series1->at(0), Form.Series1);
  const std::optional<QString> Box =
      View->PointReadout(View->mapFromScene(Form.Chart1->mapToScene(At)));
  ASSERT_TRUE(Box);
  EXPECT_TRUE(Box->contains(QString::fromUtf8("50 k\u03A9"))) << Box->toStdString();

  Form.cbLogZ->setChecked(false);
  EXPECT_TRUE(Form.LeftAxis()->isVisible());
  EXPECT_NEAR(Form.Series1->at(0).y(), 50000, 1e-6) << "the plain |Z| again";
}

// The fitted curve between the points is no reading: the box under the mouse shows only
// measured points.
TEST_F(ChartWindow, TheFittedCurveHasNoPointReadout) {
  const TAnalysisResult Result = Points(100);
  Form.RunController().OnRunStarted(TRunKind::Measurement);
  Form.DrawResult(Result);
  TModelCurve Model;
  Model.Model = "resistor-l";
  for (int I = 0; I <= 90; ++I) {
    // From the first point to the last, the measured values read off a straight line.
    const Extended F = 20.0L * std::pow(2.0L, I / 10.0L);
    Model.Curve.push_back({F, {100 * (1 + I / 100.0L), -100 * (I / 10.0L - 4)}});
  }
  Model.Residuals.push_back({20, 0.5L, -0.5L});
  Form.MeasurementChart().DrawModel(Model);
  Settle();
  QLineSeries* Fit = Form.MeasurementChart().FitSeries1();
  ASSERT_EQ(Fit->count(), 91);
  // Half way between the fifth and the sixth point, in log frequency: beyond the pick
  // radius of both.
  const QPointF Between = Form.Chart1->mapToPosition(Fit->at(45), Fit);
  const QPointF Measured = Form.Chart1->mapToPosition(Form.Series1->at(4), Form.Series1);
  ASSERT_GT(std::fabs(Between.x() - Measured.x()), 25) << "the chart is too narrow for the case";
  const auto Box = View->PointReadout(View->mapFromScene(Form.Chart1->mapToScene(Between)));
  EXPECT_FALSE(Box) << Box->toStdString();
  EXPECT_TRUE(View->PointReadout(View->mapFromScene(Form.Chart1->mapToScene(Measured))));
}

// At the window's smallest size no text is cut and the chart's parts stay clear of the
// options under it.
TEST_F(ChartWindow, NothingCutAtTheSmallestSize) {
  Form.RunController().OnRunStarted(TRunKind::Measurement);
  Form.DrawResult(Points(1e3));
  Form.resize(100, 100);
  Settle();
  ASSERT_EQ(Form.size(), Form.minimumSize());
  for (QWidget* Widget : Form.findChildren<QWidget*>()) {
    if (!Widget->isVisible()) continue;
    QString Text;
    if (auto* Label = qobject_cast<QLabel*>(Widget)) {
      if (Label->wordWrap()) continue;
      Text = Label->text();
    } else if (qobject_cast<QCheckBox*>(Widget) || qobject_cast<QRadioButton*>(Widget)) {
      Text = static_cast<QAbstractButton*>(Widget)->text();
    } else {
      continue;
    }
    if (Text.isEmpty()) continue;
    EXPECT_GE(Widget->width(), Widget->minimumSizeHint().width()) << Text.toStdString();
  }
  const auto Top = [&](const QWidget* Widget) { return Widget->mapTo(&Form, QPoint(0, 0)).y(); };
  EXPECT_GE(View->height(), View->minimumHeight());
  EXPECT_LE(Top(View) + View->height(), Top(Form.cbGraphScale)) << "the chart over its options";
}

}  // namespace
