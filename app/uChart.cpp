// The chart's view, its SI value axis and the quantities of the measurement chart.
#include "app/uChart.h"

#include <QChart>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QLogValueAxis>
#include <QMouseEvent>
#include <QPainter>
#include <QValueAxis>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "meter/uReadout.h"
#include "signal/uNumberText.h"

namespace {

constexpr double PickRadius = 20;

struct TPrefix {
  double Scale;
  const char* Text;
};
constexpr TPrefix Prefixes[] = {{1e-12, "p"}, {1e-9, "n"}, {1e-6, "\u00B5"}, {1e-3, "m"},
                                {1, ""},      {1e3, "k"},  {1e6, "M"},       {1e9, "G"}};
constexpr int PrefixCount = static_cast<int>(std::size(Prefixes));
constexpr int UnitPrefix = 4;

int PrefixOf(double Magnitude) {
  if (!(Magnitude > 0) || !std::isfinite(Magnitude)) return UnitPrefix;
  int Prefix = 0;
  while (Prefix + 1 < PrefixCount && Magnitude >= Prefixes[Prefix + 1].Scale) ++Prefix;
  return Prefix;
}

std::string Fixed(double X, int Decimals) {
  return FixedNotation(X, Decimals);
}

// "Re(Z), Ohm      " -> "Re(Z)" and "Ω".
void SplitTitle(const QString& Title, QString& Name, std::string& Unit) {
  const QStringList Parts = Title.split(',');
  Name = Parts.value(0).trimmed();
  const QString U = Parts.value(1).trimmed();
  Unit = U == "Ohm"       ? std::string("\u03A9")
         : U == "degrees" ? std::string("\u00B0")
                          : U.toStdString();
}

}  // namespace

std::vector<double> NiceTicks(double Min, double Max, double& Step) {
  std::vector<double> Ticks;
  Step = 0;
  if (!std::isfinite(Min) || !std::isfinite(Max) || Max < Min) return Ticks;
  if (Max == Min) {
    Ticks.push_back(Min);
    return Ticks;
  }
  const double Raw = (Max - Min) / 5;
  const double Magnitude = std::pow(10.0, std::floor(std::log10(Raw)));
  const double Norm = Raw / Magnitude;
  Step = (Norm < 1.5 ? 1 : Norm < 3 ? 2 : Norm < 7 ? 5 : 10) * Magnitude;
  for (double K = std::ceil(Min / Step - 1e-9); K * Step <= Max + Step * 1e-9; K += 1) {
    const double Tick = K * Step;
    Ticks.push_back(std::fabs(Tick) < Step * 1e-6 ? 0.0 : Tick);
  }
  return Ticks;
}

std::string SiTickText(double Value, double Step, double Largest) {
  if (Value == 0 || (Step > 0 && std::fabs(Value) < Step * 1e-6)) return "0";
  const int Prefix = PrefixOf(std::fabs(Largest));
  const double Scale = Prefixes[Prefix].Scale;
  const int Decimals =
      Step > 0 ? std::max(0, -static_cast<int>(std::floor(std::log10(Step / Scale) + 1e-9))) : 3;
  std::string Text = Fixed(Value / Scale, Decimals);
  if (*Prefixes[Prefix].Text) Text += std::string(" ") + Prefixes[Prefix].Text;
  return Text;
}

std::string SiText(double Value, int Digits, const std::string& Unit) {
  if (!std::isfinite(Value)) return "\u2014";
  int Prefix = PrefixOf(std::fabs(Value));
  std::string Number = FormatGeneral(Value / Prefixes[Prefix].Scale, Digits, 0.0001L);
  // 999.996 with five digits rounds to 1000: the next prefix reads it as 1.
  if (Prefix + 1 < PrefixCount &&
      std::fabs(Value / Prefixes[Prefix].Scale) >= 1000 - 0.5 * std::pow(10.0, 3 - Digits)) {
    ++Prefix;
    Number = FormatGeneral(Value / Prefixes[Prefix].Scale, Digits, 0.0001L);
  }
  return Number + " " + Prefixes[Prefix].Text + Unit;
}

TSiValueAxis::TSiValueAxis(QObject* Parent) : QCategoryAxis(Parent) {
  setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  connect(this, &QValueAxis::rangeChanged, this, &TSiValueAxis::Relabel);
  Relabel(min(), max());
}

void TSiValueAxis::Relabel(qreal Min, qreal Max) {
  for (const QString& Label : categoriesLabels()) remove(Label);
  double Step = 0;
  const std::vector<double> Ticks = NiceTicks(Min, Max, Step);
  // The first label stands on the range's lower end, which must lie above the start.
  setStartValue(Min - (Max - Min + 1) * 1e-9);
  double Largest = 0;
  for (const double Tick : Ticks) Largest = std::max(Largest, std::fabs(Tick));
  for (const double Tick : Ticks) {
    append(QString::fromStdString(SiTickText(Tick, Step, Largest)), Tick);
  }
}

std::vector<double> LogTicks(double Min, double Max) {
  std::vector<double> Ticks;
  if (!(Min > 0) || !(Max >= Min) || !std::isfinite(Max)) return Ticks;
  const int First = static_cast<int>(std::floor(std::log10(Min) + 1e-9));
  const int Last = static_cast<int>(std::floor(std::log10(Max) + 1e-9));
  const bool Decades = Last - First > 3;
  for (int Decade = First; Decade <= Last; ++Decade) {
    for (const int Digit : {1, 2, 5}) {
      if (Decades && Digit != 1) continue;
      const double Tick = Digit * std::pow(10.0, Decade);
      if (Tick >= Min * (1 - 1e-9) && Tick <= Max * (1 + 1e-9)) Ticks.push_back(Tick);
    }
  }
  if (Ticks.empty()) {
    Ticks = {std::pow(10.0, First), std::pow(10.0, First + 1)};
  }
  return Ticks;
}

TSiLogAxis::TSiLogAxis(QObject* Parent) : QCategoryAxis(Parent) {
  setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  connect(this, &QValueAxis::rangeChanged, this, &TSiLogAxis::Relabel);
  Relabel(min(), max());
}

void TSiLogAxis::Relabel(qreal Min, qreal Max) {
  for (const QString& Label : categoriesLabels()) remove(Label);
  setStartValue(Min - (Max - Min + 1) * 1e-9);
  for (const double Tick : LogTicks(std::pow(10.0, Min), std::pow(10.0, Max))) {
    QString Text = QString::fromStdString(SiText(Tick, 3, "")).trimmed();
    append(Text, std::log10(Tick));
  }
}

std::array<double, 2> ChartValues(TChartQuantities Quantities, const TComplex& Z) {
  if (Quantities == TChartQuantities::AbsZTheta) {
    return {static_cast<double>(std::hypot(Z[0], Z[1])),
            static_cast<double>(std::atan2(Z[1], Z[0])) * 180 / std::numbers::pi};
  }
  return {static_cast<double>(Z[0]), static_cast<double>(Z[1])};
}

const char* ChartQuantityName(TChartQuantities Quantities) {
  switch (Quantities) {
    case TChartQuantities::ReIm:
      return "Re/Im";
    case TChartQuantities::AbsZTheta:
      return "|Z|/\u03B8";
    case TChartQuantities::LsQ:
      return "Ls/Q";
    case TChartQuantities::CsD:
      return "Cs/D";
    case TChartQuantities::EsrD:
      return "ESR/D";
    case TChartQuantities::RpCp:
      return "Rp/Cp";
    case TChartQuantities::RpLp:
      return "Rp/Lp";
  }
  return "Re/Im";
}

std::array<double, 2> ChartPointValues(TChartQuantities Quantities, const TPointResult& Point) {
  const auto Pair = [&](TQuantity A, TQuantity B) {
    return std::array<double, 2>{static_cast<double>(QuantityValue(A, Point.Frequency, Point.Z)),
                                 static_cast<double>(QuantityValue(B, Point.Frequency, Point.Z))};
  };
  switch (Quantities) {
    case TChartQuantities::ReIm:
    case TChartQuantities::AbsZTheta:
      break;
    case TChartQuantities::LsQ:
      return Pair(TQuantity::Ls, TQuantity::Q);
    case TChartQuantities::CsD:
      return Pair(TQuantity::Cs, TQuantity::D);
    case TChartQuantities::EsrD:
      return Pair(TQuantity::Esr, TQuantity::D);
    case TChartQuantities::RpCp:
      return Pair(TQuantity::Rp, TQuantity::Cp);
    case TChartQuantities::RpLp:
      return Pair(TQuantity::Rp, TQuantity::Lp);
  }
  return ChartValues(Quantities, Point.Z);
}

QString SeriesTitle(TChartQuantities Quantities, int Series) {
  const auto Titles = [Series](const char* First, const char* Second) {
    return Series == 0 ? QString(First) + "      " : QString(Second);
  };
  switch (Quantities) {
    case TChartQuantities::ReIm:
      break;
    case TChartQuantities::AbsZTheta:
      return Titles("|Z|, Ohm", "\u03B8, degrees");
    case TChartQuantities::LsQ:
      return Titles("Ls, H", "Q");
    case TChartQuantities::CsD:
      return Titles("Cs, F", "D");
    case TChartQuantities::EsrD:
      return Titles("ESR, Ohm", "D");
    case TChartQuantities::RpCp:
      return Titles("Rp, Ohm", "Cp, F");
    case TChartQuantities::RpLp:
      return Titles("Rp, Ohm", "Lp, H");
  }
  return Titles("Re(Z), Ohm", "Im(Z), Ohm");
}

TChartView::TChartView(QChart* Chart, QLogValueAxis* Axis) : QChartView(Chart), FAxis(Axis) {
  setMouseTracking(true);
  // The labels between the decades are no items of the scene: an update of only the items
  // that changed would leave them where they stood before the plot area moved, beside the
  // new ones, and under the time axis of a calibration. The whole view is drawn anew.
  setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
}

std::optional<QString> TChartView::PointReadout(const QPoint& Position) const {
  double Best = PickRadius;
  std::optional<QString> Text;
  for (QAbstractSeries* Abstract : chart()->series()) {
    auto* Series = qobject_cast<QXYSeries*>(Abstract);
    if (!Series || !Series->isVisible()) continue;
    // A series kept out of the legend (a fitted curve) holds no measured points.
    const QList<QLegendMarker*> Markers = chart()->legend()->markers(Series);
    if (!Markers.isEmpty() && !Markers.front()->isVisible()) continue;
    QString Horizontal;
    bool LogVertical = false;
    for (const QAbstractAxis* Axis : Series->attachedAxes()) {
      if (Axis->orientation() == Qt::Horizontal && Axis->isVisible())
        Horizontal = Axis->titleText();
      if (Axis->orientation() == Qt::Vertical && qobject_cast<const TSiLogAxis*>(Axis))
        LogVertical = true;
    }
    const QList<QPointF> Points = Series->points();
    for (const QPointF& Point : Points) {
      const QPointF Scene = chart()->mapToScene(chart()->mapToPosition(Point, Series));
      const QPointF View = mapFromScene(Scene);
      const double Distance = std::hypot(View.x() - Position.x(), View.y() - Position.y());
      if (Distance >= Best) continue;
      Best = Distance;
      QString Name;
      std::string Unit;
      SplitTitle(Series->name(), Name, Unit);
      const std::string X = Horizontal == "Hz" ? "f = " + SiText(Point.x(), 5, "Hz")
                                               : "t = " + FormatGeneral(Point.x(), 5, 0.0001L) +
                                                     " " + Horizontal.toStdString();
      const double Value = LogVertical ? std::pow(10.0, Point.y()) : Point.y();
      const std::string Y = Unit == "\u00B0" || Unit.empty()
                                ? FormatGeneral(Value, 5, 0.0001L) + Unit
                                : SiText(Value, 5, Unit);
      Text = QString::fromStdString(X) + "\n" + Name + ": " + QString::fromStdString(Y);
    }
  }
  return Text;
}

void TChartView::mouseMoveEvent(QMouseEvent* Event) {
  QChartView::mouseMoveEvent(Event);
  FMouse = Event->position().toPoint();
  const std::optional<QString> Hover = PointReadout(FMouse);
  if (Hover != FHover) {
    FHover = Hover;
    viewport()->update();
  } else if (FHover) {
    viewport()->update();
  }
}

void TChartView::leaveEvent(QEvent* Event) {
  QChartView::leaveEvent(Event);
  if (FHover) {
    FHover.reset();
    viewport()->update();
  }
}

void TChartView::drawForeground(QPainter* Painter, const QRectF& Rect) {
  QChartView::drawForeground(Painter, Rect);
  DrawDecadeLabels(Painter, [this](const QPointF& Point) {
    return QPointF(mapFromScene(chart()->mapToScene(Point)));
  });
  if (!FHover) return;
  Painter->save();
  Painter->resetTransform();
  const QFontMetrics Metrics(font());
  const QRect Text = Metrics.boundingRect(QRect(0, 0, 400, 100), Qt::AlignLeft, *FHover);
  QRect Box = Text.adjusted(-5, -3, 5, 3);
  Box.moveTopLeft(FMouse + QPoint(14, 14));
  if (Box.right() > viewport()->width()) Box.moveRight(FMouse.x() - 10);
  if (Box.bottom() > viewport()->height()) Box.moveBottom(FMouse.y() - 10);
  Painter->setPen(palette().color(QPalette::Mid));
  Painter->setBrush(palette().color(QPalette::ToolTipBase));
  Painter->drawRect(Box);
  Painter->setPen(palette().color(QPalette::ToolTipText));
  Painter->drawText(Box.adjusted(5, 3, -5, -3), Qt::AlignLeft, *FHover);
  Painter->restore();
}

void TChartView::RenderChart(QPainter& Painter, const QSize& Size) {
  QChart* const Chart = chart();
  const QSizeF Shown = Chart->size();
  const auto LayOut = [Chart](const QSizeF& At) {
    Chart->resize(At);
    // The axes, the legend and the plot area follow at once, not at the next event.
    if (QGraphicsLayout* Layout = Chart->layout()) Layout->activate();
  };
  LayOut(Size);
  const QRectF Area(Chart->mapToScene(QPointF(0, 0)), QSizeF(Size));
  Painter.save();
  Chart->scene()->render(&Painter, QRectF(QPointF(0, 0), QSizeF(Size)), Area);
  DrawDecadeLabels(&Painter, [Chart, &Area](const QPointF& Point) {
    return Chart->mapToScene(Point) - Area.topLeft();
  });
  Painter.restore();
  LayOut(Shown);
}

void TChartView::DrawDecadeLabels(QPainter* Painter,
                                  const std::function<QPointF(const QPointF&)>& ToDevice) {
  if (!FAxis->isVisible() || FAxis->min() <= 0) return;
  const QRectF Plot = chart()->plotArea();
  const double LogMin = std::log10(FAxis->min());
  const double LogSpan = std::log10(FAxis->max()) - LogMin;
  if (!(LogSpan > 0)) return;
  const QFontMetrics Metrics(FAxis->labelsFont());
  // Where a label centred on Value would stand, in view coordinates.
  const auto LabelRect = [&](double Value, const QString& Text) {
    const double X = Plot.left() + (std::log10(Value) - LogMin) / LogSpan * Plot.width();
    const QPointF View = ToDevice(QPointF(X, Plot.bottom()));
    const int Width = Metrics.horizontalAdvance(Text);
    return QRectF(View.x() - Width / 2.0, View.y() + 4, Width, Metrics.height());
  };
  const auto Text = [](double Value) { return QLocale::c().toString(Value, 'g', 6); };
  const int First = static_cast<int>(std::floor(LogMin));
  const int Last = static_cast<int>(std::ceil(LogMin + LogSpan));
  // The axis's own labels at the decades keep their room.
  QList<QRectF> Taken;
  for (int Decade = First; Decade <= Last; ++Decade) {
    const double Value = std::pow(10.0, Decade);
    if (Value >= FAxis->min() && Value <= FAxis->max()) {
      Taken.append(LabelRect(Value, Text(Value)).adjusted(-4, 0, 4, 0));
    }
  }
  Painter->save();
  Painter->setFont(FAxis->labelsFont());
  Painter->setPen(QColor(Qt::darkGray));
  for (int Decade = First; Decade <= Last; ++Decade) {
    for (const int Digit : {2, 5}) {
      const double Value = Digit * std::pow(10.0, Decade);
      if (Value < FAxis->min() || Value > FAxis->max()) continue;
      const QRectF Rect = LabelRect(Value, Text(Value));
      if (std::any_of(Taken.cbegin(), Taken.cend(),
                      [&](const QRectF& Other) { return Other.intersects(Rect); })) {
        continue;
      }
      Painter->drawText(QPointF(Rect.left(), Rect.top() + Metrics.ascent()), Text(Value));
      Taken.append(Rect.adjusted(-4, 0, 4, 0));
    }
  }
  Painter->restore();
}
