// The main window's menus, shortcuts, tooltips and the operations behind them.
#include "app/uWindowMenus.h"

#include "app/uCompensationGroup.h"
#include "app/uManualView.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGraphicsScene>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>

#include "app/uBinPanel.h"
#include "app/uBuildInfo.h"
#include "app/uChart.h"
#include "app/uChartImage.h"
#include "app/uModelPanel.h"
#include "app/uPointTable.h"
#include "app/uReadingLogView.h"
#include "app/uReadoutDisplay.h"
#include "app/uReadoutView.h"
#include "app/uTarnel.h"
#include "meter/uExport.h"
#include "meter/uIniFile.h"
#include "meter/uReadingLog.h"
#include "meter/uRunController.h"

namespace {

const char* const LogHeightKey = "Message log height";
const char* const ReadingLogKey = "Reading log";
const char* const PointsTableKey = "Points table";
const char* const BenchPanelKey = "Bench panel";
const char* const ModelPanelKey = "Model panel";

QString Q(const std::string& Text) {
  return QString::fromStdString(Text);
}

// Sets a tooltip where the control has none of its own.
void Tip(QWidget* Widget, const QString& Text) {
  if (Widget && Widget->toolTip().isEmpty()) Widget->setToolTip(Text);
}

TChartView* ChartViewOf(const TfmLCR& Form) {
  const QList<QGraphicsView*> Views = Form.Chart1->scene()->views();
  return Views.isEmpty() ? nullptr : dynamic_cast<TChartView*>(Views.front());
}

QRadioButton* RunModeButton(const TfmLCR& Form, int Mode) {
  const QList<QRadioButton*> Buttons = Form.rgRunMode->findChildren<QRadioButton*>();
  return Mode >= 0 && Mode < Buttons.size() ? Buttons[Mode] : nullptr;
}

// The width and height of a picture.
std::optional<QSize> AskImageSizeDialog(QWidget* Parent, const QSize& Suggested) {
  QDialog Dialog(Parent);
  Dialog.setWindowTitle("Export chart");
  auto* Width = new QSpinBox;
  auto* Height = new QSpinBox;
  for (QSpinBox* Box : {Width, Height}) {
    Box->setRange(MinImageSide, MaxImageSide);
    Box->setSuffix(" px");
    Box->setSingleStep(100);
  }
  Width->setValue(Suggested.width());
  Height->setValue(Suggested.height());
  Width->setToolTip("The picture's width in pixels; an SVG's too, as its natural size");
  Height->setToolTip("The picture's height in pixels");
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QObject::connect(Buttons, &QDialogButtonBox::accepted, &Dialog, &QDialog::accept);
  QObject::connect(Buttons, &QDialogButtonBox::rejected, &Dialog, &QDialog::reject);
  auto* Layout = new QFormLayout(&Dialog);
  Layout->addRow(new QLabel("The chart is laid out anew at this size."));
  Layout->addRow("Width", Width);
  Layout->addRow("Height", Height);
  Layout->addRow(Buttons);
  if (Dialog.exec() != QDialog::Accepted) return std::nullopt;
  return QSize(Width->value(), Height->value());
}

}  // namespace

QString ManualFile() {
  const QString Beside =
      QDir(QCoreApplication::applicationDirPath())
          .filePath(QString::fromUtf8(ManualFromProgram.data(),
                                      static_cast<qsizetype>(ManualFromProgram.size())));
  const QString Source =
      QString::fromUtf8(SourceDocsFolder.data(), static_cast<qsizetype>(SourceDocsFolder.size()));
  for (const QString& Folder : {Beside, Source}) {
    const QString File = QDir(Folder).filePath("manual.md");
    if (QFileInfo(File).isFile()) return QFileInfo(File).canonicalFilePath();
  }
  // The copy built into the program.
  return QFileInfo(ManualResource).isFile() ? ManualResource : QString();
}

QUrl ManualUrl(const QString& File) {
  return File.startsWith(":/") ? QUrl("qrc" + File) : QUrl::fromLocalFile(File);
}

TWindowMenus::TWindowMenus(TfmLCR& Form) : QObject(&Form), FForm(Form), FImageSize(1200, 800) {
  FFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (FFolder.isEmpty() || !QDir(FFolder).exists()) FFolder = QDir::homePath();
  FShowMessage = [this](const QString& Title, const QString& Text) {
    QMessageBox::warning(&FForm, Title, Text);
  };
  FAskImageSize = [this](const QSize& Suggested) { return AskImageSizeDialog(&FForm, Suggested); };
  CreateMenus();
  SetToolTips();
  // The bench functions are the meter object's: the readout's panel drives them, the log
  // takes their held reading and verdict, the exports below their record.
  FForm.ReadoutView->SetBench(FForm.Meter().Bench());
  FForm.ReadingLog->BinOf = [this](const TReadout& Readout) {
    return VerdictText(FForm.Meter().Bench().Judge(Readout));
  };
  FForm.ReadingLog->HeldReadout = [this]() -> const TReadout* {
    const TBench& Bench = FForm.Meter().Bench();
    return Bench.Held() ? Bench.Shown(nullptr) : nullptr;
  };
  FForm.ReadingLog->OnSave = [this] { SaveReadingLog(); };
  FForm.ReadingLog->OnHistoryChanged = [this] { RefreshHistory(); };
  FForm.installEventFilter(this);
  // The items follow the run's state, so that a shortcut is never left greyed or live
  // against it; the state has no one event to follow (a run can end before its device
  // started), so it is looked at five times a second.
  auto* Timer = new QTimer(this);
  connect(Timer, &QTimer::timeout, this, [this] { UpdateActions(); });
  Timer->start(200);
}

void TWindowMenus::CreateMenus() {
  QMenuBar* Bar = FForm.menuBar();
  const auto Add = [this](QMenu* Menu, const QString& Text, const QList<QKeySequence>& Keys,
                          const QString& Tip, const std::function<void()>& Do) {
    auto* Action = new QAction(Text, &FForm);
    Action->setShortcuts(Keys);
    Action->setStatusTip(Tip);
    Action->setToolTip(Tip);
    // Window-wide, so that the shortcut works wherever the focus is in the window.
    Action->setShortcutContext(Qt::WindowShortcut);
    connect(Action, &QAction::triggered, this, [Do] { Do(); });
    Menu->addAction(Action);
    FForm.addAction(Action);
    return Action;
  };

  mnFile = Bar->addMenu("&File");
  acSaveMeasurement = Add(mnFile, "&Save measurement...", {QKeySequence::Save},
                          "Save the latest window's points and readout as CSV or .zma",
                          [this] { SaveMeasurement(); });
  acExportChart =
      Add(mnFile, "&Export chart...", {QKeySequence("Ctrl+E")},
          "Save the chart as a PNG or SVG picture at a chosen size", [this] { ExportChart(); });
  acSaveReadingLog = Add(mnFile, "Save &reading log...", {QKeySequence("Ctrl+Shift+S")},
                         "Save the recorded readings and the message history as CSV",
                         [this] { SaveReadingLog(); });
  mnFile->addSeparator();
  acQuit = Add(mnFile, "&Quit", {QKeySequence::Quit}, "Close the window; the settings are kept",
               [this] { FForm.close(); });

  mnEdit = Bar->addMenu("&Edit");
  acCopyReadout =
      Add(mnEdit, "&Copy readout", {QKeySequence::Copy},
          "The reading as tab-separated text: value, unit, uncertainty", [this] { CopyReadout(); });
  acCopyPoints = Add(mnEdit, "Copy &points' table", {QKeySequence("Ctrl+Shift+C")},
                     "The ten points as tab-separated text, in SI units", [this] { CopyPoints(); });

  mnMeasure = Bar->addMenu("&Measure");
  acStartStop =
      Add(mnMeasure, "Start / S&top", {QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_F5)},
          "Start or stop a run of the chosen mode, as the Start button does",
          [this] { FForm.btnStart->click(); });
  mnMeasure->addSeparator();
  acCalibrate = Add(mnMeasure, "&Calibrate", {},
                    "Choose Calibration and start it (terminals shorted)", [this] { Calibrate(); });
  acMeasure =
      Add(mnMeasure, "&Measure", {}, "Choose Measurement and start it", [this] { Measure(); });
  acStop = Add(mnMeasure, "&Stop", {}, "Stop the run that goes on", [this] { Stop(); });
  mnMeasure->addSeparator();
  AddCompensationItems(mnMeasure);
  acPreviousCalibration =
      Add(mnMeasure, "&Go back to the previous calibration", {},
          "Put back the calibration and compensation that the last calibration replaced",
          [this] { FForm.PreviousCalibrationClick(); });
  mnMeasure->addSeparator();
  acRecord = Add(mnMeasure, "&Record reading", {QKeySequence("Ctrl+R")},
                 "Add the latest window's reading to the reading log",
                 [this] { FForm.ReadingLog->btnRecord->click(); });
  acRescan = Add(mnMeasure, "Rescan &devices", {},
                 "Look for sound cards and sound servers that came after the start",
                 [this] { FForm.btnRescan->click(); });

  mnView = Bar->addMenu("&View");
  acReIm = Add(mnView, "Chart: &Re/Im", {}, "The real and imaginary part of Z",
               [this] { FForm.ReadoutView->rbReIm->click(); });
  acAbsZTheta = Add(mnView, "Chart: |Z|/\u03B8", {}, "|Z| and its phase",
                    [this] { FForm.ReadoutView->rbAbsZTheta->click(); });
  auto* ChartKinds = new QActionGroup(this);
  for (QAction* Action : {acReIm, acAbsZTheta}) {
    Action->setCheckable(true);
    ChartKinds->addAction(Action);
  }
  acGraphScale = Add(mnView, "&Left axis for all", {}, "Both curves on the left axis",
                     [this] { FForm.cbGraphScale->click(); });
  acFixAxis = Add(mnView, "&Fix scale", {}, "Keep the present ranges of both vertical axes",
                  [this] { FForm.cbFixAxis->click(); });
  mnView->addSeparator();
  acPointsTable = Add(mnView, "&Points' table", {}, "Show or hide the table of the ten points",
                      [this] { FForm.ReadoutView->Table->setVisible(acPointsTable->isChecked()); });
  acBenchPanel =
      Add(mnView, "&Bench functions", {},
          "Show or hide the limits, bins, counts, hold and range bar under the display",
          [this] { FForm.ReadoutView->BinPanel->setVisible(acBenchPanel->isChecked()); });
  acModelPanel =
      Add(mnView, "&Model fit", {},
          "Show or hide the equivalent circuit fitted to every sweep, beside the display",
          [this] { FForm.ModelPanel->setVisible(acModelPanel->isChecked()); });
  acReadingLog = Add(mnView, "Reading l&og", {}, "Show or hide the reading log",
                     [this] { FForm.ReadingLog->setVisible(acReadingLog->isChecked()); });
  acHistory = Add(mnView, "Message &history...", {QKeySequence("Ctrl+H")},
                  "Every message of every run since the start", [this] { ShowHistory(); });
  for (QAction* Action :
       {acGraphScale, acFixAxis, acPointsTable, acBenchPanel, acModelPanel, acReadingLog}) {
    Action->setCheckable(true);
  }

  mnHelp = Bar->addMenu("&Help");
  acManual = Add(mnHelp, "&Manual", {QKeySequence::HelpContents}, "The user manual",
                 [this] { ShowManual(); });
  acAbout = Add(mnHelp, "&About Tarnel", {}, "The version", [this] { ShowAbout(); });

  for (QMenu* Menu : {mnFile, mnEdit, mnMeasure, mnView, mnHelp}) {
    Menu->setToolTipsVisible(true);
    connect(Menu, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
  }
  UpdateActions();
}

// The open, short and load compensation: the compensation's own operations come with its
// group in the window; until then the items stand here, greyed, without an action.
void TWindowMenus::AddCompensationItems(QMenu* Menu) {
  // Each clicks its button of the compensation group, so both take one path.
  const auto Item = [this, Menu](const QString& Text, QPushButton* Button) {
    auto* Action = new QAction(Text, &FForm);
    Action->setToolTip(Button->toolTip());
    connect(Action, &QAction::triggered, Button, &QPushButton::click);
    Menu->addAction(Action);
    return Action;
  };
  acShort = Item("S&hort compensation", FForm.gbCompensation->btnShort);
  acOpen = Item("&Open compensation", FForm.gbCompensation->btnOpen);
  acLoad = Item("&Load compensation...", FForm.gbCompensation->btnLoad);
}

void TWindowMenus::SetToolTips() {
  TfmLCR& F = FForm;
  Tip(F.btnStart, "Start or stop a run of the chosen mode (Space or F5)");
  Tip(RunModeButton(F, 0),
      "Calibrate with the terminals shorted: the offsets and gains of both inputs");
  Tip(RunModeButton(F, 1), "Measure the part between the terminals");
  Tip(F.cbOut, "The sound card whose line output drives the circuit (both channels joined)");
  Tip(F.cbIn, "The sound card whose line input records: L at the node, R at the junction");
  Tip(F.cbSwap, "Tick when the input channels are wired the other way round");
  Tip(F.edR, "The reference resistor in ohms: 10, 4k7, 470m or 1e3");
  Tip(F.cbGraphScale, "Both curves on the left axis");
  Tip(F.cbFixAxis, "Keep the present ranges of both vertical axes");
  Tip(F.reMes, "The messages of this run; earlier runs: View, Message history (Ctrl+H)");
  Tip(F.lblZ, "The fit of an inductance or a capacitance over all ten points");
  Tip(ChartViewOf(F),
      "The impedance at the ten test frequencies. Point at a marker for its value; click "
      "beside an axis for its grid.");
  Tip(F.MeasurementChart().ResidualView(),
      "Measured minus fitted, in each point's standard deviation: at the noise level the "
      "points scatter within about \u00B12");
  TReadoutView& R = *F.ReadoutView;
  Tip(R.Display, "The reading at the test frequency with its uncertainty; Ctrl+C copies it");
  Tip(R.cbTestPoint, "The frequency the reading is taken at; Auto takes the strongest signal");
  Tip(R.rbReIm, "The chart shows the real and the imaginary part of Z");
  Tip(R.rbAbsZTheta, "The chart shows |Z| and its phase \u03B8");
  Tip(R.lblStatus, "What to do next");
}

bool TWindowMenus::RunGoingOn() const {
  // Also while a stopped run's device has not yet closed.
  return FForm.RunController().Phase() != TRunPhase::Idle || !FForm.rgRunMode->isEnabled();
}

void TWindowMenus::UpdateActions() {
  const bool Running = RunGoingOn();
  const bool CanStart = FForm.btnStart->isEnabled();
  acStartStop->setEnabled(CanStart);
  acCalibrate->setEnabled(CanStart && !Running);
  acMeasure->setEnabled(CanStart && !Running);
  acStop->setEnabled(FForm.RunController().Phase() != TRunPhase::Idle);
  acRescan->setEnabled(FForm.btnRescan->isEnabled());
  for (QAction* Action : {acShort, acOpen, acLoad}) Action->setEnabled(CanStart && !Running);
  acPreviousCalibration->setEnabled(!Running && FForm.RunController().HasPreviousCalibration());
  acReIm->setChecked(FForm.ReadoutView->rbReIm->isChecked());
  acAbsZTheta->setChecked(FForm.ReadoutView->rbAbsZTheta->isChecked());
  acGraphScale->setChecked(FForm.cbGraphScale->isChecked());
  acFixAxis->setChecked(FForm.cbFixAxis->isChecked());
  acPointsTable->setChecked(!FForm.ReadoutView->Table->isHidden());
  acBenchPanel->setChecked(!FForm.ReadoutView->BinPanel->isHidden());
  acModelPanel->setChecked(!FForm.ModelPanel->isHidden());
  acReadingLog->setChecked(!FForm.ReadingLog->isHidden());
}

void TWindowMenus::Calibrate() {
  if (RunGoingOn() || !FForm.btnStart->isEnabled()) return;
  if (QRadioButton* Button = RunModeButton(FForm, 0)) Button->click();
  FForm.btnStart->click();
}

void TWindowMenus::Measure() {
  if (RunGoingOn() || !FForm.btnStart->isEnabled()) return;
  if (QRadioButton* Button = RunModeButton(FForm, 1)) Button->click();
  FForm.btnStart->click();
}

void TWindowMenus::Stop() {
  if (FForm.RunController().Phase() != TRunPhase::Idle) FForm.btnStart->click();
}

QString TWindowMenus::AskSaveName(const QString& Caption, const QString& Filters,
                                  const QString& Name) {
  if (FAskSaveName) return FAskSaveName(Caption, Filters, Name);
  QString Filter;
  QString File =
      QFileDialog::getSaveFileName(&FForm, Caption, QDir(FFolder).filePath(Name), Filters, &Filter);
  if (File.isEmpty()) return File;
  // A name typed without its extension takes the one of the chosen kind.
  if (QFileInfo(File).suffix().isEmpty()) {
    const QRegularExpressionMatch Match = QRegularExpression(R"(\*(\.\w+))").match(Filter);
    if (Match.hasMatch()) File += Match.captured(1);
  }
  FFolder = QFileInfo(File).absolutePath();
  return File;
}

bool TWindowMenus::Failed(const QString& What, const QString& FileName, const std::string& Error) {
  const QString Text = "Could not save " + What + " in " + FileName + ": " + Q(Error);
  FForm.AddMessage(Text.toStdString(), false);
  FShowMessage("Not saved", Text);
  return false;
}

void TWindowMenus::Saved(const QString& What, const QString& FileName) {
  FForm.AddMessage(("Saved " + What + " in " + FileName + ".").toStdString(), true);
}

bool TWindowMenus::SaveMeasurement() {
  if (!FForm.RunController().LastResult()) {
    FShowMessage("Save measurement",
                 "Nothing to save yet: measure until the first averaging window has ended.");
    return false;
  }
  const QString Name =
      AskSaveName("Save measurement",
                  "CSV: points and readout (*.csv);;Impedance file for loudspeaker tools (*.zma)",
                  "measurement.csv");
  return !Name.isEmpty() && SaveMeasurementAs(Name);
}

bool TWindowMenus::SaveMeasurementAs(const QString& FileName) {
  const std::string Date = FForm.ReadingLog->LastWindowDate();
  const std::optional<TMeasurementRecord> Record =
      FForm.Meter().ShownMeasurement(Date.empty() ? DateText() : Date);
  if (!Record) {
    FShowMessage("Save measurement",
                 "Nothing to save yet: measure until the first averaging window has ended.");
    return false;
  }
  const std::optional<TMeasurementFormat> Format = MeasurementFormatOf(FileName.toStdString());
  if (!Format)
    return Failed("the measurement", FileName, "the name ends neither in .csv nor in .zma");
  std::string Error;
  if (!WriteFileAtomically(FileName.toStdString(), MeasurementText(*Record, *Format), Error)) {
    return Failed("the measurement", FileName, Error);
  }
  Saved("the measurement", FileName);
  return true;
}

bool TWindowMenus::ExportChart() {
  const std::optional<QSize> Size = FAskImageSize(FImageSize);
  if (!Size) return false;
  FImageSize = *Size;
  const QString Name =
      AskSaveName("Export chart", "PNG picture (*.png);;SVG vector picture (*.svg)", "chart.png");
  return !Name.isEmpty() && ExportChartAs(Name, *Size);
}

bool TWindowMenus::ExportChartAs(const QString& FileName, const QSize& Size) {
  TChartView* View = ChartViewOf(FForm);
  std::string Error = "the window has no chart";
  const std::string Date = FForm.ReadingLog->LastWindowDate();
  const std::optional<TMeasurementRecord> Record =
      FForm.Meter().ShownMeasurement(Date.empty() ? DateText() : Date);
  const std::vector<std::string> Caption =
      Record ? ChartCaption(*Record) : std::vector<std::string>{"No averaging window yet."};
  if (!View ||
      !WriteChartImage(*View, FileName.toStdString(), Size, Caption, Error, FForm.ResidualView())) {
    return Failed("the chart", FileName, Error);
  }
  Saved("the chart", FileName);
  return true;
}

bool TWindowMenus::SaveReadingLog() {
  const QString Name = AskSaveName("Save reading log", "CSV (*.csv)", "readings.csv");
  return !Name.isEmpty() && SaveReadingLogAs(Name);
}

bool TWindowMenus::SaveReadingLogAs(const QString& FileName) {
  // The readings and the messages are two tables, so two files: a spreadsheet or numpy
  // reads each as it is.
  std::string Error;
  if (!WriteFileAtomically(FileName.toStdString(), FForm.ReadingLog->CsvText(), Error)) {
    return Failed("the reading log", FileName, Error);
  }
  Saved("the reading log", FileName);
  const QString Messages = Q(MessageHistoryFileName(FileName.toStdString()));
  if (!WriteFileAtomically(Messages.toStdString(), FForm.ReadingLog->MessagesCsvText(), Error)) {
    return Failed("the message history", Messages, Error);
  }
  Saved("the message history", Messages);
  return true;
}

void TWindowMenus::CopyReadout() {
  const TReadout* Readout = FForm.RunController().Readout();
  if (!Readout) {
    FShowMessage("Copy readout", "Nothing to copy yet: there is no reading.");
    return;
  }
  QGuiApplication::clipboard()->setText(Q(ReadoutClipboardText(*Readout)));
}

void TWindowMenus::CopyPoints() {
  const TReadout* Readout = FForm.RunController().Readout();
  if (!Readout) {
    FShowMessage("Copy points' table", "Nothing to copy yet: there is no reading.");
    return;
  }
  QGuiApplication::clipboard()->setText(Q(PointTableText(Readout->Points, '\t', "\n")));
}

void TWindowMenus::ShowHistory() {
  if (!HistoryDialog) {
    HistoryDialog = new QDialog(&FForm);
    HistoryDialog->setWindowTitle("Message history");
    HistoryText = new QPlainTextEdit;
    HistoryText->setReadOnly(true);
    HistoryText->setToolTip("Every message since the start, run by run; errors marked '!'");
    HistoryText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* Hint = new QLabel("Saved with the reading log (File, Save reading log).");
    Hint->setStyleSheet("color: gray");
    auto* Layout = new QVBoxLayout(HistoryDialog);
    Layout->addWidget(HistoryText);
    Layout->addWidget(Hint);
    HistoryDialog->resize(720, 420);
  }
  HistoryDialog->show();
  HistoryDialog->raise();
  RefreshHistory();
}

void TWindowMenus::RefreshHistory() {
  if (!HistoryDialog || !HistoryDialog->isVisible()) return;
  HistoryText->setPlainText(Q(MessageHistoryText(FForm.ReadingLog->History())));
  HistoryText->moveCursor(QTextCursor::End);
}

void TWindowMenus::ShowManual() {
  const QString File = ManualFile();
  if (File.isEmpty()) {
    FShowMessage("Manual",
                 "The manual is not installed. It is the file manual.md of the package's "
                 "documentation (/usr/share/doc/tarnel) or of the source tree's docs folder.");
    return;
  }
  auto* Dialog = new QDialog(&FForm);
  Dialog->setAttribute(Qt::WA_DeleteOnClose);
  Dialog->setWindowTitle("Tarnel manual");
  auto* Manual = new TManualView(ManualUrl(File));
  auto* Layout = new QVBoxLayout(Dialog);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(Manual);
  Dialog->resize(900, 760);
  Dialog->show();
}

void TWindowMenus::ShowAbout() {
  QMessageBox::about(
      &FForm, "About Tarnel",
      "<b>Tarnel " +
          QString::fromUtf8(ProgramVersion.data(), static_cast<qsizetype>(ProgramVersion.size())) +
          "</b><p>An impedance (LCR) meter on an ordinary sound card: "
          "inductors, capacitors and resistors at ten frequencies.</p>");
}

void TWindowMenus::LoadSettings(const TIniFile& Ini) {
  FLogHeight = Ini.ReadInteger(DisplaySection, LogHeightKey, -1);
  FForm.ReadingLog->setVisible(Ini.ReadBool(DisplaySection, ReadingLogKey, true));
  FForm.ReadoutView->Table->setVisible(Ini.ReadBool(DisplaySection, PointsTableKey, true));
  FForm.ReadoutView->BinPanel->setVisible(Ini.ReadBool(DisplaySection, BenchPanelKey, false));
  FForm.ModelPanel->setVisible(Ini.ReadBool(DisplaySection, ModelPanelKey, false));
  UpdateActions();
}

void TWindowMenus::StoreSettings(TIniFile& Ini) const {
  const QList<int> Sizes = FForm.MainSplitter->sizes();
  if (Sizes.size() == 2) Ini.WriteInteger(DisplaySection, LogHeightKey, Sizes[1]);
  Ini.WriteBool(DisplaySection, ReadingLogKey, !FForm.ReadingLog->isHidden());
  Ini.WriteBool(DisplaySection, PointsTableKey, !FForm.ReadoutView->Table->isHidden());
  // Written once shown, so that a file without the key stays as it was.
  const bool Bench = !FForm.ReadoutView->BinPanel->isHidden();
  if (Bench || Ini.ReadString(DisplaySection, BenchPanelKey, "") != "") {
    Ini.WriteBool(DisplaySection, BenchPanelKey, Bench);
  }
  const bool Model = !FForm.ModelPanel->isHidden();
  if (Model || Ini.ReadString(DisplaySection, ModelPanelKey, "") != "") {
    Ini.WriteBool(DisplaySection, ModelPanelKey, Model);
  }
}

bool TWindowMenus::eventFilter(QObject* Watched, QEvent* Event) {
  // The splitter knows its room only once the window is laid out on the screen.
  if (Watched == &FForm && Event->type() == QEvent::Show && FLogHeight >= 0) {
    const int Total = FForm.MainSplitter->height();
    const int Height = std::clamp(FLogHeight, 40, std::max(40, Total - 300));
    FForm.MainSplitter->setSizes({Total - Height, Height});
    FLogHeight = -1;
  }
  return QObject::eventFilter(Watched, Event);
}
