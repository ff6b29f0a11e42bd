// The large readout display: texts made from the readout, drawn in fonts that follow the
// widget's size.
#include "app/uReadoutDisplay.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/uChart.h"
#include "meter/uReadoutText.h"

namespace {

const QColor Good(0x1b, 0x7f, 0x3a);
const QColor Waiting(0xb0, 0x6f, 0x00);
const QColor Bad(0xc6, 0x28, 0x28);

QString Text(const std::string& S) {
  return QString::fromStdString(S);
}

QString Reading(const TReading& R, bool WithUncertainty) {
  const TReadingText T = FormatReading(R);
  QString Line = Text(QuantitySymbol(R.Quantity)) + " = " + Text(T.Value);
  if (!T.Unit.empty()) Line += " " + Text(T.Unit);
  if (WithUncertainty && !T.Uncertainty.empty()) Line += "  \u00B1 " + Text(T.Uncertainty);
  return Line;
}

QFont Sized(QFont Font, double Pixels, bool Bold = false) {
  Font.setPixelSize(std::max(1, static_cast<int>(std::lround(Pixels))));
  Font.setBold(Bold);
  return Font;
}

}  // namespace

TReadoutDisplay::TReadoutDisplay(QWidget* Parent) : QWidget(Parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  SetReadout(nullptr, false);
}

void TReadoutDisplay::SetReadout(const TReadout* Readout, bool Live) {
  namespace S = ReadoutState;
  FLive = Live;
  FReadout.reset();
  if (Readout) FReadout = *Readout;
  FCaption.clear();
  FValue = "\u2014";
  FUnit.clear();
  FUncertainty.clear();
  FSecondary.clear();
  FFrequency.clear();
  FFit.clear();
  FState.clear();
  FStateTags.clear();
  FHint.clear();
  FStateColour = Waiting;
  if (!Readout) {
    FCaption = FNoReadingCaption;
  } else {
    const TReadout& R = *Readout;
    FState = PrimaryStateName(R);
    // Amber for a value that stands with a reservation: weak, settling, a negative
    // resistance, a resonance among the points read, or no compensation for these devices.
    FStateColour =
        !R.HasValue ? Bad
        : R.Has(S::LowSignal | S::Settling | S::NegativeR | S::Resonance | S::Uncompensated)
            ? Waiting
            : Good;
    if (R.Has(S::Uncalibrated)) FStateTags = "UNCALIBRATED";
    if (R.Has(S::WiringHint)) FHint = WiringHintText;
    if (R.TestPoint >= 0 && std::isfinite(R.TestFrequency) && R.TestFrequency > 0) {
      // A sweep's point stands by its frequency alone.
      FFrequency =
          "at " + Text(SiText(static_cast<double>(R.TestFrequency), 4, "Hz")) +
          (R.TestPointFixed ? QString() : " (point " + QString::number(R.TestPoint + 1) + ")");
    }
    if (R.HasValue) {
      const TReadingText Main = FormatReading(R.Main);
      FValue = Text(Main.Value);
      FUnit = Text(Main.Unit);
      if (!Main.Uncertainty.empty()) FUncertainty = "\u00B1 " + Text(Main.Uncertainty);
      FCaption = Text(QuantitySymbol(R.Main.Quantity));
      if (R.Kind != TPartKind::None) FCaption += QString("   ") + PartKindName(R.Kind);
      FSecondary = Reading(R.Secondary, true);
      // A sweep's fit runs over the points within 1/6 octave of its test frequency.
      const QString Over =
          R.TestPointFixed ? "fit over the nearby points: " : "fit over all points: ";
      if (R.Fit.Quantity != TQuantity::None) FFit = Over + Reading(R.Fit, false);
    } else {
      const std::string Description = StateDescription(R);
      const std::size_t Colon = Description.find(": ");
      FValue = Text(Description.substr(0, Colon));
      if (Colon != std::string::npos) FUnit = Text(Description.substr(Colon + 2));
      FCaption = R.Has(S::NoReading)    ? "No reading"
                 : R.Has(S::Overload)   ? "Input overloaded"
                 : R.Has(S::WiringHint) ? "Inputs exchanged"
                 : R.Has(S::LowSignal)  ? "No usable test signal"
                                        : "Out of range";
    }
    if (R.Running && R.HasValue)
      FCaption += "   (running average of " + QString::number(R.Blocks) + " blocks)";
  }
  FMain = FUnit.isEmpty() ? FValue : FValue + " " + FUnit;
  update();
}

void TReadoutDisplay::SetNoReadingCaption(const QString& Caption) {
  if (Caption == FNoReadingCaption) return;
  FNoReadingCaption = Caption;
  if (!FReadout) {
    FCaption = Caption;
    update();
  }
}

void TReadoutDisplay::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setRenderHint(QPainter::Antialiasing);
  Painter.setRenderHint(QPainter::TextAntialiasing);
  const QRectF All = rect();
  Painter.fillRect(All, palette().color(QPalette::Window));
  const QRectF Face = All.adjusted(1.5, 1.5, -1.5, -1.5);
  QPainterPath Frame;
  Frame.addRoundedRect(Face, 6, 6);
  Painter.fillPath(Frame, palette().color(QPalette::Base));
  Painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  Painter.drawPath(Frame);

  const QRectF Area = Face.adjusted(12, 8, -12, -8);
  const double H = Area.height();
  const QColor Ink = FLive ? palette().color(QPalette::Text) : palette().color(QPalette::Mid);
  const QFont Base = font();

  // Top line: what is read, and the state on the right.
  const double CaptionPx = std::clamp(H * 0.11, 11.0, 26.0);
  const QRectF Top(Area.left(), Area.top(), Area.width(), CaptionPx * 1.5);
  Painter.setFont(Sized(Base, CaptionPx));
  Painter.setPen(Ink);
  Painter.drawText(Top, Qt::AlignLeft | Qt::AlignVCenter, FCaption);
  double BadgeLeft = Top.right();
  if (!FState.isEmpty()) {
    const QFont BadgeFont = Sized(Base, CaptionPx, true);
    const QFontMetricsF Metrics(BadgeFont);
    const double Width = Metrics.horizontalAdvance(FState) + CaptionPx;
    const QRectF Badge(Top.right() - Width, Top.top(), Width, Top.height());
    QPainterPath Pill;
    Pill.addRoundedRect(Badge, Badge.height() / 2, Badge.height() / 2);
    Painter.fillPath(Pill, FLive ? FStateColour : palette().color(QPalette::Mid));
    Painter.setFont(BadgeFont);
    Painter.setPen(Qt::white);
    Painter.drawText(Badge, Qt::AlignCenter, FState);
    BadgeLeft = Badge.left();
  }
  if (!FStateTags.isEmpty()) {
    Painter.setFont(Sized(Base, CaptionPx * 0.85, true));
    Painter.setPen(Waiting);
    Painter.drawText(
        QRectF(Top.left(), Top.top(), BadgeLeft - Top.left() - CaptionPx * 0.6, Top.height()),
        Qt::AlignRight | Qt::AlignVCenter, FStateTags);
  }

  // Bottom lines: the secondary reading, the test frequency and the fit; the hint.
  // As large as the secondary reading and the fit fit side by side.
  const QString RightText = FFit.isEmpty() ? FFrequency : FFit;
  double LinePx = std::clamp(H * 0.11, 11.0, 28.0);
  for (;;) {
    const QFontMetricsF Metrics(Sized(Base, LinePx));
    if (LinePx <= 8 ||
        Metrics.horizontalAdvance(FSecondary) + Metrics.horizontalAdvance(RightText) + 2 * LinePx <=
            Area.width()) {
      break;
    }
    LinePx *= 0.92;
  }
  const double LineH = LinePx * 1.45;
  double Bottom = Area.bottom();
  if (!FHint.isEmpty()) {
    const QRectF Hint(Area.left(), Bottom - LineH, Area.width(), LineH);
    // The hint is a sentence: smaller rather than cut where the display is narrow.
    double HintPx = LinePx;
    while (HintPx > 8 &&
           QFontMetricsF(Sized(Base, HintPx, true)).horizontalAdvance(FHint) > Area.width()) {
      HintPx *= 0.92;
    }
    Painter.setFont(Sized(Base, HintPx, true));
    Painter.setPen(Bad);
    Painter.drawText(Hint, Qt::AlignLeft | Qt::AlignVCenter, FHint);
    Bottom -= LineH;
  }
  const QRectF Lines(Area.left(), Bottom - LineH, Area.width(), LineH);
  Painter.setFont(Sized(Base, LinePx));
  Painter.setPen(Ink);
  Painter.drawText(Lines, Qt::AlignLeft | Qt::AlignVCenter, FSecondary);
  Painter.drawText(Lines, Qt::AlignRight | Qt::AlignVCenter, RightText);
  if (!FFit.isEmpty()) {
    Painter.setFont(Sized(Base, LinePx * 0.85));
    Painter.drawText(QRectF(Area.left(), Top.bottom(), Area.width(), LineH),
                     Qt::AlignRight | Qt::AlignVCenter, FFrequency);
  }

  // The main reading fills what is left, as large as it fits.
  const QRectF Middle(Area.left(), Top.bottom(), Area.width(), Lines.top() - Top.bottom());
  const double UncertaintyPx = std::clamp(Middle.height() * 0.16, 10.0, 30.0);
  // Before the first reading only a thin dash stands there.
  const bool Bold = FReadout.has_value();
  double MainPx = Middle.height() * (Bold ? 0.62 : 0.3);
  const auto Widths = [&](double Px, double& Value, double& Unit) {
    Value = QFontMetricsF(Sized(Base, Px, Bold)).horizontalAdvance(FValue);
    Unit =
        FUnit.isEmpty() ? 0 : QFontMetricsF(Sized(Base, Px * 0.5)).horizontalAdvance(" " + FUnit);
  };
  double ValueW = 0;
  double UnitW = 0;
  Widths(MainPx, ValueW, UnitW);
  const double Room = Middle.width() * 0.92;
  if (ValueW + UnitW > Room) {
    MainPx *= Room / (ValueW + UnitW);
    Widths(MainPx, ValueW, UnitW);
  }
  const QFontMetricsF MainMetrics(Sized(Base, MainPx, Bold));
  const double Left = Middle.center().x() - (ValueW + UnitW) / 2;
  const double Baseline =
      Middle.top() + (Middle.height() - UncertaintyPx * 1.3) / 2 + MainMetrics.ascent() * 0.5;
  const QColor MainInk = FLive && FReadout && !FReadout->HasValue ? FStateColour : Ink;
  Painter.setPen(MainInk);
  Painter.setFont(Sized(Base, MainPx, Bold));
  Painter.drawText(QPointF(Left, Baseline), FValue);
  if (!FUnit.isEmpty()) {
    Painter.setFont(Sized(Base, MainPx * 0.5));
    Painter.drawText(QPointF(Left + ValueW, Baseline), " " + FUnit);
  }
  if (!FUncertainty.isEmpty()) {
    Painter.setFont(Sized(Base, UncertaintyPx));
    Painter.setPen(Ink);
    Painter.drawText(
        QRectF(Left, Baseline + MainMetrics.descent(), ValueW + UnitW, UncertaintyPx * 1.4),
        Qt::AlignRight | Qt::AlignTop, FUncertainty);
  }
}
