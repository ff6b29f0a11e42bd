// The model fit in the main window, beside the readout's display: the choice of the model
// (None, Auto, Resistor, Capacitor, Inductor, Speaker), the summary of the fit, the fitted
// values with their standard uncertainties, and for a loudspeaker the classic three-point
// values beside the fit's. A fit that does not fit shows why in the warning colour and no
// values.
//
// Contract:
//   - The panel only shows; the choice goes to the front end by OnChoice(Choice), in the
//     meter's words ("none", "auto", "capacitor", ...), which sets it on the meter and
//     shows the model it then has. SetChoice shows a choice without raising OnChoice (a
//     stored one that names a single model, "speaker-l2r", is added to the list).
//   - Show(Model, Points) shows a plan model and the points it was fitted to; a null Model
//     shows what is missing (no model chosen, or no sweep fitted yet). It allocates, so it
//     is for the event loop, never the block path.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "meter/uModelFit.h"
#include "meter/uPlanFit.h"

class QComboBox;
class QLabel;

class TModelPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TModelPanel(QWidget* Parent = nullptr);

  void SetChoice(const std::string& Choice);
  std::string Choice() const;
  void Show(const TPlanModel* Model, const std::vector<TFitPoint>& Points);

  std::function<void(const std::string& Choice)> OnChoice;

  QComboBox* cbModel;
  // The fit's summary: the model, "fits" with the reduced chi-square, or "does not fit: "
  // and why in the warning colour.
  QLabel* lblSummary;
  // The values, one a row: name, value ± uncertainty.
  QLabel* lblParameters;
  // The three-point values of a loudspeaker, else hidden.
  QLabel* lblThreePoint;

 private:
  bool FLoading = false;
};
