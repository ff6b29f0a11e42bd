// The main window of the meter: controls, start-up, settings, message log, and the drawing
// of what the run controller and the analysis report.
#include "app/uTarnel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>

#include "app/uChart.h"
#include "app/uChartImage.h"
#include "app/uCompensationGroup.h"
#include "app/uDisplaySettings.h"
#include "app/uPointTable.h"
#include "app/uReadingLogView.h"
#include "app/uReadoutDisplay.h"
#include "app/uReadoutView.h"
#include "app/uSchematic.h"
#include "app/uWindowMenus.h"
#include "input/uSignalIn.h"
#include "meter/uFitLabel.h"
#include "meter/uIniFile.h"
#include "meter/uKeptCalibration.h"
#include "meter/uSettings.h"
#include "mixer/uMixerLog.h"
#include "output/uSignalOut.h"
#include "signal/uNumberText.h"

namespace {

const QString StartCaption = "Start";
// Whether a Start in Calibration mode asks before it replaces a kept calibration.
const char* const CalibrationSection = "Calibration";
const char* const AskBeforeReplacingKey = "Ask before replacing";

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

TfmLCR::TfmLCR(QWidget* Parent, const std::string& ConfigDir)
    : QMainWindow(Parent),
      FStartClick(FRunController.FStartClick),
      FPoints(FRunController.Analysis().Points()),
      FBlockCount(FRunController.Analysis().BlockCount()),
      FLastTime(FRunController.Analysis().LastTime()),
      FRefResistance(FRunController.Analysis().RefResistance()),
      FSampleRateSource(FRunController.Analysis().SampleRateSource()),
      FBlockSizeSource(FRunController.Analysis().BlockSizeSource()),
      FTimeOfDay(FRunController.Analysis().TimeOfDaySource()) {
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
  Core.OnCalibrationTrace = [this](const TCalibrationTrace& Trace) { DrawCalibrationTrace(Trace); };
  Core.OnResult = [this](const TAnalysisResult& Result) {
    lblZ->setText(QString::fromStdString(Result.Label));
    const bool Queued = FPendingResult.has_value();
    FPendingResult = Result;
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
  QFont Font = font();
  Font.setPointSize(8);
  setFont(Font);

  Chart1 = new QChart;
  Chart1->legend()->setAlignment(Qt::AlignTop);
  Chart1->legend()->setBackgroundVisible(true);
  Chart1->legend()->setPen(Qt::NoPen);
  // Under the axes (the chart's background stands at -1), so that the top tick labels,
  // which stand half above the plot area, are drawn over the legend's band, not cut by it.
  Chart1->legend()->setZValue(-0.5);
  // Hidden until a run names the series: before it the legend would list two blanks.
  Chart1->legend()->setVisible(false);
  Chart1->setMargins(QMargins(2, 2, 2, 2));
  Series1 = new QLineSeries;
  Series1->setName(" ");
  Series1->setColor(Qt::red);
  Series2 = new QLineSeries;
  Series2->setName(" ");
  Series2->setColor(Qt::blue);
  Chart1->addSeries(Series1);
  Chart1->addSeries(Series2);

  FBottomAxis = new QLogValueAxis;
  FBottomAxis->setBase(10);
  FBottomAxis->setLabelFormat("%g");
  FBottomAxis->setMinorTickCount(4);
  FBottomAxis->setMinorGridLineVisible(true);
  FBottomAxis->setMinorGridLinePen(QPen(Qt::gray, 1, Qt::DotLine));
  FBottomAxis->setRange(10, 20000);
  FTimeAxis = new QValueAxis;
  FTimeAxis->setRange(0, 10);
  FTimeAxis->setTickCount(6);
  FTimeAxis->setLabelFormat("%g");
  FTimeAxis->setVisible(false);
  // Labelled in SI form ("50 k", "-200 m"), never "5.551e-17" for a zero.
  FLeftAxis = new TSiValueAxis;
  FLeftAxis->setLabelsColor(Qt::red);
  FLeftAxis->setTitleBrush(Qt::red);
  FRightAxis = new TSiValueAxis;
  FRightAxis->setLabelsColor(Qt::blue);
  FRightAxis->setTitleBrush(Qt::blue);
  Chart1->addAxis(FBottomAxis, Qt::AlignBottom);
  Chart1->addAxis(FTimeAxis, Qt::AlignBottom);
  Chart1->addAxis(FLeftAxis, Qt::AlignLeft);
  Chart1->addAxis(FRightAxis, Qt::AlignRight);
  FLogAxis = new TSiLogAxis;
  FLogAxis->setLabelsColor(Qt::red);
  FLogAxis->setTitleBrush(Qt::red);
  FLogAxis->setMinorGridLineVisible(false);
  Chart1->addAxis(FLogAxis, Qt::AlignLeft);
  FLogAxis->setVisible(false);
  Series1->attachAxis(FBottomAxis);
  Series1->attachAxis(FLeftAxis);
  Series2->attachAxis(FBottomAxis);
  Series2->attachAxis(FRightAxis);

  FChartView = new TChartView(Chart1, FBottomAxis);
  FChartView->setRenderHint(QPainter::Antialiasing);
  FChartView->setMinimumSize(300, 248);
  FChartView->viewport()->installEventFilter(this);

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
  Left->addWidget(ReadoutView->Display, 2);
  Left->addWidget(ReadoutView->Options);
  Left->addWidget(FChartView, 3);
  Left->addLayout(ChartOptions);
  auto* Right = new QVBoxLayout;
  Right->addWidget(Panel1, 0, Qt::AlignLeft);
  Right->addWidget(lblRStatus);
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

void TfmLCR::FormCreate() {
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
  FRightAxis->setGridLineVisible(false);
  reMes->clear();
}

void TfmLCR::RestoreDecimalSeparator() {
  if (!SavedDecimalSeparator) return;
  QLocale::setDefault(SavedDecimalSeparator->Locale);
  std::setlocale(LC_NUMERIC, SavedDecimalSeparator->CNumeric.c_str());
  SavedDecimalSeparator.reset();
}

void TfmLCR::Timer1Timer() {
  const TBusy Busy(*this);
  Timer1->stop();
  WriteMixerReport(ReportFileName());

  FMeter.Create();
  TSignalIn* const In = SignalIn();
  TSignalOut* const Out = SignalOut();
  for (int32_t i = 0; i < In->GetDeviceCount(); ++i) {
    cbIn->addItem(QString::fromStdString(In->GetDeviceName(i)));
  }
  for (int32_t i = 0; i < Out->GetDeviceCount(); ++i) {
    cbOut->addItem(QString::fromStdString(Out->GetDeviceName(i)));
  }
  if (cbIn->count() == 0 || cbOut->count() == 0) {
    btnStart->setEnabled(false);
    AddMessage("Sound card not found.", false);
  }

  for (const std::string& Problem : FLocationProblems) AddMessage(Problem, false);
  if (const std::string Problem = SettingsWriteProblem(SettingsFileName()); !Problem.empty()) {
    AddMessage("Settings will not be saved: " + Problem, false);
  }
  FMeter.ReadSettings([this](const std::string& Problem) { AddMessage(Problem, false); });
  FMeter.BindStoredDevices();
  cbIn->setCurrentIndex(In->GetDevice());
  cbOut->setCurrentIndex(Out->GetDevice());
  edR->setText(QString::fromStdString(FloatToText(FMeter.Reference())));
  cbSwap->setChecked(FMeter.Swap());
  cbSwapClick();
  const Extended Tolerance = FMeter.ReferenceTolerance();
  for (std::size_t i = 0; i < std::size(ReferenceTolerances); ++i) {
    if (ReferenceTolerances[i] == Tolerance) cbTolerance->setCurrentIndex(static_cast<int>(i));
  }
  FMeter.SetReferenceTolerance(Tolerance);
  FMeter.UpdateCalibration();
  AddMessage("Creation is done.", true);
}

void TfmLCR::FormCloseQuery(bool& CanClose) {
  // A close before the first tick finds no controllers; it must not create them later.
  Timer1->stop();
  TSignalIn* const In = SignalIn();
  TSignalOut* const Out = SignalOut();
  if (In && Out) {
    const std::string Problem =
        FMeter.SaveSettings([this](TIniFile& Ini) { StoreDisplaySettings(Ini); });
    if (!Problem.empty()) {
      // The log goes with the window, so the reason also goes to the terminal.
      const std::string Text = "Settings not saved: " + Problem;
      AddMessage(Text, false);
      std::cerr << Text << '\n';
    }
  }
  FMeter.Close();
  RestoreDecimalSeparator();
  QCoreApplication::processEvents();
  CanClose = true;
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
  if (Watched == FChartView->viewport() && Event->type() == QEvent::MouseButtonPress) {
    const auto* Mouse = static_cast<QMouseEvent*>(Event);
    const QPointF At = Chart1->mapFromScene(FChartView->mapToScene(Mouse->position().toPoint()));
    const QRectF Plot = Chart1->plotArea();
    if (At.y() >= Plot.top() && At.y() <= Plot.bottom()) {
      if (At.x() < Plot.left()) Chart1ClickAxis(FLeftAxis);
      if (At.x() > Plot.right()) Chart1ClickAxis(FRightAxis);
    }
  }
  return QMainWindow::eventFilter(Watched, Event);
}

void TfmLCR::cbInChange() {
  const TBusy Busy(*this);
  if (!SignalIn()) return;
  const int32_t Device = FMeter.SetInputDevice(cbIn->currentIndex());
  if (Device != cbIn->currentIndex()) cbIn->setCurrentIndex(Device);
}

void TfmLCR::cbOutChange() {
  const TBusy Busy(*this);
  if (!SignalOut()) return;
  const int32_t Device = FMeter.SetOutputDevice(cbOut->currentIndex());
  if (Device != cbOut->currentIndex()) cbOut->setCurrentIndex(Device);
}

void TfmLCR::btnRescanClick() {
  const TBusy Busy(*this);
  TSignalIn* const In = SignalIn();
  TSignalOut* const Out = SignalOut();
  if (!FMeter.Rescan()) return;
  const auto Fill = [](QComboBox* List, int32_t Count, int32_t Current, const auto& NameOf) {
    List->clear();
    for (int32_t i = 0; i < Count; ++i) List->addItem(QString::fromStdString(NameOf(i)));
    List->setCurrentIndex(Current);
  };
  Fill(cbIn, In->GetDeviceCount(), In->GetDevice(),
       [In](int32_t i) { return In->GetDeviceName(i); });
  Fill(cbOut, Out->GetDeviceCount(), Out->GetDevice(),
       [Out](int32_t i) { return Out->GetDeviceName(i); });
  btnStart->setEnabled(cbIn->count() > 0 && cbOut->count() > 0);
}

void TfmLCR::cbSwapClick() {
  const bool Swapped = cbSwap->isChecked();
  FMeter.SetSwap(Swapped);
  lblLeft->move(Swapped ? FLblRightX : FLblLeftX, lblLeft->y());
  lblRight->move(Swapped ? FLblLeftX : FLblRightX, lblRight->y());
}

void TfmLCR::edRChange() {
  const std::string Text = edR->text().toStdString();
  if (Text.empty()) {
    lblRStatus->clear();
    return;
  }
  // The meter's rule (ReadReferenceText): a refused text keeps the last good value in use.
  lblRStatus->setText(QString::fromStdString(FMeter.SetReferenceText(Text)));
}

void TfmLCR::Chart1ClickAxis(QAbstractAxis* Axis) {
  if (Axis == FRightAxis) {
    FRightAxis->setGridLineVisible(true);
    FLeftAxis->setGridLineVisible(false);
  } else if (Axis == FLeftAxis) {
    FLeftAxis->setGridLineVisible(true);
    FRightAxis->setGridLineVisible(false);
  }
}

void TfmLCR::cbGraphScaleClick() {
  if (cbGraphScale->isChecked()) {
    if (Series2->attachedAxes().contains(FRightAxis)) {
      Series2->detachAxis(FRightAxis);
      Series2->attachAxis(FLeftAxis);
    }
    FRightAxis->setGridLineVisible(false);
    FLeftAxis->setGridLineVisible(true);
    FLeftAxis->setLabelsColor(palette().color(QPalette::WindowText));
  } else {
    if (Series2->attachedAxes().contains(FLeftAxis)) {
      Series2->detachAxis(FLeftAxis);
      Series2->attachAxis(FRightAxis);
    }
    FLeftAxis->setLabelsColor(Qt::red);
  }
  ScaleAxes();
}

void TfmLCR::cbFixAxisClick() {
  // Checked, ScaleAxes leaves both vertical ranges as they are.
  ScaleAxes();
}

QAbstractAxis* TfmLCR::LeftAxis() const {
  return FLeftAxis;
}

QAbstractAxis* TfmLCR::RightAxis() const {
  return FRightAxis;
}

QAbstractAxis* TfmLCR::BottomAxis() const {
  return FBottomAxis->isVisible() ? static_cast<QAbstractAxis*>(FBottomAxis) : FTimeAxis;
}

void TfmLCR::AddMessage(const std::string& Text, bool Normal) {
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

void TfmLCR::btnStartClick() {
  const TBusy Busy(*this);
  TRunController& Core = FRunController;
  if (AskBeforeReplacing && Core.RunMode() == 0 && Core.Phase() == TRunPhase::Idle &&
      AskBeforeCalibrating(Core.Calibration(), Core.Calibrated())) {
    const std::string Question = ReplaceCalibrationQuestion(
        Core.Calibration(), Core.FNow ? Core.FNow()
                                      : std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    const TReplaceAnswer Answer =
        FAskReplaceCalibration ? FAskReplaceCalibration(Question) : TReplaceAnswer{true, false};
    if (Answer.DontAskAgain) AskBeforeReplacing = false;
    if (!Answer.Replace) {
      AddMessage("Calibration not started: the kept calibration stays.", true);
      return;
    }
  }
  Core.StartClick();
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

void TfmLCR::rgRunModeClick() {
  FRunController.SetRunMode(RunMode());
  FRunController.ApplyRunMode();
}

void TfmLCR::ShowRunMode(int Mode) {
  SetRunMode(Mode);
  const bool Calibration = Mode == 0;
  Schematic->SetShortVisible(Calibration);
  lblZ->setVisible(!Calibration);
  Schematic->SetResistorPen(Calibration ? Qt::DotLine : Qt::SolidLine);
}

void TfmLCR::btnStartCalibrationClick() {
  const TBusy Busy(*this);
  FRunController.StartCalibration();
}

void TfmLCR::OnStopOffSetCalibr(void* Sender) {
  const TBusy Busy(*this);
  FRunController.OnStopOffSetCalibr(Sender);
}

void TfmLCR::OnStopAmplitudeCalibr(void* Sender) {
  const TBusy Busy(*this);
  FRunController.OnStopAmplitudeCalibr(Sender);
}

void TfmLCR::btnStopCalibrationClick() {
  const TBusy Busy(*this);
  FRunController.StopCalibration();
}

void TfmLCR::btnStartMeasurementClick() {
  const TBusy Busy(*this);
  FRunController.StartMeasurement();
}

void TfmLCR::btnStopMeasurementClick() {
  const TBusy Busy(*this);
  FRunController.StopMeasurement();
}

void TfmLCR::OnStart(void*) {
  const TBusy Busy(*this);
  shLED->SetBrush(Qt::red);
  btnStart->setText("Stop");
  rgRunMode->setEnabled(false);
  cbIn->setEnabled(false);
  cbOut->setEnabled(false);
  btnRescan->setEnabled(false);
  gbCompensation->SetRunning(true);
}

void TfmLCR::OnStop(void*) {
  const TBusy Busy(*this);
  shLED->SetBrush(ButtonFace(this));
  btnStart->setText(StartCaption);
  rgRunMode->setEnabled(true);
  cbIn->setEnabled(true);
  cbOut->setEnabled(true);
  btnRescan->setEnabled(true);
  gbCompensation->SetRunning(false);
}

int32_t TfmLCR::PlotCalibrBlock(TDataMatrix& Data) {
  const TBusy Busy(*this);
  return FRunController.PlotCalibrBlock(Data);
}

void TfmLCR::DrawCalibrationTrace(const TCalibrationTrace& Trace) {
  QList<QPointF> Points1;
  QList<QPointF> Points2;
  for (std::size_t k = 0; k < Trace.TimeMs.size(); ++k) {
    const double T = static_cast<double>(Trace.TimeMs[k]);
    Points1.append(QPointF(T, static_cast<double>(Trace.Channel0[k])));
    Points2.append(QPointF(T, static_cast<double>(Trace.Channel1[k])));
  }
  Series1->replace(Points1);
  Series2->replace(Points2);
  ScaleAxes();
}

int32_t TfmLCR::OutputOverload(int32_t Channel) {
  const TBusy Busy(*this);
  return FRunController.OutputOverload(Channel);
}

int32_t TfmLCR::InputOverload(int32_t Channel) {
  const TBusy Busy(*this);
  return FRunController.InputOverload(Channel);
}

int32_t TfmLCR::InputUnderload(int32_t Channel) {
  const TBusy Busy(*this);
  return FRunController.InputUnderload(Channel);
}

void TfmLCR::DrawPendingResult() {
  if (!FPendingResult) return;
  const TAnalysisResult Result = std::move(*FPendingResult);
  FPendingResult.reset();
  DrawResult(Result);
}

void TfmLCR::SetBottomAxis(QAbstractAxis* Axis) {
  // A result of the run before is not drawn into the chart of the next.
  FPendingResult.reset();
  FShownResult.reset();
  QAbstractAxis* const Other = Axis == FBottomAxis ? static_cast<QAbstractAxis*>(FTimeAxis)
                                                   : static_cast<QAbstractAxis*>(FBottomAxis);
  for (QLineSeries* Series : {Series1, Series2}) {
    Series->clear();
    if (Series->attachedAxes().contains(Other)) Series->detachAxis(Other);
    if (!Series->attachedAxes().contains(Axis)) Series->attachAxis(Axis);
  }
  Other->setVisible(false);
  Axis->setVisible(true);
  Chart1->legend()->setVisible(true);
}

void TfmLCR::SetUpChartForCalibration() {
  SetBottomAxis(FTimeAxis);
  AttachMagnitudeAxis(false);
  FTimeAxis->setTitleText("ms");
  Series1->setName("Channel 1");
  Series2->setName("Channel 2");
  Series1->setPointsVisible(false);
  Series2->setPointsVisible(false);
}

void TfmLCR::SetUpChartForMeasurement() {
  SetBottomAxis(FBottomAxis);
  AttachMagnitudeAxis(true);
  FBottomAxis->setTitleText("Hz");
  Series1->setName(SeriesTitle(ReadoutView->ChartQuantities(), 0));
  Series2->setName(SeriesTitle(ReadoutView->ChartQuantities(), 1));
  // Markers at the ten points: the lines between them are no measurement.
  Series1->setPointsVisible(true);
  Series2->setPointsVisible(true);
}

bool TfmLCR::LogMagnitude() const {
  return FLogAxis->isVisible();
}

void TfmLCR::AttachMagnitudeAxis(bool Allowed) {
  const bool Polar = ReadoutView->ChartQuantities() == TChartQuantities::AbsZTheta;
  cbLogZ->setEnabled(Polar);
  const bool Log = Allowed && Polar && cbLogZ->isChecked();
  QValueAxis* const From = Log ? FLeftAxis : static_cast<QValueAxis*>(FLogAxis);
  QValueAxis* const To = Log ? static_cast<QValueAxis*>(FLogAxis) : FLeftAxis;
  if (Series1->attachedAxes().contains(From)) Series1->detachAxis(From);
  if (!Series1->attachedAxes().contains(To)) Series1->attachAxis(To);
  From->setVisible(false);
  To->setVisible(true);
  // The phase in degrees has no place on a logarithmic axis of ohms.
  cbGraphScale->setEnabled(!Log);
  if (Log && Series2->attachedAxes().contains(FLeftAxis)) {
    Series2->detachAxis(FLeftAxis);
    Series2->attachAxis(FRightAxis);
  } else if (!Log && cbGraphScale->isChecked()) {
    cbGraphScaleClick();
  }
}

void TfmLCR::ApplyChartQuantities() {
  AttachMagnitudeAxis(FBottomAxis->isVisible());
  if (!FBottomAxis->isVisible()) return;
  Series1->setName(SeriesTitle(ReadoutView->ChartQuantities(), 0));
  Series2->setName(SeriesTitle(ReadoutView->ChartQuantities(), 1));
  if (FShownResult) DrawResult(TAnalysisResult(*FShownResult));
}

bool TfmLCR::HasSavedGeometry() const {
  return FSavedGeometry;
}

void TfmLCR::LoadDisplaySettings() {
  const TIniFile Ini(SettingsFileName());
  AskBeforeReplacing = Ini.ReadBool(CalibrationSection, AskBeforeReplacingKey, true);
  Menus->LoadSettings(Ini);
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
  // Written once the user has chosen, so that a settings file stays as it was until then.
  if (!AskBeforeReplacing ||
      !Ini.ReadString(CalibrationSection, AskBeforeReplacingKey, "").empty()) {
    Ini.WriteBool(CalibrationSection, AskBeforeReplacingKey, AskBeforeReplacing);
  }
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

int32_t TfmLCR::AnalyseBlock(TDataMatrix& Data) {
  const TBusy Busy(*this);
  return FRunController.AnalyseBlock(Data);
}

bool TfmLCR::WriteResultChart(const TAnalysisResult& Result, const std::string& FileName,
                              const QSize& Size, const std::vector<std::string>& Caption,
                              std::string& Error) {
  SetUpChartForMeasurement();
  DrawResult(Result);
  return WriteChartImage(*static_cast<TChartView*>(FChartView), FileName, Size, Caption, Error);
}

bool WriteChartPicture(const TAnalysisResult& Result, const std::string& FileName,
                       const QSize& Size, const std::vector<std::string>& Caption,
                       std::string& Error) {
  const QTemporaryDir Dir;
  TfmLCR Picture(nullptr, Dir.path().toStdString());
  Picture.Timer1->stop();
  return Picture.WriteResultChart(Result, FileName, Size, Caption, Error);
}

void TfmLCR::DrawResult(const TAnalysisResult& Result) {
  FShownResult = Result;
  QList<QPointF> RePoints;
  QList<QPointF> ImPoints;
  const TChartQuantities Quantities = ReadoutView->ChartQuantities();
  for (const TPointResult& Point : Result.Points) {
    if (std::isfinite(Point.Z[0]) && std::isfinite(Point.Z[1]) && std::isfinite(Point.Frequency)) {
      const double F = static_cast<double>(Point.Frequency);
      const std::array<double, 2> Values = ChartValues(Quantities, Point.Z);
      // On the logarithmic axis the decades of |Z|; a zero has no place there.
      if (!LogMagnitude()) {
        RePoints.append(QPointF(F, Values[0]));
      } else if (Values[0] > 0) {
        RePoints.append(QPointF(F, std::log10(Values[0])));
      }
      ImPoints.append(QPointF(F, Values[1]));
    }
  }
  Series1->replace(RePoints);
  Series2->replace(ImPoints);
  ScaleAxes();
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

void TfmLCR::ScaleAxes() {
  const QList<QPointF> Re = Series1->points();
  const QList<QPointF> Im = Series2->points();
  if (Re.isEmpty()) return;

  if (FBottomAxis->isVisible()) {
    const auto [FMin, FMax] = std::minmax_element(
        Re.cbegin(), Re.cend(), [](const QPointF& A, const QPointF& B) { return A.x() < B.x(); });
    FBottomAxis->setRange(FMin->x() / 1.5, FMax->x() * 1.5);
  } else {
    // Whole milliseconds, so that the time labels stay short.
    FTimeAxis->setRange(0, std::max(1.0, std::ceil(Re.back().x())));
  }
  if (cbFixAxis->isChecked()) return;

  const auto Fit = [](QValueAxis* Axis, const QList<QPointF>& Points) {
    if (Points.isEmpty()) return;
    const auto [Lo, Hi] =
        std::minmax_element(Points.cbegin(), Points.cend(),
                            [](const QPointF& A, const QPointF& B) { return A.y() < B.y(); });
    // A margin of at least 5 % of the largest value keeps rounding noise on a flat curve,
    // such as the resistance of a coil, from filling the whole axis.
    const double Span = Hi->y() - Lo->y();
    const double Magnitude = std::max(std::fabs(Lo->y()), std::fabs(Hi->y()));
    const double Pad = Magnitude > 0 ? 0.05 * std::max(Span, Magnitude) : 1.0;
    Axis->setRange(Lo->y() - Pad, Hi->y() + Pad);
    // Round tick values are easier to read off than the range's own ends.
    Axis->applyNiceNumbers();
  };
  if (LogMagnitude()) {
    // Whole decades, so that the axis starts and ends on a labelled tick.
    const auto [Lo, Hi] = std::minmax_element(
        Re.cbegin(), Re.cend(), [](const QPointF& A, const QPointF& B) { return A.y() < B.y(); });
    const double Bottom = std::floor(Lo->y() + 1e-9);
    FLogAxis->setRange(Bottom, std::max(Bottom + 1, std::ceil(Hi->y() - 1e-9)));
    Fit(FRightAxis, Im);
  } else if (cbGraphScale->isChecked()) {
    Fit(FLeftAxis, Re + Im);
  } else {
    Fit(FLeftAxis, Re);
    Fit(FRightAxis, Im);
  }
}
