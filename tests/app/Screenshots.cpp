// Takes the manual's pictures of the window on the real-time simulated card: during a
// calibration; during the measurements of a coil, a capacitor and a resistor; an open
// circuit; a resistor read with the Swap box ticked against the wiring; and a small
// capacitor in the parallel circuit with the chart showing |Z| and its phase; and a coil
// read by an SCPI client over the "Remote" switch, with the badge showing. Each
// measurement is recorded in the reading log with a note, so that the later pictures show
// the log in use; a tank swept across its resonance and read at a test frequency of its
// sweep; last, parts sorted into bins by the bench functions. Run it under
// a display (for instance xvfb-run); the pictures go to the folder given as argument.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "SimFixture.h"
#include "WindowTestSupport.h"
#include "app/uBinPanel.h"
#include "app/uReadingLogView.h"
#include "app/uReadoutDisplay.h"
#include "app/uReadoutView.h"
#include "app/uTarnel.h"
#include "app/uWindowMenus.h"
#include "platform/sim/uSimCard.h"

namespace {

bool Save(TfmLCR& Form, const QDir& Folder, const char* Name) {
  // The chart is drawn from the event loop after a window ends, and lays itself out after
  // that: a moment for both, so that the picture shows the chart laid out.
  WaitFor([] { return false; }, 200);
  const QString FileName = Folder.filePath(Name);
  const bool Saved = Form.grab().save(FileName);
  std::printf("%s %s\n", Saved ? "saved" : "could not save", qPrintable(FileName));
  return Saved;
}

// Measures the component until three averaging windows have ended.
bool Measure(TfmLCR& Form) {
  Form.btnStart->click();
  int Ended = 0;
  double Last = Form.FLastTime;
  return WaitFor(
      [&] {
        if (Form.FLastTime != Last) {
          Last = Form.FLastTime;
          ++Ended;
        }
        return Ended >= 3;
      },
      20000);
}

// Records the reading shown with a note, as a user does after reading the part.
void Record(TfmLCR& Form, const char* Note) {
  Form.ReadingLog->edNote->setText(Note);
  Form.ReadingLog->btnRecord->click();
  Form.ReadingLog->edNote->clear();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  const QDir Folder(argc > 1 ? argv[1] : "docs");
  const std::shared_ptr<TDriver> Card = MakeRealTimeSimCard();
  SetDriverTable({Card});
  const QTemporaryDir ProgramDir;
  // A free port for the Remote switch, so that a meter served elsewhere does not matter.
  QFile Settings(QDir(ProgramDir.path()).filePath("tarnel.ini"));
  if (!Settings.open(QIODevice::WriteOnly) || Settings.write("[Remote]\nPort=0\n") < 0) return 1;
  Settings.close();

  TfmLCR Form(nullptr, ProgramDir.path().toStdString());
  Form.show();
  if (!WaitFor([&] { return LogHas(Form, "Creation is done."); }, 5000)) return 1;

  SetTestComponent(*Card, TTestComponent::Short);
  Form.btnStart->click();
  if (!WaitFor([&] { return LogHas(Form, "Amplitude calibration..."); }, 20000)) return 1;
  // A block of a loud step shows the trapezium best.
  WaitFor(
      [&] {
        for (const QPointF& Point : Form.Series1->points()) {
          if (std::fabs(Point.y()) > 0.3) return true;
        }
        return false;
      },
      10000);
  if (!Save(Form, Folder, "screenshot-calibration.png")) return 1;
  if (!WaitFor([&] { return LogHas(Form, "Calibration done."); }, 20000)) return 1;

  SetTestComponent(*Card, TTestComponent::Inductor, 0.01L, 2);
  if (!Measure(Form)) return 1;
  Record(Form, "L1, 10 mH choke");
  if (!Save(Form, Folder, "screenshot-coil.png")) return 1;
  Form.btnStart->click();

  SetTestComponent(*Card, TTestComponent::Capacitor, 2.2e-6L, 0.1L);
  if (!Measure(Form)) return 1;
  Record(Form, "C4, 2.2 \u00B5F film");
  if (!Save(Form, Folder, "screenshot-capacitor.png")) return 1;
  Form.btnStart->click();

  SetTestComponent(*Card, TTestComponent::Resistor, 1000);
  if (!Measure(Form)) return 1;
  Record(Form, "R7, 1 k\u03A9 1 %");
  if (!Save(Form, Folder, "screenshot-resistor.png")) return 1;
  Form.btnStart->click();

  SetTestComponent(*Card, TTestComponent::Open);
  if (!Measure(Form) || !Save(Form, Folder, "screenshot-open.png")) return 1;
  Form.btnStart->click();

  SetTestComponent(*Card, TTestComponent::Resistor, 100);
  Form.cbSwap->setChecked(true);
  if (!Measure(Form) || !Save(Form, Folder, "screenshot-swapped.png")) return 1;
  Form.btnStart->click();
  Form.cbSwap->setChecked(false);

  SetTestComponent(*Card, TTestComponent::Capacitor, 100e-9L);
  Form.ReadoutView->rbParallel->setChecked(true);
  Form.ReadoutView->rbAbsZTheta->setChecked(true);
  if (!Measure(Form) || !Save(Form, Folder, "screenshot-parallel.png")) return 1;
  Form.btnStart->click();
  Form.ReadoutView->rbSeries->setChecked(true);
  Form.ReadoutView->rbReIm->setChecked(true);

  // A script's client reads the coil through the Remote switch.
  SetTestComponent(*Card, TTestComponent::Inductor, 0.01L, 2);
  Form.cbRemote->click();
  if (!Form.RemoteServing()) return 1;
  QTcpSocket Client;
  Client.connectToHost(QHostAddress::LocalHost, Form.RemoteListeningPort());
  Client.write("*IDN?\n:FUNC:IMP LSQ\n:TRIG:SOUR BUS\n:TRIG;*OPC?\n:FETC?\n");
  int Answers = 0;
  if (!WaitFor(
          [&] {
            while (Client.canReadLine()) {
              Client.readLine();
              ++Answers;
            }
            return Answers >= 3 && Form.RemoteClientConnected();
          },
          20000)) {
    return 1;
  }
  int Ended = 0;
  double Last = Form.FLastTime;
  WaitFor(
      [&] {
        if (Form.FLastTime != Last) {
          Last = Form.FLastTime;
          ++Ended;
        }
        return Ended >= 2;
      },
      20000);
  if (!Save(Form, Folder, "screenshot-remote.png")) return 1;
  Form.cbRemote->click();
  Client.abort();
  // A tank swept across its resonance (7.3 kHz), read at a test frequency above it: the
  // chart marks the point read. The clients' run goes on after the switch: it ends first.
  if (Form.btnStart->text() == "Stop") Form.btnStart->click();
  if (!WaitFor([&] { return Form.btnStart->text() == "Start"; }, 5000)) return 1;
  dynamic_cast<TSimCard&>(*Card).SetComponent(TSimComponent::Parallel(
      TSimComponent::Inductor(10e-3L, 4), TSimComponent::Capacitor(47e-9L)));
  // The client chose Ls-Q; the window reads the kind again.
  Form.ReadoutView->cbParameters->setCurrentIndex(static_cast<int>(TParameterSet::Auto));
  const int SweepIndex = static_cast<int>(TPlanKind::Sweep);
  Form.cbPlan->setCurrentIndex(SweepIndex);
  Q_EMIT Form.cbPlan->activated(SweepIndex);
  Form.edPlan->setText("20:20k:12/oct");
  Q_EMIT Form.edPlan->textEdited(Form.edPlan->text());
  Form.edTestFreq->setText("15k");
  Q_EMIT Form.edTestFreq->textEdited(Form.edTestFreq->text());
  // A reading at the test frequency typed, then a moment for the next one.
  Form.btnStart->click();
  if (!WaitFor(
          [&] {
            const std::optional<TReadout>& Readout = Form.RunController().WindowReadout();
            return Readout && Readout->HasValue && Readout->TestFrequency > 15000;
          },
          30000)) {
    const std::optional<TReadout>& Readout = Form.RunController().WindowReadout();
    std::printf("sweep not read at its test frequency: %s, %s, at %g Hz\n",
                qPrintable(Form.btnStart->text()), PlanRequestText(Form.Meter().Plan()).c_str(),
                Readout ? static_cast<double>(Readout->TestFrequency) : -1.0);
    return 1;
  }
  WaitFor([] { return false; }, 1500);
  if (!Save(Form, Folder, "screenshot-sweep.png")) return 1;
  Form.btnStart->click();
  if (!WaitFor([&] { return Form.btnStart->text() == "Start"; }, 5000)) return 1;
  const int OctavesIndex = static_cast<int>(TPlanKind::Octaves);
  Form.cbPlan->setCurrentIndex(OctavesIndex);
  Q_EMIT Form.cbPlan->activated(OctavesIndex);
  // Sorting capacitors with the bench functions: 100 nF in bins of 5 and 10 %, D at most
  // 0.05, each part taken out (open terminals) before the next goes in; a reference of
  // 0.01 %, so that the range bar shows the card's own limits.
  Form.cbTolerance->setCurrentIndex(2);
  Form.Menus->acBenchPanel->trigger();
  TBinPanel& Panel = *Form.ReadoutView->BinPanel;
  Form.ReadoutView->cbParameters->setCurrentIndex(static_cast<int>(TParameterSet::CpD));
  const auto Type = [](QLineEdit* Edit, const char* Text) {
    Edit->setText(Text);
    Q_EMIT Edit->editingFinished();
  };
  Type(Panel.edNominal, "100n");
  Type(Panel.edBins, "5,10");
  Type(Panel.edSecondary, "D:0.05");
  SetTestComponent(*Card, TTestComponent::Open);
  Form.btnStart->click();
  const TBench& Bench = Form.Meter().Bench();
  for (const Extended Part : {101e-9L, 92e-9L, 120e-9L, 105e-9L, 99e-9L}) {
    const int Before = Bench.Counts().Total();
    SetTestComponent(*Card, TTestComponent::Capacitor, Part, 0.05L);
    if (!WaitFor([&] { return Bench.Counts().Total() > Before; }, 20000)) {
      std::printf("part %g not sorted: %s\n", static_cast<double>(Part),
                  qPrintable(Form.ReadoutView->Display->StateText()));
      return 1;
    }
    if (Part == 99e-9L) break;
    SetTestComponent(*Card, TTestComponent::Open);
    if (!WaitFor(
            [&] {
              return Form.RunController().Readout() && !Form.RunController().Readout()->HasValue;
            },
            10000)) {
      return 1;
    }
  }
  Form.ReadoutView->Refresh();
  if (!Save(Form, Folder, "screenshot-sorting.png")) return 1;
  Form.btnStart->click();
  Form.Menus->acBenchPanel->trigger();
  Form.cbTolerance->setCurrentIndex(0);

  Form.btnStart->click();
  Form.close();
  return 0;
}
