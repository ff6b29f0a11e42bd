// The table of the ten points of the readout: frequency, |Z|, phase, Rs, Xs, Ls or Cs, and
// Q, each with the digits its uncertainty allows. The test point's row stands out; a
// click on a row asks for that point as the test frequency.
#pragma once

#include <QTableWidget>
#include <functional>

#include "meter/uReadout.h"

class TPointTable : public QTableWidget {
  Q_OBJECT

 public:
  explicit TPointTable(QWidget* Parent = nullptr);

  void SetReadout(const TReadout* Readout);
  // The row the user clicked: 0 .. 9.
  std::function<void(int Point)> OnPointChosen;

  QSize sizeHint() const override;
};
