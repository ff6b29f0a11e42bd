// The simulated card's panel: a form that sets the component and the card's settings, and a
// text that shows the card's state a few times a second.
#include "platform/sim/uSimPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/sim/uSimCard.h"

namespace {

// The component kinds in the order of the kind list.
enum TKindIndex { KShort, KOpen, KResistor, KInductor, KCapacitor };

// Kind holds a TKindIndex value and goes straight into the component list as its index. SeriesR is
// applied for every preset, so a 0 here clears what an earlier preset left; Value is skipped for
// Short and Open.
struct TPreset {
  const char* Name;
  int Kind;
  double Value;  // ohms, millihenry or microfarad, as the value field shows it
  double SeriesR;
};

// The panel lists these in order after a dash at index 0, so entry i sits at list index i + 1. The
// names are read with fromUtf8 and have to be UTF-8.
const TPreset KPresets[] = {
    {"Short", KShort, 0, 0},
    {"10 \u03A9", KResistor, 10, 0},
    {"100 \u03A9", KResistor, 100, 0},
    {"1 mH + 0.5 \u03A9", KInductor, 1, 0.5},
    {"10 mH + 2 \u03A9", KInductor, 10, 2},
    {"100 nF", KCapacitor, 0.1, 0},
    {"2.2 \u00B5F", KCapacitor, 2.2, 0},
    {"100 \u00B5F + 0.2 \u03A9", KCapacitor, 100, 0.2},
    {"Open", KOpen, 0, 0},
};

// The C locale keeps the decimal point a point whatever the system's language. The box has no
// parent yet; the form layout gives it one when the layout is installed on the panel.
QDoubleSpinBox* NewSpin(double Minimum, double Maximum, int Decimals, const QString& Suffix) {
  auto* Spin = new QDoubleSpinBox;
  Spin->setLocale(QLocale::c());
  Spin->setRange(Minimum, Maximum);
  Spin->setDecimals(Decimals);
  Spin->setSuffix(Suffix);
  return Spin;
}

QString Number(Extended Value, int Decimals) {
  return QString::number(static_cast<double>(Value), 'f', Decimals);
}

// A closed stream returns before Format is read. An open one reads like "44100 Hz, 16 bit, 2 ch",
// with ", stopped" added while it does not run.
QString FormatText(const TSimStreamState& Stream) {
  if (!Stream.Open) return QStringLiteral("closed");
  const WAVEFORMATEX& Format = Stream.Format;
  return QStringLiteral("%1 Hz, %2 bit, %3 ch%4")
      .arg(Format.nSamplesPerSec)
      .arg(Format.wBitsPerSample)
      .arg(Format.nChannels)
      .arg(Stream.Running ? QString() : QStringLiteral(", stopped"));
}

}  // namespace

// The fields are filled from the card first and the signals connected afterwards, so opening the
// panel never writes to the card. Card is moved from in the initialiser list, so the body has to
// use FCard.
TSimPanel::TSimPanel(std::shared_ptr<TSimCard> Card, QWidget* Parent)
    : QWidget(Parent), FCard(std::move(Card)) {
  setWindowTitle(QString::fromStdString(FCard->Config().Name));

  FKind = new QComboBox;
  // The order must match TKindIndex, since the list's index is compared with and switched on as
  // one.
  FKind->addItems({"Short", "Open", "Resistor", "Inductor + series R", "Capacitor + series R"});
  FPreset = new QComboBox;
  // The dash stands for no preset and takes index 0, which ApplyPreset ignores.
  FPreset->addItem(QStringLiteral("\u2014"));
  for (const TPreset& Preset : KPresets) FPreset->addItem(QString::fromUtf8(Preset.Name));
  // The lower limit keeps the value above zero, so a resistor, inductor or capacitor of exactly 0
  // cannot be entered; Short is the way to get that.
  FValue = NewSpin(0.001, 1e6, 3, QString());
  FSeriesR = NewSpin(0, 1e4, 3, QStringLiteral(" \u03A9"));
  FReference = NewSpin(0.001, 1e6, 3, QStringLiteral(" \u03A9"));
  FReference->setValue(static_cast<double>(FCard->ReferenceResistance()));
  FImperfections = new QCheckBox(QStringLiteral("Offsets, gain errors and noise"));
  FImperfections->setChecked(FCard->Imperfections());
  FState = new QLabel;
  // Names for tests and style sheets.
  FKind->setObjectName(QStringLiteral("Kind"));
  FPreset->setObjectName(QStringLiteral("Preset"));
  FValue->setObjectName(QStringLiteral("Value"));
  FSeriesR->setObjectName(QStringLiteral("SeriesR"));
  FReference->setObjectName(QStringLiteral("Reference"));
  FImperfections->setObjectName(QStringLiteral("Imperfections"));
  FState->setObjectName(QStringLiteral("State"));
  FState->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FState->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* Form = new QFormLayout;
  Form->addRow(QStringLiteral("Preset"), FPreset);
  Form->addRow(QStringLiteral("Component"), FKind);
  Form->addRow(QStringLiteral("Value"), FValue);
  Form->addRow(QStringLiteral("Series resistance"), FSeriesR);
  Form->addRow(QStringLiteral("True reference resistor"), FReference);
  Form->addRow(QStringLiteral("Imperfections"), FImperfections);
  // Constructing the layout on the panel installs it, and the panel becomes the parent of all the
  // fields and deletes them with itself.
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Form);
  Layout->addWidget(FState);

  // Show the card's component in the fields when it is one the fields can describe.
  const TSimComponent Current = FCard->Component();
  // The component is in base units and the fields in mH and µF, so 0.01 H shows as 10. The fields
  // round to three decimals (4.7 nF shows as 0.005), but with nothing connected yet the card keeps
  // its exact component until a field changes.
  switch (Current.Kind()) {
    case TSimComponent::TKind::Open:
      FKind->setCurrentIndex(KOpen);
      break;
    case TSimComponent::TKind::Resistor:
      FKind->setCurrentIndex(KResistor);
      FValue->setValue(static_cast<double>(Current.Value()));
      break;
    case TSimComponent::TKind::Inductor:
      FKind->setCurrentIndex(KInductor);
      FValue->setValue(static_cast<double>(Current.Value() * 1e3L));
      FSeriesR->setValue(static_cast<double>(Current.SeriesResistance()));
      break;
    case TSimComponent::TKind::Capacitor:
      FKind->setCurrentIndex(KCapacitor);
      FValue->setValue(static_cast<double>(Current.Value() * 1e6L));
      FSeriesR->setValue(static_cast<double>(Current.SeriesResistance()));
      break;
    default:
      FKind->setCurrentIndex(KShort);
      break;
  }

  // The comparisons rely on the order of TKindIndex: Short and Open use neither field, a resistor
  // only the value, and the kinds from KInductor on use both. The lambda captures only the panel,
  // so the slot below can keep a copy after the constructor returns.
  const auto UpdateFields = [this] {
    const int Kind = FKind->currentIndex();
    FValue->setEnabled(Kind >= KResistor);
    FSeriesR->setEnabled(Kind >= KInductor);
    FValue->setSuffix(Kind == KInductor    ? QStringLiteral(" mH")
                      : Kind == KCapacitor ? QStringLiteral(" \u00B5F")
                                           : QStringLiteral(" \u03A9"));
  };
  // Called by hand because the kind was set before the connection below existed.
  UpdateFields();
  // A change of kind keeps the number and changes only its unit, so 10 Ω becomes 10 mH.
  connect(FKind, &QComboBox::currentIndexChanged, this, [this, UpdateFields] {
    UpdateFields();
    ApplyComponent();
  });
  connect(FValue, &QDoubleSpinBox::valueChanged, this, [this] { ApplyComponent(); });
  connect(FSeriesR, &QDoubleSpinBox::valueChanged, this, [this] { ApplyComponent(); });
  // activated fires only when the user picks an entry, even the one already shown, so a preset can
  // be applied again after its fields were edited.
  connect(FPreset, &QComboBox::activated, this, [this](int Index) { ApplyPreset(Index); });
  connect(FReference, &QDoubleSpinBox::valueChanged, this,
          [this](double Ohms) { FCard->SetReferenceResistance(Ohms); });
  connect(FImperfections, &QCheckBox::toggled, this,
          [this](bool On) { FCard->SetImperfections(On); });

  FTimer = new QTimer(this);
  connect(FTimer, &QTimer::timeout, this, [this] { UpdateState(); });
  FTimer->start(250);
  // Fills the text at once; the timer's first tick comes only after 250 ms.
  UpdateState();
}

TSimPanel::~TSimPanel() = default;

// Builds a whole new component from the fields on every change, converting back to base units: 10
// in the mH field gives 10 * 1e-3 = 0.01 H. A disabled field still holds a number, but the kinds
// that do not use it never pass it on.
void TSimPanel::ApplyComponent() {
  const Extended Value = FValue->value();
  const Extended SeriesR = FSeriesR->value();
  switch (FKind->currentIndex()) {
    case KOpen:
      FCard->SetComponent(TSimComponent::Open());
      break;
    case KResistor:
      FCard->SetComponent(TSimComponent::Resistor(Value));
      break;
    case KInductor:
      FCard->SetComponent(TSimComponent::Inductor(Value * 1e-3L, SeriesR));
      break;
    case KCapacitor:
      FCard->SetComponent(TSimComponent::Capacitor(Value * 1e-6L, SeriesR));
      break;
    default:
      FCard->SetComponent(TSimComponent::Short());
      break;
  }
}

// Index 1 is KPresets[0]; the dash and anything past the table leave the card and the fields
// alone.
void TSimPanel::ApplyPreset(int Index) {
  if (Index < 1 || Index > static_cast<int>(std::size(KPresets))) return;
  const TPreset& Preset = KPresets[Index - 1];
  // The fields apply the component as they change; set them quietly and apply once.
  const QSignalBlocker BlockKind(FKind);
  // The blockers last until the function returns, so the card never sees a mix such as the new
  // kind with the old value.
  const QSignalBlocker BlockValue(FValue);
  const QSignalBlocker BlockSeries(FSeriesR);
  FKind->setCurrentIndex(Preset.Kind);
  // With the kind's signal blocked, the constructor's UpdateFields does not run, so the same
  // enabling and suffix rules are repeated here. A change to one has to be made in the other.
  FValue->setEnabled(Preset.Kind >= KResistor);
  FSeriesR->setEnabled(Preset.Kind >= KInductor);
  FValue->setSuffix(Preset.Kind == KInductor    ? QStringLiteral(" mH")
                    : Preset.Kind == KCapacitor ? QStringLiteral(" \u00B5F")
                                                : QStringLiteral(" \u03A9"));
  // Short and Open have no value, so the field keeps its last number for when a kind that uses it
  // is chosen again.
  if (Preset.Kind >= KResistor) FValue->setValue(Preset.Value);
  FSeriesR->setValue(Preset.SeriesR);
  ApplyComponent();
}

// Takes one copy of the card's state and formats the streams, gains, peaks and counts from it, so
// those lines belong to the same moment. The component is asked for separately.
void TSimPanel::UpdateState() {
  const TSimCardState State = FCard->State();
  const TSimMixerGains& Gains = State.Gains;
  QStringList Lines;
  Lines
      << QStringLiteral("Component: %1").arg(QString::fromStdString(FCard->Component().Describe()));
  Lines << QStringLiteral("Output:  %1").arg(FormatText(State.Out));
  // The loop line appears only while the output is open, so the text is one line shorter when it
  // is closed.
  if (State.Out.Open)
    Lines << (State.Looping ? QStringLiteral("         loop of %1 frames").arg(State.LoopFrames)
                            : QStringLiteral("         no loop"));
  Lines << QStringLiteral("Input:   %1").arg(FormatText(State.In));
  Lines << QStringLiteral("Output gain  L %1  R %2")
               .arg(Number(Gains.Output[0], 4), Number(Gains.Output[1], 4));
  Lines << QStringLiteral("Input gain   L %1  R %2  %3")
               .arg(Number(Gains.Input[0], 4), Number(Gains.Input[1], 4),
                    Gains.LineRecorded ? QStringLiteral("line in selected")
                                       : QStringLiteral("line in not selected"));
  Lines << QStringLiteral("Peak         L %1  R %2")
               .arg(Number(State.Peak[0], 3), Number(State.Peak[1], 3));
  Lines << QStringLiteral("Clipped      L %1  R %2").arg(State.Clipped[0]).arg(State.Clipped[1]);
  FState->setText(Lines.join('\n'));
}
