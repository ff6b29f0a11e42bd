// Accuracy of the whole meter on the real-time simulated card with its default
// imperfections: one calibration with the terminals shorted, then for each component the
// reading after 1 s and after 5 s from the click on Start, its error against the true
// value, and how long it took until a reading came within 1 %. The figures are printed as
// "name: value" lines; no Google Benchmark loop runs, since the run is bound to real time.
#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "app/uTarnel.h"
#include "input/uSignalIn.h"
#include "platform/sim/uSimCard.h"
#include "signal/uFour1.h"

namespace {

using TClock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& Done, int Ms) {
  const auto Until = TClock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (TClock::now() > Until) return false;
    QEventLoop Loop;
    QTimer::singleShot(2, &Loop, &QEventLoop::quit);
    Loop.exec();
  }
  return true;
}

bool Logged(const TfmLCR& Form, const char* Text) {
  for (QTextBlock Block = Form.reMes->document()->begin(); Block.isValid(); Block = Block.next()) {
    if (Block.text() == Text) return true;
  }
  return false;
}

// The inductance (Inductor true) or capacitance that the window's fit gives for the
// impedances of the last window, at full precision rather than the label's three digits.
Extended Reading(const TfmLCR& Form, bool Inductor) {
  const Extended Omega0 =
      Form.SignalIn()->GetSampleRate() * TwoPi / static_cast<Extended>(Form.SignalIn()->BlockSize);
  Extended S3 = 0, S4 = 0, S5 = 0, S6 = 0;
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const TComplex P = CRecip(Form.FPoints[i].Sum);
    const Extended W = Form.FPoints[i].Weight;
    const Extended Omega = static_cast<Extended>(std::size_t{1} << i) * Omega0;
    const Extended A = CSqrAbs(P);
    S3 += W * A * Omega * Omega;
    S4 += W * P[1] * Omega;
    S5 += W * A / (Omega * Omega);
    S6 += W * P[1] / Omega;
  }
  return Inductor ? -S4 / S3 : S5 / S6;
}

struct TCase {
  const char* Name;
  TSimComponent Component;
  bool Inductor;
  Extended Truth;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication Application(argc, argv);
  TSimCardConfig Config;
  Config.Clock = TSimClock::RealTime;
  const auto Card = std::make_shared<TSimCard>(Config);
  SetDriverTable({Card});
  const QTemporaryDir ProgramDir;
  TfmLCR Form(nullptr, ProgramDir.path().toStdString());
  if (!WaitFor([&] { return Logged(Form, "Creation is done."); }, 5000)) return 1;

  Card->SetComponent(TSimComponent::Short());
  Form.btnStart->click();
  if (!WaitFor([&] { return Logged(Form, "Calibration done."); }, 30000)) return 1;
  WaitFor([&] { return Form.btnStart->text() == "Start"; }, 3000);

  const TCase Cases[] = {
      {"coil_10mH_2ohm", TSimComponent::Inductor(10e-3L, 2), true, 10e-3L},
      {"coil_1mH_0.5ohm", TSimComponent::Inductor(1e-3L, 0.5L), true, 1e-3L},
      {"coil_100uH_0.1ohm", TSimComponent::Inductor(100e-6L, 0.1L), true, 100e-6L},
      {"capacitor_10uF_0.05ohm", TSimComponent::Capacitor(10e-6L, 0.05L), false, 10e-6L},
      {"capacitor_1uF", TSimComponent::Capacitor(1e-6L), false, 1e-6L},
      {"capacitor_100nF", TSimComponent::Capacitor(100e-9L), false, 100e-9L},
  };
  double WorstError = 0;
  double WorstTime = 0;
  for (const TCase& Case : Cases) {
    Card->SetComponent(Case.Component);
    const auto Start = TClock::now();
    Form.btnStart->click();
    double Last = Form.FLastTime;
    double After1 = NAN, After5 = NAN, Within = NAN;
    WaitFor(
        [&] {
          if (Form.FLastTime == Last) return false;
          Last = Form.FLastTime;
          const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
          const double Error = static_cast<double>(
              100 * std::fabs(Reading(Form, Case.Inductor) - Case.Truth) / Case.Truth);
          if (std::isnan(Within) && Error < 1) Within = Seconds;
          if (std::isnan(After1) && Seconds >= 1) After1 = Error;
          if (Seconds >= 5) After5 = Error;
          return Seconds >= 5;
        },
        20000);
    Form.btnStart->click();
    WaitFor([&] { return Form.btnStart->text() == "Start"; }, 3000);
    std::printf("%s_error_after_1s_percent: %.4f\n", Case.Name, After1);
    std::printf("%s_error_after_5s_percent: %.4f\n", Case.Name, After5);
    std::printf("%s_time_to_within_1_percent_s: %.2f\n", Case.Name, Within);
    WorstError = std::isnan(After5) ? INFINITY : std::max(WorstError, After5);
    WorstTime = std::isnan(Within) ? INFINITY : std::max(WorstTime, Within);
  }
  std::printf("accuracy_worst_error_percent: %.4f\n", WorstError);
  std::printf("time_to_reading_within_1_percent_s: %.2f\n", WorstTime);
  Form.close();
  return 0;
}
