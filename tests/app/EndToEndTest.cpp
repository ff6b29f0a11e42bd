// The whole program on the simulated card with its default imperfections and real-time
// clock: start-up, calibration with the terminals shorted, measurements of a coil and a
// capacitor, aborts, the settings file and the close. Each window has a program folder of
// its own, so that parallel runs never share a settings file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MeasureLine.h"
#include "SimFixture.h"
#include "WindowFixture.h"
#include "WindowTestSupport.h"
#include "app/uMeasure.h"
#include "app/uSignalClose.h"
#include "app/uTarnel.h"
#include "input/uSignalIn.h"
#include "output/uSignalOut.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"

namespace {

// Adds the steps the tests share to the window fixture. They act on the current FForm, so a window
// has to be started before any of them is used.
class EndToEnd : public TWindowFixture {
 protected:
  TfmLCR& Start() { return StartWindow(); }

  // One button both starts and stops: what a click does depends on the state of the run, so tests
  // wait for the caption before they click again.
  void Click() { FForm->btnStart->click(); }

  // Waits until the analysis has ended Count more averaging windows.
  bool WaitForWindows(int Count, int Ms) {
    int Ended = 0;
    // Taken before the wait, so a window that ended earlier is not counted.
    double Last = FForm->FLastTime;
    return WaitFor(
        [&] {
          // Only a change between two polls is seen. Windows that end between the same two polls
          // count once, so the wait can last longer than Count windows but not shorter.
          if (FForm->FLastTime != Last) {
            Last = FForm->FLastTime;
            ++Ended;
          }
          return Ended >= Count;
        },
        Ms);
  }

  // Needs an idle window in mode 0. The assertions here end only this helper, not the test that
  // called it; a failure is recorded and the caller goes on.
  void Calibrate() {
    SetTestComponent(*FCard, TTestComponent::Short);
    ASSERT_EQ(FForm->RunMode(), 0);
    Click();
    ASSERT_TRUE(WaitFor([this] { return LogHas(*FForm, "Calibration done."); }, 20000))
        << "log ends with " << LogLines(*FForm).back();
  }
};

TEST_F(EndToEnd, CalibrationThenCoilAndCapacitor) {
  TfmLCR& Form = Start();
  EXPECT_TRUE(Form.btnStart->isEnabled());
  Calibrate();

  const std::vector<TLogLine> Log = LogLines(Form);
  ASSERT_FALSE(Log.empty());
  // The lines written at creation are gone, because a start empties the log before its first line.
  EXPECT_EQ(Log.front(), (TLogLine{"Offset calibration...", false}));
  EXPECT_EQ(Log.back(), (TLogLine{"Calibration done.", false}));
  bool AmplitudeSeen = false;
  for (const TLogLine& Line : Log) {
    // The line must be there and must not be red; a red one leaves the flag false.
    if (Line.Text == "Amplitude calibration...") AmplitudeSeen = !Line.Red;
  }
  EXPECT_TRUE(AmplitudeSeen);
  // The finished calibration has switched the window to measurement by itself, so the clicks below
  // start measurements.
  EXPECT_EQ(Form.RunMode(), 1);
  // The log line comes before the end of the run, so the caption needs a wait of its own.
  EXPECT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Start"; }, 2000));
  EXPECT_EQ(Form.Series1->name(), "Channel 1");

  struct TCase {
    const char* Name;
    TTestComponent Kind;
    Extended Value;
    Extended SeriesOhms;
    const char* Reading;
  };
  // The readings check the scaling as well as the value: 0.01 H has to appear as 10 mH and 2.2e-6
  // F as 2.2 with the micro prefix.
  const TCase Cases[] = {
      {"10 mH with 2 ohm", TTestComponent::Inductor, 0.01L, 2, "Lx= 10 mH"},
      {"2.2 uF", TTestComponent::Capacitor, 2.2e-6L, 0, "Cx= 2.2 \u00B5F"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The part is changed while the window is idle, so no averaging window mixes the old part with
    // the new one.
    SetTestComponent(*FCard, Case.Kind, Case.Value, Case.SeriesOhms);
    Click();
    // Checked without a wait, since the handler writes this line before the click returns.
    EXPECT_EQ(LogLines(Form).front(), (TLogLine{"Start measurement...", false}));
    EXPECT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Stop"; }, 3000));
    EXPECT_FALSE(Form.rgRunMode->isEnabled());
    EXPECT_FALSE(Form.cbIn->isEnabled());
    ASSERT_TRUE(WaitForWindows(4, 15000));
    EXPECT_EQ(Form.lblZ->text().toStdString(), Case.Reading);
    EXPECT_EQ(Form.Series1->count(), 10);
    EXPECT_EQ(Form.Series1->name(), "Re(Z), Ohm      ");
    Click();
    // The stop is logged within the click, while the caption changes back only later.
    EXPECT_EQ(LogLines(Form).back(), (TLogLine{"Stop measurement.", false}));
    EXPECT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Start"; }, 3000));
    EXPECT_TRUE(Form.rgRunMode->isEnabled());
  }
}

TEST_F(EndToEnd, AbortDuringTheOffsetPhase) {
  TfmLCR& Form = Start();
  Click();
  // Without this wait the second click could come before the run is on, and the test would not
  // abort a running calibration.
  ASSERT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Stop"; }, 3000));
  Click();
  // Shown in red, unlike the line for a measurement that is stopped.
  EXPECT_EQ(LogLines(Form).back(), (TLogLine{"Calibration aborted.", true}));
  EXPECT_TRUE(WaitFor([&] { return Form.btnStart->text() == "Start"; }, 3000));
  // Long enough for the amplitude phase to have begun had the abort not held.
  WaitFor([] { return false; }, 1000);
  EXPECT_FALSE(LogHas(Form, "Amplitude calibration..."));
  EXPECT_EQ(LogLines(Form).back(), (TLogLine{"Calibration aborted.", true}));
  // An aborted calibration leaves the mode at 0, whereas a finished one moves on to 1.
  EXPECT_EQ(Form.RunMode(), 0);
  EXPECT_TRUE(Form.rgRunMode->isEnabled());
  // The button starts a calibration again.
  Click();
  EXPECT_EQ(LogLines(Form).front(), (TLogLine{"Offset calibration...", false}));
  Click();
}

TEST_F(EndToEnd, NoDevicesDisableStart) {
  // Emptied before the window exists, because the devices are looked up during its creation.
  SetDriverTable({});
  TfmLCR& Form = Start();
  const std::vector<TLogLine> Log = LogLines(Form);
  // The settings are still applied, and the controllers report what they cannot do
  // without a device, so only the first and the last of these lines are known.
  const auto NotFound = std::find(Log.begin(), Log.end(), TLogLine{"Sound card not found.", true});
  EXPECT_NE(NotFound, Log.end());
  EXPECT_EQ(Log.back(), (TLogLine{"Creation is done.", false}));
  EXPECT_FALSE(Form.btnStart->isEnabled());
  // Qt's index for a combo box with nothing selected.
  EXPECT_EQ(Form.cbIn->currentIndex(), -1);
}

TEST_F(EndToEnd, SettingsAreAppliedAndWrittenBackInOrder) {
  ASSERT_TRUE(WriteText(File("tarnel.ini"),
                        "; kept\n[other]\nx=1\n[TARNEL]\n  input = 7\nReference resistor= 4.7 \n"
                        "swap l<->r=$1\nReference tolerance=0.001\n"));
  TfmLCR& Form = Start();
  EXPECT_EQ(Form.cbIn->currentIndex(), 0) << "a device beyond the devices is refused";
  EXPECT_EQ(Form.cbOut->currentIndex(), 0);
  EXPECT_EQ(Form.edR->text(), "4.7");
  EXPECT_EQ(Form.FRefResistance, 4.7L);
  EXPECT_TRUE(Form.cbSwap->isChecked());
  EXPECT_GT(Form.lblLeft->x(), Form.lblRight->x()) << "swap moves the input labels";
  EXPECT_EQ(Form.cbTolerance->currentIndex(), 1) << "0.1 %";
  EXPECT_EQ(Form.RunController().ReferenceTolerance(), 1e-3L);
  Form.cbTolerance->setCurrentIndex(2);
  EXPECT_EQ(Form.RunController().ReferenceTolerance(), 1e-4L);

  EXPECT_TRUE(Form.close());
  EXPECT_EQ(Form.SignalIn(), nullptr);
  EXPECT_EQ(ReadText(File("tarnel.ini")),
            "; kept\n[other]\nx=1\n[TARNEL]\n  input = 0\nReference resistor= 4.7\n"
            "swap l<->r=1\nReference tolerance=0.0001\nOutput=0\nInput name=Simulated card\n"
            "Output name=Simulated card\n");
}

TEST_F(EndToEnd, FirstCloseWritesTheKeys) {
  TfmLCR& Form = Start();
  EXPECT_EQ(Form.edR->text(), "10");
  EXPECT_FALSE(Form.cbSwap->isChecked());
  EXPECT_TRUE(Form.close());
  EXPECT_EQ(ReadText(File("tarnel.ini")),
            "[Tarnel]\nInput=0\nOutput=0\nReference resistor=10\nSwap L<->R=0\n"
            "Input name=Simulated card\nOutput name=Simulated card\nReference tolerance=0.01\n");
  EXPECT_FALSE(ReadText(File("tarnel.txt")).empty()) << "the mixer report";
}

// Without a folder of its own the window keeps its files in the base directories, and a
// restart finds the settings there again.
TEST_F(EndToEnd, FilesGoToTheBaseDirectoriesAndSurviveARestart) {
  const QString Config = File("config");
  const QString State = File("state");
  // Set before the window is built, so that its files go below the test's folder and not into the
  // user's own.
  setenv("XDG_CONFIG_HOME", Config.toLocal8Bit().constData(), 1);
  setenv("XDG_STATE_HOME", State.toLocal8Bit().constData(), 1);
  // The first pass types a value and closes, the second has a null text and only reads. The casts
  // are needed because the elements of a braced list must share one type.
  for (const char* Text : {static_cast<const char*>("4.7"), static_cast<const char*>(nullptr)}) {
    // Built without the folder argument, which Start would not do.
    FForm = std::make_unique<TfmLCR>(nullptr);
    ASSERT_TRUE(WaitFor([this] { return LogHas(*FForm, "Creation is done."); }, 5000));
    if (Text) {
      FForm->edR->setText(Text);
    } else {
      EXPECT_EQ(FForm->edR->text(), "4.7") << "read back after the restart";
    }
    EXPECT_TRUE(FForm->close());
    FForm.reset();
  }
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_STATE_HOME");
  EXPECT_NE(ReadText(Config + "/tarnel/tarnel.ini").find("Reference resistor=4.7\n"),
            std::string::npos);
  EXPECT_FALSE(ReadText(State + "/tarnel/tarnel.txt").empty()) << "the mixer report";
  EXPECT_FALSE(QFile::exists(File("tarnel.ini")));
}

// Indices change when a server starts or a card is plugged in; the stored names find the
// devices again, and the index keys are written as before.
TEST_F(EndToEnd, StoredDeviceNamesWinOverIndices) {
  std::vector<std::shared_ptr<TDriver>> Cards;
  for (const char* Name : {"Card A", "Card B"}) {
    TSimCardConfig Config;
    Config.Name = Name;
    Cards.push_back(std::make_shared<TSimCard>(Config));
  }
  SetDriverTable({Cards[0], Cards[1]});
  ASSERT_TRUE(WriteText(File("tarnel.ini"),
                        "[Tarnel]\nInput=0\nOutput=1\nInput name=Card B\nOutput name=Card X\n"));
  TfmLCR& Form = Start();
  EXPECT_EQ(Form.SignalIn()->GetDevice(), 1) << "the name moved";
  EXPECT_EQ(Form.SignalOut()->GetDevice(), 1) << "the name is gone: the index";
  EXPECT_TRUE(Form.close());
  EXPECT_EQ(ReadText(File("tarnel.ini")),
            "[Tarnel]\nInput=1\nOutput=1\nInput name=Card B\nOutput name=Card B\n"
            "Reference resistor=10\nSwap L<->R=0\nReference tolerance=0.01\n");
}

// A stored device that is gone (a card unplugged) gives way to one that is there, bound as
// any device is: the output gets its format, not the 11,025 Hz that it has before one is
// chosen, and the calibration is looked for at the rate it will measure at.
TEST_F(EndToEnd, AStoredDeviceThatIsGoneGivesWayToOneThatIsThere) {
  ASSERT_TRUE(WriteText(File("tarnel.ini"), "[Tarnel]\nInput=1\nOutput=1\n"));
  TfmLCR& Form = Start();
  EXPECT_EQ(Form.SignalIn()->GetDevice(), 0);
  EXPECT_EQ(Form.SignalOut()->GetDevice(), 0);
  EXPECT_EQ(Form.SignalOut()->GetSampleRate(), 48000u);
  EXPECT_EQ(Form.RunController().Calibration().SampleRate, 48000u);
  EXPECT_TRUE(LogHas(Form,
                     "Output device 1 of the settings is not there; using \"Simulated "
                     "card\"."));
}

// After a start without cards, a rescan that finds some binds them as the start-up would
// have, by the stored names, before Start is enabled: a calibration then runs on them.
TEST_F(EndToEnd, RescanAfterAStartWithoutCardsBindsTheCardsFound) {
  const auto MakeCard = [](const char* Name) {
    TSimCardConfig Config;
    Config.Name = Name;
    Config.Clock = TSimClock::RealTime;
    return std::make_shared<TSimCard>(Config);
  };
  TDriverList Found;
  SetDriverTable({});
  InstallScannedDrivers([&Found] { return Found; });
  ASSERT_TRUE(
      WriteText(File("tarnel.ini"), "[Tarnel]\nInput name=USB card\nOutput name=USB card\n"));
  TfmLCR& Form = Start();
  ASSERT_FALSE(Form.btnStart->isEnabled());
  const auto Usb = MakeCard("USB card");
  Found = {MakeCard("Other card"), Usb};
  Form.btnRescan->click();
  EXPECT_TRUE(Form.btnStart->isEnabled());
  EXPECT_EQ(Form.SignalIn()->GetDevice(), 1) << "the stored name";
  EXPECT_EQ(Form.SignalOut()->GetDevice(), 1);
  EXPECT_EQ(Form.cbIn->currentIndex(), 1);
  EXPECT_EQ(Form.SignalOut()->GetSampleRate(), 48000u);
  ASSERT_TRUE(Form.SignalIn()->SetAttenuation(0, 1));
  ASSERT_TRUE(Form.SignalIn()->SetAttenuation(1, 0));
  EXPECT_NEAR(static_cast<double>(Usb->State().Gains.Input[0]),
              static_cast<double>(Usb->State().Gains.Input[1]) / 2, 1e-2)
      << "the steps reach the card";
  Click();
  EXPECT_TRUE(WaitFor([&] { return LogHas(Form, "Amplitude calibration..."); }, 5000))
      << "the calibration runs on the card";
  EXPECT_TRUE(Form.close());
  FForm.reset();
  InstallScannedDrivers({});
}

// A reference resistance in the settings that no reading could come from is not applied.
TEST_F(EndToEnd, AReferenceOutsideItsRangeInTheSettingsIsToldAndNotApplied) {
  ASSERT_TRUE(WriteText(File("tarnel.ini"), "[Tarnel]\nReference resistor=-1\n"));
  TfmLCR& Form = Start();
  EXPECT_EQ(Form.FRefResistance, 10.0L);
  EXPECT_EQ(Form.edR->text(), "10");
  EXPECT_TRUE(LogHas(Form,
                     "Settings: Reference resistor=-1 is not a resistance from 0.1 to "
                     "1000000 ohms; 10 ohms are used."));
}

// The constructor leaves the rest of the creation to the event loop. A close before that must
// cancel it, and must not write settings that were never read.
TEST_F(EndToEnd, CloseBeforeTheFirstTickWritesNothing) {
  // Start is not used, since it waits for the end of the creation.
  FForm = std::make_unique<TfmLCR>(nullptr, FDir.path().toStdString());
  EXPECT_TRUE(FForm->close());
  // A condition that is never met just lets events run for 700 ms, so a creation still pending
  // would show itself.
  WaitFor([] { return false; }, 700);
  EXPECT_EQ(FForm->SignalIn(), nullptr) << "no controllers after the close";
  EXPECT_FALSE(QFile::exists(File("tarnel.ini")));
}

TEST_F(EndToEnd, UnwritableSettingsDoNotStopTheClose) {
  // A folder cannot be opened as a file for writing whatever the user's rights, so this fails even
  // for root, where a read-only file would not.
  ASSERT_TRUE(QDir(FDir.path()).mkdir("tarnel.ini"));  // a folder where the file should be
  TfmLCR& Form = Start();
  EXPECT_TRUE(Form.close());
  EXPECT_EQ(Form.SignalIn(), nullptr);
  EXPECT_EQ(Form.SignalOut(), nullptr);
  // The close frees the controllers but not the window, so its log can still be read.
  const TLogLine Last = LogLines(Form).back();
  EXPECT_TRUE(Last.Red);
  // Tests for a beginning only; the reason that follows the words is left open.
  EXPECT_EQ(Last.Text.rfind("Settings not saved", 0), 0u) << Last;
}

// SIGTERM, and SIGHUP of a closed terminal or a logout; SIGPIPE meanwhile ends nothing.
TEST_F(EndToEnd, TerminationSignalClosesLikeTheCloseButton) {
  for (const int Signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(Signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    TfmLCR& Form = Start();
    const TSignalClose CloseOnSignal([&Form] { Form.close(); });
    bool Closed = false;
    QObject::connect(&Form, &TfmLCR::Closed, [&Closed] { Closed = true; });
    std::raise(SIGPIPE);
    std::raise(Signal);
    EXPECT_TRUE(WaitFor([&] { return Closed; }, 3000));
    EXPECT_EQ(Form.SignalIn(), nullptr);
    EXPECT_NE(ReadText(File("tarnel.ini")).find("Swap L<->R=0"), std::string::npos);
    FForm.reset();
    QFile::remove(File("tarnel.ini"));
  }
}

// A start handler processes pending messages when it writes the first line of the emptied
// log; a close request waiting there must not free the controllers under it, and is
// carried out once the handler has returned.
TEST_F(EndToEnd, CloseDuringARunStartWaitsForTheHandler) {
  // Calibration and measurement have start handlers of their own, so both are tried, each with a
  // new window.
  for (const int Mode : {0, 1}) {
    SCOPED_TRACE(Mode == 0 ? "calibration" : "measurement");
    TfmLCR& Form = Start();
    Form.SetRunMode(Mode);
    Form.rgRunModeClick();
    const TSignalClose CloseOnSignal([&Form] { Form.close(); });
    bool Closed = false;
    QObject::connect(&Form, &TfmLCR::Closed, [&Closed] { Closed = true; });
    // Raised before the click, so the request is already waiting when the start handler first
    // processes messages.
    std::raise(SIGTERM);
    Click();
    // Looked at directly after the click: a close carried out inside the handler would already
    // have set this to null.
    EXPECT_NE(Form.SignalIn(), nullptr) << "the handler ran to its end";
    EXPECT_TRUE(WaitFor([&] { return Closed; }, 3000));
    EXPECT_EQ(Form.SignalIn(), nullptr);
    EXPECT_EQ(Form.SignalOut(), nullptr);
    EXPECT_NE(ReadText(File("tarnel.ini")).find("Swap L<->R=0"), std::string::npos);
    FForm.reset();
  }
}

// The window sets '.' for every conversion while it exists, whatever the locale.
TEST_F(EndToEnd, CommaLocale) {
  // Copied into a string, because a later setlocale may overwrite the text behind the returned
  // pointer.
  const std::string SavedNumeric = std::setlocale(LC_NUMERIC, nullptr);
  const QLocale SavedLocale;
  // A failed setlocale changes nothing, so the test can be skipped here without restoring
  // anything.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  QLocale::setDefault(QLocale::German);
  ASSERT_TRUE(WriteText(File("tarnel.ini"), "[Tarnel]\nReference resistor=2.5\n"));
  {
    TfmLCR& Form = Start();
    // Read with a decimal comma, the text "2.5" would stop at the point and give 2.
    EXPECT_EQ(Form.FRefResistance, 2.5L);
    EXPECT_EQ(Form.edR->text(), "2.5");
    Form.edR->setText("4.7");
    EXPECT_EQ(Form.FRefResistance, 4.7L);
    EXPECT_TRUE(Form.lblRStatus->text().isEmpty());
    EXPECT_TRUE(Form.close());
    EXPECT_NE(ReadText(File("tarnel.ini")).find("Reference resistor=4.7\n"), std::string::npos);
    EXPECT_EQ(QLocale().decimalPoint(), ",") << "the close gives the locale back";
  }
  // The window goes first, since it sets the number format while it exists; only then are the
  // saved locales put back.
  FForm.reset();
  std::setlocale(LC_ALL, "C");
  std::setlocale(LC_NUMERIC, SavedNumeric.c_str());
  QLocale::setDefault(SavedLocale);
}

// The cases run in order on one window, and a refused text keeps the last accepted value: "-"
// leaves the 22 before it, and "4,7" leaves the 15 from " 1.5e1 ". An empty text keeps the value
// too, but without a message.
TEST_F(EndToEnd, ReferenceResistanceText) {
  TfmLCR& Form = Start();
  struct TCase {
    const char* Text;
    Extended Expected;
    const char* Status;
  };
  // The limits themselves are accepted, 0.1 and 1e6. 1e400 is too large for a double but still
  // read as a number, so it gets the range message, while 1e99999 is not accepted as a number at
  // all. In marked values the letter takes the place of the point: 4k7 is 4700 and 4R7 is 4.7.
  const TCase Cases[] = {
      {"22", 22, ""},
      {"-", 22, "'-' is not a valid floating point value"},
      {"1e", 22, "'1e' is not a valid floating point value"},
      {"", 22, ""},
      {" 1.5e1 ", 15, ""},
      {"4,7", 15, "'4,7' is not a valid floating point value"},
      // Values no reading could be derived from are refused alike, and marked values taken.
      {"0", 15, "'0' is not a resistance from 0.1 to 1000000 ohms"},
      {"-5", 15, "'-5' is not a resistance from 0.1 to 1000000 ohms"},
      {"1e400", 15, "'1e400' is not a resistance from 0.1 to 1000000 ohms"},
      {"1e99999", 15, "'1e99999' is not a valid floating point value"},
      {"2e6", 15, "'2e6' is not a resistance from 0.1 to 1000000 ohms"},
      {"0.05", 15, "'0.05' is not a resistance from 0.1 to 1000000 ohms"},
      {"0.1", 0.1L, ""},
      {"1e6", 1e6L, ""},
      {"4k7", 4700, ""},
      {"10k", 10000, ""},
      {"4R7", 4.7L, ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    // setText emits textChanged at once, so value and status can be checked without running the
    // event loop.
    Form.edR->setText(Case.Text);
    EXPECT_EQ(Form.FRefResistance, Case.Expected);
    EXPECT_EQ(Form.lblRStatus->text().toStdString(), Case.Status);
  }
}

// The window's reference box and `tarnel measure --reference` read the same texts the same
// way: one rule in the meter, so a value one front end takes the other takes too.
TEST_F(EndToEnd, BothFrontEndsTakeTheSameReferenceTexts) {
  TfmLCR& Form = Start();
  const char* const Texts[] = {"22",      "4k7", "4K7",  "10k",  "4R7", "470m", "1M",  " 1.5e1 ",
                               "1e3 ohm", "0.1", "1e6",  "4,7",  "-",   "1e",   "0",   "-5",
                               "1e400",   "2e6", "0.05", "4k7k", "k7",  "nan",  "inf", "1e99999"};
  for (const char* Text : Texts) {
    SCOPED_TRACE(Text);
    // A value the window never had, so that a taken text shows as a change.
    Form.edR->setText("33");
    ASSERT_EQ(Form.FRefResistance, 33.0L);
    Form.edR->setText(Text);
    const bool WindowTook = Form.lblRStatus->text().isEmpty();
    TMeasureOptions Options;
    std::string Error;
    // As one word: a text such as "-5" is still the reference's value.
    const bool CommandTook = ParseMeasureLine({std::string("--reference=") + Text}, Options, Error);
    ASSERT_EQ(CommandTook, WindowTook) << Error;
    if (CommandTook) {
      EXPECT_EQ(*Options.Reference, Form.FRefResistance);
    } else {
      EXPECT_EQ(Form.FRefResistance, 33.0L);
      EXPECT_EQ(Error, "--reference: " + Form.lblRStatus->text().toStdString());
    }
  }
}

// The flag of AddMessage is the opposite of Red in TLogLine: a message added with false comes out
// red. Text that is empty or only white space adds no line, whatever its flag, while spaces around
// real text are kept.
TEST_F(EndToEnd, MessageLogLinesAndColours) {
  TfmLCR& Form = Start();
  // Removes the lines of the creation, so the comparison below covers the whole log.
  Form.reMes->clear();
  Form.AddMessage("first", true);
  Form.AddMessage(" \t\r\n", false);
  Form.AddMessage("", true);
  Form.AddMessage("  second  ", false);
  Form.AddMessage("third", true);
  EXPECT_EQ(LogLines(Form),
            (std::vector<TLogLine>{{"first", false}, {"  second  ", true}, {"third", false}}));
  // Lines are separated and not ended by a line break, so no empty last line appears.
  EXPECT_EQ(Form.reMes->toPlainText().toStdString(), "first\n  second  \nthird");
  EXPECT_TRUE(Form.reMes->isReadOnly());
}

}  // namespace
