// The main window of the meter: controls, start-up, settings, message log, and the drawing
// of what the run controller and the analysis report.
#include "app/uTarnel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QChart>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHostAddress>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextBlock>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <optional>

#include "app/uBuildInfo.h"
#include "app/uCompensationGroup.h"
#include "app/uDisplaySettings.h"
#include "app/uModelPanel.h"
#include "app/uPointTable.h"
#include "app/uReadingLogView.h"
#include "app/uReadoutDisplay.h"
#include "app/uReadoutView.h"
#include "app/uSchematic.h"
#include "app/uWindowMenus.h"
#include "input/uSignalIn.h"
#include "meter/uFitLabel.h"
#include "meter/uIniFile.h"
#include "meter/uOutputLevel.h"
#include "meter/uSettings.h"
#include "output/uSignalOut.h"
#include "remote/uRemoteControl.h"
#include "signal/uNumberText.h"

namespace {

const QString StartCaption = "Start";

// The number formats in force before the window set '.' as the decimal separator.
struct TNumberFormat {
  QLocale Locale;
  std::string CNumeric;
};
std::optional<TNumberFormat> SavedDecimalSeparator;

// Delphi's Trim: blanks and control characters off both ends.
bool IsBlank(const std::string& Text) {
  return std::all_of(Text.begin(), Text.end(),
                     [](char C) { return static_cast<unsigned char>(C) <= ' '; });
}

QColor ButtonFace(const QWidget* Widget) {
  return Widget->palette().color(QPalette::Button);
}

}  // namespace

TLed::TLed(QWidget* Parent) : QWidget(Parent), FBrush(ButtonFace(this)) {}

void TLed::SetBrush(const QColor& Color) {
  FBrush = Color;
  update();
}

void TLed::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setRenderHint(QPainter::Antialiasing);
  Painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
  Painter.setBrush(FBrush);
  Painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

TfmLCR::TfmLCR(QWidget* Parent, const std::string& ConfigDir) : QMainWindow(Parent) {
  FLocations = FileLocations(ConfigDir);
  // Earlier versions kept the settings beside the program.
  FLocationProblems = PrepareFileLocations(
      FLocations, ConfigDir.empty() ? QCoreApplication::applicationDirPath().toStdString() : "");
  FMeter.SetSettingsFile(FLocations.SettingsFile);
  FMeter.SetCalibrationFolder(FLocations.DataFolder);
  CreateControls();
  ConnectRunController();
  FAskReplaceCalibration = [this](const std::string& Question) {
    QMessageBox Box(QMessageBox::Question, "Calibrate again", QString::fromStdString(Question),
                    QMessageBox::Cancel, this);
    QPushButton* Replace = Box.addButton("Calibrate again", QMessageBox::AcceptRole);
    Box.setDefaultButton(QMessageBox::Cancel);
    Box.setCheckBox(new QCheckBox("Don't ask again"));
    Box.exec();
    return TReplaceAnswer{Box.clickedButton() == Replace, Box.checkBox()->isChecked()};
  };
  FormCreate();
  Menus = new TWindowMenus(*this);
  LoadDisplaySettings();
}

TfmLCR::~TfmLCR() {
  // The instrument gives the run controller's events back to the window first.
  FRemote.reset();
  FMeter.Close();
  // The core outlives the widgets that its events reach.
  FRunController.OnLog = nullptr;
  FRunController.OnIdle = nullptr;
  FRunController.OnReadout = nullptr;
  FRunController.OnCalibrated = nullptr;
  FRunController.OnCalibrationChanged = nullptr;
  RestoreDecimalSeparator();
}

void TfmLCR::ConnectRunController() {
  TRunController& Core = FRunController;
  FMeter.OnReferenceChanged = [this](Extended) { gbCompensation->Refresh(); };
  // A plan set elsewhere (the settings, a remote client) is shown as the meter keeps it.
  FMeter.OnPlanChanged = [this](const TPlanRequest&) {
    if (!FChoosingPlan) ShowPlan();
  };
  // A level set elsewhere (a remote client's VOLTage) is shown as the meter keeps it.
  FMeter.OnOutputLevelChanged = [this](Extended) { ShowLevel(); };
  Core.OnLog = [this](const std::string& Text, bool Normal) { AddMessage(Text, Normal); };
  Core.OnClearLog = [this] {
    reMes->clear();
    ReadingLog->NoteRunStart();
  };
  Core.OnRunMode = [this](int Mode) { ShowRunMode(Mode); };
  Core.OnRunStarted = [this](TRunKind Kind) {
    if (Kind == TRunKind::Calibration) {
      SetUpChartForCalibration();
    } else {
      SetUpChartForMeasurement();
    }
  };
  Core.OnStart = [this](void* Sender) { OnStart(Sender); };
  Core.OnStop = [this](void* Sender) { OnStop(Sender); };
  Core.OnCalibrationTrace = [this](const TCalibrationTrace& Trace) {
    FChart.DrawCalibrationTrace(Trace);
  };
  Core.OnResult = [this](const TAnalysisResult& Result) {
    lblZ->setText(QString::fromStdString(Result.Label));
    const bool Queued = FPendingResult.has_value();
    FPendingResult = Result;
    // A plan's window result holds the readout's points; the chart takes every point.
    FPendingPoints.clear();
    if (FRunController.PlanRun() && FRunController.LastPlanReading()) {
      FPendingPoints =
          PlanPointResults(*FRunController.LastPlanReading(), FRunController.RunPlan());
    }
    // The chart is drawn from the event loop, not on the path of the blocks.
    if (!Queued) {
      QMetaObject::invokeMethod(
          this, [this] { DrawPendingResult(); }, Qt::QueuedConnection);
    }
    ReadingLog->WindowEnded();
  };
  // The readout: with every block, so only noted here and drawn by its own timer.
  Core.OnReadout = [this](const TReadout& Readout) { ReadoutView->NoteReadout(Readout); };
  Core.OnCalibrated = [this](const TCalibrationSummary& S) { ReadoutView->NoteCalibration(S); };
  Core.OnIdle = [this] { CloseIfDeferred(); };
}

void TfmLCR::CreateControls() {
  using namespace schematic;
  setWindowTitle("Tarnel debug.");
  ReadoutView = new TReadoutView(FRunController, this);
  ReadoutView->OnChartQuantitiesChanged = [this] { ApplyChartQuantities(); };
  ReadoutView->LevelText = [this](const TReadout* Shown) { return FMeter.LevelLine(Shown); };
  ModelPanel = new TModelPanel;
  ModelPanel->hide();
  ModelPanel->OnChoice = [this](const std::string& Choice) {
    const TBusy Busy(*this);
    FMeter.SetModelChoice(Choice);
    ShowPlanModel();
  };
  QFont Font = font();
  Font.setPointSize(8);
  setFont(Font);

  FChart.View()->viewport()->installEventFilter(this);

  Panel1 = new QWidget;
  Panel1->setFixedSize(306, 280);
  Schematic = new TSchematic(Panel1);
  Schematic->setGeometry(0, 0, 306, 280);

  rgRunMode = new QGroupBox(Panel1);
  rgRunMode->setGeometry(4, 0, 206, 40);
  FRunModeGroup = new QButtonGroup(this);
  auto* RunModeLayout = new QHBoxLayout(rgRunMode);
  RunModeLayout->setContentsMargins(4, 2, 2, 2);
  RunModeLayout->setSpacing(2);
  for (const char* Item : {"Calibration", "Measurement"}) {
    auto* Button = new QRadioButton(Item, rgRunMode);
    RunModeLayout->addWidget(Button);
    FRunModeGroup->addButton(Button, FRunModeGroup->buttons().size());
  }
  FRunModeGroup->button(0)->setChecked(true);
  connect(FRunModeGroup, &QButtonGroup::idClicked, this, [this] { rgRunModeClick(); });

  shLED = new TLed(Panel1);
  shLED->setGeometry(214, 13, 14, 14);
  btnStart = new QPushButton(StartCaption, Panel1);
  btnStart->setGeometry(232, 7, 68, 26);
  connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });

  auto* LineOut = new QLabel("Line Out", Panel1);
  LineOut->move(8, 46);
  cbOut = new QComboBox(Panel1);
  cbOut->setGeometry(8, 62, 140, 22);
  connect(cbOut, &QComboBox::activated, this, [this] { cbOutChange(); });
  auto* LineIn = new QLabel("Line In", Panel1);
  LineIn->move(158, 46);
  btnRescan = new QPushButton("Rescan devices", Panel1);
  btnRescan->setFlat(true);
  btnRescan->setToolTip("Look for sound cards and sound servers that came after the start");
  btnRescan->setGeometry(206, 43, 94, 18);
  connect(btnRescan, &QPushButton::clicked, this, [this] { btnRescanClick(); });
  cbIn = new QComboBox(Panel1);
  cbIn->setGeometry(158, 62, 140, 22);
  connect(cbIn, &QComboBox::activated, this, [this] { cbInChange(); });

  const auto ChannelLabel = [this](const char* Text, const QColor& Color, int WireX) {
    auto* Label = new QLabel(Text, Panel1);
    Label->setStyleSheet(QString("color: %1").arg(Color.name()));
    Label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    Label->setGeometry(WireX - 8, LabelTop, 17, WireTop - LabelTop);
    return Label;
  };
  Label4 = ChannelLabel("L", Qt::red, OutLeftX);
  Label5 = ChannelLabel("R", Qt::blue, OutRightX);
  lblLeft = ChannelLabel("L", Qt::red, InLeftX);
  lblRight = ChannelLabel("R", Qt::blue, InRightX);

  cbRemote = new QCheckBox("Remote");
  connect(cbRemote, &QCheckBox::toggled, this, [this] { cbRemoteClick(); });
  lblRemote = new QLabel("Remote");
  lblRemote->setToolTip("An SCPI client controls the meter");
  lblRemote->setStyleSheet(
      "QLabel { background: #1565c0; color: white; font-weight: bold; border-radius: 7px;"
      " padding: 1px 8px; }");
  lblRemote->hide();

  cbSwap = new QCheckBox("Swap", Panel1);
  cbSwap->setGeometry(InLeftX + 12, NodeY + 6, InRightX - InLeftX - 20, 20);
  connect(cbSwap, &QCheckBox::toggled, this, [this] { cbSwapClick(); });

  lblZ = new QLabel("Zx", Panel1);
  QFont Bold = lblZ->font();
  Bold.setBold(true);
  lblZ->setFont(Bold);
  lblZ->setAlignment(Qt::AlignCenter);
  lblZ->setGeometry(ComponentX - 62, (Terminal1Y + Terminal2Y) / 2 - 10, 124, 20);

  edR = new QLineEdit("10", Panel1);
  edR->setGeometry(ComponentX + 16, ResistorTop + 6, 60, 21);
  connect(edR, &QLineEdit::textChanged, this, [this] { edRChange(); });
  auto* Ohm = new QLabel("Ohm", Panel1);
  Ohm->move(ComponentX + 80, ResistorTop + 9);
  cbTolerance = new QComboBox(Panel1);
  for (const char* Text : {"\u00B1 1 %", "\u00B1 0.1 %", "\u00B1 0.01 %"})
    cbTolerance->addItem(Text);
  cbTolerance->setGeometry(ComponentX + 16, ResistorTop + 31, 90, 21);
  cbTolerance->setToolTip(
      "The reference resistor's tolerance: it enters the reading's \u00B1 until a load "
      "compensation step measures the resistor");
  connect(cbTolerance, &QComboBox::currentIndexChanged, this, [this](int Index) {
    if (Index >= 0 && Index < static_cast<int>(std::size(ReferenceTolerances))) {
      FMeter.SetReferenceTolerance(ReferenceTolerances[Index]);
    }
  });
  // Below the panel, so that a long message never covers the schematic.
  lblRStatus = new QLabel;
  lblRStatus->setWordWrap(true);
  lblRStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblRStatus->setStyleSheet("color: red");

  cbPlan = new QComboBox;
  for (const TPlanKind Kind : {TPlanKind::Octaves, TPlanKind::OctavesPrecise, TPlanKind::Spot,
                               TPlanKind::Standard, TPlanKind::List, TPlanKind::Sweep}) {
    cbPlan->addItem(PlanKindName(Kind));
  }
  cbPlan->setToolTip(
      "The test frequencies: the octave multi-sine, the same points read on the real "
      "spectrum, one spot frequency, 100 Hz, 120 Hz, 1 kHz and 10 kHz, a list, or a sweep");
  connect(cbPlan, &QComboBox::activated, this, [this] { cbPlanChange(); });
  edPlan = new QLineEdit;
  edPlan->setToolTip(
      "Spot: \"1k\"; List: \"100,120,1k,10k\"; Sweep: \"20:20k:12/oct\" or "
      "\"20:20k:30/dec\"");
  connect(edPlan, &QLineEdit::textEdited, this, [this] { cbPlanChange(); });
  lblTestFreq = new QLabel("Test frequency");
  edTestFreq = new QLineEdit;
  edTestFreq->setPlaceholderText("1k");
  edTestFreq->setMaximumWidth(80);
  edTestFreq->setToolTip(
      "Where the sweep's readout reads: the sweep's point nearest this frequency (empty: "
      "nearest 1 kHz). A click on the chart chooses the point under it.");
  connect(edTestFreq, &QLineEdit::textEdited, this, [this] { edTestFreqChange(); });
  lblPlanStatus = new QLabel;
  lblPlanStatus->setWordWrap(true);
  lblPlanStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblPlanStatus->setStyleSheet("color: red");

  sbLevel = new QDoubleSpinBox;
  sbLevel->setRange(static_cast<double>(MinOutputLevel), static_cast<double>(MaxOutputLevel));
  sbLevel->setDecimals(1);
  sbLevel->setSingleStep(1);
  sbLevel->setSuffix(" dB");
  sbLevel->setKeyboardTracking(false);
  sbLevel->setToolTip(
      "The test signal's level below its full level (0 dB): lower it for parts that must "
      "not see the full signal; the readout shows it with the output mixer's steps");
  connect(sbLevel, &QDoubleSpinBox::valueChanged, this,
          [this](double Db) { FMeter.SetOutputLevel(static_cast<Extended>(Db)); });
  sbFullScale = new QDoubleSpinBox;
  sbFullScale->setRange(0, static_cast<double>(MaxFullScaleVoltage));
  sbFullScale->setDecimals(3);
  sbFullScale->setSingleStep(0.1);
  sbFullScale->setSuffix(" V");
  sbFullScale->setSpecialValueText("not set");
  sbFullScale->setKeyboardTracking(false);
  sbFullScale->setToolTip(
      "The rms voltage of a full-scale sine at the line output with its mixer at 0 dB, as "
      "measured with a voltmeter: the readout then gives the voltage across the part and "
      "the current through it");
  connect(sbFullScale, &QDoubleSpinBox::valueChanged, this,
          [this](double Volts) { FMeter.SetFullScaleVoltage(static_cast<Extended>(Volts)); });

  int CreditY = ResistorTop - 6;
  for (const char* Credit : {"Tarnel 0.1", "LCR meter", "on a sound card"}) {
    auto* Label = new QLabel(Credit, Panel1);
    Label->setGeometry(8, CreditY, ComponentX - 16, 16);
    Label->setStyleSheet("color: gray");
    CreditY += 16;
  }

  cbGraphScale = new QCheckBox("Left axis for all");
  connect(cbGraphScale, &QCheckBox::toggled, this, [this] { cbGraphScaleClick(); });
  cbLogZ = new QCheckBox("log |Z|");
  cbLogZ->setToolTip(
      "With |Z|/\u03B8: |Z| on a logarithmic axis, for parts that change by decades");
  cbLogZ->setEnabled(false);
  connect(cbLogZ, &QCheckBox::toggled, this, [this] { ApplyChartQuantities(); });
  cbFixAxis = new QCheckBox("Fix scale");
  connect(cbFixAxis, &QCheckBox::toggled, this, [this] { cbFixAxisClick(); });
  FChart.FChoices = [this] {
    return TChartChoices{ReadoutView->ChartQuantities(), cbGraphScale->isChecked(),
                         cbFixAxis->isChecked(), cbLogZ->isChecked()};
  };

  reMes = new QTextEdit;
  reMes->setReadOnly(true);
  // Three lines at the least; the splitter above it makes it taller.
  reMes->setMinimumHeight(44);
  reMes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  Timer1 = new QTimer(this);
  Timer1->setInterval(500);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

  gbCompensation = new TCompensationGroup(FRunController);
  gbCompensation->FGuard = [this](const std::function<void()>& Action) {
    const TBusy Busy(*this);
    Action();
  };

  auto* ChartOptions = new QHBoxLayout;
  ChartOptions->addWidget(cbGraphScale);
  ChartOptions->addWidget(cbFixAxis);
  ChartOptions->addSpacing(12);
  ChartOptions->addWidget(ReadoutView->ChartChoice);
  ChartOptions->addWidget(cbLogZ);
  ChartOptions->addStretch();
  // Left: the readout above the chart, both growing with the window. Right: the panel with
  // the schematic, what the reference box refuses, the calibration and the points' table.
  auto* Left = new QVBoxLayout;
  auto* DisplayRow = new QHBoxLayout;
  DisplayRow->addWidget(ReadoutView->Display, 1);
  DisplayRow->addWidget(ModelPanel);
  Left->addLayout(DisplayRow, 2);
  Left->addWidget(ReadoutView->Options);
  Left->addWidget(ReadoutView->lblLevel);
  Left->addWidget(FChart.View(), 3);
  Left->addWidget(FChart.ResidualView(), 1);
  Left->addLayout(ChartOptions);
  auto* RemoteColumn = new QVBoxLayout;
  RemoteColumn->setContentsMargins(4, 10, 0, 0);
  RemoteColumn->addWidget(cbRemote);
  RemoteColumn->addWidget(lblRemote, 0, Qt::AlignLeft);
  RemoteColumn->addStretch();
  // Above the frequencies: the level of the test signal and the card's full scale.
  RemoteColumn->addWidget(new QLabel("Level"));
  RemoteColumn->addWidget(sbLevel);
  RemoteColumn->addWidget(new QLabel("Full scale"));
  RemoteColumn->addWidget(sbFullScale);
  auto* PanelRow = new QHBoxLayout;
  PanelRow->addWidget(Panel1, 0, Qt::AlignTop);
  PanelRow->addLayout(RemoteColumn);
  PanelRow->addStretch();
  auto* Right = new QVBoxLayout;
  auto* PlanRow = new QHBoxLayout;
  PlanRow->addWidget(new QLabel("Frequencies"));
  PlanRow->addWidget(cbPlan);
  PlanRow->addWidget(edPlan, 1);
  // In a box of its own, so that while it is hidden its row takes no room at all.
  wgTestFreq = new QWidget;
  auto* TestRow = new QHBoxLayout(wgTestFreq);
  TestRow->setContentsMargins(0, 0, 0, 0);
  TestRow->addWidget(lblTestFreq);
  TestRow->addWidget(edTestFreq);
  TestRow->addStretch();
  // Until a sweep is chosen: the window's minimum size counts only what shows.
  wgTestFreq->hide();
  Right->addLayout(PanelRow);
  Right->addWidget(lblRStatus);
  Right->addLayout(PlanRow);
  Right->addWidget(wgTestFreq);
  Right->addWidget(lblPlanStatus);
  Right->addWidget(ReadoutView->lblCalibration);
  Right->addWidget(ReadoutView->Table, 1);
  auto* RightColumn = new QWidget;
  RightColumn->setLayout(Right);
  RightColumn->setFixedWidth(440);
  Right->setContentsMargins(0, 0, 0, 0);
  auto* Top = new QHBoxLayout;
  Top->addLayout(Left, 1);
  Top->addWidget(RightColumn);
  auto* Upper = new QWidget;
  auto* Layout = new QVBoxLayout(Upper);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(4);
  Layout->addLayout(Top, 1);
  Layout->addWidget(ReadoutView->lblStatus);
  Layout->addWidget(gbCompensation);
  // Below the upper part, resizable: the message log and beside it the reading log.
  ReadingLog = new TReadingLogView(FRunController);
  LogSplitter = new QSplitter(Qt::Horizontal);
  LogSplitter->addWidget(reMes);
  LogSplitter->addWidget(ReadingLog);
  LogSplitter->setStretchFactor(0, 2);
  LogSplitter->setStretchFactor(1, 3);
  MainSplitter = new QSplitter(Qt::Vertical);
  MainSplitter->addWidget(Upper);
  MainSplitter->addWidget(LogSplitter);
  MainSplitter->setStretchFactor(0, 1);
  MainSplitter->setStretchFactor(1, 0);
  MainSplitter->setChildrenCollapsible(false);
  MainSplitter->setSizes({600, 130});
  auto* Central = new QWidget;
  auto* CentralLayout = new QVBoxLayout(Central);
  CentralLayout->setContentsMargins(4, 4, 4, 4);
  CentralLayout->addWidget(MainSplitter);
  setCentralWidget(Central);
  // Room for the readout, the chart and the table at once; the settings may replace it.
  resize(1160, 760);
  for (QObject* Child : Panel1->children()) {
    auto* Widget = qobject_cast<QWidget*>(Child);
    if (!Widget) continue;
    // A label placed by its position alone takes the size of its text.
    FPanelPlaces.emplace_back(Widget, Widget->testAttribute(Qt::WA_Resized)
                                          ? Widget->geometry()
                                          : QRect(Widget->pos(), QSize()));
  }
  LayOutPanel();
  Timer1->start();
}

void TfmLCR::ShowCreation() {
  if (!SavedDecimalSeparator) {
    const char* CNumeric = std::setlocale(LC_NUMERIC, nullptr);
    SavedDecimalSeparator = TNumberFormat{QLocale(), CNumeric ? CNumeric : "C"};
  }
  QLocale::setDefault(QLocale::c());
  std::setlocale(LC_NUMERIC, "C");

  Chart1->legend()->setBrush(ButtonFace(this));
  edRChange();
  FLblLeftX = lblLeft->x();
  FLblRightX = lblRight->x();
  rgRunModeClick();
  RightAxis()->setGridLineVisible(false);
  reMes->clear();
}

void TfmLCR::RestoreDecimalSeparator() {
  if (!SavedDecimalSeparator) return;
  QLocale::setDefault(SavedDecimalSeparator->Locale);
  std::setlocale(LC_NUMERIC, SavedDecimalSeparator->CNumeric.c_str());
  SavedDecimalSeparator.reset();
}

std::vector<std::string> TfmLCR::StartUpProblems() const {
  std::vector<std::string> Problems = FLocationProblems;
  if (const std::string Problem = SettingsWriteProblem(SettingsFileName()); !Problem.empty()) {
    Problems.push_back("Settings will not be saved: " + Problem);
  }
  return Problems;
}

void TfmLCR::ShowStartUp() {
  ShowDevices();
  edR->setText(QString::fromStdString(FloatToText(FMeter.Reference())));
  cbSwap->setChecked(FMeter.Swap());
  cbSwapClick();
  const Extended Tolerance = FMeter.ReferenceTolerance();
  for (std::size_t i = 0; i < std::size(ReferenceTolerances); ++i) {
    if (ReferenceTolerances[i] == Tolerance) cbTolerance->setCurrentIndex(static_cast<int>(i));
  }
  ShowPlan();
  ModelPanel->SetChoice(FMeter.ModelChoice());
  ShowLevel();
}

void TfmLCR::ShowLevel() {
  const QSignalBlocker BlockLevel(sbLevel);
  const QSignalBlocker BlockFullScale(sbFullScale);
  sbLevel->setValue(static_cast<double>(FMeter.OutputLevel()));
  sbFullScale->setValue(static_cast<double>(FMeter.FullScaleVoltage()));
}

void TfmLCR::ShowPlan() {
  const TPlanRequest& Plan = FMeter.Plan();
  cbPlan->setCurrentIndex(static_cast<int>(Plan.Kind));
  edPlan->setText(QString::fromStdString(PlanChoiceText(Plan)));
  const Extended Test = FMeter.TestFrequency();
  edTestFreq->setText(Test > 0 ? QString::fromStdString(FormatGeneral(Test, 6, 0)) : QString());
  lblPlanStatus->clear();
  ShowRunControls();
}

void TfmLCR::edTestFreqChange() {
  lblPlanStatus->setText(
      QString::fromStdString(FMeter.SetTestFrequencyText(edTestFreq->text().toStdString())));
}

void TfmLCR::ChooseTestFrequencyAt(Extended Frequency) {
  Extended Nearest = 0;
  for (const TPointResult& Point : FChart.ShownPoints()) {
    if (!(Point.Frequency > 0) || !IsFinite(Point.Z)) continue;
    if (Nearest == 0 || std::fabs(std::log(Point.Frequency / Frequency)) <
                            std::fabs(std::log(Nearest / Frequency))) {
      Nearest = Point.Frequency;
    }
  }
  if (Nearest == 0) return;
  if (FMeter.SetTestFrequency(Nearest).empty()) {
    edTestFreq->setText(QString::fromStdString(FormatGeneral(Nearest, 6, 0)));
    lblPlanStatus->clear();
  }
}

void TfmLCR::cbPlanChange() {
  const auto Kind = static_cast<TPlanKind>(cbPlan->currentIndex());
  // A kind that needs frequencies starts from an example of its text.
  const bool NeedsText =
      Kind == TPlanKind::Spot || Kind == TPlanKind::List || Kind == TPlanKind::Sweep;
  if (NeedsText && edPlan->text().trimmed().isEmpty()) {
    edPlan->setText(Kind == TPlanKind::Spot   ? "1k"
                    : Kind == TPlanKind::List ? "100,120,1k,10k"
                                              : "20:20k:12/oct");
  }
  edPlan->setEnabled(NeedsText && cbPlan->isEnabled());
  wgTestFreq->setVisible(Kind == TPlanKind::Sweep);
  FChoosingPlan = true;
  const std::string Refused =
      FMeter.SetPlanChoice(Kind, NeedsText ? edPlan->text().toStdString() : std::string());
  FChoosingPlan = false;
  lblPlanStatus->setText(QString::fromStdString(Refused));
}

bool TfmLCR::ShowShutdown(const std::string& Problem) {
  // The log goes with the window, so the reason also goes to the terminal.
  if (!Problem.empty()) std::cerr << Problem << '\n';
  RestoreDecimalSeparator();
  QCoreApplication::processEvents();
  return true;
}

TfmLCR::TBusy::TBusy(TfmLCR& Form) : FForm(Form) {
  ++FForm.FHandlerDepth;
}

TfmLCR::TBusy::~TBusy() {
  --FForm.FHandlerDepth;
  FForm.CloseIfDeferred();
}

void TfmLCR::CloseIfDeferred() {
  if (FHandlerDepth == 0 && !FRunController.InHandler() && FCloseDeferred) {
    FCloseDeferred = false;
    QTimer::singleShot(0, this, [this] { close(); });
  }
}

void TfmLCR::closeEvent(QCloseEvent* Event) {
  if (FHandlerDepth > 0 || FRunController.InHandler()) {
    FCloseDeferred = true;
    Event->ignore();
    return;
  }
  StopRemote();
  bool CanClose = true;
  FormCloseQuery(CanClose);
  if (CanClose) {
    Event->accept();
    emit Closed();
  } else {
    Event->ignore();
  }
}

bool TfmLCR::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FChart.View()->viewport() && Event->type() == QEvent::MouseButtonPress) {
    const auto* Mouse = static_cast<QMouseEvent*>(Event);
    if (QAbstractAxis* Axis = FChart.AxisAt(Mouse->position().toPoint())) {
      Chart1ClickAxis(Axis);
    } else if (const std::optional<Extended> F = FChart.FrequencyAt(Mouse->position().toPoint());
               F && FMeter.Plan().Kind == TPlanKind::Sweep && !RemoteServing()) {
      ChooseTestFrequencyAt(*F);
    }
  }
  return QMainWindow::eventFilter(Watched, Event);
}

void TfmLCR::ShowDevice(QComboBox* List, int32_t Device) {
  if (Device != List->currentIndex()) List->setCurrentIndex(Device);
}

void TfmLCR::ShowDevices() {
  TSignalIn* const In = SignalIn();
  TSignalOut* const Out = SignalOut();
  const auto Fill = [](QComboBox* List, int32_t Count, int32_t Current, const auto& NameOf) {
    List->clear();
    for (int32_t i = 0; i < Count; ++i) List->addItem(QString::fromStdString(NameOf(i)));
    List->setCurrentIndex(Current);
  };
  Fill(cbIn, In->GetDeviceCount(), In->GetDevice(),
       [In](int32_t i) { return In->GetDeviceName(i); });
  Fill(cbOut, Out->GetDeviceCount(), Out->GetDevice(),
       [Out](int32_t i) { return Out->GetDeviceName(i); });
  ShowRunControls();
}

void TfmLCR::ShowSwap() {
  const bool Swapped = cbSwap->isChecked();
  lblLeft->move(Swapped ? FLblRightX : FLblLeftX, lblLeft->y());
  lblRight->move(Swapped ? FLblLeftX : FLblRightX, lblRight->y());
}

void TfmLCR::ShowReferenceStatus(const std::string& Problem) {
  lblRStatus->setText(QString::fromStdString(Problem));
}

void TfmLCR::AppendMessage(const std::string& Text, bool Normal) {
  if (IsBlank(Text)) return;
  ReadingLog->NoteMessage(Text, Normal);
  QTextDocument* Document = reMes->document();
  QTextCursor Cursor(Document);
  Cursor.movePosition(QTextCursor::End);
  QTextCharFormat Format;
  Format.setForeground(Normal ? palette().color(QPalette::WindowText) : QColor(Qt::red));
  if (!Document->isEmpty()) Cursor.insertBlock(QTextBlockFormat(), Format);
  Cursor.insertText(QString::fromStdString(Text), Format);
  reMes->setTextCursor(Cursor);
  reMes->setFocus();
  reMes->ensureCursorVisible();
  if (Document->blockCount() == 1) QCoreApplication::processEvents();
}

int TfmLCR::RunMode() const {
  return FRunModeGroup->checkedId();
}

void TfmLCR::SetRunMode(int Index) {
  if (QAbstractButton* Button = FRunModeGroup->button(Index)) Button->setChecked(true);
}

void TfmLCR::PreviousCalibrationClick() {
  const TBusy Busy(*this);
  if (FRunController.Phase() != TRunPhase::Idle || !FRunController.HasPreviousCalibration()) {
    return;
  }
  FRunController.RestorePreviousCalibration();
  ReadoutView->NoteCalibrationLoaded();
  ReadoutView->Refresh();
}

void TfmLCR::ShowRunMode(int Mode) {
  SetRunMode(Mode);
  const bool Calibration = Mode == 0;
  Schematic->SetShortVisible(Calibration);
  lblZ->setVisible(!Calibration);
  Schematic->SetResistorPen(Calibration ? Qt::DotLine : Qt::SolidLine);
}

void TfmLCR::ShowRunning(bool Running) {
  shLED->SetBrush(Running ? QColor(Qt::red) : ButtonFace(this));
  btnStart->setText(Running ? QString("Stop") : StartCaption);
  FRunning = Running;
  ShowRunControls();
}

void TfmLCR::ShowRunControls() {
  const bool Local = !RemoteServing();
  btnStart->setEnabled(Local && cbIn->count() > 0 && cbOut->count() > 0);
  for (QWidget* Control :
       std::initializer_list<QWidget*>{rgRunMode, cbIn, cbOut, btnRescan, cbPlan}) {
    Control->setEnabled(Local && !FRunning);
  }
  const auto Kind = static_cast<TPlanKind>(cbPlan->currentIndex());
  edPlan->setEnabled(
      Local && !FRunning &&
      (Kind == TPlanKind::Spot || Kind == TPlanKind::List || Kind == TPlanKind::Sweep));
  wgTestFreq->setVisible(Kind == TPlanKind::Sweep);
  edTestFreq->setEnabled(Local);
  for (QWidget* Control :
       std::initializer_list<QWidget*>{edR, cbTolerance, cbSwap, sbLevel, sbFullScale}) {
    Control->setEnabled(Local);
  }
  gbCompensation->SetRunning(FRunning);
  // The group's own states come back with it.
  gbCompensation->setEnabled(Local);
}

void TfmLCR::cbRemoteClick() {
  const TBusy Busy(*this);
  const bool On = cbRemote->isChecked();
  if (On == RemoteServing()) return;
  if (!On) {
    StopRemote();
    return;
  }
  if (!FRemote) {
    FRemote = std::make_unique<TRemoteControl>(FMeter, std::string(ProgramVersion));
    FRemote->OnLog = [this](const std::string& Text, bool Normal) { AddMessage(Text, Normal); };
    FRemote->OnClient = [this](bool) { ShowRemote(); };
  }
  const std::string Where = "127.0.0.1:" + std::to_string(FRemotePort);
  std::string Error;
  if (!FRemote->Start(QHostAddress(QHostAddress::LocalHost), FRemotePort, Error)) {
    AddMessage("Remote: cannot serve on " + Where + ": " + Error, false);
    const QSignalBlocker Blocker(cbRemote);
    cbRemote->setChecked(false);
  } else {
    AddMessage("Remote: serving SCPI on 127.0.0.1:" + std::to_string(FRemote->Port()), true);
  }
  ShowRemote();
}

void TfmLCR::StopRemote() {
  if (!RemoteServing()) return;
  FRemote->Stop();
  AddMessage("Remote: stopped", true);
  const QSignalBlocker Blocker(cbRemote);
  cbRemote->setChecked(false);
  ShowRemote();
}

void TfmLCR::ShowRemote() {
  lblRemote->setVisible(RemoteClientConnected());
  ShowRunControls();
}

bool TfmLCR::RemoteServing() const {
  return FRemote && FRemote->Serving();
}

bool TfmLCR::RemoteClientConnected() const {
  return FRemote && FRemote->HasClient();
}

quint16 TfmLCR::RemoteListeningPort() const {
  return FRemote ? FRemote->Port() : 0;
}

void TfmLCR::DrawPendingResult() {
  if (!FPendingResult) return;
  const TAnalysisResult Result = std::move(*FPendingResult);
  const std::vector<TPointResult> Points = std::move(FPendingPoints);
  FPendingResult.reset();
  FPendingPoints.clear();
  DrawResult(Result, Points);
  ShowPlanModel();
}

void TfmLCR::ShowPlanModel() {
  const TPlanModel* Model = FMeter.PlanModel();
  ModelPanel->Show(Model, FMeter.PlanModelPoints());
  FChart.DrawModel(Model ? PlanModelCurve(*Model, FMeter.PlanModelPoints()) : TModelCurve());
}

void TfmLCR::SetUpChartForCalibration() {
  FPendingResult.reset();
  FChart.SetUpForCalibration();
  ShowChartChoices();
}

void TfmLCR::SetUpChartForMeasurement() {
  FPendingResult.reset();
  FChart.SetUpForMeasurement();
  ShowChartChoices();
  ModelPanel->Show(nullptr, {});
}

void TfmLCR::ShowChartChoices() {
  cbLogZ->setEnabled(ReadoutView->ChartQuantities() == TChartQuantities::AbsZTheta);
  // The phase in degrees has no place on a logarithmic axis of ohms.
  cbGraphScale->setEnabled(!FChart.LogMagnitude());
}

void TfmLCR::ApplyChartQuantities() {
  const bool Measurement = FChart.ApplyQuantities();
  ShowChartChoices();
  if (Measurement) FChart.Redraw();
}

bool TfmLCR::HasSavedGeometry() const {
  return FSavedGeometry;
}

void TfmLCR::LoadDisplaySettings() {
  const TIniFile Ini(SettingsFileName());
  Menus->LoadSettings(Ini);
  FRemotePort = ReadRemotePort(Ini);
  cbRemote->setToolTip(
      QString("Serve this meter to SCPI clients on 127.0.0.1, port %1 (the settings file's "
              "[Remote] Port); the front panel's run controls are locked meanwhile")
          .arg(FRemotePort == 0 ? QString("any free one") : QString::number(FRemotePort)));
  const TDisplaySettings Settings = ReadDisplaySettings(Ini);
  ReadoutView->Apply(Settings);
  FSavedGeometry = false;
  if (Settings.Geometry) {
    // Only where a screen shows it; else the window opens where it would without one.
    for (const QScreen* Screen : QGuiApplication::screens()) {
      if (Screen->availableGeometry().intersects(*Settings.Geometry)) FSavedGeometry = true;
    }
    if (FSavedGeometry) setGeometry(*Settings.Geometry);
  }
  if (Settings.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void TfmLCR::StoreDisplaySettings(TIniFile& Ini) const {
  // A window that was never on the screen has no place, size or choices of the user's.
  if (!FWasShown) return;
  TDisplaySettings Settings;
  Settings.Geometry = isMaximized() ? normalGeometry() : geometry();
  Settings.Maximized = isMaximized();
  ReadoutView->Store(Settings);
  WriteDisplaySettings(Ini, Settings);
  Menus->StoreSettings(Ini);
}

void TfmLCR::LayOutPanel() {
  // The panel's coordinates are those of a font 13 pixels high (8 points at 96 dpi).
  const double Scale = std::max(1.0, fontMetrics().height() / 13.0);
  const auto Scaled = [Scale](int Value) { return static_cast<int>(std::lround(Value * Scale)); };
  Panel1->setFixedSize(Scaled(306), Scaled(280));
  for (const auto& [Widget, Place] : FPanelPlaces) {
    if (Place.size().isEmpty()) {
      Widget->move(Scaled(Place.x()), Scaled(Place.y()));
      Widget->adjustSize();
    } else {
      // A label never narrower than its text, whose width grows a little faster than the
      // font's height in some families.
      const int Width = qobject_cast<QLabel*>(Widget)
                            ? std::max(Scaled(Place.width()), Widget->minimumSizeHint().width())
                            : Scaled(Place.width());
      Widget->setGeometry(Scaled(Place.x()), Scaled(Place.y()), Width, Scaled(Place.height()));
    }
  }
  Schematic->SetScale(Scale);
  if (QWidget* Column = Panel1->parentWidget()) Column->setFixedWidth(Scaled(440));
  FLblLeftX = lblLeft->x();
  FLblRightX = lblRight->x();
  if (cbSwap->isChecked()) cbSwapClick();
  // Never below what the layout needs: a smaller window would lay its parts over each other.
  // The children take a new font after the window, so the layout is asked once they have.
  setMinimumSize(QSize(900, 600).expandedTo(QMainWindow::minimumSizeHint()));
  QMetaObject::invokeMethod(
      this, [this] { setMinimumSize(QSize(900, 600).expandedTo(QMainWindow::minimumSizeHint())); },
      Qt::QueuedConnection);
}

void TfmLCR::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  if (Event->type() == QEvent::FontChange && !FPanelPlaces.empty()) LayOutPanel();
}

void TfmLCR::showEvent(QShowEvent* Event) {
  // The menu bar is there now; the minimum counts it.
  setMinimumSize(QSize(900, 600).expandedTo(QMainWindow::minimumSizeHint()));
  QMainWindow::showEvent(Event);
  FWasShown = true;
}

bool TfmLCR::WriteResultChart(const TAnalysisResult& Result, const std::string& FileName,
                              const QSize& Size, const std::vector<std::string>& Caption,
                              std::string& Error) {
  SetUpChartForMeasurement();
  DrawResult(Result);
  return FChart.WritePicture(FileName, Size, Caption, Error);
}

void TfmLCR::DrawResult(const TAnalysisResult& Result, const std::vector<TPointResult>& Points) {
  if (Points.empty()) {
    FChart.DrawResult(Result);
  } else {
    FChart.DrawResult(Result, Points);
  }
  lblZ->setText(QString::fromStdString(Result.Label));
  ShowFitAgreement(Result);
}

void TfmLCR::ShowFitAgreement(const TAnalysisResult& Result) {
  const std::optional<TReadout>& Readout = FRunController.WindowReadout();
  const TFitLabelAgreement Agreement = JudgeFitLabel(Result, Readout ? &*Readout : nullptr);
  if (!FFitDisagrees) FFitToolTip = lblZ->toolTip();
  FFitDisagrees = !Agreement.Agrees;
  QPalette Palette = lblZ->palette();
  Palette.setColor(
      QPalette::WindowText,
      palette().color(FFitDisagrees ? QPalette::Disabled : QPalette::Active, QPalette::WindowText));
  lblZ->setPalette(Palette);
  lblZ->setToolTip(FFitDisagrees ? QString::fromStdString(Agreement.Reason) : FFitToolTip);
}
