// The main window of the meter: its controls, the showing of the meter object's start-up,
// settings and close, and the message log. The meter (meter/uMeter.h) runs everything; the
// window forwards its buttons and handlers to it and shows what it reports: the calibration
// traces, and once per averaging window the chart of the impedance (uMeasurementChart.h) and
// the result label, and beside the label the readout (uReadoutView.h). The menus, shortcuts
// and tooltips with saving and exporting are uWindowMenus.h, the reading log and the message
// history uReadingLogView.h.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/uFileLocations.h"
#include "app/uMeasurementChart.h"
#include "meter/uAnalysis.h"
#include "meter/uComplex.h"
#include "meter/uFormatSI.h"
#include "meter/uMeter.h"
#include "meter/uRunController.h"
#include "signal/uCommon.h"

class QAbstractAxis;
class QButtonGroup;
class QChart;
class QGroupBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTextEdit;
class TCompensationGroup;
class TIniFile;
class TReadingLogView;
class TModelPanel;
class TReadoutView;
class TRemoteControl;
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

class TfmLCR : public QMainWindow {
  Q_OBJECT

  // First, so that the fields below that stand for their state can be bound to them.
  TMeter FMeter;
  TRunController& FRunController = FMeter.RunController();
  TMeasurementChart FChart;

 public:
  // ConfigDir is where the settings file "tarnel.ini" and the mixer report "tarnel.txt"
  // stand; empty means the user's base directories (uFileLocations.h).
  explicit TfmLCR(QWidget* Parent = nullptr, const std::string& ConfigDir = {});
  ~TfmLCR() override;

  // ---- The window's names over the meter and the chart ----
  // The handlers and the state under the names the window has always used for them: each
  // handler is one call of the meter (its run controller) or of the chart, under the
  // window's busy guard (Busy) where the message loop may call it, and the window shows
  // the outcome in the Show... methods below; each field is a reference to the meter's
  // state (read-only but for the start action, which the run controller re-points) or a
  // pointer into the chart.
  //
  // Start-up, settings and close. FormCreate: the window's design state (the decimal
  // separator '.', the reference box read, the run mode applied, the log cleared).
  // Timer1Timer: the meter's start-up (TMeter::StartUp), once, showing the devices and the
  // settings. FormCloseQuery: the meter's close (TMeter::Shutdown) with the window's own
  // keys; it always allows the close.
  void FormCreate() { ShowCreation(); }
  void Timer1Timer() {
    Timer1->stop();
    Busy(FMeter)->StartUp(ReportFileName(), StartUpProblems(), [this] { ShowStartUp(); });
  }
  // A close before the first tick finds no controllers; it must not create them later.
  void FormCloseQuery(bool& CanClose) {
    Timer1->stop();
    CanClose = ShowShutdown(FMeter.Shutdown([this](TIniFile& Ini) { StoreDisplaySettings(Ini); }));
  }
  void cbInChange() { ShowDevice(cbIn, Busy(FMeter)->SetInputDevice(cbIn->currentIndex())); }
  void cbOutChange() { ShowDevice(cbOut, Busy(FMeter)->SetOutputDevice(cbOut->currentIndex())); }
  void cbSwapClick() {
    FMeter.SetSwap(cbSwap->isChecked());
    ShowSwap();
  }
  // Scans the sound devices again and fills both lists anew.
  void btnRescanClick() {
    if (Busy(FMeter)->Rescan()) ShowDevices();
  }
  // The meter's rule (ReadReferenceText): a refused text keeps the last good value in use;
  // an empty one is not read.
  void edRChange() {
    ShowReferenceStatus(edR->text().isEmpty() ? std::string()
                                              : FMeter.SetReferenceText(edR->text().toStdString()));
  }
  // The frequency plan: the kind and the text of its frequencies go to the meter, which
  // keeps the plan it had when it refuses them; the reason stands under the choice.
  void cbPlanChange();
  // The typed test frequency to the meter; its refusal stands under the choice.
  void edTestFreqChange();
  // A click on the chart of a sweep at Frequency: the shown point nearest it becomes the
  // test frequency.
  void ChooseTestFrequencyAt(Extended Frequency);
  // A click on the left or the right axis shows that axis's grid and hides the other's.
  void Chart1ClickAxis(QAbstractAxis* Axis) { FChart.ClickAxis(Axis); }
  void cbGraphScaleClick() { FChart.ApplyLeftAxisForAll(); }
  void cbFixAxisClick() { FChart.ScaleAxes(); }
  // The message log: Normal true in the window-text colour, false (an error) in red.
  void AddMessage(const std::string& Text, bool Normal) { AppendMessage(Text, Normal); }

  // The run controller. btnStartClick: the meter's start action, after asking first where a
  // calibration would replace a kept calibration with its compensation (TMeter::StartClick).
  void btnStartClick() { Busy(FMeter)->StartClick(FAskReplaceCalibration); }
  void rgRunModeClick() { FMeter.SetRunMode(RunMode()); }
  void btnStartCalibrationClick() { Busy(FRunController)->StartCalibration(); }
  void btnStopCalibrationClick() { Busy(FRunController)->StopCalibration(); }
  void btnStartMeasurementClick() { Busy(FRunController)->StartMeasurement(); }
  void btnStopMeasurementClick() { Busy(FRunController)->StopMeasurement(); }
  void OnStart(void*) { Busy(*this)->ShowRunning(true); }
  void OnStop(void*) { Busy(*this)->ShowRunning(false); }
  void OnStopOffSetCalibr(void* Sender) { Busy(FRunController)->OnStopOffSetCalibr(Sender); }
  void OnStopAmplitudeCalibr(void* Sender) { Busy(FRunController)->OnStopAmplitudeCalibr(Sender); }
  // Block handler of the measurement: the core's analysis step with the channel roles
  // from the swap; a window end draws the chart and the label. Always returns 0.
  int32_t AnalyseBlock(TDataMatrix& Data) { return Busy(FRunController)->AnalyseBlock(Data); }
  // The calibration's block handler and the level handlers (uRunController.h); each
  // returns what the run controller's returns.
  int32_t PlotCalibrBlock(TDataMatrix& Data) { return Busy(FRunController)->PlotCalibrBlock(Data); }
  int32_t OutputOverload(int32_t Channel) { return Busy(FRunController)->OutputOverload(Channel); }
  int32_t InputOverload(int32_t Channel) { return Busy(FRunController)->InputOverload(Channel); }
  int32_t InputUnderload(int32_t Channel) { return Busy(FRunController)->InputUnderload(Channel); }

  // What a click on btnStart does now; every run transition points it elsewhere.
  std::function<void()>& FStartClick = FRunController.FStartClick;
  const std::array<TImpedancePoint, ImpedancePointCount>& FPoints =
      FRunController.Analysis().Points();
  // Blocks accumulated in the open window; 0 means the next block opens a new one.
  const int32_t& FBlockCount = FRunController.Analysis().BlockCount();
  // Time of day (fraction of a day) at which the last window ended.
  const double& FLastTime = FRunController.Analysis().LastTime();
  // Reference resistance in ohms.
  const Extended& FRefResistance = FRunController.Analysis().RefResistance();
  // Where the analysis reads the recording's sample rate and block size at a window end:
  // the input controller's GetSampleRate and BlockSize. Unset, both read as 0 and the
  // window shows no point.
  const std::function<uint32_t()>& FSampleRateSource = FRunController.Analysis().SampleRateSource();
  const std::function<uint32_t()>& FBlockSizeSource = FRunController.Analysis().BlockSizeSource();
  // Time of day as a fraction of a day; the system clock unless replaced.
  const std::function<double()>& FTimeOfDay = FRunController.Analysis().TimeOfDaySource();
  // The chart and its series (uMeasurementChart.h).
  QChart* const Chart1 = FChart.Chart();
  QLineSeries* const Series1 = FChart.Series1();  // Re(Z) against frequency, left axis
  QLineSeries* const Series2 = FChart.Series2();  // Im(Z) against frequency, right axis
  // ---- End of the window's names over the meter and the chart ----

  // Goes back to the calibration that the last calibration replaced.
  void PreviousCalibrationClick();
  // The "Remote" switch: on, the window's own meter is served to SCPI clients on the
  // loopback address at the settings file's port (uRemoteControl.h), and the measurement
  // runs for them; the front panel's run controls (Start/Stop, the run mode, the devices,
  // the reference, Swap and the compensation) are locked until it is switched off again, as
  // a bench meter's are in its remote state. A port that cannot be had turns it off again
  // with a red line in the log. Off closes the client and the server.
  void cbRemoteClick();
  // Whether the window is serving, and whether a client is connected (the badge shows).
  bool RemoteServing() const;
  bool RemoteClientConnected() const;
  // The port the switch listens on, from the settings file; 0 takes a free one.
  quint16 RemotePort() const { return FRemotePort; }
  // The port listened on while serving, else 0.
  quint16 RemoteListeningPort() const;
  // The run mode: 0 Calibration, 1 Measurement.
  int RunMode() const;
  void SetRunMode(int Index);

  std::string SettingsFileName() const { return FLocations.SettingsFile; }
  std::string ReportFileName() const { return FLocations.ReportFile; }
  TSignalIn* SignalIn() const { return FRunController.SignalIn(); }
  QAbstractAxis* LeftAxis() const { return FChart.LeftAxis(); }
  QAbstractAxis* RightAxis() const { return FChart.RightAxis(); }
  // The logarithmic frequency axis in a measurement, the linear time axis in a calibration.
  QAbstractAxis* BottomAxis() const { return FChart.BottomAxis(); }
  // The residuals of the fitted model under the chart, or null while none is drawn.
  TChartView* ResidualView() const {
    return FChart.ShownModel().Empty() ? nullptr : FChart.ResidualView();
  }
  const TMeasurementChart& MeasurementChart() const { return FChart; }
  TMeasurementChart& MeasurementChart() { return FChart; }
  TSignalOut* SignalOut() const { return FRunController.SignalOut(); }
  TRunController& RunController() { return FRunController; }
  TMeter& Meter() { return FMeter; }

  // Draws one averaging window's result into the chart and lblZ; the chart draws Points
  // where given (every point of a frequency plan), else the result's own.
  void DrawResult(const TAnalysisResult& Result, const std::vector<TPointResult>& Points = {});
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
  // Beside the panel: the "Remote" switch, and under it the badge "Remote" while a client
  // is connected.
  QCheckBox* cbRemote;
  QLabel* lblRemote;
  QLineEdit* edR;
  // Under edR: the reference resistor's tolerance, 1 %, 0.1 % or 0.01 % (ReferenceTolerances),
  // kept in the settings file; it enters the readout's ± until a load step measures it.
  QComboBox* cbTolerance;
  // Beside edR: why its text is not taken, while it is not a number.
  QLabel* lblRStatus;
  // "Frequencies": the plan's kind (Octaves, Octaves, precise, Spot, Standard, List, Sweep in
  // TPlanKind's order), the text of its frequencies ("1k", "100,120,1k,10k",
  // "20:20k:12/oct"), and why the meter refuses them; locked while a run goes on.
  QComboBox* cbPlan;
  QLineEdit* edPlan;
  // "Test frequency": a sweep's, where its readout reads ("1k"; empty: the point nearest
  // 1 kHz); shown with a sweep only and open during a run, which reads at it from its next
  // reading. A click on the chart's plot area during a sweep chooses the point under it.
  QLineEdit* edTestFreq;
  QLabel* lblTestFreq;
  QWidget* wgTestFreq;
  QLabel* lblPlanStatus;
  // While the window hands the meter its own choice, which it need not be shown back.
  bool FChoosingPlan = false;
  // "Level": the output level in dB below the full test level, taken at once, also while a
  // measurement runs (which starts its averaging again); "Full scale": the rms voltage of a
  // full-scale sine at the line output, as measured, "not set" at 0 (uOutputLevel.h).
  QDoubleSpinBox* sbLevel;
  QDoubleSpinBox* sbFullScale;
  QCheckBox* cbGraphScale;
  QCheckBox* cbFixAxis;
  // With the chart on |Z|/θ: |Z| on a logarithmic axis instead of the left one.
  QCheckBox* cbLogZ;
  QTextEdit* reMes;
  QTimer* Timer1;
  // The readout beside lblZ: its display, choices, points' table and status line.
  TReadoutView* ReadoutView;
  // The model fitted to every sweep, beside the readout's display (uModelPanel.h); hidden
  // until the View menu shows it.
  TModelPanel* ModelPanel;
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

  // The question before a calibration replaces a kept one (TMeter::StartClick): a dialog
  // unless replaced (the tests replace it). Replace false keeps the calibration;
  // DontAskAgain clears AskBeforeReplacing, which the settings file keeps.
  using TReplaceAnswer = TMeter::TReplaceAnswer;
  TMeter::TAskReplace FAskReplaceCalibration;
  const bool& AskBeforeReplacing = FMeter.AskBeforeReplacing();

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
  void ShowRunMode(int Mode);
  void CloseIfDeferred();
  // What the window shows of the meter's outcomes, for the handlers above. ShowCreation:
  // FormCreate's steps.
  void ShowCreation();
  // The problems of the window's files for the log of the start-up.
  std::vector<std::string> StartUpProblems() const;
  // Between the binding of the devices and the loading of the calibration: the device
  // lists, the reference, the swap and the tolerance as the settings gave them.
  void ShowStartUp();
  // Writes a failed save also to the terminal (the log goes with the window), restores the
  // decimal separator and handles the pending messages once; returns true.
  bool ShowShutdown(const std::string& Problem);
  // Both device lists filled anew with the devices the controllers hold, and btnStart
  // enabled while both have one.
  void ShowDevices();
  // The meter's plan in cbPlan and edPlan.
  void ShowPlan();
  // The meter's level and full-scale voltage in sbLevel and sbFullScale.
  void ShowLevel();
  // List shows Device where it shows another one.
  static void ShowDevice(QComboBox* List, int32_t Device);
  void ShowSwap();
  void ShowReferenceStatus(const std::string& Problem);
  void ShowRunning(bool Running);
  // The run controls enabled as the run and the remote lock allow.
  void ShowRunControls();
  void ShowRemote();
  void StopRemote();
  void AppendMessage(const std::string& Text, bool Normal);
  // The chart's set-up for a run; a result of the run before is not drawn into it.
  void SetUpChartForCalibration();
  void SetUpChartForMeasurement();
  // The check boxes of the chart's options that the chart's state allows.
  void ShowChartChoices();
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
  // The meter's model of the last plan reading in the panel and over the chart's points.
  void ShowPlanModel();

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
  // Object under the busy guard until the end of the full expression that calls it through
  // the arrow: Busy(FRunController)->StartCalibration().
  template <typename T>
  class TGuarded {
   public:
    TGuarded(TfmLCR& Form, T& Object) : FBusy(Form), FObject(Object) {}
    T* operator->() const { return &FObject; }

   private:
    const TBusy FBusy;
    T& FObject;
  };
  template <typename T>
  TGuarded<T> Busy(T& Object) {
    return TGuarded<T>(*this, Object);
  }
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

  // The result of the latest window end, until the event loop draws it: the chart is drawn
  // off the path of the blocks, once however many windows ended in between.
  std::optional<TAnalysisResult> FPendingResult;
  // Every point of the plan's reading that ended with it, or none for the octaves.
  std::vector<TPointResult> FPendingPoints;
  QButtonGroup* FRunModeGroup;
  bool FRunning = false;
  quint16 FRemotePort = 5025;
  std::unique_ptr<TRemoteControl> FRemote;
};
