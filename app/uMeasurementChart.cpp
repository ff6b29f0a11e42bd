// The measurement chart: its series and axes, the set-up of a run, the drawing of a
// calibration trace and of a result, the chart options and the picture.
#include "app/uMeasurementChart.h"

#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QPainter>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "app/uChartImage.h"

// Builds the chart in dependency order: a series or axis has to be in FChart before attachAxis can
// join them, and the legend's brush needs the view's palette. addSeries and addAxis hand ownership
// to the chart, so the destructor deals only with the two views.
TMeasurementChart::TMeasurementChart() {
  FChart = new QChart;
  FChart->legend()->setAlignment(Qt::AlignTop);
  FChart->legend()->setBackgroundVisible(true);
  FChart->legend()->setPen(Qt::NoPen);
  // Under the axes (the chart's background stands at -1), so that the top tick labels,
  // which stand half above the plot area, are drawn over the legend's band, not cut by it.
  FChart->legend()->setZValue(-0.5);
  // Hidden until a run names the series: before it the legend would list two blanks.
  FChart->legend()->setVisible(false);
  FChart->setMargins(QMargins(2, 2, 2, 2));
  FSeries1 = new QLineSeries;
  FSeries1->setName(" ");
  FSeries1->setColor(Qt::red);
  FSeries2 = new QLineSeries;
  FSeries2->setName(" ");
  FSeries2->setColor(Qt::blue);
  FChart->addSeries(FSeries1);
  FChart->addSeries(FSeries2);
  FTestMarker = new QScatterSeries;
  FTestMarker->setName("Test frequency");
  FTestMarker->setMarkerShape(QScatterSeries::MarkerShapeCircle);
  FTestMarker->setMarkerSize(13);
  // A transparent fill with a black border makes a ring, so the measured point under it stays
  // visible.
  FTestMarker->setColor(Qt::transparent);
  FTestMarker->setBorderColor(Qt::black);
  FTestMarker->setPen(QPen(Qt::black, 2));
  FChart->addSeries(FTestMarker);

  FBottomAxis = new QLogValueAxis;
  FBottomAxis->setBase(10);
  FBottomAxis->setLabelFormat("%g");
  FBottomAxis->setMinorTickCount(4);
  FBottomAxis->setMinorGridLineVisible(true);
  FBottomAxis->setMinorGridLinePen(QPen(Qt::gray, 1, Qt::DotLine));
  FBottomAxis->setRange(10, 20000);
  FTimeAxis = new QValueAxis;
  FTimeAxis->setRange(0, 10);
  FTimeAxis->setTickCount(6);
  FTimeAxis->setLabelFormat("%g");
  FTimeAxis->setVisible(false);
  // Labelled in SI form ("50 k", "-200 m"), never "5.551e-17" for a zero.
  FLeftAxis = new TSiValueAxis;
  FLeftAxis->setLabelsColor(Qt::red);
  FLeftAxis->setTitleBrush(Qt::red);
  FRightAxis = new TSiValueAxis;
  FRightAxis->setLabelsColor(Qt::blue);
  FRightAxis->setTitleBrush(Qt::blue);
  FChart->addAxis(FBottomAxis, Qt::AlignBottom);
  FChart->addAxis(FTimeAxis, Qt::AlignBottom);
  FChart->addAxis(FLeftAxis, Qt::AlignLeft);
  FChart->addAxis(FRightAxis, Qt::AlignRight);
  // A value axis, not a QLogValueAxis: the curve on it is plotted as log10 of the magnitude, so
  // 1000 ohms sits at 3. It shares the left side with FLeftAxis, and AttachMagnitudeAxis shows one
  // of the two.
  FLogAxis = new TSiLogAxis;
  FLogAxis->setLabelsColor(Qt::red);
  FLogAxis->setTitleBrush(Qt::red);
  FLogAxis->setMinorGridLineVisible(false);
  FChart->addAxis(FLogAxis, Qt::AlignLeft);
  FLogAxis->setVisible(false);
  FSeries1->attachAxis(FBottomAxis);
  FSeries1->attachAxis(FLeftAxis);
  FSeries2->attachAxis(FBottomAxis);
  FSeries2->attachAxis(FRightAxis);
  FTestMarker->attachAxis(FBottomAxis);
  FTestMarker->attachAxis(FLeftAxis);
  // A legend marker exists only once its series is in the chart. This one stays hidden until
  // PlaceTestMarker has a point to mark.
  for (QLegendMarker* Marker : FChart->legend()->markers(FTestMarker)) Marker->setVisible(false);

  FView = new TChartView(FChart, FBottomAxis);
  FView->setRenderHint(QPainter::Antialiasing);
  FView->setMinimumSize(300, 248);
  FChart->legend()->setBrush(FView->palette().color(QPalette::Button));
  // Only the left axis draws grid lines at first; two grids with different steps would be hard to
  // read. ClickAxis moves the grid to the other axis.
  FRightAxis->setGridLineVisible(false);

  // The fitted model over the points: thin black dashes that the measured colours show
  // through; the measured series name the axes, so the fit stays out of the legend.
  FFitSeries1 = new QLineSeries;
  FFitSeries2 = new QLineSeries;
  for (QLineSeries* Fit : {FFitSeries1, FFitSeries2}) {
    Fit->setPen(QPen(Qt::black, 1, Qt::DashLine));
    FChart->addSeries(Fit);
    for (QLegendMarker* Marker : FChart->legend()->markers(Fit)) Marker->setVisible(false);
  }
  // Comes last because it connects to signals of FChart and FBottomAxis, which must exist by then.
  BuildResidualChart();
}

TMeasurementChart::~TMeasurementChart() {
  // A view that was put into a parent widget is deleted by that parent, as Qt does for children.
  // One that never got a parent, as in WriteChartPicture, has to be deleted here.
  if (!FView->parent()) delete FView;
  if (!FResidualView->parent()) delete FResidualView;
}

// Sets up the low chart of fit residuals under the main one. It has its own frequency axis, since
// an axis belongs to one chart, and signals keep that axis and the plot area in step with the main
// chart.
void TMeasurementChart::BuildResidualChart() {
  FResidualChart = new QChart;
  FResidualChart->setMargins(QMargins(2, 2, 2, 2));
  FResidualChart->legend()->setAlignment(Qt::AlignTop);
  FResidualChart->legend()->setPen(Qt::NoPen);
  FResidualChart->legend()->setZValue(-0.5);
  FResidualBottom = new QLogValueAxis;
  FResidualBottom->setBase(10);
  FResidualBottom->setLabelFormat("%g");
  FResidualBottom->setMinorTickCount(4);
  FResidualBottom->setMinorGridLineVisible(true);
  FResidualBottom->setMinorGridLinePen(QPen(Qt::gray, 1, Qt::DotLine));
  FResidualBottom->setRange(10, 20000);
  FResidualBottom->setTitleText("Hz");
  FResidualBottom->setTitleVisible(false);
  FResidualAxis = new QValueAxis;
  FResidualAxis->setLabelFormat("%g");
  // Three labels (−N, 0, N) and a grid line half way: the chart is low.
  FResidualAxis->setRange(-3, 3);
  // Over -3 to 3 this labels -3, 0 and 3, and the one minor tick adds lines at -1.5 and 1.5.
  FResidualAxis->setTickCount(3);
  FResidualAxis->setMinorTickCount(1);
  FResidualAxis->setTitleText(QString::fromUtf8("\u03C3"));
  FResidualChart->addAxis(FResidualBottom, Qt::AlignBottom);
  FResidualChart->addAxis(FResidualAxis, Qt::AlignLeft);
  const char* const Names[2] = {"Re(Z) \u2212 fit", "Im(Z) \u2212 fit"};
  const Qt::GlobalColor Colours[2] = {Qt::red, Qt::blue};
  for (int Part = 0; Part < 2; ++Part) {
    auto* Series = new QScatterSeries;
    Series->setName(QString::fromUtf8(Names[Part]));
    Series->setColor(Colours[Part]);
    Series->setBorderColor(Colours[Part]);
    Series->setMarkerSize(4);
    FResidualChart->addSeries(Series);
    Series->attachAxis(FResidualBottom);
    Series->attachAxis(FResidualAxis);
    FResiduals[Part] = Series;
  }
  FResidualView = new TChartView(FResidualChart, FResidualBottom);
  FResidualView->setRenderHint(QPainter::Antialiasing);
  FResidualView->setMinimumSize(300, 150);
  FResidualChart->legend()->setBrush(FResidualView->palette().color(QPalette::Button));
  // Stays hidden until DrawModel gets a model that is not empty.
  FResidualView->hide();
  // The same frequencies as the chart above, at the same places across.
  QObject::connect(FBottomAxis, &QLogValueAxis::rangeChanged, FResidualBottom,
                   [this](qreal Min, qreal Max) { FResidualBottom->setRange(Min, Max); });
  // The left and right edges of the main plot move with the width of its tick labels, so the
  // residual plot has to follow each change for the frequencies to line up.
  QObject::connect(FChart, &QChart::plotAreaChanged, FResidualChart,
                   [this](const QRectF& Plot) { AlignPlotArea(*FResidualChart, Plot); });
  // The residual chart can also be laid out anew while the main plot area stays the same, for
  // example when its view is first shown; the connection above would not fire then.
  QObject::connect(FResidualChart, &QGraphicsWidget::geometryChanged, FChart,
                   [this] { AlignPlotArea(*FResidualChart, FChart->plotArea()); });
}

// Keeps the curve for later redraws, fills the residual chart and sets its range, then draws the
// fit over the measured points. An empty curve, or a call while the time axis is up, removes the
// fit and hides the residual view.
void TMeasurementChart::DrawModel(const TModelCurve& Curve) {
  // Only over a measurement's frequency axis.
  FShownModel = FBottomAxis->isVisible() ? Curve : TModelCurve();
  QList<QPointF> Points[2];
  double Largest = 0;
  for (const TFitResidual& R : FShownModel.Residuals) {
    const double F = static_cast<double>(R.Frequency);
    const double Values[2] = {static_cast<double>(R.Re), static_cast<double>(R.Im)};
    for (int Part = 0; Part < 2; ++Part) {
      // Re and Im are checked separately, so a bad value in one still leaves the other plotted. An
      // infinite value would also ruin the range taken from Largest.
      if (!std::isfinite(Values[Part])) continue;
      Points[Part].append(QPointF(F, Values[Part]));
      Largest = std::max(Largest, std::fabs(Values[Part]));
    }
  }
  for (int Part = 0; Part < 2; ++Part) FResiduals[Part]->replace(Points[Part]);
  // ±3 σ, so that residuals at the noise level fill about half the height, or the next of
  // 5, 10, 20, 50, ... that holds them all.
  const double Want = Largest * 1.05;
  // Want carries a 5 % margin. A largest residual of 2.8 gives 2.94 and keeps 3; 4 gives 4.2 and
  // takes 5; 12 gives 12.6, passes 10 and stops at 20; 60 gives 63, passes 50 and stops at 100 in
  // the next decade.
  double Half = Want > 3 ? 5 : 3;
  for (double Decade = 10; Half < Want; Decade *= 10) {
    for (const double Step : {1.0, 2.0, 5.0}) {
      if (Half < Want) Half = Step * Decade;
    }
  }
  FResidualAxis->setRange(-Half, Half);
  FResidualView->setVisible(!FShownModel.Empty());
  DrawFittedCurve();
}

void TMeasurementChart::ClearModel() {
  DrawModel({});
}

// Puts the fit on the axes that the measured series have now and converts it in the same way as
// Redraw does the points. ScaleAxes calls it again because those axes and the log setting can
// change while a model is shown.
void TMeasurementChart::DrawFittedCurve() {
  const std::pair<QLineSeries*, QLineSeries*> Pairs[2] = {{FFitSeries1, FSeries1},
                                                          {FFitSeries2, FSeries2}};
  for (const auto& [Fit, Measured] : Pairs) {
    // The old axes go first, so that a fit series is not left scaled by an axis its measured
    // partner has given up.
    for (QAbstractAxis* Axis : Fit->attachedAxes()) Fit->detachAxis(Axis);
    for (QAbstractAxis* Axis : Measured->attachedAxes()) Fit->attachAxis(Axis);
    // The same name: a picture's axis titles list each name once.
    Fit->setName(Measured->name());
  }
  QList<QPointF> Points1;
  QList<QPointF> Points2;
  if (FBottomAxis->isVisible()) {
    const TChartQuantities Quantities = Choices().Quantities;
    const bool Log = LogMagnitude();
    for (const TCurvePoint& C : FShownModel.Curve) {
      // Only the frequency and Z are filled in; this lets ChartPointValues turn the model into the
      // shown quantities by the same rule as a measured point.
      TPointResult Point{};
      Point.Frequency = C.Frequency;
      Point.Z = C.Z;
      const double F = static_cast<double>(C.Frequency);
      const std::array<double, 2> Values = ChartPointValues(Quantities, Point);
      if (!Log) {
        if (std::isfinite(Values[0])) Points1.append(QPointF(F, Values[0]));
      } else if (Values[0] > 0) {
        Points1.append(QPointF(F, std::log10(Values[0])));
      }
      // Each quantity is filtered by itself, so the two lists can differ in length.
      if (std::isfinite(Values[1])) Points2.append(QPointF(F, Values[1]));
    }
  }
  FFitSeries1->replace(Points1);
  FFitSeries2->replace(Points2);
}

// The visibility of FBottomAxis is the chart's mode: visible means a measurement over frequency,
// hidden means a calibration trace over time. Other methods test the same flag.
QAbstractAxis* TMeasurementChart::BottomAxis() const {
  return FBottomAxis->isVisible() ? static_cast<QAbstractAxis*>(FBottomAxis) : FTimeAxis;
}

// Switches between the frequency and the time axis. The kept result, the model and the plotted
// points are dropped, since their x values mean nothing on the other axis.
void TMeasurementChart::SetBottomAxis(QAbstractAxis* Axis) {
  FShownResult.reset();
  FShownPoints.clear();
  ClearModel();
  QAbstractAxis* const Other = Axis == FBottomAxis ? static_cast<QAbstractAxis*>(FTimeAxis)
                                                   : static_cast<QAbstractAxis*>(FBottomAxis);
  for (QXYSeries* Series : std::initializer_list<QXYSeries*>{FSeries1, FSeries2, FTestMarker}) {
    Series->clear();
    // Detaching before attaching keeps a series from having two horizontal axes at once; the
    // checks make a repeated call for the same axis harmless.
    if (Series->attachedAxes().contains(Other)) Series->detachAxis(Other);
    if (!Series->attachedAxes().contains(Axis)) Series->attachAxis(Axis);
  }
  // The marker series has just been emptied, so its legend entry must go too.
  for (QLegendMarker* Marker : FChart->legend()->markers(FTestMarker)) Marker->setVisible(false);
  Other->setVisible(false);
  Axis->setVisible(true);
  FChart->legend()->setVisible(true);
}

void TMeasurementChart::SetUpForCalibration() {
  // Must come first: AttachMagnitudeAxis can end in ScaleAxes, which returns early only because
  // the series and the model have been cleared here.
  SetBottomAxis(FTimeAxis);
  // The trace is plotted as it comes, without log10, so the logarithmic axis is ruled out whatever
  // the chart options say.
  AttachMagnitudeAxis(false);
  FTimeAxis->setTitleText("ms");
  FSeries1->setName("Channel 1");
  FSeries2->setName("Channel 2");
  FSeries1->setPointsVisible(false);
  FSeries2->setPointsVisible(false);
}

void TMeasurementChart::SetUpForMeasurement() {
  SetBottomAxis(FBottomAxis);
  AttachMagnitudeAxis(true);
  FBottomAxis->setTitleText("Hz");
  const TChartQuantities Quantities = Choices().Quantities;
  // The names follow the chosen quantities; ApplyQuantities renames the series when the choice
  // changes during a run.
  FSeries1->setName(SeriesTitle(Quantities, 0));
  FSeries2->setName(SeriesTitle(Quantities, 1));
  // Markers at the ten points: the lines between them are no measurement.
  FSeries1->setPointsVisible(true);
  FSeries2->setPointsVisible(true);
}

// Replaces both curves with the trace and rescales. Channel0 and Channel1 must be at least as long
// as TimeMs, whose length alone bounds the loop.
void TMeasurementChart::DrawCalibrationTrace(const TCalibrationTrace& Trace) {
  QList<QPointF> Points1;
  QList<QPointF> Points2;
  for (std::size_t k = 0; k < Trace.TimeMs.size(); ++k) {
    const double T = static_cast<double>(Trace.TimeMs[k]);
    Points1.append(QPointF(T, static_cast<double>(Trace.Channel0[k])));
    Points2.append(QPointF(T, static_cast<double>(Trace.Channel1[k])));
  }
  FSeries1->replace(Points1);
  FSeries2->replace(Points2);
  ScaleAxes();
}

void TMeasurementChart::DrawResult(const TAnalysisResult& Result) {
  // Without a separate list the result's own points are drawn; they are copied into a vector so
  // that both overloads share one path.
  DrawResult(Result, std::vector<TPointResult>(Result.Points.begin(), Result.Points.end()));
}

void TMeasurementChart::DrawResult(const TAnalysisResult& Result,
                                   const std::vector<TPointResult>& Points) {
  // Copies are kept so that Redraw can convert the points again when the quantities or the log
  // setting change, without a new measurement. The test marker is taken from the result, the
  // curves from Points.
  FShownResult = Result;
  FShownPoints = Points;
  Redraw();
}

// Rebuilds the curves from the kept result with the current chart options. Returns false and
// changes nothing when no result is held, as after a change of mode, so a calibration trace is
// left alone.
bool TMeasurementChart::Redraw() {
  if (!FShownResult) return false;
  QList<QPointF> RePoints;
  QList<QPointF> ImPoints;
  const TChartQuantities Quantities = Choices().Quantities;
  const bool Log = LogMagnitude();
  for (const TPointResult& Point : FShownPoints) {
    // A point without a finite frequency or impedance is left out of both curves; the later checks
    // drop single quantities.
    if (std::isfinite(Point.Z[0]) && std::isfinite(Point.Z[1]) && std::isfinite(Point.Frequency)) {
      const double F = static_cast<double>(Point.Frequency);
      const std::array<double, 2> Values = ChartPointValues(Quantities, Point);
      // On the logarithmic axis the decades of |Z|; a zero has no place there. A quantity
      // without a value at a point (Q of a pure resistance) leaves a gap.
      if (!Log) {
        if (std::isfinite(Values[0])) RePoints.append(QPointF(F, Values[0]));
      } else if (Values[0] > 0) {
        RePoints.append(QPointF(F, std::log10(Values[0])));
      }
      if (std::isfinite(Values[1])) ImPoints.append(QPointF(F, Values[1]));
    }
  }
  FSeries1->replace(RePoints);
  FSeries2->replace(ImPoints);
  // Markers where the points are few; a dense sweep reads as a curve.
  const bool Markers = FShownPoints.size() <= 2 * ImpedancePointCount;
  FSeries1->setPointsVisible(Markers);
  FSeries2->setPointsVisible(Markers);
  PlaceTestMarker();
  // Has to follow the two replace calls, because it reads the points back from the series to find
  // the ranges.
  ScaleAxes();
  return true;
}

// Gives the frequency of the result's test point, or nothing when there is no result, the index
// lies outside the result's points, or that point has no finite frequency or impedance.
std::optional<Extended> TMeasurementChart::MarkedFrequency() const {
  if (!FShownResult) return std::nullopt;
  const int32_t Test = FShownResult->TestPoint;
  if (Test < 0 || static_cast<std::size_t>(Test) >= ImpedancePointCount) return std::nullopt;
  const TPointResult& Point = FShownResult->Points[static_cast<std::size_t>(Test)];
  if (!std::isfinite(Point.Frequency) || !IsFinite(Point.Z)) return std::nullopt;
  return Point.Frequency;
}

// Follows Series1 when AttachMagnitudeAxis has moved it between the linear and the logarithmic
// axis, then places the one marked point or none.
void TMeasurementChart::PlaceTestMarker() {
  // On the axes of Series1, whose curve it marks.
  for (QAbstractAxis* Axis : FTestMarker->attachedAxes()) {
    if (!FSeries1->attachedAxes().contains(Axis)) FTestMarker->detachAxis(Axis);
  }
  for (QAbstractAxis* Axis : FSeries1->attachedAxes()) {
    if (!FTestMarker->attachedAxes().contains(Axis)) FTestMarker->attachAxis(Axis);
  }
  QList<QPointF> Marked;
  if (const std::optional<Extended> F = MarkedFrequency()) {
    // The index needs no check here: MarkedFrequency gives a value only after testing its range.
    const TPointResult& Point =
        FShownResult->Points[static_cast<std::size_t>(FShownResult->TestPoint)];
    const double Value = ChartPointValues(Choices().Quantities, Point)[0];
    if (!LogMagnitude() && std::isfinite(Value)) {
      Marked.append(QPointF(static_cast<double>(*F), Value));
    } else if (LogMagnitude() && Value > 0) {
      // The same conversion as for the curve, or the ring would miss its point: 100 ohms is drawn
      // at 2. The test also drops zero and NaN.
      Marked.append(QPointF(static_cast<double>(*F), std::log10(Value)));
    }
  }
  FTestMarker->replace(Marked);
  for (QLegendMarker* Marker : FChart->legend()->markers(FTestMarker)) {
    Marker->setVisible(!Marked.isEmpty());
  }
}

// Turns a position in the view's coordinates into a frequency in Hz by way of the scene and the
// chart. Gives nothing during a calibration or outside the plot area.
std::optional<Extended> TMeasurementChart::FrequencyAt(const QPoint& Position) const {
  if (!FBottomAxis->isVisible()) return std::nullopt;
  const QPointF At = FChart->mapFromScene(FView->mapToScene(Position));
  if (!FChart->plotArea().contains(At)) return std::nullopt;
  // Only x is used. On the logarithmic magnitude axis y would be a power of ten, not a value in
  // ohms.
  const double F = FChart->mapToValue(At, FSeries1).x();
  if (!std::isfinite(F) || !(F > 0)) return std::nullopt;
  return static_cast<Extended>(F);
}

// Tells how the axes stand now, not what is chosen: a new choice counts only after
// AttachMagnitudeAxis has run.
bool TMeasurementChart::LogMagnitude() const {
  return FLogAxis->isVisible();
}

// Moves Series1 to the axis that fits the options. The logarithmic one needs three things
// together: the caller allows it, the quantities are AbsZTheta, and log magnitude is chosen. The
// points are not converted here, so a measurement needs Redraw afterwards.
void TMeasurementChart::AttachMagnitudeAxis(bool Allowed) {
  const TChartChoices Chosen = Choices();
  const bool Polar = Chosen.Quantities == TChartQuantities::AbsZTheta;
  const bool Log = Allowed && Polar && Chosen.LogMagnitude;
  QValueAxis* const From = Log ? FLeftAxis : static_cast<QValueAxis*>(FLogAxis);
  QValueAxis* const To = Log ? static_cast<QValueAxis*>(FLogAxis) : FLeftAxis;
  if (FSeries1->attachedAxes().contains(From)) FSeries1->detachAxis(From);
  if (!FSeries1->attachedAxes().contains(To)) FSeries1->attachAxis(To);
  From->setVisible(false);
  To->setVisible(true);
  // The phase in degrees has no place on a logarithmic axis of ohms.
  if (Log && FSeries2->attachedAxes().contains(FLeftAxis)) {
    FSeries2->detachAxis(FLeftAxis);
    FSeries2->attachAxis(FRightAxis);
  } else if (!Log && Chosen.LeftAxisForAll) {
    // While the logarithmic axis was up, Series2 had to stay on the right; back on a linear axis
    // the option takes effect again.
    ApplyLeftAxisForAll();
  }
}

// Updates the axes and names after a change of options; returns false when no measurement is set
// up. The plotted values stay the old ones until Redraw converts them.
bool TMeasurementChart::ApplyQuantities() {
  AttachMagnitudeAxis(FBottomAxis->isVisible());
  if (!FBottomAxis->isVisible()) return false;
  const TChartQuantities Quantities = Choices().Quantities;
  FSeries1->setName(SeriesTitle(Quantities, 0));
  FSeries2->setName(SeriesTitle(Quantities, 1));
  return true;
}

// Gives the grid to the clicked axis and takes it from the other; a null or any other axis changes
// nothing.
void TMeasurementChart::ClickAxis(QAbstractAxis* Axis) {
  if (Axis == FRightAxis) {
    FRightAxis->setGridLineVisible(true);
    FLeftAxis->setGridLineVisible(false);
  } else if (Axis == FLeftAxis) {
    FLeftAxis->setGridLineVisible(true);
    FRightAxis->setGridLineVisible(false);
  }
}

// The strip left of the plot area counts as the left axis and the strip right of it as the right
// one. Positions inside, above or below the plot give null.
QAbstractAxis* TMeasurementChart::AxisAt(const QPoint& Position) const {
  const QPointF At = FChart->mapFromScene(FView->mapToScene(Position));
  const QRectF Plot = FChart->plotArea();
  if (At.y() < Plot.top() || At.y() > Plot.bottom()) return nullptr;
  if (At.x() < Plot.left()) return FLeftAxis;
  if (At.x() > Plot.right()) return FRightAxis;
  return nullptr;
}

void TMeasurementChart::ApplyLeftAxisForAll() {
  if (Choices().LeftAxisForAll) {
    if (FSeries2->attachedAxes().contains(FRightAxis)) {
      FSeries2->detachAxis(FRightAxis);
      FSeries2->attachAxis(FLeftAxis);
    }
    FRightAxis->setGridLineVisible(false);
    FLeftAxis->setGridLineVisible(true);
    // The axis now serves both curves, so its labels take the neutral text colour instead of the
    // red of Series1.
    FLeftAxis->setLabelsColor(FView->palette().color(QPalette::WindowText));
  } else {
    // Series2 goes back to the right only if it had been moved, so the call can be repeated.
    if (FSeries2->attachedAxes().contains(FLeftAxis)) {
      FSeries2->detachAxis(FLeftAxis);
      FSeries2->attachAxis(FRightAxis);
    }
    FLeftAxis->setLabelsColor(Qt::red);
  }
  ScaleAxes();
}

void TMeasurementChart::ScaleAxes() {
  // "Left axis for all" and "log |Z|" move the measured series; the fit goes with them.
  if (!FShownModel.Empty()) DrawFittedCurve();
  const QList<QPointF> Re = FSeries1->points();
  const QList<QPointF> Im = FSeries2->points();
  // Without points there is no range to take, and the axes keep theirs.
  if (Re.isEmpty()) return;

  if (FBottomAxis->isVisible()) {
    const auto [FMin, FMax] = std::minmax_element(
        Re.cbegin(), Re.cend(), [](const QPointF& A, const QPointF& B) { return A.x() < B.x(); });
    // A factor instead of a fixed margin gives equal room at both ends of a logarithmic axis: 100
    // Hz to 10 kHz becomes about 67 Hz to 15 kHz.
    FBottomAxis->setRange(FMin->x() / 1.5, FMax->x() * 1.5);
  } else {
    // Whole milliseconds, so that the time labels stay short.
    FTimeAxis->setRange(0, std::max(1.0, std::ceil(Re.back().x())));
  }
  const TChartChoices Chosen = Choices();
  // A fixed scale holds only the vertical axes; the frequency or time range above still follows
  // the data.
  if (Chosen.FixScale) return;

  const auto Fit = [](QValueAxis* Axis, const QList<QPointF>& Points) {
    if (Points.isEmpty()) return;
    const auto [Lo, Hi] =
        std::minmax_element(Points.cbegin(), Points.cend(),
                            [](const QPointF& A, const QPointF& B) { return A.y() < B.y(); });
    // A margin of at least 5 % of the largest value keeps rounding noise on a flat curve,
    // such as the resistance of a coil, from filling the whole axis.
    const double Span = Hi->y() - Lo->y();
    const double Magnitude = std::max(std::fabs(Lo->y()), std::fabs(Hi->y()));
    // For values from 99.9 to 100.1 the span is 0.2 but the pad is 5 % of 100.1, about 5, so the
    // axis covers roughly 95 to 105 before rounding. A curve of zeros gets a pad of 1, since an
    // empty range could not be drawn.
    const double Pad = Magnitude > 0 ? 0.05 * std::max(Span, Magnitude) : 1.0;
    Axis->setRange(Lo->y() - Pad, Hi->y() + Pad);
    // Round tick values are easier to read off than the range's own ends.
    Axis->applyNiceNumbers();
  };
  if (LogMagnitude()) {
    // Whole decades, so that the axis starts and ends on a labelled tick.
    const auto [Lo, Hi] = std::minmax_element(
        Re.cbegin(), Re.cend(), [](const QPointF& A, const QPointF& B) { return A.y() < B.y(); });
    // The values are already log10: 20 to 300 ohms is 1.30 to 2.48 and gives 1 to 3, that is 10
    // ohms to 1 k. The 1e-9 keeps a rounding error just below or above a whole decade from adding
    // another one.
    const double Bottom = std::floor(Lo->y() + 1e-9);
    // At least one decade: a flat curve at 100 ohms has floor and ceiling 2 and would otherwise
    // get an empty range.
    FLogAxis->setRange(Bottom, std::max(Bottom + 1, std::ceil(Hi->y() - 1e-9)));
    Fit(FRightAxis, Im);
  } else if (Chosen.LeftAxisForAll) {
    // The plus joins the two lists of points, so one range covers both curves; no values are
    // added.
    Fit(FLeftAxis, Re + Im);
  } else {
    Fit(FLeftAxis, Re);
    Fit(FRightAxis, Im);
  }
}

bool TMeasurementChart::WritePicture(const std::string& FileName, const QSize& Size,
                                     const std::vector<std::string>& Caption, std::string& Error) {
  // The residual chart joins the picture only when a model is shown; otherwise a null pointer is
  // passed in its place.
  return WriteChartImage(*FView, FileName, Size, Caption, Error,
                         FShownModel.Empty() ? nullptr : FResidualView);
}

// Draws the result in a chart of its own that is never shown, and writes that. Its views have no
// parent here, so the chart's destructor frees them on return. The parameters match
// TChartPictureWriter, so it can be handed to RunMeasure.
bool WriteChartPicture(const TAnalysisResult& Result, const std::vector<TPointResult>& Points,
                       const std::string& FileName, const QSize& Size,
                       const std::vector<std::string>& Caption, std::string& Error) {
  TMeasurementChart Chart;
  // Must precede DrawResult: the set-up clears any kept result and makes the frequency axis the
  // visible one, which ScaleAxes relies on.
  Chart.SetUpForMeasurement();
  if (Points.empty()) {
    Chart.DrawResult(Result);
  } else {
    Chart.DrawResult(Result, Points);
  }
  return Chart.WritePicture(FileName, Size, Caption, Error);
}
