// The main window of the meter: its controls, the start-up that creates the input and
// output controllers, the settings file, the message log and the close. The run control
// and the impedance analysis are the meter core's (meter/); the window forwards its
// buttons and handlers to it and draws what it reports: the calibration traces, and once
// per averaging window the chart of the impedance and the result label, and beside the
// label the readout (uReadoutView.h). The menus, shortcuts and tooltips with saving and
// exporting are uWindowMenus.h, the reading log and the message history uReadingLogView.h.
#pragma once

#include <QLocale>
#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/uFileLocations.h"
#include "meter/uAnalysis.h"
#include "meter/uComplex.h"
#include "meter/uFormatSI.h"
#include "meter/uMeter.h"
#include "meter/uRunController.h"
#include "signal/uCommon.h"

class QAbstractAxis;
class QButtonGroup;
class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QLineSeries;
class QLogValueAxis;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTextEdit;
class QTimer;
class QValueAxis;
class TSiLogAxis;
class TCompensationGroup;
class TIniFile;
class TReadingLogView;
class TReadoutView;
class TSchematic;
class TSignalIn;
class TSignalOut;
class TWindowMenus;

// The small round lamp that is red while recording is on.
class TLed : public QWidget {
  Q_OBJECT

 public:
  explicit TLed(QWidget* Parent = nullptr);
  void SetBrush(const QColor& Color);
  QColor Brush() const { return FBrush; }

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  QColor FBrush;
};

// The measurement chart of Result as the window draws it, as a picture (see
// TfmLCR::WriteResultChart), from a window that is never shown and opens no device; its
// files go to a folder of its own, never the user's. The chart-picture writer that the
// program entry hands the headless command (uMeasure.h).
bool WriteChartPicture(const TAnalysisResult& Result, const std::string& FileName,
                       const QSize& Size, const std::vector<std::string>& Caption,
                       std::string& Error);

class TfmLCR : public QMainWindow {
  Q_OBJECT

  // First, so that the fields below that stand for its state can be bound to it.
  TMeter FMeter;
  TRunController& FRunController = FMeter.RunController();

 public:
  // ConfigDir is where the settings file "tarnel.ini" and the mixer report "tarnel.txt"
  // stand; empty means the user's base directories (uFileLocations.h).
  explicit TfmLCR(QWidget* Parent = nullptr, const std::string& ConfigDir = {});
  ~TfmLCR() override;

  // Start-up, settings and close.
  void FormCreate();
  void Timer1Timer();
  // Writes the settings and frees the controllers; always allows the close.
  void FormCloseQuery(bool& CanClose);
  void cbInChange();
  void cbOutChange();
  void cbSwapClick();
  // Scans the sound devices again and fills both lists anew.
  void btnRescanClick();
  void edRChange();
  // A click on the left or the right axis shows that axis's grid and hides the other's.
  void Chart1ClickAxis(QAbstractAxis* Axis);
  void cbGraphScaleClick();
  void cbFixAxisClick();
  // The message log: Normal true in the window-text colour, false (an error) in red.
  void AddMessage(const std::string& Text, bool Normal);

  // The run controller.
  // What a click on btnStart does: the core's start action, after asking first where a
  // calibration would replace a kept calibration with its compensation.
  void btnStartClick();
  // Goes back to the calibration that the last calibration replaced.
  void PreviousCalibrationClick();
  void rgRunModeClick();
  void btnStartCalibrationClick();
  void btnStopCalibrationClick();
  void btnStartMeasurementClick();
  void btnStopMeasurementClick();
  void OnStart(void* Sender);
  void OnStop(void* Sender);
  void OnStopOffSetCalibr(void* Sender);
  void OnStopAmplitudeCalibr(void* Sender);

  // The run mode: 0 Calibration, 1 Measurement.
  int RunMode() const;
  void SetRunMode(int Index);

  std::string SettingsFileName() const { return FLocations.SettingsFile; }
  std::string ReportFileName() const { return FLocations.ReportFile; }
  TSignalIn* SignalIn() const { return FRunController.SignalIn(); }
  QAbstractAxis* LeftAxis() const;
  QAbstractAxis* RightAxis() const;
  // The logarithmic frequency axis in a measurement, the linear time axis in a calibration.
  QAbstractAxis* BottomAxis() const;
  TSignalOut* SignalOut() const { return FRunController.SignalOut(); }
  TRunController& RunController() { return FRunController; }
  TMeter& Meter() { return FMeter; }

  // Draws one averaging window's result into the chart and lblZ.
  void DrawResult(const TAnalysisResult& Result);
  // Whether lblZ now disagrees with the readout beside it: it is greyed then, with the
  // reason as its tooltip (uFitLabel.h).
  bool FitLabelDisagrees() const { return FFitDisagrees; }
  // The measurement chart of Result as a picture (PNG or SVG by the extension, at Size)
  // with Caption under it, as Export chart writes it; false with the reason in Error.
  bool WriteResultChart(const TAnalysisResult& Result, const std::string& FileName,
                        const QSize& Size, const std::vector<std::string>& Caption,
                        std::string& Error);
  // Whether the settings file gave the window a place on a screen, so that the program
  // need not centre it.
  bool HasSavedGeometry() const;

  QChart* Chart1;
  QLineSeries* Series1;  // Re(Z) against frequency, left axis
  QLineSeries* Series2;  // Im(Z) against frequency, right axis
  QLabel* lblZ;
  QCheckBox* cbSwap;
  QWidget* Panel1;
  QGroupBox* rgRunMode;
  TLed* shLED;
  QPushButton* btnStart;
  QComboBox* cbOut;
  QComboBox* cbIn;
  QPushButton* btnRescan;
  QLabel* Label4;  // output "L"
  QLabel* Label5;  // output "R"
  QLabel* lblLeft;
  QLabel* lblRight;
  TSchematic* Schematic;
  QLineEdit* edR;
  // Under edR: the reference resistor's tolerance, 1 %, 0.1 % or 0.01 % (ReferenceTolerances),
  // kept in the settings file; it enters the readout's ± until a load step measures it.
  QComboBox* cbTolerance;
  // Beside edR: why its text is not taken, while it is not a number.
  QLabel* lblRStatus;
  QCheckBox* cbGraphScale;
  QCheckBox* cbFixAxis;
  // With the chart on |Z|/θ: |Z| on a logarithmic axis (FLogAxis) instead of the left one.
  QCheckBox* cbLogZ;
  QTextEdit* reMes;
  QTimer* Timer1;
  // The readout beside lblZ: its display, choices, points' table and status line.
  TReadoutView* ReadoutView;
  // Saving, the reading log, the menus and shortcuts (uReadingLogView.h, uWindowMenus.h):
  // the splitter between the upper part and the logs below it, and the one between the
  // message log and the reading log.
  TReadingLogView* ReadingLog;
  TWindowMenus* Menus;
  QSplitter* MainSplitter;
  QSplitter* LogSplitter;
  // Short, Open, Load... and "Apply compensation", with the calibration in use
  // (uCompensationGroup.h).
  TCompensationGroup* gbCompensation;

  // The question before a calibration replaces a kept one (uKeptCalibration.h): a dialog
  // unless replaced (the tests replace it). Replace false keeps the calibration;
  // DontAskAgain clears AskBeforeReplacing, which the settings file keeps.
  struct TReplaceAnswer {
    bool Replace = false;
    bool DontAskAgain = false;
  };
  std::function<TReplaceAnswer(const std::string& Question)> FAskReplaceCalibration;
  bool AskBeforeReplacing = true;

  // ---- The meter's names in the window ----
  // The handlers and the state under the names the window has always used for them, over
  // the meter object: each handler is one call of the run controller under the window's
  // busy guard, each field a reference to the meter's state (read-only but for the start
  // action, which the run controller re-points).
  // Block handler of the measurement: the core's analysis step with the channel roles
  // from the swap; a window end draws the chart and the label. Always returns 0.
  int32_t AnalyseBlock(TDataMatrix& Data);
  // The calibration's block handler and the level handlers (uRunController.h); each
  // returns what the run controller's returns.
  int32_t PlotCalibrBlock(TDataMatrix& Data);
  int32_t OutputOverload(int32_t Channel);
  int32_t InputOverload(int32_t Channel);
  int32_t InputUnderload(int32_t Channel);
  // What a click on btnStart does now; every run transition points it elsewhere.
  std::function<void()>& FStartClick;
  const std::array<TImpedancePoint, ImpedancePointCount>& FPoints;
  // Blocks accumulated in the open window; 0 means the next block opens a new one.
  const int32_t& FBlockCount;
  // Time of day (fraction of a day) at which the last window ended.
  const double& FLastTime;
  // Reference resistance in ohms.
  const Extended& FRefResistance;
  // Where the analysis reads the recording's sample rate and block size at a window end:
  // the input controller's GetSampleRate and BlockSize. Unset, both read as 0 and the
  // window shows no point.
  const std::function<uint32_t()>& FSampleRateSource;
  const std::function<uint32_t()>& FBlockSizeSource;
  // Time of day as a fraction of a day; the system clock unless replaced.
  const std::function<double()>& FTimeOfDay;
  // ---- End of the meter's names in the window ----

 signals:
  // After a close has been allowed and the controllers are gone.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void CreateControls();
  void ConnectRunController();
  void DrawCalibrationTrace(const TCalibrationTrace& Trace);
  void ShowRunMode(int Mode);
  void CloseIfDeferred();
  void ScaleAxes();
  void SetUpChartForCalibration();
  void SetUpChartForMeasurement();
  void SetBottomAxis(QAbstractAxis* Axis);
  // Places the panel's controls, which stand where their coordinates put them, at the
  // scale of the present font, and lets the window be no smaller than its layout needs.
  void LayOutPanel();
  // Draws the latest window's result that OnResult left for the event loop, if any.
  void DrawPendingResult();
  void RestoreDecimalSeparator();
  // The window's own keys (uDisplaySettings.h): read at creation, written at the close.
  void LoadDisplaySettings();
  void StoreDisplaySettings(TIniFile& Ini) const;
  void ApplyChartQuantities();
  void ShowFitAgreement(const TAnalysisResult& Result);
  // Puts |Z| on the logarithmic axis while Allowed, the chart shows |Z|/θ and cbLogZ is
  // ticked, and on the left axis otherwise.
  void AttachMagnitudeAxis(bool Allowed);
  bool LogMagnitude() const;

  // Held by every handler of the window that the message loop calls: such a handler may
  // process pending messages (the first log line, a device's close wait), and a close
  // taken there would free the controllers under it. The close then waits until the
  // outermost handler, the window's or the core's, has returned.
  class TBusy {
   public:
    explicit TBusy(TfmLCR& Form);
    ~TBusy();
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

   private:
    TfmLCR& FForm;
  };
  int32_t FHandlerDepth = 0;
  bool FCloseDeferred = false;

  TFileLocations FLocations;
  // What went wrong while the folders were made, for the log of the first tick.
  std::vector<std::string> FLocationProblems;
  bool FWasShown = false;
  bool FSavedGeometry = false;

  // lblZ's own tooltip, kept while the label shows why it disagrees.
  QString FFitToolTip;
  bool FFitDisagrees = false;

  // Each control of Panel1 with its place at a font 13 pixels high; an empty size keeps the
  // control's own size.
  std::vector<std::pair<QWidget*, QRect>> FPanelPlaces;
  int32_t FLblLeftX = 0;
  int32_t FLblRightX = 0;

  QChartView* FChartView;
  // The result of the latest window end, until the event loop draws it: the chart is drawn
  // off the path of the blocks, once however many windows ended in between.
  std::optional<TAnalysisResult> FPendingResult;
  // The result the chart shows, drawn again when its quantities or axes change.
  std::optional<TAnalysisResult> FShownResult;
  QButtonGroup* FRunModeGroup;
  QLogValueAxis* FBottomAxis;
  QValueAxis* FTimeAxis;
  QValueAxis* FLeftAxis;
  QValueAxis* FRightAxis;
  TSiLogAxis* FLogAxis;
};
