// The window's saving, reading log, menus and shortcuts on the real-time simulated card:
// every menu item that has a button reaches the button's operation, the shortcuts reach the
// items (and leave a text box its own keys), the latest window saved as CSV, .zma, PNG and
// SVG from the window, the reading log with its notes and the history of earlier runs, the
// clipboard's tab-separated texts, a failed save told to the user, and a tooltip on every
// control.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "CsvReader.h"
#include "SimFixture.h"
#include "WindowFixture.h"
#include "WindowTestSupport.h"
#include "app/uBuildInfo.h"
#include "app/uCompensationGroup.h"
#include "app/uPointTable.h"
#include "app/uReadingLogView.h"
#include "app/uReadoutDisplay.h"
#include "app/uReadoutView.h"
#include "app/uTarnel.h"
#include "app/uWindowMenus.h"
#include "meter/uRunController.h"
#include "platform/uDriver.h"

namespace {

// Counts the clicks of a button.
struct TClicks {
  explicit TClicks(QAbstractButton* Button) {
    QObject::connect(Button, &QAbstractButton::clicked, [this] { ++Count; });
  }
  int Count = 0;
};

class ExportWindow : public TWindowFixture {
 protected:
  TfmLCR& Start() {
    StartWindow();
    FForm->Menus->FShowMessage = [this](const QString& Title, const QString& Text) {
      FMessages.push_back((Title + ": " + Text).toStdString());
    };
    return *FForm;
  }
  bool Idle(TfmLCR& Form) {
    return WaitFor(
        [&] {
          return Form.RunController().Phase() == TRunPhase::Idle &&
                 Form.btnStart->text() == "Start";
        },
        5000);
  }
  // Settled; without compensation UNCOMPENSATED stands in place of STABLE.
  bool Stable(TfmLCR& Form) {
    return WaitFor([&] { return Form.ReadoutView->Display->StateText() == "UNCOMPENSATED"; },
                   15000);
  }

  std::vector<std::string> FMessages;
};

TEST_F(ExportWindow, MenuItemsReachTheButtons) {
  TfmLCR& Form = Start();
  TWindowMenus& M = *Form.Menus;
  TReadoutView& R = *Form.ReadoutView;
  SetTestComponent(*FCard, TTestComponent::Short);

  // Items that click a button and nothing else.
  struct TCase {
    const char* Name;
    QAction* Action;
    QAbstractButton* Button;
    std::function<bool()> Done;
  };
  const TCase Cases[] = {
      {"Re/Im", M.acAbsZTheta, R.rbAbsZTheta, [&] { return R.rbAbsZTheta->isChecked(); }},
      {"|Z|/theta", M.acReIm, R.rbReIm, [&] { return R.rbReIm->isChecked(); }},
      {"Left axis for all", M.acGraphScale, Form.cbGraphScale,
       [&] { return Form.cbGraphScale->isChecked(); }},
      {"Fix scale", M.acFixAxis, Form.cbFixAxis, [&] { return Form.cbFixAxis->isChecked(); }},
      {"Rescan devices", M.acRescan, Form.btnRescan, [&] { return Form.cbIn->count() > 0; }},
      {"Record", M.acRecord, Form.ReadingLog->btnRecord,
       [&] { return Form.ReadingLog->Readings().empty(); }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TClicks Clicks(Case.Button);
    Case.Action->trigger();
    EXPECT_EQ(Clicks.Count, 1);
    EXPECT_TRUE(Case.Done());
  }

  // The run's items: each clicks Start once, after choosing the mode where it names one.
  const TClicks StartClicks(Form.btnStart);
  Form.SetRunMode(1);
  Form.rgRunModeClick();
  M.acCalibrate->trigger();
  EXPECT_EQ(StartClicks.Count, 1);
  EXPECT_EQ(Form.RunMode(), 0);
  EXPECT_EQ(Form.RunController().Phase(), TRunPhase::Calibrating);
  M.acMeasure->trigger();
  EXPECT_EQ(StartClicks.Count, 1) << "not while a run goes on";
  M.UpdateActions();
  EXPECT_FALSE(M.acCalibrate->isEnabled());
  EXPECT_TRUE(M.acStop->isEnabled());
  M.acStop->trigger();
  EXPECT_EQ(StartClicks.Count, 2);
  ASSERT_TRUE(Idle(Form));
  EXPECT_TRUE(LogHasLineStartingWith(Form, "Calibration aborted."));
  M.acStop->trigger();
  EXPECT_EQ(StartClicks.Count, 2) << "nothing to stop";

  SetTestComponent(*FCard, TTestComponent::Resistor, 100);
  ASSERT_TRUE(WaitFor([&] { return M.acMeasure->isEnabled(); }, 1000)) << "live again";
  M.acMeasure->trigger();
  EXPECT_EQ(StartClicks.Count, 3);
  EXPECT_EQ(Form.RunMode(), 1);
  EXPECT_EQ(Form.RunController().Phase(), TRunPhase::Measuring);
  M.acStartStop->trigger();
  EXPECT_EQ(StartClicks.Count, 4);
  ASSERT_TRUE(Idle(Form));
  EXPECT_TRUE(LogHasLineStartingWith(Form, "Stop measurement."));
  // The compensation items click the compensation group's buttons (its questions answered
  // here, not by a dialog).
  Form.gbCompensation->FAsk = [](TCompensationStep, Extended&) { return true; };
  const TClicks ShortClicks(Form.gbCompensation->btnShort);
  const TClicks OpenClicks(Form.gbCompensation->btnOpen);
  M.UpdateActions();
  ASSERT_TRUE(M.acShort->isEnabled());
  M.acShort->trigger();
  EXPECT_EQ(ShortClicks.Count, 1);
  ASSERT_TRUE(WaitFor([&] { return LogHasLineStartingWith(Form, "Short compensation..."); }, 2000));
  M.UpdateActions();
  EXPECT_FALSE(M.acOpen->isEnabled()) << "not while a step runs";
  Form.btnStart->click();
  ASSERT_TRUE(Idle(Form));
  M.UpdateActions();
  M.acOpen->trigger();
  EXPECT_EQ(OpenClicks.Count, 1);
  Form.btnStart->click();
  ASSERT_TRUE(Idle(Form));
}

TEST_F(ExportWindow, ShortcutsReachTheItems) {
  TfmLCR& Form = Start();
  Form.show();
  QApplication::setActiveWindow(&Form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
  const TClicks StartClicks(Form.btnStart);
  const TClicks RecordClicks(Form.ReadingLog->btnRecord);
  struct TCase {
    const char* Name;
    QWidget* Focus;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    int Starts;
    int Records;
  };
  const TCase Cases[] = {
      {"F5", Form.reMes, Qt::Key_F5, Qt::NoModifier, 1, 0},
      {"Space", Form.reMes, Qt::Key_Space, Qt::NoModifier, 1, 0},
      {"Space on a button", Form.btnRescan, Qt::Key_Space, Qt::NoModifier, 1, 0},
      {"Space typed into the note", Form.ReadingLog->edNote, Qt::Key_Space, Qt::NoModifier, 0, 0},
      {"Ctrl+R", Form.reMes, Qt::Key_R, Qt::ControlModifier, 0, 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const int Starts = StartClicks.Count;
    const int Records = RecordClicks.Count;
    Case.Focus->setFocus();
    QTest::keyClick(Case.Focus, Case.Key, Case.Modifiers);
    EXPECT_EQ(StartClicks.Count - Starts, Case.Starts);
    EXPECT_EQ(RecordClicks.Count - Records, Case.Records);
    EXPECT_EQ(Form.RunController().Phase() == TRunPhase::Calibrating, Case.Starts == 1);
    // Stopped by the core, so that no further click is counted.
    if (Form.RunController().Phase() != TRunPhase::Idle) Form.btnStopCalibrationClick();
    ASSERT_TRUE(Idle(Form));
  }
  EXPECT_EQ(Form.ReadingLog->edNote->text(), " ");

  // The items without a button, with the focus where the log puts it.
  struct TItem {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    const char* Told;
  };
  const TItem Items[] = {
      {Qt::Key_S, Qt::ControlModifier, "Save measurement: Nothing to save yet"},
      {Qt::Key_C, Qt::ControlModifier, "Copy readout: Nothing to copy yet"},
      {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "Copy points' table: Nothing to copy"},
  };
  for (const TItem& Item : Items) {
    SCOPED_TRACE(Item.Told);
    FMessages.clear();
    Form.reMes->setFocus();
    QTest::keyClick(Form.reMes, Item.Key, Item.Modifiers);
    ASSERT_EQ(FMessages.size(), 1u);
    EXPECT_EQ(FMessages[0].rfind(Item.Told, 0), 0u) << FMessages[0];
  }
}

TEST_F(ExportWindow, SavesRecordsAndCopiesAMeasurement) {
  TfmLCR& Form = Start();
  TWindowMenus& M = *Form.Menus;
  TReadingLogView& Log = *Form.ReadingLog;
  SetTestComponent(*FCard, TTestComponent::Resistor, 100);
  Form.SetRunMode(1);
  Form.rgRunModeClick();
  Form.btnStart->click();
  ASSERT_TRUE(Stable(Form));
  Form.btnStart->click();
  ASSERT_TRUE(Idle(Form));

  SetTestComponent(*FCard, TTestComponent::Inductor, 0.01L, 2);
  Form.btnStart->click();
  ASSERT_TRUE(Stable(Form));
  ASSERT_TRUE(WaitFor([&] { return Form.RunController().WindowReadout().has_value(); }, 5000));
  Log.edNote->setText("L3, the \"big\" choke");
  ASSERT_TRUE(Log.Record());
  EXPECT_TRUE(Log.edNote->text().isEmpty()) << "the note went with its reading";
  Log.edNote->setText("again");
  Log.btnRecord->click();
  ASSERT_EQ(Log.Readings().size(), 2u);
  Log.Table->item(1, 5)->setText("edited note");
  EXPECT_EQ(Log.Readings()[1].Note, "edited note") << "the note column edits the reading";
  Form.btnStart->click();
  ASSERT_TRUE(Idle(Form));
  const TAnalysisResult Last = *Form.RunController().LastResult();

  // The measurement as CSV and .zma.
  ASSERT_TRUE(M.SaveMeasurementAs(File("coil.csv")));
  ASSERT_TRUE(M.SaveMeasurementAs(File("coil.zma")));
  std::string Table;
  std::vector<std::string> Comments;
  for (const QByteArray& Line : QByteArray::fromStdString(ReadText(File("coil.csv"))).split('\n')) {
    if (Line.startsWith("# ")) {
      Comments.push_back(Line.mid(2).trimmed().toStdString());
    } else {
      Table += Line.toStdString() + "\n";
    }
  }
  TCsvRecords Rows;
  ASSERT_TRUE(ReadCsv(Table, Rows));
  ASSERT_GE(Rows.size(), 11u);
  EXPECT_EQ(Rows[0][0], "f (Hz)");
  EXPECT_NEAR(std::stod(Rows[1][1]), static_cast<double>(Last.Points[0].Z[0]),
              std::stod(Rows[1][2]) / 10)
      << "within a tenth of its uncertainty";
  EXPECT_NE(std::find(Comments.begin(), Comments.end(), "Compensation: none"), Comments.end());
  EXPECT_NE(std::find(Comments.begin(), Comments.end(), "Part: inductor"), Comments.end());
  EXPECT_EQ(QByteArray::fromStdString(ReadText(File("coil.zma"))).count('\n'), 15);

  // The chart as pictures of the chosen size.
  ASSERT_TRUE(M.ExportChartAs(File("chart.png"), QSize(800, 500)));
  const QImage Picture(File("chart.png"));
  EXPECT_EQ(Picture.size(), QSize(800, 500));
  int Drawn = 0;
  for (int x = 0; x < Picture.width(); ++x) Drawn += Picture.pixel(x, 250) != Picture.pixel(5, 5);
  EXPECT_GT(Drawn, 10) << "something is drawn";
  ASSERT_TRUE(M.ExportChartAs(File("chart.svg"), QSize(640, 480)));
  const std::string Svg = ReadText(File("chart.svg"));
  EXPECT_NE(Svg.find("<svg"), std::string::npos);
  EXPECT_NE(Svg.find("viewBox=\"0 0 640 480\""), std::string::npos);
  EXPECT_NE(Svg.find("Re(Z)"), std::string::npos) << "the legend's text";
  EXPECT_GE(Form.Chart1->size().width(), 100) << "the window's chart is back at its size";

  // The reading log with both runs' messages, though the log shows the last run only.
  EXPECT_FALSE(LogHasLineStartingWith(Form, "Stop measurement.") &&
               LogHasLineStartingWith(Form, "Start measurement...") && Log.History().Run() < 2);
  EXPECT_EQ(Log.History().Run(), 2);
  ASSERT_TRUE(M.SaveReadingLogAs(File("readings.csv")));
  TCsvRecords Readings;
  ASSERT_TRUE(ReadCsv(ReadText(File("readings.csv")), Readings));
  ASSERT_EQ(Readings.size(), 3u) << "the header and two readings";
  EXPECT_EQ(Readings[1][1], "L3, the \"big\" choke");
  EXPECT_EQ(Readings[2][1], "edited note");
  EXPECT_EQ(Readings[1][3], "Ls");
  for (const std::vector<std::string>& Row : Readings) {
    EXPECT_EQ(Row.size(), Readings[0].size()) << "one table";
  }
  TCsvRecords Messages;
  ASSERT_TRUE(ReadCsv(ReadText(File("readings-messages.csv")), Messages));
  ASSERT_GE(Messages.size(), 3u);
  EXPECT_EQ(Messages[0][0], "Message time");
  int Runs[3] = {0, 0, 0};
  for (const std::vector<std::string>& Row : Messages) {
    if (Row.size() == 4 && Row[3] == "Start measurement...") ++Runs[std::stoi(Row[1])];
  }
  EXPECT_EQ(Runs[1], 1) << "the first run's lines are kept";
  EXPECT_EQ(Runs[2], 1);

  // The clipboard.
  M.CopyReadout();
  const QStringList Readout = QGuiApplication::clipboard()->text().split('\n');
  ASSERT_GE(Readout.size(), 3);
  EXPECT_EQ(Readout[0], "Quantity\tValue\tUnit\tUncertainty");
  EXPECT_TRUE(Readout[1].startsWith("Ls\t10.")) << Readout[1].toStdString();
  EXPECT_EQ(Readout[1].split('\t').value(2), "mH");
  M.CopyPoints();
  const QStringList Points = QGuiApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(Points.size(), 11);
  EXPECT_TRUE(Points[0].startsWith("f (Hz)\tRe(Z) (ohm)\t"));
  EXPECT_EQ(Points[5].count('\t'), 9);

  // A write that fails is told in a message and in red in the log, and leaves no file.
  FMessages.clear();
  EXPECT_FALSE(M.SaveMeasurementAs(File("missing/coil.csv")));
  EXPECT_FALSE(M.ExportChartAs(File("missing/chart.png"), QSize(800, 500)));
  EXPECT_FALSE(M.SaveReadingLogAs(File("missing/readings.csv")));
  EXPECT_FALSE(M.SaveMeasurementAs(File("coil.txt")));
  ASSERT_EQ(FMessages.size(), 4u);
  for (const std::string& Message : FMessages) {
    EXPECT_EQ(Message.rfind("Not saved: Could not save ", 0), 0u) << Message;
  }
  EXPECT_TRUE(LogHasLineStartingWith(Form, "Could not save the chart in "));
  EXPECT_FALSE(QFileInfo::exists(File("coil.txt")));

  Log.btnClear->click();
  EXPECT_TRUE(Log.Readings().empty());
  EXPECT_EQ(Log.Table->rowCount(), 0);
}

// The logs' height and the panels shown are kept for the next start.
TEST_F(ExportWindow, LogHeightAndPanelsAreKept) {
  QFile Ini(File("tarnel.ini"));
  ASSERT_TRUE(Ini.open(QIODevice::WriteOnly));
  Ini.write("[Display]\nMessage log height=200\nReading log=0\nPoints table=1\n");
  Ini.close();
  {
    TfmLCR& Form = Start();
    Form.show();
    ASSERT_TRUE(WaitFor([&] { return Form.MainSplitter->sizes().value(1) > 0; }, 2000));
    EXPECT_EQ(Form.MainSplitter->sizes().value(1), 200);
    EXPECT_TRUE(Form.ReadingLog->isHidden());
    EXPECT_FALSE(Form.ReadoutView->Table->isHidden());
    Form.Menus->UpdateActions();
    EXPECT_FALSE(Form.Menus->acReadingLog->isChecked());
    Form.Menus->acReadingLog->trigger();
    Form.Menus->acPointsTable->trigger();
    EXPECT_FALSE(Form.ReadingLog->isHidden());
    EXPECT_TRUE(Form.ReadoutView->Table->isHidden());
    Form.MainSplitter->setSizes({500, 170});
    EXPECT_TRUE(Form.close());
  }
  const std::string Text = ReadText(File("tarnel.ini"));
  EXPECT_NE(Text.find("Message log height=170"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Reading log=1"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Points table=0"), std::string::npos) << Text;
}

TEST_F(ExportWindow, TooltipOnEveryControl) {
  TfmLCR& Form = Start();
  int Controls = 0;
  for (QWidget* Widget : Form.findChildren<QWidget*>()) {
    const bool Control =
        qobject_cast<QAbstractButton*>(Widget) || qobject_cast<QComboBox*>(Widget) ||
        qobject_cast<QLineEdit*>(Widget) || qobject_cast<QTextEdit*>(Widget) ||
        qobject_cast<QAbstractSpinBox*>(Widget) || qobject_cast<QGraphicsView*>(Widget) ||
        (qobject_cast<QAbstractItemView*>(Widget) && !qobject_cast<QHeaderView*>(Widget)) ||
        qobject_cast<TReadoutDisplay*>(Widget);
    // The parts of a control (a combo box's list, a line edit's clear button, a spin box's
    // text) have their control's tooltip.
    bool Part = false;
    for (QWidget* Up = Widget->parentWidget(); Up && Up != &Form; Up = Up->parentWidget()) {
      if (qobject_cast<QComboBox*>(Up) || qobject_cast<QLineEdit*>(Up) ||
          qobject_cast<QAbstractSpinBox*>(Up) || qobject_cast<QMenuBar*>(Up) ||
          qobject_cast<QAbstractItemView*>(Up) || qobject_cast<QTextEdit*>(Up)) {
        Part = true;
      }
    }
    if (!Control || Part) continue;
    ++Controls;
    EXPECT_FALSE(Widget->toolTip().isEmpty())
        << Widget->metaObject()->className() << " "
        << (qobject_cast<QAbstractButton*>(Widget)
                ? qobject_cast<QAbstractButton*>(Widget)->text().toStdString()
                : Widget->objectName().toStdString());
  }
  EXPECT_GT(Controls, 20);
  for (QAction* Action : Form.Menus->mnMeasure->actions()) {
    if (Action->isSeparator()) continue;
    EXPECT_FALSE(Action->toolTip().isEmpty()) << Action->text().toStdString();
  }
}

// The manual is built into the program with its pictures, so Help -> Manual shows it where
// the documentation is not installed.
TEST(BuiltInManual, HoldsTheManualAndItsPictures) {
  QFile Built(ManualResource);
  ASSERT_TRUE(Built.open(QIODevice::ReadOnly));
  QFile Source(QDir(QString::fromUtf8(SourceDocsFolder.data(),
                                      static_cast<qsizetype>(SourceDocsFolder.size())))
                   .filePath("manual.md"));
  ASSERT_TRUE(Source.open(QIODevice::ReadOnly));
  const QByteArray Text = Built.readAll();
  EXPECT_EQ(Text, Source.readAll());
  const QRegularExpression Picture(R"(\]\(([^)]*\.png)\))");
  int Pictures = 0;
  for (auto Match = Picture.globalMatch(QString::fromUtf8(Text)); Match.hasNext(); ++Pictures) {
    const QString Name = Match.next().captured(1);
    EXPECT_TRUE(QFileInfo(":/doc/" + Name).isFile()) << Name.toStdString();
  }
  EXPECT_GT(Pictures, 0);

  QTextBrowser Browser;
  Browser.setSearchPaths({QFileInfo(ManualResource).absolutePath()});
  Browser.setSource(ManualUrl(ManualResource), QTextDocument::MarkdownResource);
  EXPECT_TRUE(Browser.toPlainText().contains("reading log")) << "the manual's text is shown";
}

}  // namespace
