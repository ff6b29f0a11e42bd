// The drawing of the measurement circuit behind the schematic's labels.
#include "app/uSchematic.h"

#include <QPainter>

TSchematic::TSchematic(QWidget* Parent) : QWidget(Parent) {
  // The controls on top take the clicks; the drawing only shows.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TSchematic::SetShortVisible(bool Visible) {
  FShortVisible = Visible;
  update();
}

void TSchematic::SetResistorPen(Qt::PenStyle Style) {
  FResistorPen = Style;
  update();
}

void TSchematic::SetScale(double Scale) {
  FScale = Scale;
  update();
}

void TSchematic::paintEvent(QPaintEvent*) {
  using namespace schematic;
  QPainter Painter(this);
  Painter.scale(FScale, FScale);
  QPen Wire(palette().color(QPalette::WindowText), 1);
  Painter.setPen(Wire);

  // Both output channels drive the node, which the first input channel records.
  Painter.drawLine(OutLeftX, WireTop, OutLeftX, NodeY);
  Painter.drawLine(OutRightX, WireTop, OutRightX, NodeY);
  Painter.drawLine(InLeftX, WireTop, InLeftX, NodeY);
  Painter.drawLine(OutLeftX, NodeY, InLeftX, NodeY);

  // The component between its two terminals, from the node to the junction.
  Painter.drawLine(ComponentX, NodeY, ComponentX, Terminal1Y - TerminalRadius);
  Painter.drawEllipse(QPoint(ComponentX, Terminal1Y), TerminalRadius, TerminalRadius);
  Painter.drawEllipse(QPoint(ComponentX, Terminal2Y), TerminalRadius, TerminalRadius);
  if (FShortVisible) {
    Painter.drawLine(ComponentX, Terminal1Y + TerminalRadius, ComponentX,
                     Terminal2Y - TerminalRadius);
  }
  Painter.drawLine(ComponentX, Terminal2Y + TerminalRadius, ComponentX, JunctionY);

  // The junction, recorded by the second input channel.
  Painter.drawLine(ComponentX, JunctionY, InRightX, JunctionY);
  Painter.drawLine(InRightX, WireTop, InRightX, JunctionY);

  // The reference resistor to ground.
  QPen Resistor = Wire;
  Resistor.setStyle(FResistorPen);
  Painter.setPen(Resistor);
  Painter.drawLine(ComponentX, JunctionY, ComponentX, ResistorTop);
  Painter.drawRect(ComponentX - ResistorHalfWidth, ResistorTop, 2 * ResistorHalfWidth,
                   ResistorBottom - ResistorTop);
  Painter.drawLine(ComponentX, ResistorBottom, ComponentX, GroundY);

  // The names that every message gives the two inputs: U1 the node, U2 the junction.
  Painter.setPen(Wire);
  Painter.drawText(QPoint(InLeftX + 4, NodeY - 3), "U1");
  Painter.drawText(QPoint(InRightX + 4, JunctionY - 3), "U2");

  Painter.setPen(Qt::NoPen);
  Painter.setBrush(Qt::black);
  for (int Bar = 0; Bar < 3; ++Bar) {
    const int HalfWidth = 12 - 4 * Bar;
    Painter.drawRect(ComponentX - HalfWidth, GroundY + 4 * Bar, 2 * HalfWidth, 2);
  }
}
