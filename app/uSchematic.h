// The drawing of the measurement circuit in the window's panel: the wires from the line
// output to the node and on to the line input, the two terminals of the component, the
// short between them during a calibration, the reference resistor and the ground symbol.
// The labels and the edit box of the schematic are the window's own controls, placed on
// top of this drawing at the positions given here, so that the wires meet them.
#pragma once

#include <QWidget>

namespace schematic {

// Panel coordinates shared by the drawing and the controls on top of it.
inline constexpr int OutLeftX = 28;     // wire of the output label "L"
inline constexpr int OutRightX = 68;    // wire of the output label "R"
inline constexpr int InLeftX = 190;     // wire of the first input label
inline constexpr int InRightX = 270;    // wire of the second input label
inline constexpr int LabelTop = 90;     // top of the four channel labels
inline constexpr int WireTop = 106;     // where the wires leave the labels
inline constexpr int NodeY = 118;       // the node that both outputs drive
inline constexpr int ComponentX = 120;  // the column of component and resistor
inline constexpr int Terminal1Y = 128;
inline constexpr int Terminal2Y = 168;
inline constexpr int TerminalRadius = 4;
inline constexpr int JunctionY = 190;  // component and resistor meet here
inline constexpr int ResistorTop = 200;
inline constexpr int ResistorBottom = 236;
inline constexpr int ResistorHalfWidth = 6;
inline constexpr int GroundY = 248;

}  // namespace schematic

class TSchematic : public QWidget {
  Q_OBJECT

 public:
  explicit TSchematic(QWidget* Parent = nullptr);

  // ShCC: the line that shorts the terminals while a calibration is the run mode.
  void SetShortVisible(bool Visible);
  bool ShortVisible() const { return FShortVisible; }
  // The pen of shpR, shpRUp and shpRGnd: dotted in calibration, solid when measuring.
  void SetResistorPen(Qt::PenStyle Style);
  Qt::PenStyle ResistorPen() const { return FResistorPen; }
  // The drawing's scale: the coordinates above are those of the panel at a font 13 pixels
  // high, and a larger font draws them larger by as much.
  void SetScale(double Scale);

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  bool FShortVisible = true;
  Qt::PenStyle FResistorPen = Qt::DotLine;
  double FScale = 1;
};
