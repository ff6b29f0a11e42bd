// The readout's widgets and their ties to the run controller.
#include "app/uReadoutView.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <chrono>
#include <cmath>

#include "app/uBinPanel.h"
#include "app/uPointTable.h"
#include "app/uReadoutDisplay.h"
#include "meter/uExport.h"
#include "meter/uKeptCalibration.h"
#include "meter/uReadoutText.h"
#include "meter/uRunController.h"

namespace {

constexpr int RefreshMs = 100;

}  // namespace

TReadoutView::TReadoutView(TRunController& Core, QObject* Parent) : QObject(Parent), FCore(Core) {
  Display = new TReadoutDisplay;

  Options = new QWidget;
  auto* OptionRows = new QVBoxLayout(Options);
  OptionRows->setContentsMargins(0, 0, 0, 0);
  auto* Row = new QHBoxLayout;
  OptionRows->addLayout(Row);
  cbParameters = new QComboBox;
  for (int i = 0; i < ParameterSetCount; ++i) {
    cbParameters->addItem(ParameterSetName(static_cast<TParameterSet>(i)));
  }
  cbParameters->setToolTip("What the display reads: Auto chooses by the part's phase");
  rbSeries = new QRadioButton("Series");
  rbParallel = new QRadioButton("Parallel");
  rbSeries->setChecked(true);
  rbSeries->setToolTip(
      "Series circuit: for electrolytics, large capacitors, coils with their "
      "winding resistance");
  rbParallel->setToolTip("Parallel circuit: for small capacitors and high-Q parts");
  auto* Circuit = new QButtonGroup(this);
  Circuit->addButton(rbSeries);
  Circuit->addButton(rbParallel);
  cbTestPoint = new QComboBox;
  // As wide as its longest item where there is room, narrower in a small window: the
  // text is then elided, not cut. The width of ten characters is the least it takes.
  cbTestPoint->setMinimumContentsLength(10);
  cbTestPoint->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  const int Narrowest = cbTestPoint->minimumSizeHint().width();
  cbTestPoint->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  cbTestPoint->setMinimumWidth(Narrowest);
  cbTestPoint->addItem("Auto (least uncertain)");
  cbTestPoint->setPlaceholderText("Set with the sweep");
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    cbTestPoint->addItem("point " + QString::number(i + 1));
  }
  Row->addWidget(new QLabel("Parameters"));
  Row->addWidget(cbParameters);
  Row->addSpacing(8);
  Row->addWidget(rbSeries);
  Row->addWidget(rbParallel);
  Row->addSpacing(8);
  Row->addWidget(new QLabel("Test frequency"));
  Row->addWidget(cbTestPoint);
  Row->addStretch();
  BinPanel = new TBinPanel(*FBench);
  OptionRows->addWidget(BinPanel);
  // Shown from the View menu; hidden, the window keeps its layout and smallest size.
  BinPanel->hide();
  BinPanel->OnHold = [this](bool On) { SetHold(On); };
  BinPanel->OnSetReference = [this] {
    if (const TReadout* Shown = FBench->Shown(FCore.Readout())) {
      FBench->SetReferenceFromReading(*Shown);
    }
    FDirty = true;
  };
  BinPanel->OnChanged = [this] { FDirty = true; };
  // Space stays Start / Stop; H holds.
  auto* HoldKey = new QShortcut(QKeySequence(Qt::Key_H), Display);
  HoldKey->setContext(Qt::WindowShortcut);
  connect(HoldKey, &QShortcut::activated, this, [this] { SetHold(!FBench->Held()); });

  ChartChoice = new QWidget;
  auto* ChartRow = new QHBoxLayout(ChartChoice);
  ChartRow->setContentsMargins(0, 0, 0, 0);
  rbReIm = new QRadioButton("Re/Im");
  rbAbsZTheta = new QRadioButton("|Z|/\u03B8");
  rbReIm->setChecked(true);
  auto* ChartGroup = new QButtonGroup(this);
  ChartGroup->addButton(rbReIm);
  ChartGroup->addButton(rbAbsZTheta);
  ChartRow->addWidget(rbReIm);
  ChartRow->addWidget(rbAbsZTheta);
  // Every choice, the two above among them, with the series and parallel quantities.
  cbChartQuantity = new QComboBox;
  for (int i = 0; i < ChartQuantityCount; ++i) {
    cbChartQuantity->addItem(ChartQuantityName(static_cast<TChartQuantities>(i)));
  }
  cbChartQuantity->setToolTip("Quantity: what the chart draws against frequency");
  ChartRow->addWidget(cbChartQuantity);

  Table = new TPointTable;
  Table->OnPointChosen = [this](int Point) { cbTestPoint->setCurrentIndex(Point + 1); };

  lblStatus = new QLabel;
  QFont Bold = lblStatus->font();
  Bold.setBold(true);
  lblStatus->setFont(Bold);
  lblStatus->setFrameShape(QFrame::StyledPanel);
  lblStatus->setMargin(3);
  lblLevel = new QLabel;
  lblLevel->setToolTip(
      "The test signal's level with the output mixer's steps; with the full-scale voltage "
      "set, the rms voltage across the part and the current through it at the test "
      "frequency");
  lblCalibration = new QLabel;
  lblCalibration->setWordWrap(true);
  lblCalibration->setStyleSheet("color: gray");

  connect(cbParameters, &QComboBox::currentIndexChanged, this, [this] { OptionsChanged(); });
  connect(cbTestPoint, &QComboBox::currentIndexChanged, this, [this] { OptionsChanged(); });
  connect(rbParallel, &QRadioButton::toggled, this, [this] { OptionsChanged(); });
  connect(rbReIm, &QRadioButton::toggled, this, [this](bool On) {
    if (On) cbChartQuantity->setCurrentIndex(static_cast<int>(TChartQuantities::ReIm));
  });
  connect(rbAbsZTheta, &QRadioButton::toggled, this, [this](bool On) {
    if (On) cbChartQuantity->setCurrentIndex(static_cast<int>(TChartQuantities::AbsZTheta));
  });
  connect(cbChartQuantity, &QComboBox::currentIndexChanged, this, [this, ChartGroup] {
    // The buttons show the two choices they name; neither stands for the others.
    const TChartQuantities Chosen = ChartQuantities();
    const QSignalBlocker BlockReIm(rbReIm);
    const QSignalBlocker BlockAbsZ(rbAbsZTheta);
    ChartGroup->setExclusive(false);
    rbReIm->setChecked(Chosen == TChartQuantities::ReIm);
    rbAbsZTheta->setChecked(Chosen == TChartQuantities::AbsZTheta);
    ChartGroup->setExclusive(true);
    if (OnChartQuantitiesChanged) OnChartQuantitiesChanged();
  });

  FTimer = new QTimer(this);
  FTimer->setInterval(RefreshMs);
  connect(FTimer, &QTimer::timeout, this, [this] { Refresh(); });
  FTimer->start();
  Refresh();
}

void TReadoutView::NoteReadout(const TReadout& Readout) {
  FDirty = true;
  // Empty terminals arm the sorter for the next part even when they last less than a
  // redraw; for a readout without a value this neither judges nor allocates.
  if (!Readout.HasValue) FBench->SortReading(Readout);
}

void TReadoutView::NoteCalibration(const TCalibrationSummary& Summary) {
  lblCalibration->setText(QString::fromStdString(CalibrationSummaryText(Summary)));
  FSummaryShown = true;
}

void TReadoutView::SetBench(TBench& Bench) {
  FBench = &Bench;
  BinPanel->SetBench(Bench);
  FDirty = true;
}

bool TReadoutView::SetHold(bool On) {
  if (On) {
    FBench->Hold(LatestMeasurement(FCore, DateText()));
  } else {
    FBench->Release();
  }
  FDirty = true;
  Refresh();
  return FBench->Held() == On;
}

void TReadoutView::Refresh() {
  ShowOptions();
  const TRunPhase Phase = FCore.Phase();
  const TReadout* LiveReadout = FCore.Readout();
  const TReadout* Shown = FBench->Shown(LiveReadout);
  const bool Live = Phase == TRunPhase::Measuring;
  // A run that ends leaves its last reading, drawn as held.
  if (FDirty || Live != FLive || (Shown != nullptr) != FHadReadout) {
    FDirty = false;
    FLive = Live;
    FHadReadout = Shown != nullptr;
    Display->SetReadout(Shown, Live && !FBench->Held());
    Table->SetReadout(Shown);
    UpdateTestPointTexts();
    if (!FBench->Held()) FRange = LatestRangeStatement(FCore);
    if (Live && LiveReadout) {
      if (const std::optional<TJudgement> Counted = FBench->SortReading(*LiveReadout)) {
        BinPanel->NoteCounted(*Counted);
      }
    }
    BinPanel->Show(Shown, FRange);
  }
  if (LevelText) {
    const QString Level = QString::fromStdString(LevelText(Shown));
    if (lblLevel->text() != Level) lblLevel->setText(Level);
  }
  const int64_t Now = FCore.FNow ? FCore.FNow()
                                 : std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
  // The kept calibration, loaded at the start or by going back, until a calibration taken
  // in this session shows its own summary.
  if (Phase == TRunPhase::Calibrating || !FCore.Calibrated()) FSummaryShown = false;
  const std::string Kept = FCore.Calibrated() && !FSummaryShown
                               ? KeptCalibrationText(FCore.Calibration(), Now)
                               : std::string();
  std::string Next = NextStepText(FCore.RunMode(), Phase, FCore.Calibrated(),
                                  Phase == TRunPhase::Measuring ? Shown : nullptr);
  if (Phase == TRunPhase::Measuring && Shown && Shown->HasValue) {
    const std::string Advice = ReferenceAdvice(FRange);
    if (!Advice.empty()) Next += "; " + Advice;
  }
  if (FBench->Held()) Next = "HOLD: the display keeps the reading held (H releases it). " + Next;
  if (Phase == TRunPhase::Idle && !Kept.empty()) {
    Next = IdleStatusText(FCore.RunMode(), FCore.Calibration(), FCore.Calibrated(), Now, Next);
  }
  const QString Status = QString::fromStdString(Next);
  if (lblStatus->text() != Status) lblStatus->setText(Status);
  if (Phase == TRunPhase::Calibrating) {
    lblCalibration->setText("Calibrating...");
  } else if (!FCore.Calibrated()) {
    lblCalibration->setText("Not calibrated: readings carry a 2 % calibration term.");
  } else if (!Kept.empty()) {
    const QString Text = QString::fromStdString(
        Kept + ". " + CalibrationSummaryText(SummariseCalibration(FCore.Calibration().Tables)));
    if (lblCalibration->text() != Text) lblCalibration->setText(Text);
  }
  Display->SetNoReadingCaption(QString::fromStdString(Kept.empty() ? std::string("No reading yet")
                                                                   : "No reading yet. " + Kept));
}

void TReadoutView::UpdateTestPointTexts() {
  const TReadout* Shown = FCore.Readout();
  if (!Shown) return;
  // A sweep reads at its own test frequency, chosen beside the frequency plan: the choice
  // of an octave point shows none meanwhile (and keeps the one in the options for later).
  const bool Fixed = Shown->TestPointFixed;
  cbTestPoint->setEnabled(!Fixed);
  {
    const QSignalBlocker Block(cbTestPoint);
    if (Fixed && cbTestPoint->currentIndex() != -1) {
      cbTestPoint->setCurrentIndex(-1);
    } else if (!Fixed && cbTestPoint->currentIndex() == -1) {
      cbTestPoint->setCurrentIndex(FCore.ReadoutOptions().TestPoint + 1);
    }
  }
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const Extended F = Shown->Points[i].Frequency;
    if (!std::isfinite(F) || !(F > 0)) continue;
    const QString Text = QString::fromStdString(SiText(static_cast<double>(F), 4, "Hz"));
    const int Index = static_cast<int>(i) + 1;
    if (cbTestPoint->itemText(Index) != Text) cbTestPoint->setItemText(Index, Text);
  }
}

void TReadoutView::ShowOptions() {
  // The core's choices may come from elsewhere (a remote client's FUNCtion or FREQuency):
  // the combos show the ones in use.
  const TReadoutOptions& Options = FCore.ReadoutOptions();
  const int Parameters = static_cast<int>(Options.Parameters);
  const bool Parallel = Options.Circuit == TEquivalentCircuit::Parallel;
  // None while a sweep reads at its own test frequency (UpdateTestPointTexts).
  const TReadout* Shown = FCore.Readout();
  const int Point = Shown && Shown->TestPointFixed ? -1 : Options.TestPoint + 1;
  if (cbParameters->currentIndex() == Parameters && rbParallel->isChecked() == Parallel &&
      cbTestPoint->currentIndex() == Point) {
    return;
  }
  FApplying = true;
  cbParameters->setCurrentIndex(Parameters);
  (Parallel ? rbParallel : rbSeries)->setChecked(true);
  cbTestPoint->setCurrentIndex(Point);
  FApplying = false;
  rbSeries->setEnabled(Options.Parameters == TParameterSet::Auto);
  rbParallel->setEnabled(Options.Parameters == TParameterSet::Auto);
}

void TReadoutView::OptionsChanged() {
  const auto Parameters = static_cast<TParameterSet>(std::max(0, cbParameters->currentIndex()));
  // The other choices name their own circuit.
  rbSeries->setEnabled(Parameters == TParameterSet::Auto);
  rbParallel->setEnabled(Parameters == TParameterSet::Auto);
  if (FApplying) return;
  TReadoutOptions Options;
  Options.Parameters = Parameters;
  Options.Circuit =
      rbParallel->isChecked() ? TEquivalentCircuit::Parallel : TEquivalentCircuit::Series;
  Options.TestPoint = cbTestPoint->currentIndex() >= 0 ? cbTestPoint->currentIndex() - 1
                                                       : FCore.ReadoutOptions().TestPoint;
  FCore.SetReadoutOptions(Options);
  Refresh();
}

TChartQuantities TReadoutView::ChartQuantities() const {
  const int Index = cbChartQuantity->currentIndex();
  return Index >= 0 && Index < ChartQuantityCount ? static_cast<TChartQuantities>(Index)
                                                  : TChartQuantities::ReIm;
}

void TReadoutView::Apply(const TDisplaySettings& Settings) {
  FApplying = true;
  cbParameters->setCurrentIndex(static_cast<int>(Settings.Readout.Parameters));
  (Settings.Readout.Circuit == TEquivalentCircuit::Parallel ? rbParallel : rbSeries)
      ->setChecked(true);
  cbTestPoint->setCurrentIndex(Settings.Readout.TestPoint + 1);
  FApplying = false;
  OptionsChanged();
  cbChartQuantity->setCurrentIndex(static_cast<int>(Settings.Chart));
}

void TReadoutView::Store(TDisplaySettings& Settings) const {
  Settings.Readout = FCore.ReadoutOptions();
  Settings.Chart = ChartQuantities();
}
