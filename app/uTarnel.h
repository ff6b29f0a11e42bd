// The main window of the meter and the impedance analysis of every recorded measurement
// block: the complex arithmetic on extended reals, the number formatting with SI prefixes,
// the per-block accumulation of a weighted admittance estimate at ten frequencies an octave
// apart and, once per averaging window, the chart of the impedance and the result label.
#pragma once

#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "signal/uCommon.h"

class QChart;
class QChartView;
class QCheckBox;
class QLabel;
class QLineSeries;
class QLogValueAxis;
class QValueAxis;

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

class TfmLCR : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfmLCR(QWidget* Parent = nullptr);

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

 private:
  void EndWindow();
  double TimeOfDay() const;
  void ScaleAxes();

  QChartView* FChartView;
  QLogValueAxis* FBottomAxis;
  QValueAxis* FLeftAxis;
  QValueAxis* FRightAxis;
};
