// The main window of the meter and the impedance analysis of the recorded blocks.
#include "app/uTarnel.h"

#include <QBoxLayout>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QLabel>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QTime>
#include <QValueAxis>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "signal/uFour1.h"

namespace {

constexpr int64_t MsPerDay = 86400000;

constexpr Extended NaN = std::numeric_limits<Extended>::quiet_NaN();
// What a point holds after a window end that gave it no finite impedance.
constexpr TComplex NoValue{NaN, NaN};

bool IsZero(const TComplex& Z) {
  return Z[0] == 0 && Z[1] == 0;
}

bool IsFinite(const TComplex& Z) {
  return std::isfinite(Z[0]) && std::isfinite(Z[1]);
}

// Three significant digits in the general format: fixed notation while the rounded value
// has at most three integer digits and is at least 0.0001, scientific ("1E3", "5E-5")
// otherwise; no trailing zeros, no trailing point.
std::string FormatGeneral3(Extended X) {
  if (std::isnan(X)) return "NAN";
  if (std::isinf(X)) return X < 0 ? "-INF" : "INF";
  if (X == 0) return "0";  // also -0

  // The scientific form with two decimals is the correctly rounded value to three
  // significant digits, "d.dde+XX"; its exponent already reflects the rounding.
  char Buf[64];
  const auto Conv =
      std::to_chars(Buf, Buf + sizeof Buf, std::fabs(X), std::chars_format::scientific, 2);
  const std::string_view Text(Buf, static_cast<std::size_t>(Conv.ptr - Buf));
  const std::size_t ExpAt = Text.find('e');
  std::string Digits;
  for (const char C : Text.substr(0, ExpAt)) {
    if (C != '.') Digits += C;
  }
  while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();
  std::string_view ExpText = Text.substr(ExpAt + 1);
  if (!ExpText.empty() && ExpText.front() == '+') ExpText.remove_prefix(1);
  int Exp = 0;
  std::from_chars(ExpText.data(), ExpText.data() + ExpText.size(), Exp);

  std::string Result;
  if (X < 0) Result += '-';
  if (Exp >= -4 && Exp <= 2) {
    if (Exp >= 0) {
      const std::size_t IntDigits = static_cast<std::size_t>(Exp) + 1;
      Result.append(Digits, 0, IntDigits);
      if (Digits.size() < IntDigits) Result.append(IntDigits - Digits.size(), '0');
      if (Digits.size() > IntDigits) Result.append(1, '.').append(Digits, IntDigits);
    } else {
      Result.append("0.").append(static_cast<std::size_t>(-Exp - 1), '0').append(Digits);
    }
  } else {
    Result.append(Digits, 0, 1);
    if (Digits.size() > 1) Result.append(1, '.').append(Digits, 1);
    Result.append(1, 'E').append(std::to_string(Exp));
  }
  return Result;
}

// Complex point Index of a packed transform.
TComplex PointOf(const TDataVector& V, std::size_t Index) {
  return {V[2 * Index], V[2 * Index + 1]};
}

// The number of complex points that the transform of channel V covers, or 0 when the
// channel cannot be transformed as a whole or lacks the highest analysed point.
int32_t TransformPoints(const TDataVector& V) {
  constexpr std::size_t MinPoints = std::size_t{1} << ImpedancePointCount;
  const std::size_t N = V.size() / 2;
  if (N < MinPoints || N > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2) ||
      (N & (N - 1)) != 0) {
    return 0;
  }
  return static_cast<int32_t>(N);
}

}  // namespace

Extended CSqrAbs(const TComplex& Z) {
  return Z[0] * Z[0] + Z[1] * Z[1];
}

TComplex CAdd(const TComplex& A, const TComplex& B) {
  return {A[0] + B[0], A[1] + B[1]};
}

TComplex CSub(const TComplex& A, const TComplex& B) {
  return {A[0] - B[0], A[1] - B[1]};
}

TComplex CScale(const TComplex& Z, Extended X) {
  return {X * Z[0], X * Z[1]};
}

TComplex CConj(const TComplex& Z) {
  return {Z[0], -Z[1]};
}

TComplex CDiv(const TComplex& A, const TComplex& B) {
  if (IsZero(A) || IsZero(B)) return ComplexZero;
  if (std::fabs(B[0]) >= std::fabs(B[1])) {
    const Extended R = B[1] / B[0];
    const Extended D = R * B[1] + B[0];
    return {(A[1] * R + A[0]) / D, (A[1] - A[0] * R) / D};
  }
  const Extended R = B[0] / B[1];
  const Extended D = R * B[0] + B[1];
  return {(A[0] * R + A[1]) / D, (A[1] * R - A[0]) / D};
}

TComplex CRecip(const TComplex& Z) {
  if (IsZero(Z)) return ComplexZero;
  if (std::fabs(Z[0]) >= std::fabs(Z[1])) {
    const Extended R = Z[1] / Z[0];
    const Extended D = R * Z[1] + Z[0];
    return {1 / D, -R / D};
  }
  const Extended R = Z[0] / Z[1];
  const Extended D = R * Z[0] + Z[1];
  return {R / D, -1 / D};
}

std::string FormatSI(Extended X) {
  // The row is chosen from the magnitude before rounding, so 999.7 stays in the unit row
  // and prints as "1E3 ".
  const Extended Magnitude = std::fabs(X);
  Extended Scale;
  const char* Suffix;
  if (Magnitude > 1000000.0L) {
    Scale = 0.000001L;
    Suffix = " M";
  } else if (Magnitude > 1000.0L) {
    Scale = 0.001L;
    Suffix = " k";
  } else if (Magnitude >= 1.0L) {
    Scale = 1.0L;
    Suffix = " ";
  } else if (Magnitude >= 0.001L) {
    Scale = 1000.0L;
    Suffix = " m";
  } else if (Magnitude >= 0.000001L) {
    Scale = 1000000.0L;
    Suffix = " \xC2\xB5";  // U+00B5 MICRO SIGN
  } else if (Magnitude >= 0.000000001L) {
    Scale = 1000000000.0L;
    Suffix = " n";
  } else {
    Scale = 1000000000000.0L;
    Suffix = " p";
  }
  return FormatGeneral3(X * Scale) + Suffix;
}

TfmLCR::TfmLCR(QWidget* Parent) : QMainWindow(Parent) {
  setWindowTitle("Tarnel debug.");
  resize(621, 353);

  Chart1 = new QChart;
  Chart1->legend()->setAlignment(Qt::AlignTop);
  Series1 = new QLineSeries;
  Series1->setName(" ");
  Series1->setColor(Qt::red);
  Series2 = new QLineSeries;
  Series2->setName(" ");
  Series2->setColor(Qt::blue);
  Chart1->addSeries(Series1);
  Chart1->addSeries(Series2);

  FBottomAxis = new QLogValueAxis;
  FBottomAxis->setBase(10);
  FBottomAxis->setLabelFormat("%g");
  FBottomAxis->setMinorTickCount(4);
  FBottomAxis->setRange(10, 20000);
  FLeftAxis = new QValueAxis;
  FLeftAxis->setLabelsColor(Qt::red);
  FRightAxis = new QValueAxis;
  FRightAxis->setLabelsColor(Qt::blue);
  Chart1->addAxis(FBottomAxis, Qt::AlignBottom);
  Chart1->addAxis(FLeftAxis, Qt::AlignLeft);
  Chart1->addAxis(FRightAxis, Qt::AlignRight);
  Series1->attachAxis(FBottomAxis);
  Series1->attachAxis(FLeftAxis);
  Series2->attachAxis(FBottomAxis);
  Series2->attachAxis(FRightAxis);

  FChartView = new QChartView(Chart1);

  lblZ = new QLabel("Zx");
  QFont Bold = lblZ->font();
  Bold.setBold(true);
  lblZ->setFont(Bold);
  cbSwap = new QCheckBox("Swap");

  auto* Side = new QVBoxLayout;
  Side->addWidget(lblZ);
  Side->addWidget(cbSwap);
  Side->addStretch();
  auto* Central = new QWidget;
  auto* Layout = new QHBoxLayout(Central);
  Layout->addWidget(FChartView, 1);
  Layout->addLayout(Side);
  setCentralWidget(Central);

  FTimeOfDay = [] {
    return QTime::currentTime().msecsSinceStartOfDay() / static_cast<double>(MsPerDay);
  };
}

double TfmLCR::TimeOfDay() const {
  return FTimeOfDay ? FTimeOfDay() : 0.0;
}

int32_t TfmLCR::AnalyseBlock(TDataMatrix& Data) {
  if (Data.size() < 2 || Data[0].size() != Data[1].size()) return 0;
  const int32_t NumPoints = TransformPoints(Data[0]);
  if (NumPoints == 0) return 0;

  if (FBlockCount == 0) {
    for (TImpedancePoint& Point : FPoints) Point = {ComplexZero, 0.0L};
  }
  Four1(Data[0].data(), NumPoints, 1);
  Four1(Data[1].data(), NumPoints, 1);

  // The packing of the real samples into complex points puts a factor on each bin that is
  // the same in both channels, so it cancels in the quotient and scales only the weights.
  const bool Swapped = cbSwap->isChecked();
  const TDataVector& ChannelA = Data[Swapped ? 1 : 0];
  const TDataVector& ChannelB = Data[Swapped ? 0 : 1];
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const std::size_t Bin = std::size_t{1} << i;
    const TComplex U1 = PointOf(ChannelA, Bin);
    const TComplex U2 = PointOf(ChannelB, Bin);
    // w = |U2|^2 |U1 - U2|^2 / |U1|^2, built so that a zero U1 or U2, or U1 = U2, gives 0.
    const Extended H = CSqrAbs(CDiv(U2, U1));
    const Extended M = CSqrAbs(U1) * H;
    const TComplex D = CSub(U1, U2);
    const Extended W = CSqrAbs(CDiv(D, U1)) * M;
    const TComplex Y = CDiv(U2, D);
    FPoints[i].Sum = CAdd(FPoints[i].Sum, CScale(Y, W));
    FPoints[i].Weight += W;
  }
  ++FBlockCount;

  // The difference of two times of day, so a run that passes midnight ends its window at
  // the first block after midnight.
  const Extended Elapsed =
      std::nearbyint(std::fabs(static_cast<Extended>(TimeOfDay()) - FLastTime) * MsPerDay);
  if (std::llrint(Elapsed) % MsPerDay < AveragingWindowMs) return 0;

  EndWindow();
  FLastTime = TimeOfDay();
  FBlockCount = 0;
  return 0;
}

void TfmLCR::EndWindow() {
  const Extended Rate = FSampleRateSource ? FSampleRateSource() : 0;
  const Extended BlockSize = FBlockSizeSource ? FBlockSizeSource() : 0;
  // A block size of 0 leaves the frequencies without a finite value; such points are
  // neither fitted nor drawn.
  const Extended Omega0 = BlockSize != 0 ? Rate * TwoPi / BlockSize : NaN;

  QList<QPointF> RePoints;
  QList<QPointF> ImPoints;
  Extended S3 = 0;
  Extended S4 = 0;
  Extended S5 = 0;
  Extended S6 = 0;
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    TImpedancePoint& Point = FPoints[i];
    const Extended W = Point.Weight;
    // The quotients come out conjugated by the positive exponent of the transform; the
    // conjugation gives the admittance in the usual sign convention. A window without
    // weight at this point, or a reference resistance of 0, leaves it without a value.
    const Extended Norm = W * FRefResistance;
    const TComplex P =
        Norm != 0 && std::isfinite(Norm) ? CConj(CScale(Point.Sum, 1 / Norm)) : NoValue;
    const Extended Omega = static_cast<Extended>(std::size_t{1} << i) * Omega0;
    const bool HasFrequency = std::isfinite(Omega) && Omega > 0;

    if (IsFinite(P) && HasFrequency) {
      const Extended A = CSqrAbs(P);
      S3 += W * A * Omega * Omega;
      S4 += W * P[1] * Omega;
      S5 += W * A / (Omega * Omega);
      S6 += W * P[1] / Omega;
    }

    // A zero admittance is an open circuit: its impedance has no finite value.
    Point.Sum = IsFinite(P) && !IsZero(P) ? CRecip(P) : NoValue;
    if (IsFinite(Point.Sum) && HasFrequency) {
      const double F = static_cast<double>(Omega / TwoPi);
      RePoints.append(QPointF(F, static_cast<double>(Point.Sum[0])));
      ImPoints.append(QPointF(F, static_cast<double>(Point.Sum[1])));
    }
  }
  Series1->replace(RePoints);
  Series2->replace(ImPoints);
  ScaleAxes();

  // For L in series with R, Im(Y) = -wL|Y|^2; for C in series with R, Im(Y) = |Y|^2/(wC).
  std::string Text = "Lx, Cx= ?";
  const Extended Lx = S3 != 0 && std::isfinite(S3) ? -S4 / S3 : NaN;
  const Extended Cx = S6 != 0 && std::isfinite(S6) ? S5 / S6 : NaN;
  if (std::isfinite(Lx) && Lx >= 0) {
    Text = "Lx= " + FormatSI(Lx) + "H";
  } else if (std::isfinite(Cx) && Cx >= 0) {
    Text = "Cx= " + FormatSI(Cx) + "F";
  }
  lblZ->setText(QString::fromStdString(Text));
}

void TfmLCR::ScaleAxes() {
  const QList<QPointF> Re = Series1->points();
  const QList<QPointF> Im = Series2->points();
  if (Re.isEmpty()) return;

  const auto [FMin, FMax] = std::minmax_element(
      Re.cbegin(), Re.cend(), [](const QPointF& A, const QPointF& B) { return A.x() < B.x(); });
  FBottomAxis->setRange(FMin->x() / 1.5, FMax->x() * 1.5);

  const auto Fit = [](QValueAxis* Axis, const QList<QPointF>& Points) {
    const auto [Lo, Hi] =
        std::minmax_element(Points.cbegin(), Points.cend(),
                            [](const QPointF& A, const QPointF& B) { return A.y() < B.y(); });
    // A margin of at least 5 % of the largest value keeps rounding noise on a flat curve,
    // such as the resistance of a coil, from filling the whole axis.
    const double Span = Hi->y() - Lo->y();
    const double Magnitude = std::max(std::fabs(Lo->y()), std::fabs(Hi->y()));
    const double Pad = Magnitude > 0 ? 0.05 * std::max(Span, Magnitude) : 1.0;
    Axis->setRange(Lo->y() - Pad, Hi->y() + Pad);
  };
  Fit(FLeftAxis, Re);
  Fit(FRightAxis, Im);
}
