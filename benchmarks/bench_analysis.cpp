// Cost of the analysis of one recorded measurement block against the time the block takes
// to record at 44.1 kHz: decoding 2048 16-bit stereo frames, the two transforms and the ten
// points, on the meter core without a window. Ends with the figure lines
// "block_analysis_percent_of_realtime: <percent>" (the ordinary block, no window end) and
// "window_end_block_us: <us>" (a block that also ends an averaging window and builds its
// result record, once a second in a measurement); then the ordinary block with the
// compensation applied, against the plain one ("compensated_block_analysis_ratio").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meter/uAnalysis.h"
#include "signal/uFour1.h"
#include "uBenchSupport.h"

namespace {

constexpr uint32_t SampleRate = 44100;
constexpr uint32_t BlockFrames = 2048;
constexpr std::size_t Channels = 2;
constexpr double SecondInDays = 1.0 / 86400;

TAnalysis Analysis;

// One period of the multi-sine through 10 mH with 2 ohm over the 10 ohm reference, as the
// interleaved 16-bit frames the sound card delivers.
std::vector<int16_t> MakeFrames() {
  std::vector<int16_t> Frames(BlockFrames * Channels);
  std::vector<Extended> Node(BlockFrames, 0.0L);
  std::vector<Extended> Junction(BlockFrames, 0.0L);
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const std::size_t Harmonic = std::size_t{1} << i;
    const Extended Omega = Harmonic * (SampleRate * TwoPi / BlockFrames);
    const std::complex<Extended> Divider =
        10.0L / (10.0L + std::complex<Extended>(2, Omega * 0.01L));
    for (std::size_t n = 0; n < BlockFrames; ++n) {
      const Extended Angle = TwoPi * ((Harmonic * n) % BlockFrames) / BlockFrames + 0.7L * i;
      Node[n] += 0.08L * std::cos(Angle);
      Junction[n] += 0.08L * std::abs(Divider) * std::cos(Angle + std::arg(Divider));
    }
  }
  for (std::size_t n = 0; n < BlockFrames; ++n) {
    Frames[Channels * n] = static_cast<int16_t>(std::lrint(Node[n] * 32767.5L));
    Frames[Channels * n + 1] = static_cast<int16_t>(std::lrint(Junction[n] * 32767.5L));
  }
  return Frames;
}

void Decode(const std::vector<int16_t>& Frames, TDataMatrix& Block) {
  for (std::size_t c = 0; c < Channels; ++c) {
    for (std::size_t k = 0; k < BlockFrames; ++k) {
      Block[c][k] = DecodeSample16(&Frames[Channels * k + c]);
    }
  }
}

void PrepareAnalysis(const double& Now) {
  Analysis.SetSampleRateSource([] { return SampleRate; });
  Analysis.SetBlockSizeSource([] { return BlockFrames; });
  Analysis.SetTimeOfDay([&Now] { return Now; });
  Analysis.Restart();
  Analysis.SetLastTime(Now);
}

// The clock stands still, so the window stays open: the path of every block but one a
// second.
void BM_Block(benchmark::State& State) {
  const std::vector<int16_t> Frames = MakeFrames();
  TDataMatrix Block(Channels, TDataVector(BlockFrames));
  const double Now = 0.5;
  PrepareAnalysis(Now);
  for (auto _ : State) {
    Decode(Frames, Block);
    benchmark::DoNotOptimize(Analysis.AnalyseBlock(Block, false));
    benchmark::ClobberMemory();
  }
}

// A second passes between blocks, so each one ends a window and returns its result.
void BM_WindowEndBlock(benchmark::State& State) {
  const std::vector<int16_t> Frames = MakeFrames();
  TDataMatrix Block(Channels, TDataVector(BlockFrames));
  double Now = 0.5;
  PrepareAnalysis(Now);
  for (auto _ : State) {
    Now += SecondInDays;
    if (Now >= 1) Now -= 1;
    Decode(Frames, Block);
    benchmark::DoNotOptimize(Analysis.AnalyseBlock(Block, false));
  }
}

// The ordinary block with the compensation's point corrections set: the second set of sums.
void BM_CompensatedBlock(benchmark::State& State) {
  const std::vector<int16_t> Frames = MakeFrames();
  TDataMatrix Block(Channels, TDataVector(BlockFrames));
  const double Now = 0.5;
  TPointCorrections Corrections{};
  for (TPointCorrection& C : Corrections) C = {{1.001L, -0.002L}, {1e-7L, 1e-5L}, {1.009L, 2e-4L}};
  Analysis.SetCorrections(Corrections);
  PrepareAnalysis(Now);
  for (auto _ : State) {
    Decode(Frames, Block);
    benchmark::DoNotOptimize(Analysis.AnalyseBlock(Block, false));
    benchmark::ClobberMemory();
  }
  Analysis.SetCorrections(std::nullopt);
}

BENCHMARK(BM_Block)->Repetitions(5)->MinTime(0.2);
BENCHMARK(BM_CompensatedBlock)->Repetitions(5)->MinTime(0.2);
BENCHMARK(BM_WindowEndBlock)->Repetitions(5)->MinTime(0.2);

// Keeps the console report and records the processor time per iteration of every
// repetition; the machine may be shared, and the median of processor times shrugs off load.
class TRecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Without colour, so no escape sequence sticks to the first figure line.
  TRecordingReporter() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& R : Runs) {
      if (R.run_type == Run::RT_Iteration && R.iterations > 0) {
        FSeconds[R.run_name.function_name].push_back(R.cpu_accumulated_time /
                                                     static_cast<double>(R.iterations));
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  // Median over the repetitions; 0 for a benchmark that did not run.
  double Seconds(const std::string& Name) const {
    const auto Found = FSeconds.find(Name);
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRecordingReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  std::fflush(stdout);

  const double BlockDuration = static_cast<double>(BlockFrames) / SampleRate;
  if (const double Block = Reporter.Seconds("BM_Block"); Block > 0) {
    PrintFigure("block_analysis_percent_of_realtime", 100 * Block / BlockDuration, 4);
  }
  if (const double WindowEnd = Reporter.Seconds("BM_WindowEndBlock"); WindowEnd > 0) {
    PrintFigure("window_end_block_us", WindowEnd * 1e6, 1);
  }
  const double Plain = Reporter.Seconds("BM_Block");
  if (const double Compensated = Reporter.Seconds("BM_CompensatedBlock"); Compensated > 0) {
    PrintFigure("compensated_block_analysis_percent_of_realtime", 100 * Compensated / BlockDuration,
                4);
    if (Plain > 0) PrintFigure("compensated_block_analysis_ratio", Compensated / Plain, 3);
  }
  return 0;
}
