// The whole program on the loopback: it starts on the sound server without a mixer report,
// and with the terminals "shorted" (both input channels record the same played signal), a
// calibration runs through both phases and ends. The headless command's measurement ends
// with the device's error when its server is killed.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <memory>
#include <string>

#include "AlsaTestSupport.h"
#include "app/uTarnel.h"
#include "input/uSignalIn.h"

namespace {

std::vector<std::string> LogLines(const TfmLCR& Form) {
  std::vector<std::string> Lines;
  for (QTextBlock Block = Form.reMes->document()->begin(); Block.isValid(); Block = Block.next())
    Lines.push_back(Block.text().toStdString());
  return Lines;
}

bool LogHas(const TfmLCR& Form, const std::string& Text) {
  for (const auto& Line : LogLines(Form))
    if (Line == Text) return true;
  return false;
}

TEST(TProgramLoopbackTest, ACalibrationCompletes) {
  TAlsaTable Table;
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  auto Form = std::make_unique<TfmLCR>(nullptr, Dir.path().toStdString());
  ASSERT_TRUE(WaitForMessages([&] { return LogHas(*Form, "Creation is done."); }, 10000));
  // The mixer reports only failures under its class name; the server's mixer has a line.
  for (const auto& Line : LogLines(*Form))
    EXPECT_EQ(Line.find("TMixer."), std::string::npos) << Line;
  ASSERT_EQ(Form->RunMode(), 0);
  Form->btnStart->click();
  EXPECT_TRUE(WaitForMessages([&] { return LogHas(*Form, "Calibration done."); }, 40000))
      << "log ends with " << LogLines(*Form).back();
  EXPECT_TRUE(LogHas(*Form, "Amplitude calibration..."));
  EXPECT_EQ(Form->RunMode(), 1);
  Form.reset();
}

// A card whose capture volume is one value for both channels, or that has none, calibrates
// through ALSA as any other: the mixer reports what it cannot set, and the calibration goes
// on. The loopback records the same signal on both channels, as shorted terminals do.
TEST(TProgramLoopbackTest, ACardWithASharedOrNoCaptureVolumeCalibrates) {
  for (const char* Card : {"Tarnel Mono", "Tarnel No Capture Volume"}) {
    SCOPED_TRACE(Card);
    TAlsaTable Table;
    ASSERT_GE(WaveInNamed(Card), 0);
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    QFile Settings(QDir(Dir.path()).filePath("tarnel.ini"));
    ASSERT_TRUE(Settings.open(QIODevice::WriteOnly));
    Settings.write(
        ("[Tarnel]\nInput name=" + std::string(Card) + "\nOutput name=" + Card + "\n").c_str());
    Settings.close();
    auto Form = std::make_unique<TfmLCR>(nullptr, Dir.path().toStdString());
    ASSERT_TRUE(WaitForMessages([&] { return LogHas(*Form, "Creation is done."); }, 10000));
    ASSERT_EQ(Form->SignalIn()->GetDeviceName(Form->SignalIn()->GetDevice()), Card);
    Form->btnStart->click();
    EXPECT_TRUE(WaitForMessages(
        [&] { return LogHas(*Form, "Calibration done.") || LogHas(*Form, "Calibration failed."); },
        40000));
    EXPECT_TRUE(LogHas(*Form, "Calibration done.")) << "log ends with " << LogLines(*Form).back();
    EXPECT_EQ(Form->RunMode(), 1);
    Form.reset();
  }
}

// The server dies under a running measurement: the run ends with the device's error and
// exit status 1, without waiting for a stop of the recording that has already ended.
TEST(TProgramLoopbackTest, AKilledServerEndsTheMeasurementWithItsError) {
  TPrivateServer Server;
  ASSERT_TRUE(Server.Running());
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  QProcess Program;
  Program.start(TARNEL_PROGRAM, {"measure", "--input", LoopbackName, "--output", LoopbackName,
                                 "--calibrate", "--seconds", "60", "--config-dir", Dir.path()});
  ASSERT_TRUE(Program.waitForStarted(10000));
  std::string Err;
  while (Err.find("measuring now") == std::string::npos && Program.waitForReadyRead(20000))
    Err += Program.readAllStandardError().toStdString();
  ASSERT_NE(Err.find("measuring now"), std::string::npos) << Err;
  // Records are coming.
  std::string Out;
  while (Out.empty() && Program.waitForReadyRead(20000))
    Out += Program.readAllStandardOutput().toStdString();
  Server.Stop(SIGKILL);
  ASSERT_TRUE(Program.waitForFinished(20000));
  Err += Program.readAllStandardError().toStdString();
  EXPECT_EQ(Program.exitCode(), 1) << Err;
  EXPECT_NE(Err.find("tarnel: the recording stopped"), std::string::npos) << Err;
  EXPECT_NE(Err.find("ALSA default"), std::string::npos) << Err;
  EXPECT_EQ(Err.find("the recording did not stop"), std::string::npos) << Err;
}

}  // namespace
