// The main window of the meter: its controls, the start-up that creates the input and
// output controllers, the settings file, the message log and the close; the run controller
// that starts and stops calibrations and measurements and keeps the levels usable; and the
// impedance analysis of every recorded measurement block (the complex arithmetic on
// extended reals, the number formatting with SI prefixes, the per-block accumulation of a
// weighted admittance estimate at ten frequencies an octave apart and, once per averaging
// window, the chart of the impedance and the result label).
#pragma once

#include <QLocale>
#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
class QTextEdit;
class QTimer;
class QValueAxis;
class TSchematic;
class TSignalIn;
class TSignalOut;

// Element 0 is the real part, element 1 the imaginary part.
using TComplex = std::array<Extended, 2>;

inline constexpr TComplex ComplexZero{0.0L, 0.0L};

// A value counts as zero when both parts compare equal to 0 (so -0 counts too).
Extended CSqrAbs(const TComplex& Z);
TComplex CAdd(const TComplex& A, const TComplex& B);
TComplex CSub(const TComplex& A, const TComplex& B);
TComplex CScale(const TComplex& Z, Extended X);
TComplex CConj(const TComplex& Z);
// Smith's method, so that no squared magnitude can overflow. A zero numerator or
// denominator gives ComplexZero, which keeps the per-block step free of divisions by zero.
TComplex CDiv(const TComplex& A, const TComplex& B);
// 1 / Z by Smith's method; ComplexZero for a zero Z.
TComplex CRecip(const TComplex& Z);

// X with three significant digits and an SI prefix, e.g. "4.7 m", "1E3 ", "220 n"; the
// unit symbol is appended by the caller. The micro sign is U+00B5, in UTF-8. The decimal
// separator is '.' whatever the locale.
std::string FormatSI(Extended X);

// While an averaging window is open: the weighted sum of the per-block estimates and the
// sum of their weights. After the window has ended, Sum holds the impedance in ohms (NaN in
// both parts where the window gave it no finite value) and Weight keeps the window's sum.
struct TImpedancePoint {
  TComplex Sum;
  Extended Weight;
};

inline constexpr int32_t AveragingWindowMs = 1000;
inline constexpr std::size_t ImpedancePointCount = 10;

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

 public:
  // ProgramDir is where the settings file "tarnel.ini" and the mixer report "tarnel.txt"
  // stand; empty means the folder of the running program.
  explicit TfmLCR(QWidget* Parent = nullptr, std::string ProgramDir = {});
  ~TfmLCR() override;

  // Start-up, settings and close.
  void FormCreate();
  void Timer1Timer();
  // Writes the settings and frees the controllers; always allows the close.
  void FormCloseQuery(bool& CanClose);
  void cbInChange();
  void cbOutChange();
  void cbSwapClick();
  void edRChange();
  // A click on the left or the right axis shows that axis's grid and hides the other's.
  void Chart1ClickAxis(QAbstractAxis* Axis);
  void cbGraphScaleClick();
  void cbFixAxisClick();
  // The message log: Normal true in the window-text colour, false (an error) in red.
  void AddMessage(const std::string& Text, bool Normal);

  // The run controller.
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

  std::string SettingsFileName() const { return FProgramBase + ".ini"; }
  std::string ReportFileName() const { return FProgramBase + ".txt"; }
  TSignalIn* SignalIn() const { return FSignalIn.get(); }
  QAbstractAxis* LeftAxis() const;
  QAbstractAxis* RightAxis() const;
  // The logarithmic frequency axis in a measurement, the linear time axis in a calibration.
  QAbstractAxis* BottomAxis() const;
  TSignalOut* SignalOut() const { return FSignalOut.get(); }

  // Block handler of the measurement: transforms both channels in place, accumulates the
  // estimate at the ten points and ends the averaging window once 1000 ms have passed.
  // Always returns 0. A block that is not two equally long channels of a power-of-two
  // number of complex points (at least 1024) is left untouched and counts for nothing.
  int32_t AnalyseBlock(TDataMatrix& Data);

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
  QLabel* Label4;  // output "L"
  QLabel* Label5;  // output "R"
  QLabel* lblLeft;
  QLabel* lblRight;
  TSchematic* Schematic;
  QLineEdit* edR;
  // Beside edR: why its text is not taken, while it is not a number.
  QLabel* lblRStatus;
  QCheckBox* cbGraphScale;
  QCheckBox* cbFixAxis;
  QTextEdit* reMes;
  QTimer* Timer1;

  // What a click on btnStart does now; every run transition points it elsewhere.
  std::function<void()> FStartClick;

  std::array<TImpedancePoint, ImpedancePointCount> FPoints{};
  // Blocks accumulated in the open window; 0 means the next block opens a new one.
  int32_t FBlockCount = 0;
  // Time of day (fraction of a day) at which the last window ended.
  double FLastTime = 0.0;
  // Reference resistance in ohms.
  Extended FRefResistance = 10.0L;

  // Where the analysis reads the recording's sample rate and block size at a window end:
  // the input controller's GetSampleRate and BlockSize. Unset, both read as 0 and the
  // window shows no point.
  std::function<uint32_t()> FSampleRateSource;
  std::function<uint32_t()> FBlockSizeSource;
  // Time of day as a fraction of a day; the system clock unless replaced.
  std::function<double()> FTimeOfDay;

 signals:
  // After a close has been allowed and the controllers are gone.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  // Lets the tests call the level and calibration handlers without a device feeding them.
  friend class TfmLCRTestAccess;

  void CreateControls();
  void EndWindow();
  double TimeOfDay() const;
  void ScaleAxes();
  void SetUpChartForCalibration();
  void SetUpChartForMeasurement();
  void SetBottomAxis(QAbstractAxis* Axis);
  int32_t PlotCalibrBlock(TDataMatrix& Data);
  int32_t OutputOverload(int32_t Channel);
  int32_t InputOverload(int32_t Channel);
  int32_t InputUnderload(int32_t Channel);
  void RestoreDecimalSeparator();

  // Held by every handler that the message loop or a controller calls: such a handler may
  // process pending messages (the first log line, a device's close wait), and a close
  // taken there would free the controllers under it. The close then waits until the
  // outermost handler has returned.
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

  std::string FProgramBase;
  std::unique_ptr<TSignalIn> FSignalIn;
  std::unique_ptr<TSignalOut> FSignalOut;
  int32_t FLblLeftX = 0;
  int32_t FLblRightX = 0;

  QChartView* FChartView;
  QButtonGroup* FRunModeGroup;
  QLogValueAxis* FBottomAxis;
  QValueAxis* FTimeAxis;
  QValueAxis* FLeftAxis;
  QValueAxis* FRightAxis;
};
