// The measurement chart as a widget of its own: the chart with its two series (Series1
// red, Series2 blue), the logarithmic frequency axis of a measurement and the linear time
// axis of a calibration at the bottom, the value axes on the left (red) and the right
// (blue), the logarithmic |Z| axis that takes the left one's place, and its view
// (TChartView, uChart.h). It is set up for a calibration or a measurement, draws a
// calibration trace or the result of an averaging window, answers the chart options (the
// left axis for both curves, fixed ranges, |Z| in decades) and writes itself as a picture.
// The main window shows one; the chart-picture writer of the headless command draws one that
// is never shown.
#pragma once

#include <QSize>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/uChart.h"
#include "meter/uAnalysis.h"
#include "meter/uModelCurve.h"
#include "meter/uRunController.h"

class QAbstractAxis;
class QChart;
class QLineSeries;
class QLogValueAxis;
class QPoint;
class QScatterSeries;
class QValueAxis;

// The choices under the chart, read at every drawing: the quantities of the two series, and
// the three check boxes "Left axis for all", "Fix scale" and "log |Z|".
struct TChartChoices {
  TChartQuantities Quantities = TChartQuantities::ReIm;
  bool LeftAxisForAll = false;
  bool FixScale = false;
  bool LogMagnitude = false;
};

class TMeasurementChart {
 public:
  TMeasurementChart();
  // The view goes with the widget it was placed in; one that was never placed goes here.
  ~TMeasurementChart();
  TMeasurementChart(const TMeasurementChart&) = delete;
  TMeasurementChart& operator=(const TMeasurementChart&) = delete;

  // Where the chart reads its choices; unset, the defaults of TChartChoices.
  std::function<TChartChoices()> FChoices;

  TChartView* View() const { return FView; }
  QChart* Chart() const { return FChart; }
  QLineSeries* Series1() const { return FSeries1; }  // Re(Z) or |Z|, left axis
  QLineSeries* Series2() const { return FSeries2; }  // Im(Z) or θ, right axis
  QValueAxis* LeftAxis() const { return FLeftAxis; }
  QValueAxis* RightAxis() const { return FRightAxis; }
  // The logarithmic frequency axis in a measurement, the linear time axis in a calibration.
  QAbstractAxis* BottomAxis() const;

  // The series named and the axes in place for a run; the points of the run before go.
  void SetUpForCalibration();
  void SetUpForMeasurement();
  // Both channels of a calibration block against time in ms.
  void DrawCalibrationTrace(const TCalibrationTrace& Trace);
  // The chosen quantities of the finite points of Result against frequency.
  void DrawResult(const TAnalysisResult& Result);
  // The same for a result whose points are more than the window result holds (every point
  // of a frequency plan): Points are drawn, Result is the one shown.
  void DrawResult(const TAnalysisResult& Result, const std::vector<TPointResult>& Points);
  // The points drawn last, again, after a change of the quantities or the axes; false when
  // there are none.
  bool Redraw();
  // The points drawn last in this measurement.
  const std::vector<TPointResult>& ShownPoints() const { return FShownPoints; }
  // The test point that the shown result fixes (a sweep's test frequency), marked on
  // Series1's curve by TestMarker, named "Test frequency" in the legend; none (an empty
  // marker, not in the legend) where the result fixes none or that point has no value.
  QScatterSeries* TestMarker() const { return FTestMarker; }
  std::optional<Extended> MarkedFrequency() const;
  // The frequency under Position (the view's coordinates) inside the plot area of a
  // measurement; none elsewhere.
  std::optional<Extended> FrequencyAt(const QPoint& Position) const;
  // The result drawn last in this measurement, if any.
  const std::optional<TAnalysisResult>& ShownResult() const { return FShownResult; }
  // After a change of the quantities or of "log |Z|": the series' axes and, in a
  // measurement, their titles. Returns whether the chart shows a measurement, whose
  // shown result is then to be drawn again.
  bool ApplyQuantities();
  // Whether |Z| stands on the logarithmic axis now.
  bool LogMagnitude() const;
  // A click on the left or the right axis shows that axis's grid and hides the other's;
  // any other axis changes nothing.
  void ClickAxis(QAbstractAxis* Axis);
  // The left or the right value axis under Position (the view's coordinates), beside the
  // plot area; none elsewhere.
  QAbstractAxis* AxisAt(const QPoint& Position) const;
  // After a change of "Left axis for all": Series2 on the left axis with the left grid and
  // labels in the window-text colour, or back on the right one with red labels on the left.
  void ApplyLeftAxisForAll();
  // Fits the axes to the points: the bottom axis always, the value axes unless the ranges
  // are fixed.
  void ScaleAxes();

  // A fitted model (uModelCurve.h): its curve over the points, in the quantities shown, as
  // black dashed lines on the axes of the two series (not in the legend: the measured
  // series name the axes), and its residuals in the residual chart below, shown only while
  // there is a curve. SetUpForCalibration and SetUpForMeasurement clear it; a redraw
  // draws it again in the quantities then chosen.
  void DrawModel(const TModelCurve& Curve);
  void ClearModel();
  const TModelCurve& ShownModel() const { return FShownModel; }
  QLineSeries* FitSeries1() const { return FFitSeries1; }
  QLineSeries* FitSeries2() const { return FFitSeries2; }
  // The residual chart: Re and Im of measured minus fitted in σ against the same frequency
  // axis. Its view is hidden while no model is drawn.
  TChartView* ResidualView() const { return FResidualView; }
  QChart* ResidualChart() const { return FResidualChart; }
  QScatterSeries* ResidualSeries(int Part) const { return FResiduals[Part]; }

  // The chart as a picture (PNG or SVG by the extension, at Size) with Caption under it
  // (WriteChartImage, uChartImage.h), with the residual chart below while a model is
  // drawn; false with the reason in Error.
  bool WritePicture(const std::string& FileName, const QSize& Size,
                    const std::vector<std::string>& Caption, std::string& Error);

 private:
  TChartChoices Choices() const { return FChoices ? FChoices() : TChartChoices(); }
  void SetBottomAxis(QAbstractAxis* Axis);
  // The test marker at the shown result's test point, on Series1's axes.
  void PlaceTestMarker();
  // Puts |Z| on the logarithmic axis while Allowed, the chart shows |Z|/θ and "log |Z|" is
  // chosen, and on the left axis otherwise.
  void AttachMagnitudeAxis(bool Allowed);
  // The fitted curve in the chosen quantities on the axes its series' measured ones use.
  void DrawFittedCurve();
  void BuildResidualChart();

  QChart* FChart;
  QLineSeries* FSeries1;
  QLineSeries* FSeries2;
  QScatterSeries* FTestMarker;
  QLogValueAxis* FBottomAxis;
  QValueAxis* FTimeAxis;
  QValueAxis* FLeftAxis;
  QValueAxis* FRightAxis;
  TSiLogAxis* FLogAxis;
  TChartView* FView;
  // The result the chart shows, drawn again when its quantities or axes change.
  std::optional<TAnalysisResult> FShownResult;
  std::vector<TPointResult> FShownPoints;
  // The model drawn over the points, and the residual chart.
  TModelCurve FShownModel;
  QLineSeries* FFitSeries1;
  QLineSeries* FFitSeries2;
  QChart* FResidualChart;
  QLogValueAxis* FResidualBottom;
  QValueAxis* FResidualAxis;
  QScatterSeries* FResiduals[2];
  TChartView* FResidualView;
};

// The measurement chart of Result (with Points where given, as DrawResult takes them) as the
// window draws it, as a picture (PNG or SVG by the
// extension, at Size) with Caption under it, from a chart that is never shown; false with
// the reason in Error. The chart-picture writer that the program entry hands the headless
// command (uMeasure.h).
bool WriteChartPicture(const TAnalysisResult& Result, const std::vector<TPointResult>& Points,
                       const std::string& FileName, const QSize& Size,
                       const std::vector<std::string>& Caption, std::string& Error);
