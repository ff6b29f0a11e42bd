// The compensation group: its controls, the questions of the three steps and the status
// line.
#include "app/uCompensationGroup.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <cmath>

#include "input/uSignalIn.h"
#include "meter/uCompensationText.h"
#include "meter/uRunController.h"
#include "meter/uSettings.h"
#include "signal/uNumberText.h"

namespace {

constexpr int AgeRefreshMs = 60000;
constexpr int ProgressRefreshMs = 100;

}  // namespace

TCompensationGroup::TCompensationGroup(TRunController& Core, QWidget* Parent)
    : QGroupBox("Compensation", Parent), FCore(Core) {
  FAsk = [this](TCompensationStep Step, Extended& LoadResistance) {
    return AskWithDialogs(Step, LoadResistance);
  };
  btnShort = new QPushButton("Short");
  btnShort->setToolTip("Take the short step: the channels' differences at every frequency");
  btnOpen = new QPushButton("Open");
  btnOpen->setToolTip("Take the open step: what the open terminals let through");
  btnLoad = new QPushButton("Load...");
  btnLoad->setToolTip("Take the load step with a resistor of known value");
  cbSweep = new QCheckBox("On the sweep");
  cbSweep->setToolTip(
      "Take the steps on a sweep across the card's band (30 s each), whose corrections every "
      "frequency plan then takes by interpolation, instead of on the plan chosen now");
  cbApply = new QCheckBox("Apply compensation");
  cbApply->setToolTip(
      "Show the readings corrected by the short, open and load steps kept for these devices");
  lblCalibration = new QLabel;
  lblCalibration->setWordWrap(true);
  pbStep = new QProgressBar;
  pbStep->setRange(0, 100);
  pbStep->setVisible(false);
  lblMeasured = new QLabel;
  lblMeasured->setVisible(false);
  connect(btnShort, &QPushButton::clicked, this, [this] { btnShortClick(); });
  connect(btnOpen, &QPushButton::clicked, this, [this] { btnOpenClick(); });
  connect(btnLoad, &QPushButton::clicked, this, [this] { btnLoadClick(); });
  connect(cbApply, &QCheckBox::toggled, this, [this] { cbApplyClick(); });

  auto* Buttons = new QHBoxLayout;
  Buttons->setSpacing(4);
  for (QWidget* Widget : {static_cast<QWidget*>(btnShort), static_cast<QWidget*>(btnOpen),
                          static_cast<QWidget*>(btnLoad)}) {
    Buttons->addWidget(Widget);
  }
  Buttons->addWidget(cbSweep);
  Buttons->addSpacing(8);
  Buttons->addWidget(cbApply);
  auto* Layout = new QHBoxLayout(this);
  Layout->setContentsMargins(4, 2, 4, 2);
  Layout->addLayout(Buttons);
  Layout->addWidget(pbStep);
  auto* Lines = new QVBoxLayout;
  Lines->setSpacing(0);
  Lines->addWidget(lblCalibration);
  Lines->addWidget(lblMeasured);
  Layout->addLayout(Lines, 1);

  FAgeTimer = new QTimer(this);
  FAgeTimer->setInterval(AgeRefreshMs);
  connect(FAgeTimer, &QTimer::timeout, this, [this] { Refresh(); });
  FAgeTimer->start();
  FProgressTimer = new QTimer(this);
  FProgressTimer->setInterval(ProgressRefreshMs);
  connect(FProgressTimer, &QTimer::timeout, this, [this] { ShowProgress(); });
  FCore.OnCalibrationChanged = [this] { Refresh(); };
  FCore.OnCompensationStep = [this](TCompensationStep Step) { ShowMeasured(Step); };
  Refresh();
}

void TCompensationGroup::Refresh() {
  const TCalibrationStatus Status = FCore.CalibrationStatus();
  lblCalibration->setText(QString::fromStdString(Status.Text));
  lblCalibration->setStyleSheet(Status.Warning ? "color: red" : "");
  const QSignalBlocker Blocker(cbApply);
  cbApply->setChecked(FCore.CompensationApplied());
  cbApply->setEnabled(FCore.Calibration().Compensation.Any());
}

void TCompensationGroup::SetRunning(bool Running) {
  for (QPushButton* Button : {btnShort, btnOpen, btnLoad}) Button->setEnabled(!Running);
}

void TCompensationGroup::btnShortClick() {
  TakeStep(TCompensationStep::Short);
}

void TCompensationGroup::btnOpenClick() {
  TakeStep(TCompensationStep::Open);
}

void TCompensationGroup::btnLoadClick() {
  TakeStep(TCompensationStep::Load);
}

void TCompensationGroup::cbApplyClick() {
  FCore.SetApplyCompensation(cbApply->isChecked());
}

void TCompensationGroup::TakeStep(TCompensationStep Step) {
  const auto Action = [this, Step] {
    // The devices may be gone already (a close, no card).
    if (!FCore.SignalIn() || !FCore.SignalOut()) return;
    Extended Load = FLoadResistance;
    if (!FAsk || !FAsk(Step, Load)) return;
    if (Step == TCompensationStep::Load) FLoadResistance = Load;
    FCore.StartCompensation(Step, Load, FLoadTolerance, cbSweep->isChecked());
    if (FCore.CompensationRunning()) {
      pbStep->setFormat(QString(CompensationStepName(Step)) + " step: %p %");
      lblMeasured->setVisible(false);
      ShowProgress();
      FProgressTimer->start();
    }
  };
  if (FGuard) {
    FGuard(Action);
  } else {
    Action();
  }
}

void TCompensationGroup::ShowProgress() {
  const bool Running = FCore.CompensationRunning();
  pbStep->setVisible(Running);
  if (!Running) {
    FProgressTimer->stop();
    return;
  }
  pbStep->setValue(static_cast<int>(std::lround(FCore.CompensationProgress() * 100)));
}

void TCompensationGroup::ShowMeasured(TCompensationStep Step) {
  const TSignalIn* In = FCore.SignalIn();
  const uint32_t Rate = In ? In->GetSampleRate() : 0;
  const std::vector<std::string> Report = CompensationReport(Step, FCore.Calibration().Compensation,
                                                             Rate, FCore.Calibration().BlockSize);
  if (Report.empty()) return;
  // The heading and the lowest and highest frequencies; the tooltip has every point.
  QString Text = QString::fromStdString(Report.front());
  if (Report.size() > 2) {
    Text += " " + QString::fromStdString(Report[1]).trimmed() + " \u2026 " +
            QString::fromStdString(Report.back()).trimmed();
  }
  QString Whole;
  for (const std::string& Line : Report) Whole += QString::fromStdString(Line) + "\n";
  lblMeasured->setText(Text);
  lblMeasured->setToolTip(Whole.trimmed());
  lblMeasured->setVisible(true);
  ShowProgress();
}

bool TCompensationGroup::AskWithDialogs(TCompensationStep Step, Extended& LoadResistance) {
  const QString Title = QString(CompensationStepName(Step)) + " compensation";
  const QString Takes = " The step measures for a few seconds.";
  switch (Step) {
    case TCompensationStep::Short:
      return QMessageBox::question(window(), Title,
                                   "Short the terminals: the component's two clips straight "
                                   "together, as for the calibration." +
                                       Takes,
                                   QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    case TCompensationStep::Open:
      return QMessageBox::question(window(), Title,
                                   "Open the terminals: nothing connected, the clips apart as "
                                   "they hold a component." +
                                       Takes,
                                   QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    case TCompensationStep::Load:
      break;
  }
  for (;;) {
    bool Ok = false;
    // Empty: the value to type is the resistor's, not the one of the last load.
    const QString Text = QInputDialog::getText(
        window(), Title,
        "Connect a resistor whose value you know well, best a precision resistor near the "
        "reference resistance (" +
            QString::fromStdString(FloatToText(FCore.Analysis().RefResistance())) +
            " ohms).\nType its value in ohms with its tolerance, for example \"100, 0.1%\" "
            "(1 % unless typed): the tolerance enters every reading's \u00B1." +
            Takes,
        QLineEdit::Normal, QString(), &Ok);
    if (!Ok) return false;
    Extended Value = 0;
    Extended Tolerance = 0;
    if (ParseLoadStandard(Text.toStdString(), Value, Tolerance) && IsLoadResistance(Value)) {
      LoadResistance = Value;
      FLoadTolerance = Tolerance;
      return true;
    }
    QMessageBox::warning(
        window(), Title,
        "'" + Text + "' is not a resistance " + ResistanceRangeText + " with its tolerance.");
  }
}
