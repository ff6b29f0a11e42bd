// The model fit's panel.
#include "app/uModelPanel.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <algorithm>

#include "meter/uModelCurve.h"
#include "meter/uReadoutText.h"

namespace {

const QColor Warning(0xc6, 0x28, 0x28);

// The list's entries and the meter's words for them.
struct TChoiceItem {
  const char* Shown;
  const char* Choice;
};
constexpr TChoiceItem ChoiceItems[] = {{"None", "none"},         {"Auto", "auto"},
                                       {"Resistor", "resistor"}, {"Capacitor", "capacitor"},
                                       {"Inductor", "inductor"}, {"Speaker", "speaker"}};

QString Html(const std::string& S) {
  return QString::fromStdString(S).toHtmlEscaped();
}

QString Row(const std::string& Name, const std::string& Value, const QString& Beside = {}) {
  return "<tr><td>" + Html(Name) + "</td><td align=right>&nbsp;" + Html(Value) +
         "</td><td align=right>&nbsp;&nbsp;" + Beside + "</td></tr>";
}

// A three-point value beside the fit's: four digits, a ratio without a prefix.
QString ThreePointText(Extended X, const char* Unit) {
  if (*Unit) return Html(FormatQuantity(X, Unit, 4));
  return QString::number(static_cast<double>(X), 'g', 4);
}

bool IsSpeaker(TFitModel Model) {
  return Model == TFitModel::Speaker || Model == TFitModel::SpeakerLossy;
}

}  // namespace

TModelPanel::TModelPanel(QWidget* Parent) : QWidget(Parent) {
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(4, 2, 2, 2);
  Layout->setSpacing(3);
  auto* ChoiceRow = new QHBoxLayout;
  ChoiceRow->addWidget(new QLabel("Model"));
  cbModel = new QComboBox;
  for (const TChoiceItem& Item : ChoiceItems) cbModel->addItem(Item.Shown, QString(Item.Choice));
  cbModel->setToolTip(
      "The equivalent circuit fitted to every sweep; Auto takes the model that fits best");
  ChoiceRow->addWidget(cbModel, 1);
  Layout->addLayout(ChoiceRow);
  lblSummary = new QLabel;
  lblSummary->setWordWrap(true);
  lblSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Layout->addWidget(lblSummary);
  // The values scroll where the display leaves them too little height.
  auto* Values = new QWidget;
  auto* ValuesLayout = new QVBoxLayout(Values);
  ValuesLayout->setContentsMargins(0, 0, 0, 0);
  ValuesLayout->setSpacing(3);
  lblParameters = new QLabel;
  lblParameters->setTextFormat(Qt::RichText);
  lblParameters->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ValuesLayout->addWidget(lblParameters);
  lblThreePoint = new QLabel;
  lblThreePoint->setTextFormat(Qt::RichText);
  lblThreePoint->setWordWrap(true);
  lblThreePoint->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblThreePoint->setToolTip(
      "The classic three-point method on the measured |Z| curve, with the fit's Re");
  lblThreePoint->hide();
  ValuesLayout->addWidget(lblThreePoint);
  ValuesLayout->addStretch();
  auto* Scroll = new QScrollArea;
  Scroll->setWidget(Values);
  Scroll->setWidgetResizable(true);
  Scroll->setFrameShape(QFrame::NoFrame);
  Scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Layout->addWidget(Scroll, 1);
  setMinimumWidth(320);
  connect(cbModel, &QComboBox::activated, this, [this] {
    if (!FLoading && OnChoice) OnChoice(Choice());
  });
  Show(nullptr, {});
}

void TModelPanel::SetChoice(const std::string& Choice) {
  FLoading = true;
  int Index = cbModel->findData(QString::fromStdString(Choice));
  if (Index < 0) {
    cbModel->addItem(QString::fromStdString(Choice), QString::fromStdString(Choice));
    Index = cbModel->count() - 1;
  }
  cbModel->setCurrentIndex(Index);
  FLoading = false;
}

std::string TModelPanel::Choice() const {
  return cbModel->currentData().toString().toStdString();
}

void TModelPanel::Show(const TPlanModel* Model, const std::vector<TFitPoint>& Points) {
  lblThreePoint->hide();
  lblParameters->clear();
  QPalette Palette = lblSummary->palette();
  Palette.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
  if (!Model) {
    lblSummary->setPalette(Palette);
    lblSummary->setText(Choice() == "none"
                            ? "No model chosen."
                            : "No sweep fitted yet: the model is fitted to every reading of a "
                              "sweep or a list of frequencies.");
    return;
  }
  const bool Fits = Model->Fits();
  if (!Fits) Palette.setColor(QPalette::WindowText, Warning);
  lblSummary->setPalette(Palette);
  lblSummary->setText(Html(PlanModelSummary(*Model)));
  if (!Fits) return;
  const TModelFit& Fit = *Model->Reported();
  // A loudspeaker's three-point values in a column beside the fit's.
  const TThreePoint Three = IsSpeaker(Fit.Model) ? ModelThreePoint(*Model, Points) : TThreePoint{};
  const auto Beside = [&Three](const std::string& Name) -> QString {
    if (!Three.Valid) return {};
    if (Name == "fs") return ThreePointText(Three.Fs, "Hz");
    if (Name == "Qms") return ThreePointText(Three.Qms, "");
    if (Name == "Qes") return ThreePointText(Three.Qes, "");
    if (Name == "Qts") return ThreePointText(Three.Qts, "");
    return {};
  };
  QString Rows;
  if (Three.Valid) Rows += "<tr><td></td><td align=right>fit</td><td align=right>3-point</td></tr>";
  // A driver's parameters first, as an enclosure's design takes them, then the elements.
  std::vector<const TFitValue*> Order;
  if (IsSpeaker(Fit.Model)) {
    for (const char* Name : {"fs", "Qms", "Qes", "Qts", "Re"}) {
      if (const TFitValue* Value = Fit.Parameter(Name)) Order.push_back(Value);
    }
  }
  for (const TFitValue& Value : Fit.Parameters) {
    if (std::find(Order.begin(), Order.end(), &Value) == Order.end()) Order.push_back(&Value);
  }
  for (const TFitValue* Value : Order) {
    Rows += Row(Value->Name, FitValueText(*Value), Beside(Value->Name));
  }
  lblParameters->setText("<table cellspacing=0 cellpadding=1>" + Rows + "</table>");
  if (!IsSpeaker(Fit.Model)) return;
  lblThreePoint->setText(Three.Valid ? "Three-point method: f1 " + ThreePointText(Three.F1, "Hz") +
                                           ", f2 " + ThreePointText(Three.F2, "Hz") + ", |Z| max " +
                                           ThreePointText(Three.ZMax, "\u03A9")
                                     : "Three-point method: " + Html(Three.Reason));
  lblThreePoint->show();
}
