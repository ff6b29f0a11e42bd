// A small window for the simulated card: the card's preset, the component under test with
// its value in a unit of its kind (down to 1 pF, 1 nH, 1 mΩ), the true reference
// resistance and the imperfections switch; behind a details switch, the value of each
// effect and the card's state (formats, gains, selector, levels, clipping). The logic lives in
// TSimCard; the panel only reads and sets it.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QTimer;
class TSimCard;

class TSimPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TSimPanel(std::shared_ptr<TSimCard> Card, QWidget* Parent = nullptr);
  ~TSimPanel() override;

 private:
  // Fills the value, unit and series fields with what Kind (an index of the kind list)
  // last had, without applying it.
  void ShowKind(int Kind);
  void ApplyComponent();
  void ApplyPreset(int Index);
  void ApplyCardPreset(int Index);
  void UpdateEffects();
  void UpdateState();

  std::shared_ptr<TSimCard> FCard;
  QComboBox* FKind;
  QComboBox* FPreset;
  QComboBox* FCardPreset;
  QDoubleSpinBox* FValue;
  QComboBox* FUnit;
  QDoubleSpinBox* FSeriesR;
  QDoubleSpinBox* FReference;
  QCheckBox* FImperfections;
  QCheckBox* FDetails;
  QLabel* FEffects;
  QLabel* FState;
  QTimer* FTimer;
  // Each kind's value in ohms, henry or farad and its series resistance, by kind index.
  struct TKindValue {
    double Value = 0;
    double SeriesR = 0;
  };
  TKindValue FKindValues[5] = {{}, {}, {100, 0}, {10e-3, 0}, {1e-6, 0}};
};

// Where the panel's frame goes beside the main window's frame Main: to its right, else to
// its left, else over its right edge, always within the screen's available Screen.
QPoint SimPanelPlace(const QRect& Main, const QSize& Panel, const QRect& Screen);
