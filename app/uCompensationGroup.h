// The compensation group of the main window: the buttons Short, Open and Load..., which
// tell the user what to connect and then take the step through the meter core (uRunController
// .h, uCompensation.h), on the plan of the runs or, with "On the sweep" ticked, on the dense
// sweep that every plan interpolates; the check box "Apply compensation"; and the line that
// says which calibration is in use, how old it is, and what is amiss (no calibration for
// these devices and rate, another reference resistance). While a step records, a bar shows
// how far it is; what a step found goes to the log, and its summary to a line of the group,
// the whole report in that line's tooltip.
//
// Contract:
//   - The group takes the core's OnCalibrationChanged for itself and shows the core's
//     record whenever it changes, when Refresh() is called (the window calls it after a
//     change of the reference) and once a minute, so that the age stays true.
//   - The window calls SetRunning from its start and stop handlers: the buttons are disabled
//     while recording is on. The group takes the core's OnCompensationStep for itself.
//   - FAsk asks the user, with a dialog unless replaced (the tests replace it); FGuard, when
//     set, runs each button's action, so that the window can hold its close while a dialog
//     or a step start runs.
#pragma once

#include <QGroupBox>
#include <functional>

#include "meter/uCompensation.h"
#include "signal/uCommon.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TRunController;

class TCompensationGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit TCompensationGroup(TRunController& Core, QWidget* Parent = nullptr);

  void Refresh();
  void SetRunning(bool Running);

  void btnShortClick();
  void btnOpenClick();
  void btnLoadClick();
  void cbApplyClick();

  // Tells the user what to connect for Step and returns false when the user cancels; for
  // the load it also asks for the load's true value in ohms (LoadResistance holds the last
  // one on the way in).
  std::function<bool(TCompensationStep Step, Extended& LoadResistance)> FAsk;
  std::function<void(const std::function<void()>& Action)> FGuard;

  QPushButton* btnShort;
  QPushButton* btnOpen;
  QPushButton* btnLoad;
  // The steps go to the dense sweep that every plan interpolates (uPlanInterpolation.h)
  // rather than to the plan of the runs.
  QCheckBox* cbSweep;
  QCheckBox* cbApply;
  QLabel* lblCalibration;
  // How far the running step is; hidden while none runs.
  QProgressBar* pbStep;
  // What the last step measured, in short.
  QLabel* lblMeasured;

 private:
  bool AskWithDialogs(TCompensationStep Step, Extended& LoadResistance);
  void TakeStep(TCompensationStep Step);
  void ShowProgress();
  void ShowMeasured(TCompensationStep Step);

  TRunController& FCore;
  QTimer* FAgeTimer;
  QTimer* FProgressTimer;
  // The load's value last typed, for FAsk (the dialog itself starts empty).
  Extended FLoadResistance = 100;
  // The load's tolerance, typed with its value ("100, 0.1%").
  Extended FLoadTolerance = DefaultLoadStandardTolerance;
};
