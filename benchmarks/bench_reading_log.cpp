// Cost of one window end in the reading log with "every window" on, after 10 and after
// 10,000 logged rows: the reading appended and everything the event loop then does for it
// (the table's row, its layout and the repaint of the shown panel), on the offscreen
// platform. An hour of windows gives about 3,600 rows, so the cost per row must not grow
// with the rows before it. Ends with the figure line "reading_log_window_end_ratio:
// <ratio>", the cost after 10,000 rows over the cost after 10 (medians of the processor
// time over the repetitions).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/uReadingLogView.h"
#include "meter/uRunController.h"
#include "uBenchSupport.h"

namespace {

TReadingLogView* View = nullptr;

// A coil's settled reading as the window records it.
TLoggedReading CoilReading(int Index) {
  TReadout Readout;
  Readout.HasValue = true;
  Readout.Kind = TPartKind::Inductor;
  Readout.Main = {TQuantity::Ls, 0.010L + Index * 1e-9L, 3e-6L};
  Readout.Secondary = {TQuantity::Q, 5.89L, 0.01L};
  Readout.TestPoint = 3;
  Readout.TestFrequency = 187.5L;
  Readout.States = 0;
  return {"2025-06-01 14:03:22", Readout, 10, "L3"};
}

void BM_WindowEnd(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  View->Clear();
  for (int Row = 0; Row < Rows; ++Row) View->Add(CoilReading(Row));
  QCoreApplication::processEvents();
  int Row = Rows;
  for (auto _ : State) {
    View->Add(CoilReading(Row++));
    QCoreApplication::processEvents();
  }
}

BENCHMARK(BM_WindowEnd)->Arg(10)->Arg(10000)->Iterations(100)->Repetitions(5);

// Keeps the console report and records the processor time per iteration of every
// repetition, by the benchmark's argument; the median shrugs off a shared machine's load.
class TRecordingReporter : public benchmark::ConsoleReporter {
 public:
  TRecordingReporter() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& R : Runs) {
      if (R.run_type == Run::RT_Iteration && R.iterations > 0) {
        FSeconds[R.run_name.args].push_back(R.cpu_accumulated_time /
                                            static_cast<double>(R.iterations));
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  double Seconds(const std::string& Args) const {
    const auto Found = FSeconds.find(Args);
    if (Found == FSeconds.end() || Found->second.empty()) return 0.0;
    std::vector<double> Times = Found->second;
    std::sort(Times.begin(), Times.end());
    const std::size_t Middle = Times.size() / 2;
    return Times.size() % 2 == 1 ? Times[Middle] : (Times[Middle - 1] + Times[Middle]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> FSeconds;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication Application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto Meter = std::make_unique<TRunController>();
  auto Log = std::make_unique<TReadingLogView>(*Meter);
  View = Log.get();
  Log->cbEveryWindow->setChecked(true);
  Log->resize(700, 240);
  Log->show();
  QCoreApplication::processEvents();

  TRecordingReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  std::fflush(stdout);

  const double Few = Reporter.Seconds("10");
  const double Many = Reporter.Seconds("10000");
  if (Few > 0 && Many > 0) {
    PrintFigure("reading_log_window_end_us_after_10_rows", Few * 1e6, 1);
    PrintFigure("reading_log_window_end_us_after_10000_rows", Many * 1e6, 1);
    PrintFigure("reading_log_window_end_ratio", Many / Few, 3);
  }
  return 0;
}
