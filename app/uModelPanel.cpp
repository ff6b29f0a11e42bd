// The model fit's panel.
#include "app/uModelPanel.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>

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

QString Row(const std::string& Name, const std::string& Value) {
  return "<tr><td>" + Html(Name) + "</td><td align=right>&nbsp;" + Html(Value) + "</td></tr>";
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
  lblParameters = new QLabel;
  lblParameters->setTextFormat(Qt::RichText);
  lblParameters->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Layout->addWidget(lblParameters);
  lblThreePoint = new QLabel;
  lblThreePoint->setTextFormat(Qt::RichText);
  lblThreePoint->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblThreePoint->setToolTip(
      "The classic three-point method on the measured |Z| curve, with the fit's Re");
  lblThreePoint->hide();
  Layout->addWidget(lblThreePoint);
  Layout->addStretch();
  setMinimumWidth(230);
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
  QString Rows;
  for (const TFitValue& Value : Fit.Parameters) Rows += Row(Value.Name, FitValueText(Value));
  lblParameters->setText("<table cellspacing=0 cellpadding=1>" + Rows + "</table>");
  const TThreePoint Three = ModelThreePoint(*Model, Points);
  if (Fit.Model != TFitModel::Speaker && Fit.Model != TFitModel::SpeakerLossy) return;
  if (!Three.Valid) {
    lblThreePoint->setText("Three-point method: " + Html(Three.Reason));
  } else {
    const auto Plain = [](Extended X, const char* Unit) { return FormatQuantity(X, Unit, 4); };
    lblThreePoint->setText("<b>Three-point method</b><table cellspacing=0 cellpadding=1>" +
                           Row("fs", Plain(Three.Fs, "Hz")) + Row("Qms", Plain(Three.Qms, "")) +
                           Row("Qes", Plain(Three.Qes, "")) + Row("Qts", Plain(Three.Qts, "")) +
                           Row("f1, f2", Plain(Three.F1, "Hz") + ", " + Plain(Three.F2, "Hz")) +
                           "</table>");
  }
  lblThreePoint->show();
}
