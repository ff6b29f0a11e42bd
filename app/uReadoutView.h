// The readout's widgets in the main window and what ties them to the run controller: the
// large display, the parameter choice with the series/parallel switch and the test
// frequency, the table of the ten points, the chart's Re/Im or |Z|/θ choice, the status
// line with the user's next step, and the calibration summary.
//
// Contract:
//   - NoteReadout is told of the core's readouts (OnReadout), which come with every block;
//     it only notes that there is something new (and a readout without a value for the
//     sorter) and allocates nothing, so the block path stays free of allocation. A timer redraws
//     the core's Readout() ten times a second when it changed, and the status line with it.
//   - The choices go to the core at once (SetReadoutOptions), and the window's settings
//     take them through Settings() / Apply(). Choices that the core took from elsewhere (a
//     remote client) are shown at the next redraw.
//   - The bench functions (uBinPanel.h) work on Bench(): the meter object's once SetBench
//     gave it, a bench of the view's own before. The display shows Bench().Shown(): the
//     held reading while held. While a measurement runs, every redraw gives the live
//     readout to the sorter (TBench::SortReading); the status line adds the range
//     statement's advice to the user's next step.
#pragma once

#include <QObject>
#include <functional>
#include <optional>

#include "app/uChart.h"
#include "app/uDisplaySettings.h"
#include "meter/uBench.h"
#include "meter/uRangeStatement.h"
#include "meter/uReadout.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QRadioButton;
class QTimer;
class QWidget;
class TBinPanel;
class TPointTable;
class TReadoutDisplay;
class TRunController;

class TReadoutView : public QObject {
  Q_OBJECT

 public:
  TReadoutView(TRunController& Core, QObject* Parent = nullptr);

  void NoteReadout(const TReadout& Readout);
  void NoteCalibration(const TCalibrationSummary& Summary);
  // A kept calibration was loaded in place of the one taken: its words come back.
  void NoteCalibrationLoaded() { FSummaryShown = false; }
  // Redraws the display, the table and the status line now.
  void Refresh();

  TChartQuantities ChartQuantities() const;
  // After the user chose the chart's quantities.
  std::function<void()> OnChartQuantitiesChanged;

  TBench& Bench() { return *FBench; }
  void SetBench(TBench& Bench);
  // Holds the core's latest window, or releases the hold; false when there is nothing to
  // hold.
  bool SetHold(bool On);

  // The display choices, for the settings file.
  void Apply(const TDisplaySettings& Settings);
  void Store(TDisplaySettings& Settings) const;

  TReadoutDisplay* Display;
  // Parameters, the series/parallel switch and the test frequency, in one row.
  QWidget* Options;
  QComboBox* cbParameters;
  QRadioButton* rbSeries;
  QRadioButton* rbParallel;
  QComboBox* cbTestPoint;
  // The chart's quantities, for the row of the chart's options.
  QWidget* ChartChoice;
  QRadioButton* rbReIm;
  QRadioButton* rbAbsZTheta;
  // "Quantity": every choice of TChartQuantities, in its order.
  QComboBox* cbChartQuantity;
  TPointTable* Table;
  QLabel* lblStatus;
  QLabel* lblCalibration;
  // Under the options: the output level, and the part's voltage and current, as
  // LevelText gives them for the readout shown (null for none); redrawn with the display.
  QLabel* lblLevel;
  std::function<std::string(const TReadout* Shown)> LevelText;
  TBinPanel* BinPanel;

 private:
  void OptionsChanged();
  void ShowOptions();
  void UpdateTestPointTexts();

  TRunController& FCore;
  TBench FOwnBench;
  TBench* FBench = &FOwnBench;
  TRangeStatement FRange;
  QTimer* FTimer;
  bool FDirty = false;
  bool FLive = false;
  bool FHadReadout = false;
  bool FApplying = false;
  // The calibration line shows the summary of a calibration just taken.
  bool FSummaryShown = false;
};
