// The main window's menus, shortcuts and tooltips, and what they do that no button did
// before: save the latest window (CSV, .zma), export the chart (PNG, SVG at a chosen size),
// save the reading log, copy the readout and the points' table to the clipboard, show the
// message history, the manual and the version.
//
// Contract:
//   - Every menu item that has a button does what the button does, by clicking it (Start,
//     Rescan, the run-mode choice, Record, the chart choices), so that both take one way.
//     Calibrate and Measure choose the run mode and click Start; they and Stop do nothing
//     while the run's state does not allow them, and they are greyed then.
//   - Shortcuts: Space and F5 Start/Stop, Ctrl+R Record, Ctrl+S Save measurement, Ctrl+E
//     Export chart, Ctrl+Shift+S Save reading log, Ctrl+C Copy readout, Ctrl+Shift+C Copy
//     points' table, Ctrl+H Message history, F1 Manual, Ctrl+Q Quit. A text box with the
//     focus keeps its own keys (a Space typed into a note is a space).
//   - The dialogs go through the replaceable functions below, so that tests reach every
//     operation without a dialog: FAskSaveName gives the chosen file name (empty: cancelled),
//     FAskImageSize the picture's size (none: cancelled), FShowMessage tells the user of a
//     failure or of nothing to save. A failed write is also a red line in the log.
//   - The compensation items (Short, Open, Load) are made in one place, AddCompensationItems.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

class QAction;
class QDialog;
class QMenu;
class QPlainTextEdit;
class TIniFile;
class TfmLCR;

class TWindowMenus : public QObject {
  Q_OBJECT

 public:
  explicit TWindowMenus(TfmLCR& Form);

  // The operations behind the menus; each returns whether it did what it was asked.
  bool SaveMeasurement();
  bool SaveMeasurementAs(const QString& FileName);
  bool ExportChart();
  bool ExportChartAs(const QString& FileName, const QSize& Size);
  bool SaveReadingLog();
  bool SaveReadingLogAs(const QString& FileName);
  void CopyReadout();
  void CopyPoints();
  void ShowHistory();
  void ShowManual();
  void ShowAbout();
  void Calibrate();
  void Measure();
  void Stop();
  // Greys what the run's state does not allow, ticks the chart and view choices.
  void UpdateActions();

  // The window's own keys: the log's height and which panels show.
  void LoadSettings(const TIniFile& Ini);
  void StoreSettings(TIniFile& Ini) const;

  std::function<QString(const QString& Caption, const QString& Filters, const QString& Name)>
      FAskSaveName;
  std::function<std::optional<QSize>(const QSize& Suggested)> FAskImageSize;
  std::function<void(const QString& Title, const QString& Text)> FShowMessage;

  QMenu* mnFile;
  QMenu* mnEdit;
  QMenu* mnMeasure;
  QMenu* mnView;
  QMenu* mnHelp;
  QAction* acSaveMeasurement;
  QAction* acExportChart;
  QAction* acSaveReadingLog;
  QAction* acQuit;
  QAction* acCopyReadout;
  QAction* acCopyPoints;
  QAction* acStartStop;
  QAction* acCalibrate;
  QAction* acMeasure;
  QAction* acStop;
  QAction* acShort;
  QAction* acOpen;
  QAction* acLoad;
  QAction* acPreviousCalibration;
  QAction* acRecord;
  QAction* acRescan;
  QAction* acReIm;
  QAction* acAbsZTheta;
  QAction* acGraphScale;
  QAction* acFixAxis;
  QAction* acPointsTable;
  QAction* acBenchPanel;
  QAction* acModelPanel;
  QAction* acReadingLog;
  QAction* acHistory;
  QAction* acManual;
  QAction* acAbout;
  QDialog* HistoryDialog = nullptr;
  QPlainTextEdit* HistoryText = nullptr;

 private:
  void CreateMenus();
  void AddCompensationItems(QMenu* Menu);
  void SetToolTips();
  bool RunGoingOn() const;
  bool Failed(const QString& What, const QString& FileName, const std::string& Error);
  void Saved(const QString& What, const QString& FileName);
  QString AskSaveName(const QString& Caption, const QString& Filters, const QString& Name);
  void RefreshHistory();
  bool eventFilter(QObject* Watched, QEvent* Event) override;

  TfmLCR& FForm;
  QString FFolder;
  QSize FImageSize;
  // The message log's height from the settings, set once the window is laid out.
  int FLogHeight = -1;
};

// The manual built into the program, with its pictures beside it.
inline const QString ManualResource = QStringLiteral(":/doc/manual.md");
// Where the manual is: beside the installed program, else in the source tree the program
// was built from, else the copy built into the program (ManualResource).
QString ManualFile();
// The file as the manual window opens it: "qrc:" for the built-in copy.
QUrl ManualUrl(const QString& File);
