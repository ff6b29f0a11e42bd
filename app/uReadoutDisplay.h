// The large display of the readout, as on a bench meter: the main reading with its unit
// and uncertainty, the secondary reading, the test frequency, the fit value, the state and
// the wiring hint. Everything scales with the widget, so the display grows with the window.
#pragma once

#include <QWidget>
#include <optional>

#include "meter/uReadout.h"

class TReadoutDisplay : public QWidget {
  Q_OBJECT

 public:
  explicit TReadoutDisplay(QWidget* Parent = nullptr);

  // Live false: the last reading of a run that has ended, drawn in grey.
  void SetReadout(const TReadout* Readout, bool Live);
  // The caption while there is no reading ("No reading yet" unless set).
  void SetNoReadingCaption(const QString& Caption);
  // The texts as drawn, for tests and the screen reader: main, secondary, state lines.
  QString MainText() const { return FMain; }
  QString SecondaryText() const { return FSecondary; }
  QString StateText() const { return FState; }
  QString CaptionText() const { return FCaption; }
  QString HintText() const { return FHint; }

  QSize sizeHint() const override { return {520, 170}; }
  QSize minimumSizeHint() const override { return {320, 120}; }

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  std::optional<TReadout> FReadout;
  bool FLive = false;
  QString FCaption;  // "Ls  inductor, series"
  QString FMain;     // "10.000 mH"
  QString FValue;    // "10.000"
  QString FUnit;     // "mH"
  QString FUncertainty;
  QString FSecondary;  // "Q = 5.890 ± 0.01"
  QString FFrequency;  // "at 187.5 Hz"
  QString FFit;        // "fit over all points: Lx = 10.000 mH"
  QString FState;      // "STABLE"
  QString FStateTags;  // "UNCALIBRATED"
  QString FHint;
  QColor FStateColour;
  QString FNoReadingCaption = "No reading yet";
};
