// A small window for the simulated card: the card's preset, the component under test, the
// true reference resistance and the imperfections switch; the value of each effect and the
// card's state (formats, gains, selector, levels, clipping). The logic lives in TSimCard; the
// panel only reads and sets it.
#pragma once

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
  QDoubleSpinBox* FSeriesR;
  QDoubleSpinBox* FReference;
  QCheckBox* FImperfections;
  QLabel* FEffects;
  QLabel* FState;
  QTimer* FTimer;
};
