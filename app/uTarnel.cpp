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
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>

#include "app/uCompensationGroup.h"
#include "app/uSchematic.h"
#include "input/uSignalIn.h"
#include "meter/uIniFile.h"
#include "meter/uSettings.h"
#include "mixer/uMixerLog.h"
#include "output/uSignalOut.h"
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

// The chart's view, which also writes labels at 2 and 5 times each decade of the
// logarithmic frequency axis, so that the points between the decades can be read.
class TChartView : public QChartView {
 public:
  TChartView(QChart* Chart, QLogValueAxis* Axis) : QChartView(Chart), FAxis(Axis) {}

 protected:
  void drawForeground(QPainter* Painter, const QRectF& Rect) override {
    QChartView::drawForeground(Painter, Rect);
    if (!FAxis->isVisible() || FAxis->min() <= 0) return;
    const QRectF Plot = chart()->plotArea();
    const double LogMin = std::log10(FAxis->min());
    const double LogSpan = std::log10(FAxis->max()) - LogMin;
    if (!(LogSpan > 0)) return;
    const QFontMetrics Metrics(FAxis->labelsFont());
    // Where a label centred on Value would stand, in view coordinates.
    const auto LabelRect = [&](double Value, const QString& Text) {
      const double X = Plot.left() + (std::log10(Value) - LogMin) / LogSpan * Plot.width();
      const QPoint View = mapFromScene(chart()->mapToScene(QPointF(X, Plot.bottom())));
      const int Width = Metrics.horizontalAdvance(Text);
      return QRectF(View.x() - Width / 2.0, View.y() + 4, Width, Metrics.height());
    };
    const auto Text = [](double Value) { return QLocale::c().toString(Value, 'g', 6); };
    const int First = static_cast<int>(std::floor(LogMin));
    const int Last = static_cast<int>(std::ceil(LogMin + LogSpan));
    // The axis's own labels at the decades keep their room.
    QList<QRectF> Taken;
    for (int Decade = First; Decade <= Last; ++Decade) {
      const double Value = std::pow(10.0, Decade);
      if (Value >= FAxis->min() && Value <= FAxis->max()) {
        Taken.append(LabelRect(Value, Text(Value)).adjusted(-4, 0, 4, 0));
      }
    }
    Painter->save();
    Painter->setFont(FAxis->labelsFont());
    Painter->setPen(QColor(Qt::darkGray));
    for (int Decade = First; Decade <= Last; ++Decade) {
      for (const int Digit : {2, 5}) {
        const double Value = Digit * std::pow(10.0, Decade);
        if (Value < FAxis->min() || Value > FAxis->max()) continue;
        const QRectF Rect = LabelRect(Value, Text(Value));
        if (std::any_of(Taken.cbegin(), Taken.cend(),
                        [&](const QRectF& Other) { return Other.intersects(Rect); })) {
          continue;
        }
        Painter->drawText(QPointF(Rect.left(), Rect.top() + Metrics.ascent()), Text(Value));
        Taken.append(Rect.adjusted(-4, 0, 4, 0));
      }
    }
    Painter->restore();
  }

 private:
  QLogValueAxis* FAxis;
};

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
      FPoints(FRunController.Analysis().FPoints),
      FBlockCount(FRunController.Analysis().FBlockCount),
      FLastTime(FRunController.Analysis().FLastTime),
      FRefResistance(FRunController.Analysis().FRefResistance),
      FSampleRateSource(FRunController.Analysis().FSampleRateSource),
      FBlockSizeSource(FRunController.Analysis().FBlockSizeSource),
      FTimeOfDay(FRunController.Analysis().FTimeOfDay) {
  FLocations = FileLocations(ConfigDir);
  // Earlier versions kept the settings beside the program.
  FLocationProblems = PrepareFileLocations(
      FLocations, ConfigDir.empty() ? QCoreApplication::applicationDirPath().toStdString() : "");
  CreateControls();
  ConnectRunController();
  FormCreate();
}

TfmLCR::~TfmLCR() {
  FRunController.Destroy();
  // The core outlives the widgets that its events reach.
  FRunController.OnLog = nullptr;
  FRunController.OnIdle = nullptr;
  FRunController.OnCalibrationChanged = nullptr;
  RestoreDecimalSeparator();
}

void TfmLCR::ConnectRunController() {
  TRunController& Core = FRunController;
  Core.FSwapSource = [this] { return cbSwap->isChecked(); };
  Core.OnLog = [this](const std::string& Text, bool Normal) { AddMessage(Text, Normal); };
  Core.OnClearLog = [this] { reMes->clear(); };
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
  Core.OnResult = [this](const TAnalysisResult& Result) { DrawResult(Result); };
  Core.OnIdle = [this] { CloseIfDeferred(); };
}

void TfmLCR::CreateControls() {
  using namespace schematic;
  setWindowTitle("Tarnel debug.");
  QFont Font = font();
  Font.setPointSize(8);
  setFont(Font);

  Chart1 = new QChart;
  Chart1->legend()->setAlignment(Qt::AlignTop);
  Chart1->legend()->setBackgroundVisible(true);
  Chart1->legend()->setPen(Qt::NoPen);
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
  FLeftAxis = new QValueAxis;
  FLeftAxis->setLabelFormat("%.4g");
  FLeftAxis->setLabelsColor(Qt::red);
  FLeftAxis->setTitleBrush(Qt::red);
  FRightAxis = new QValueAxis;
  FRightAxis->setLabelFormat("%.4g");
  FRightAxis->setLabelsColor(Qt::blue);
  FRightAxis->setTitleBrush(Qt::blue);
  Chart1->addAxis(FBottomAxis, Qt::AlignBottom);
  Chart1->addAxis(FTimeAxis, Qt::AlignBottom);
  Chart1->addAxis(FLeftAxis, Qt::AlignLeft);
  Chart1->addAxis(FRightAxis, Qt::AlignRight);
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
  rgRunMode->setGeometry(4, 0, 196, 40);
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
  shLED->setGeometry(204, 13, 14, 14);
  btnStart = new QPushButton(StartCaption, Panel1);
  btnStart->setGeometry(224, 7, 76, 26);
  connect(btnStart, &QPushButton::clicked, this, [this] { FRunController.StartClick(); });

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
  lblRStatus = new QLabel(Panel1);
  lblRStatus->setGeometry(ComponentX + 16, ResistorTop + 30, 306 - ComponentX - 20, 44);
  lblRStatus->setWordWrap(true);
  lblRStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblRStatus->setStyleSheet("color: red");

  int CreditY = ResistorTop - 6;
  for (const char* Credit : {"Tarnel 0.1", "LCR meter", "on a sound card"}) {
    auto* Label = new QLabel(Credit, Panel1);
    Label->setGeometry(8, CreditY, ComponentX - 24, 16);
    Label->setStyleSheet("color: gray");
    CreditY += 16;
  }

  cbGraphScale = new QCheckBox("Left axis for all");
  connect(cbGraphScale, &QCheckBox::toggled, this, [this] { cbGraphScaleClick(); });
  cbFixAxis = new QCheckBox("Fix scale");
  connect(cbFixAxis, &QCheckBox::toggled, this, [this] { cbFixAxisClick(); });

  reMes = new QTextEdit;
  reMes->setReadOnly(true);
  reMes->setFixedHeight(44);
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
  ChartOptions->addStretch();
  auto* Left = new QVBoxLayout;
  Left->addWidget(FChartView, 1);
  Left->addLayout(ChartOptions);
  auto* Top = new QHBoxLayout;
  Top->addLayout(Left, 1);
  Top->addWidget(Panel1, 0, Qt::AlignTop);
  auto* Central = new QWidget;
  auto* Layout = new QVBoxLayout(Central);
  Layout->setContentsMargins(4, 4, 4, 4);
  Layout->setSpacing(4);
  Layout->addLayout(Top, 1);
  Layout->addWidget(gbCompensation);
  Layout->addWidget(reMes);
  setCentralWidget(Central);
  resize(621, 353);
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

  FRunController.Create();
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
  const TIniFile Ini(SettingsFileName());
  if (!Ini.ErrorText().empty()) AddMessage("Settings not read: " + Ini.ErrorText(), false);
  const TSettings Settings = ReadSettings(
      Ini, {In->GetDevice(), Out->GetDevice(), FRefResistance, cbSwap->isChecked(), "", ""});
  In->SetDevice(ChooseDevice(Settings.Input, Settings.InputName, In->GetDeviceCount(),
                             [In](int32_t i) { return In->GetDeviceName(i); }));
  cbIn->setCurrentIndex(In->GetDevice());
  Out->SetDevice(ChooseDevice(Settings.Output, Settings.OutputName, Out->GetDeviceCount(),
                              [Out](int32_t i) { return Out->GetDeviceName(i); }));
  cbOut->setCurrentIndex(Out->GetDevice());
  FRefResistance = Settings.ReferenceResistor;
  edR->setText(QString::fromStdString(FloatToText(FRefResistance)));
  cbSwap->setChecked(Settings.Swap);
  cbSwapClick();
  FRunController.SetCalibrationFolder(FLocations.DataFolder);
  FRunController.UpdateCalibration();
  AddMessage("Creation is done.", true);
}

void TfmLCR::FormCloseQuery(bool& CanClose) {
  // A close before the first tick finds no controllers; it must not create them later.
  Timer1->stop();
  TSignalIn* const In = SignalIn();
  TSignalOut* const Out = SignalOut();
  if (In && Out) {
    TIniFile Ini(SettingsFileName());
    const auto NameOf = [](int32_t Device, auto* Controller) {
      return Device >= 0 ? Controller->GetDeviceName(Device) : std::string();
    };
    WriteSettings(Ini, {In->GetDevice(), Out->GetDevice(), FRefResistance, cbSwap->isChecked(),
                        NameOf(In->GetDevice(), In), NameOf(Out->GetDevice(), Out)});
    if (!Ini.UpdateFile()) {
      // The log goes with the window, so the reason also goes to the terminal.
      const std::string Text = "Settings not saved: " + Ini.ErrorText();
      AddMessage(Text, false);
      std::cerr << Text << '\n';
    }
  }
  FRunController.Destroy();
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
  TSignalIn* const In = SignalIn();
  if (!In) return;
  In->SetDevice(cbIn->currentIndex());
  if (In->GetDevice() != cbIn->currentIndex()) cbIn->setCurrentIndex(In->GetDevice());
  FRunController.UpdateCalibration();
}

void TfmLCR::cbOutChange() {
  const TBusy Busy(*this);
  TSignalOut* const Out = SignalOut();
  if (!Out) return;
  Out->SetDevice(cbOut->currentIndex());
  if (Out->GetDevice() != cbOut->currentIndex()) cbOut->setCurrentIndex(Out->GetDevice());
  FRunController.UpdateCalibration();
}

void TfmLCR::btnRescanClick() {
  const TBusy Busy(*this);
  TSignalIn* const In = SignalIn();
  TSignalOut* const Out = SignalOut();
  if (!In || !Out) return;
  FRunController.RescanDevices();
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
  lblLeft->move(Swapped ? FLblRightX : FLblLeftX, lblLeft->y());
  lblRight->move(Swapped ? FLblLeftX : FLblRightX, lblRight->y());
}

void TfmLCR::edRChange() {
  const std::string Text = edR->text().toStdString();
  if (Text.empty()) {
    lblRStatus->clear();
    return;
  }
  Extended Value = 0;
  if (TextToFloat(Text, Value)) {
    FRefResistance = Value;
    lblRStatus->clear();
    gbCompensation->Refresh();
  } else {
    lblRStatus->setText(
        QString::fromStdString("'" + Text + "' is not a valid floating point value"));
  }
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

void TfmLCR::SetBottomAxis(QAbstractAxis* Axis) {
  QAbstractAxis* const Other = Axis == FBottomAxis ? static_cast<QAbstractAxis*>(FTimeAxis)
                                                   : static_cast<QAbstractAxis*>(FBottomAxis);
  for (QLineSeries* Series : {Series1, Series2}) {
    Series->clear();
    if (Series->attachedAxes().contains(Other)) Series->detachAxis(Other);
    if (!Series->attachedAxes().contains(Axis)) Series->attachAxis(Axis);
  }
  Other->setVisible(false);
  Axis->setVisible(true);
}

void TfmLCR::SetUpChartForCalibration() {
  SetBottomAxis(FTimeAxis);
  FTimeAxis->setTitleText("ms");
  Series1->setName("Channel 1");
  Series2->setName("Channel 2");
}

void TfmLCR::SetUpChartForMeasurement() {
  SetBottomAxis(FBottomAxis);
  FBottomAxis->setTitleText("Hz");
  Series1->setName("Re(Z), Ohm      ");
  Series2->setName("Im(Z), Ohm");
}

int32_t TfmLCR::AnalyseBlock(TDataMatrix& Data) {
  const TBusy Busy(*this);
  return FRunController.AnalyseBlock(Data);
}

void TfmLCR::DrawResult(const TAnalysisResult& Result) {
  QList<QPointF> RePoints;
  QList<QPointF> ImPoints;
  for (const TPointResult& Point : Result.Points) {
    if (std::isfinite(Point.Z[0]) && std::isfinite(Point.Z[1]) && std::isfinite(Point.Frequency)) {
      const double F = static_cast<double>(Point.Frequency);
      RePoints.append(QPointF(F, static_cast<double>(Point.Z[0])));
      ImPoints.append(QPointF(F, static_cast<double>(Point.Z[1])));
    }
  }
  Series1->replace(RePoints);
  Series2->replace(ImPoints);
  ScaleAxes();
  lblZ->setText(QString::fromStdString(Result.Label));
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
  if (cbGraphScale->isChecked()) {
    Fit(FLeftAxis, Re + Im);
  } else {
    Fit(FLeftAxis, Re);
    Fit(FRightAxis, Im);
  }
}
