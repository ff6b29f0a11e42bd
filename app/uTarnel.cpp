// The main window of the meter: controls, start-up, settings, run controller, message log
// and the impedance analysis of the recorded blocks.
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

#include "app/uIniFile.h"
#include "app/uSchematic.h"
#include "input/uSignalIn.h"
#include "mixer/uMixerLog.h"
#include "output/uSignalOut.h"
#include "signal/uFour1.h"
#include "signal/uNumberText.h"

namespace {

constexpr int64_t MsPerDay = 86400000;

constexpr Extended NaN = std::numeric_limits<Extended>::quiet_NaN();
// What a point holds after a window end that gave it no finite impedance.
constexpr TComplex NoValue{NaN, NaN};

bool IsZero(const TComplex& Z) {
  return Z[0] == 0 && Z[1] == 0;
}

bool IsFinite(const TComplex& Z) {
  return std::isfinite(Z[0]) && std::isfinite(Z[1]);
}

// Complex point Index of a packed transform.
TComplex PointOf(const TDataVector& V, std::size_t Index) {
  return {V[2 * Index], V[2 * Index + 1]};
}

// The number of complex points that the transform of channel V covers, or 0 when the
// channel cannot be transformed as a whole or lacks the highest analysed point.
int32_t TransformPoints(const TDataVector& V) {
  constexpr std::size_t MinPoints = std::size_t{1} << ImpedancePointCount;
  const std::size_t N = V.size() / 2;
  if (N < MinPoints || N > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2) ||
      (N & (N - 1)) != 0) {
    return 0;
  }
  return static_cast<int32_t>(N);
}

}  // namespace

Extended CSqrAbs(const TComplex& Z) {
  return Z[0] * Z[0] + Z[1] * Z[1];
}

TComplex CAdd(const TComplex& A, const TComplex& B) {
  return {A[0] + B[0], A[1] + B[1]};
}

TComplex CSub(const TComplex& A, const TComplex& B) {
  return {A[0] - B[0], A[1] - B[1]};
}

TComplex CScale(const TComplex& Z, Extended X) {
  return {X * Z[0], X * Z[1]};
}

TComplex CConj(const TComplex& Z) {
  return {Z[0], -Z[1]};
}

TComplex CDiv(const TComplex& A, const TComplex& B) {
  if (IsZero(A) || IsZero(B)) return ComplexZero;
  if (std::fabs(B[0]) >= std::fabs(B[1])) {
    const Extended R = B[1] / B[0];
    const Extended D = R * B[1] + B[0];
    return {(A[1] * R + A[0]) / D, (A[1] - A[0] * R) / D};
  }
  const Extended R = B[0] / B[1];
  const Extended D = R * B[0] + B[1];
  return {(A[0] * R + A[1]) / D, (A[1] * R - A[0]) / D};
}

TComplex CRecip(const TComplex& Z) {
  if (IsZero(Z)) return ComplexZero;
  if (std::fabs(Z[0]) >= std::fabs(Z[1])) {
    const Extended R = Z[1] / Z[0];
    const Extended D = R * Z[1] + Z[0];
    return {1 / D, -R / D};
  }
  const Extended R = Z[0] / Z[1];
  const Extended D = R * Z[0] + Z[1];
  return {R / D, -1 / D};
}

std::string FormatSI(Extended X) {
  // The row is chosen from the magnitude before rounding, so 999.7 stays in the unit row
  // and prints as "1E3 ".
  const Extended Magnitude = std::fabs(X);
  Extended Scale;
  const char* Suffix;
  if (Magnitude > 1000000.0L) {
    Scale = 0.000001L;
    Suffix = " M";
  } else if (Magnitude > 1000.0L) {
    Scale = 0.001L;
    Suffix = " k";
  } else if (Magnitude >= 1.0L) {
    Scale = 1.0L;
    Suffix = " ";
  } else if (Magnitude >= 0.001L) {
    Scale = 1000.0L;
    Suffix = " m";
  } else if (Magnitude >= 0.000001L) {
    Scale = 1000000.0L;
    Suffix = " \xC2\xB5";  // U+00B5 MICRO SIGN
  } else if (Magnitude >= 0.000000001L) {
    Scale = 1000000000.0L;
    Suffix = " n";
  } else {
    Scale = 1000000000000.0L;
    Suffix = " p";
  }
  // Three significant digits, fixed notation from 0.0001 up ("1E3", "5E-5").
  return FormatGeneral(X * Scale, 3, 0.0001L) + Suffix;
}

namespace {

const std::string Section = "Tarnel";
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

TfmLCR::TfmLCR(QWidget* Parent, std::string ProgramDir) : QMainWindow(Parent) {
  if (ProgramDir.empty()) ProgramDir = QCoreApplication::applicationDirPath().toStdString();
  FProgramBase = QDir(QString::fromStdString(ProgramDir)).filePath("tarnel").toStdString();
  FTimeOfDay = [] {
    return QTime::currentTime().msecsSinceStartOfDay() / static_cast<double>(MsPerDay);
  };
  CreateControls();
  FormCreate();
}

TfmLCR::~TfmLCR() {
  // The input goes first: its device may still post to handlers that use the output.
  FSignalIn.reset();
  FSignalOut.reset();
  RestoreDecimalSeparator();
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
  connect(btnStart, &QPushButton::clicked, this, [this] {
    // Copied first: the action re-points FStartClick while it runs.
    const std::function<void()> Action = FStartClick;
    if (Action) Action();
  });

  auto* LineOut = new QLabel("Line Out", Panel1);
  LineOut->move(8, 46);
  cbOut = new QComboBox(Panel1);
  cbOut->setGeometry(8, 62, 140, 22);
  connect(cbOut, &QComboBox::activated, this, [this] { cbOutChange(); });
  auto* LineIn = new QLabel("Line In", Panel1);
  LineIn->move(158, 46);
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

  const TMessageProc Messages = [this](const std::string& Text, bool Normal) {
    AddMessage(Text, Normal);
  };
  FSignalIn = std::make_unique<TSignalIn>(Messages);
  FSignalOut = std::make_unique<TSignalOut>(Messages);
  TSignalIn* const In = FSignalIn.get();
  FSignalOut->SetOnMixerChange([In](void* Sender) { In->InvalidateInput(Sender); });
  FSignalIn->SetOnData([this](TDataMatrix& Data) { return AnalyseBlock(Data); });
  FSignalIn->OnStart = [this](void* Sender) { OnStart(Sender); };
  FSignalIn->SetOnStop([this](void* Sender) { OnStop(Sender); });
  FSampleRateSource = [In] { return In->GetSampleRate(); };
  FBlockSizeSource = [In] { return In->BlockSize; };

  for (int32_t i = 0; i < FSignalIn->GetDeviceCount(); ++i) {
    cbIn->addItem(QString::fromStdString(FSignalIn->GetDeviceName(i)));
  }
  FSignalIn->BlockSize = FSignalIn->GetSampleRate() / 10;
  for (int32_t i = 0; i < FSignalOut->GetDeviceCount(); ++i) {
    cbOut->addItem(QString::fromStdString(FSignalOut->GetDeviceName(i)));
  }
  if (cbIn->count() == 0 || cbOut->count() == 0) {
    btnStart->setEnabled(false);
    AddMessage("Sound card not found.", false);
  }

  const TIniFile Ini(SettingsFileName());
  if (!Ini.ErrorText().empty()) AddMessage("Settings not read: " + Ini.ErrorText(), false);
  FSignalIn->SetDevice(Ini.ReadInteger(Section, "Input", FSignalIn->GetDevice()));
  cbIn->setCurrentIndex(FSignalIn->GetDevice());
  FSignalOut->SetDevice(Ini.ReadInteger(Section, "Output", FSignalOut->GetDevice()));
  cbOut->setCurrentIndex(FSignalOut->GetDevice());
  FRefResistance = Ini.ReadFloat(Section, "Reference resistor", FRefResistance);
  edR->setText(QString::fromStdString(FloatToText(FRefResistance)));
  cbSwap->setChecked(Ini.ReadBool(Section, "Swap L<->R", cbSwap->isChecked()));
  cbSwapClick();
  AddMessage("Creation is done.", true);
}

void TfmLCR::FormCloseQuery(bool& CanClose) {
  // A close before the first tick finds no controllers; it must not create them later.
  Timer1->stop();
  if (FSignalIn && FSignalOut) {
    TIniFile Ini(SettingsFileName());
    Ini.WriteInteger(Section, "Input", FSignalIn->GetDevice());
    Ini.WriteInteger(Section, "Output", FSignalOut->GetDevice());
    Ini.WriteFloat(Section, "Reference resistor", static_cast<double>(FRefResistance));
    Ini.WriteBool(Section, "Swap L<->R", cbSwap->isChecked());
    if (!Ini.UpdateFile()) {
      // The log goes with the window, so the reason also goes to the terminal.
      const std::string Text = "Settings not saved: " + Ini.ErrorText();
      AddMessage(Text, false);
      std::cerr << Text << '\n';
    }
  }
  FSignalIn.reset();
  FSignalOut.reset();
  RestoreDecimalSeparator();
  QCoreApplication::processEvents();
  CanClose = true;
}

TfmLCR::TBusy::TBusy(TfmLCR& Form) : FForm(Form) {
  ++FForm.FHandlerDepth;
}

TfmLCR::TBusy::~TBusy() {
  if (--FForm.FHandlerDepth == 0 && FForm.FCloseDeferred) {
    FForm.FCloseDeferred = false;
    QTimer::singleShot(0, &FForm, [Form = &FForm] { Form->close(); });
  }
}

void TfmLCR::closeEvent(QCloseEvent* Event) {
  if (FHandlerDepth > 0) {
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
  if (!FSignalIn) return;
  FSignalIn->SetDevice(cbIn->currentIndex());
  if (FSignalIn->GetDevice() != cbIn->currentIndex()) cbIn->setCurrentIndex(FSignalIn->GetDevice());
}

void TfmLCR::cbOutChange() {
  const TBusy Busy(*this);
  if (!FSignalOut) return;
  FSignalOut->SetDevice(cbOut->currentIndex());
  if (FSignalOut->GetDevice() != cbOut->currentIndex()) {
    cbOut->setCurrentIndex(FSignalOut->GetDevice());
  }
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
  switch (RunMode()) {
    case 0:
      FStartClick = [this] { btnStartCalibrationClick(); };
      Schematic->SetShortVisible(true);
      lblZ->hide();
      Schematic->SetResistorPen(Qt::DotLine);
      break;
    case 1:
      FStartClick = [this] { btnStartMeasurementClick(); };
      Schematic->SetShortVisible(false);
      lblZ->show();
      Schematic->SetResistorPen(Qt::SolidLine);
      break;
    default:
      break;
  }
}

void TfmLCR::btnStartCalibrationClick() {
  const TBusy Busy(*this);
  FSignalIn->Stop();
  FSignalOut->Stop();
  reMes->clear();
  AddMessage("Offset calibration...", true);
  FSignalIn->SetOnStop([this](void* Sender) { OnStopOffSetCalibr(Sender); });
  FSignalIn->SetOnOverload([this](int32_t Channel) { return OutputOverload(Channel); });
  FSignalIn->SetOnUnderload(nullptr);
  FSignalIn->SetOnCalibrationData([this](TDataMatrix& Data) { return PlotCalibrBlock(Data); });
  SetUpChartForCalibration();
  FSignalIn->StartOffsetCalibration();
  FStartClick = [this] { btnStopCalibrationClick(); };
}

void TfmLCR::OnStopOffSetCalibr(void*) {
  const TBusy Busy(*this);
  AddMessage("Amplitude calibration...", true);
  for (int32_t c = 0; c < FSignalOut->GetChannelCount(); ++c) FSignalOut->SetAttenuation(c, 0);
  FSignalOut->PlayTrapezium(0.0001L, 0.001L);
  FSignalIn->SetOnStop([this](void* Sender) { OnStopAmplitudeCalibr(Sender); });
  const Extended Frequency = static_cast<Extended>(FSignalOut->GetSampleRate()) /
                             static_cast<Extended>(FSignalOut->GetPeriodLength());
  FSignalIn->StartAmplitudeCalibration(Frequency);
}

void TfmLCR::OnStopAmplitudeCalibr(void* Sender) {
  const TBusy Busy(*this);
  FSignalIn->Stop();
  FSignalOut->Stop();
  FSignalIn->SetOnStop([this](void* S) { OnStop(S); });
  OnStop(Sender);
  FStartClick = [this] { btnStartCalibrationClick(); };
  AddMessage("Calibration done.", true);
  SetRunMode(1);
  rgRunModeClick();
}

void TfmLCR::btnStopCalibrationClick() {
  const TBusy Busy(*this);
  // First, so that stopping the input cannot move the calibration to its next phase.
  FSignalIn->SetOnStop([this](void* Sender) { OnStop(Sender); });
  FSignalIn->Stop();
  FSignalOut->Stop();
  FStartClick = [this] { btnStartCalibrationClick(); };
  AddMessage("Calibration aborted.", false);
}

void TfmLCR::btnStartMeasurementClick() {
  const TBusy Busy(*this);
  FSignalIn->Stop();
  FSignalOut->Stop();
  reMes->clear();
  AddMessage("Start measurement...", true);
  for (int32_t c = 0; c < FSignalOut->GetChannelCount(); ++c) FSignalOut->SetAttenuation(c, 0);
  if (FSignalIn->GetSampleRate() < FSignalOut->GetSampleRate()) {
    FSignalOut->SetSampleRate(FSignalIn->GetSampleRate());
  }
  if (FSignalOut->GetSampleRate() < FSignalIn->GetSampleRate()) {
    FSignalIn->SetSampleRate(FSignalOut->GetSampleRate());
  }
  FSignalOut->PlayMultiSin(9, 1);
  FSignalIn->BlockSize = FSignalOut->GetPeriodLength();
  FSignalIn->SetOnOverload([this](int32_t Channel) { return InputOverload(Channel); });
  FSignalIn->SetOnUnderload([this](int32_t Channel) { return InputUnderload(Channel); });
  FBlockCount = 0;
  SetUpChartForMeasurement();
  FStartClick = [this] { btnStopMeasurementClick(); };
  FSignalIn->StartMeasurement();
}

void TfmLCR::btnStopMeasurementClick() {
  const TBusy Busy(*this);
  FSignalIn->Stop();
  FSignalOut->Stop();
  FStartClick = [this] { btnStartMeasurementClick(); };
  AddMessage("Stop measurement.", true);
}

void TfmLCR::OnStart(void*) {
  const TBusy Busy(*this);
  shLED->SetBrush(Qt::red);
  btnStart->setText("Stop");
  rgRunMode->setEnabled(false);
  cbIn->setEnabled(false);
  cbOut->setEnabled(false);
}

void TfmLCR::OnStop(void*) {
  const TBusy Busy(*this);
  shLED->SetBrush(ButtonFace(this));
  btnStart->setText(StartCaption);
  rgRunMode->setEnabled(true);
  cbIn->setEnabled(true);
  cbOut->setEnabled(true);
}

int32_t TfmLCR::PlotCalibrBlock(TDataMatrix& Data) {
  const TBusy Busy(*this);
  const uint32_t Rate = FSignalIn->GetSampleRate();
  if (Rate == 0 || Data.size() < 2) return 0;
  const Extended Dt = 1000.0L / Rate;
  const long Highest = static_cast<long>(std::min(Data[0].size(), Data[1].size())) - 1;
  const long N = std::min(std::lrint(10.0L / Dt), Highest);
  QList<QPointF> Points1;
  QList<QPointF> Points2;
  for (long k = 0; k <= N; ++k) {
    const double T = static_cast<double>(k * Dt);
    Points1.append(QPointF(T, static_cast<double>(Data[0][k])));
    Points2.append(QPointF(T, static_cast<double>(Data[1][k])));
  }
  Series1->replace(Points1);
  Series2->replace(Points2);
  ScaleAxes();
  return 0;
}

int32_t TfmLCR::OutputOverload(int32_t Channel) {
  const TBusy Busy(*this);
  AddMessage("Saturation. Channel: " + std::to_string(Channel), false);
  const int32_t Other = Channel == 0 ? 1 : 0;
  if (FSignalOut->GetAttenuation(Channel) > FSignalOut->GetAttenuation(Other)) {
    FSignalOut->SetAttenuation(Other, FSignalOut->GetAttenuation(Other) + 1);
  } else {
    FSignalOut->SetAttenuation(Channel, FSignalOut->GetAttenuation(Channel) + 1);
  }
  return 1;
}

int32_t TfmLCR::InputOverload(int32_t Channel) {
  const TBusy Busy(*this);
  AddMessage("Saturation. Channel: " + std::to_string(Channel), false);
  if (FSignalIn->GetAttenuation(Channel) < FSignalIn->GetAttenuationCount() - 1) {
    FSignalIn->SetAttenuation(Channel, FSignalIn->GetAttenuation(Channel) + 1);
  } else {
    OutputOverload(Channel);
  }
  return 1;
}

int32_t TfmLCR::InputUnderload(int32_t Channel) {
  const TBusy Busy(*this);
  if (FSignalIn->GetAttenuation(Channel) > 0) {
    FSignalIn->SetAttenuation(Channel, FSignalIn->GetAttenuation(Channel) - 1);
    return 1;
  }
  const int32_t Other = Channel == 0 ? 1 : 0;
  if (FSignalOut->GetAttenuation(Channel) < FSignalOut->GetAttenuation(Other)) {
    FSignalOut->SetAttenuation(Other, FSignalOut->GetAttenuation(Other) - 1);
    return 1;
  }
  if (FSignalOut->GetAttenuation(Channel) > 0) {
    FSignalOut->SetAttenuation(Channel, FSignalOut->GetAttenuation(Channel) - 1);
    return 1;
  }
  return 0;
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

double TfmLCR::TimeOfDay() const {
  return FTimeOfDay ? FTimeOfDay() : 0.0;
}

int32_t TfmLCR::AnalyseBlock(TDataMatrix& Data) {
  const TBusy Busy(*this);
  if (Data.size() < 2 || Data[0].size() != Data[1].size()) return 0;
  const int32_t NumPoints = TransformPoints(Data[0]);
  if (NumPoints == 0) return 0;

  if (FBlockCount == 0) {
    for (TImpedancePoint& Point : FPoints) Point = {ComplexZero, 0.0L};
  }
  Four1(Data[0].data(), NumPoints, 1);
  Four1(Data[1].data(), NumPoints, 1);

  // The packing of the real samples into complex points puts a factor on each bin that is
  // the same in both channels, so it cancels in the quotient and scales only the weights.
  const bool Swapped = cbSwap->isChecked();
  const TDataVector& ChannelA = Data[Swapped ? 1 : 0];
  const TDataVector& ChannelB = Data[Swapped ? 0 : 1];
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const std::size_t Bin = std::size_t{1} << i;
    const TComplex U1 = PointOf(ChannelA, Bin);
    const TComplex U2 = PointOf(ChannelB, Bin);
    // w = |U2|^2 |U1 - U2|^2 / |U1|^2, built so that a zero U1 or U2, or U1 = U2, gives 0.
    const Extended H = CSqrAbs(CDiv(U2, U1));
    const Extended M = CSqrAbs(U1) * H;
    const TComplex D = CSub(U1, U2);
    const Extended W = CSqrAbs(CDiv(D, U1)) * M;
    const TComplex Y = CDiv(U2, D);
    FPoints[i].Sum = CAdd(FPoints[i].Sum, CScale(Y, W));
    FPoints[i].Weight += W;
  }
  ++FBlockCount;

  // The difference of two times of day, so a run that passes midnight ends its window at
  // the first block after midnight.
  const Extended Elapsed =
      std::nearbyint(std::fabs(static_cast<Extended>(TimeOfDay()) - FLastTime) * MsPerDay);
  if (std::llrint(Elapsed) % MsPerDay < AveragingWindowMs) return 0;

  EndWindow();
  FLastTime = TimeOfDay();
  FBlockCount = 0;
  return 0;
}

void TfmLCR::EndWindow() {
  const Extended Rate = FSampleRateSource ? FSampleRateSource() : 0;
  const Extended BlockSize = FBlockSizeSource ? FBlockSizeSource() : 0;
  // A block size of 0 leaves the frequencies without a finite value; such points are
  // neither fitted nor drawn.
  const Extended Omega0 = BlockSize != 0 ? Rate * TwoPi / BlockSize : NaN;

  QList<QPointF> RePoints;
  QList<QPointF> ImPoints;
  Extended S3 = 0;
  Extended S4 = 0;
  Extended S5 = 0;
  Extended S6 = 0;
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    TImpedancePoint& Point = FPoints[i];
    const Extended W = Point.Weight;
    // The quotients come out conjugated by the positive exponent of the transform; the
    // conjugation gives the admittance in the usual sign convention. A window without
    // weight at this point, or a reference resistance of 0, leaves it without a value.
    const Extended Norm = W * FRefResistance;
    const TComplex P =
        Norm != 0 && std::isfinite(Norm) ? CConj(CScale(Point.Sum, 1 / Norm)) : NoValue;
    const Extended Omega = static_cast<Extended>(std::size_t{1} << i) * Omega0;
    const bool HasFrequency = std::isfinite(Omega) && Omega > 0;

    if (IsFinite(P) && HasFrequency) {
      const Extended A = CSqrAbs(P);
      S3 += W * A * Omega * Omega;
      S4 += W * P[1] * Omega;
      S5 += W * A / (Omega * Omega);
      S6 += W * P[1] / Omega;
    }

    // A zero admittance is an open circuit: its impedance has no finite value.
    Point.Sum = IsFinite(P) && !IsZero(P) ? CRecip(P) : NoValue;
    if (IsFinite(Point.Sum) && HasFrequency) {
      const double F = static_cast<double>(Omega / TwoPi);
      RePoints.append(QPointF(F, static_cast<double>(Point.Sum[0])));
      ImPoints.append(QPointF(F, static_cast<double>(Point.Sum[1])));
    }
  }
  Series1->replace(RePoints);
  Series2->replace(ImPoints);
  ScaleAxes();

  // For L in series with R, Im(Y) = -wL|Y|^2; for C in series with R, Im(Y) = |Y|^2/(wC).
  std::string Text = "Lx, Cx= ?";
  const Extended Lx = S3 != 0 && std::isfinite(S3) ? -S4 / S3 : NaN;
  const Extended Cx = S6 != 0 && std::isfinite(S6) ? S5 / S6 : NaN;
  if (std::isfinite(Lx) && Lx >= 0) {
    Text = "Lx= " + FormatSI(Lx) + "H";
  } else if (std::isfinite(Cx) && Cx >= 0) {
    Text = "Cx= " + FormatSI(Cx) + "F";
  }
  lblZ->setText(QString::fromStdString(Text));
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
