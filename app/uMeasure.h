// The commands that run without a window, on the same meter core, devices, settings file
// and calibration files as the window: "tarnel devices" lists the sound devices, "tarnel
// measure" calibrates, takes compensation steps, and measures, printing one record per
// averaging window; with --save it also writes the latest window to a file at the end of
// the run.
//
// Exit codes: 0 done (also after SIGINT, SIGTERM or SIGHUP, and when standard output is
// closed: each ends the run and keeps what was printed), 1 a device or run error (the
// message is on standard error), 2 a usage error.
// Records go to standard output; log lines and errors to standard error, the log's error
// lines marked with "! ".
#pragma once

#include <QSize>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "meter/uAnalysis.h"
#include "meter/uBinning.h"
#include "meter/uCompensation.h"
#include "meter/uPlanEstimator.h"
#include "signal/uCommon.h"
#include "signal/uFrequencyPlan.h"

struct TCommandLine;

enum class TRecordFormat { Text, Json };

// One compensation step of --compensate: "short", "open" or "load=OHMS".
struct TCompensateRequest {
  TCompensationStep Step = TCompensationStep::Short;
  // The load's true value, ohms, and its tolerance (relative): "load=100,0.1%".
  Extended LoadResistance = 0;
  Extended LoadTolerance = DefaultLoadStandardTolerance;
};

struct TMeasureOptions {
  // A device index or a device name; empty: the one in the settings file.
  std::string Input;
  std::string Output;
  std::optional<Extended> Reference;
  // The reference resistor's tolerance (relative: 0.01, 0.001 or 0.0001); unset: the one
  // in the settings file.
  std::optional<Extended> ReferenceTolerance;
  bool Swap = false;
  bool Calibrate = false;
  // The compensation steps to take after the calibration, in the order given; each is kept
  // in the calibration file. Without --windows or --seconds the command ends after them.
  std::vector<TCompensateRequest> Compensate;
  // The steps are taken on the dense sweep across the card's band, which every plan of the
  // rate then takes by interpolation (--compensate-sweep), instead of on the plan measured.
  bool CompensateOnSweep = false;
  // Measures without the compensation that the calibration file holds.
  bool NoCompensation = false;
  // Before each step and before the measurement after a calibration or a step: wait for
  // Enter.
  bool WaitEnter = false;
  // When to stop: after this many windows, or once this many seconds have passed; neither
  // means at SIGINT, SIGTERM or SIGHUP.
  std::optional<int> Windows;
  std::optional<double> Seconds;
  TRecordFormat Format = TRecordFormat::Text;
  // The parameter pair of the readout; unset keeps the automatic choice.
  std::optional<TParameterSet> Pair;
  // The comparator: a nominal, tolerance bins, absolute limits and a secondary limit; any
  // of them set makes every record give the verdict ("bin") and the deviation.
  TLimits Limits;
  bool Judged() const { return Limits.Active() || Limits.HasNominal(); }
  // Each record gives the range statement (uRangeStatement.h).
  bool Range = false;
  // Where the readings of the run are written as a reading log (uReadingLog.h) at the end;
  // empty: nowhere.
  std::string LogFile;
  // The component of the simulated card (see uComponentText.h); choosing it also chooses
  // the simulated card's devices unless --input or --output name others.
  std::optional<std::string> Sim;
  // The simulated card's preset ("Ideal", "Default", "Onboard codec", "USB interface");
  // empty keeps the card as it is.
  std::string SimPreset;
  // The simulated card's output resistance on both line outputs, ohms; unset keeps it.
  std::optional<Extended> SimOutputResistance;
  // Where the latest window is saved at the end of the run (CSV, .zma, or the chart as PNG
  // or SVG, by the extension); empty: nowhere.
  std::string SaveFile;
  // The frequency plan (--freq, --sweep); unset keeps the stored one.
  std::optional<TPlanRequest> Plan;
  // A sweep's test frequency (--test-freq), Hz; unset keeps the meter's.
  std::optional<Extended> TestFrequency;
  // The meter's speed setting (--speed) and its averaging count (--averages); unset keeps
  // the meter's.
  std::optional<int32_t> Averages;
  std::optional<TSpeed> Speed;
  // The output level in dB below the full test level (--level) and the full-scale voltage in
  // volts rms (--full-scale, uOutputLevel.h); unset keeps the stored ones.
  std::optional<Extended> Level;
  std::optional<Extended> FullScale;
  // The equivalent-circuit model fitted to every window of a sweep (--model): a model's
  // name, a family or "auto" (uPlanFit.h); empty fits none.
  std::string Model;
  // The chart picture's size in pixels.
  int ImageWidth = 1200;
  int ImageHeight = 800;
  // The settings file "tarnel.ini" that gives the devices, the reference and the swap.
  std::string SettingsFile;
  // The folder of the calibration files; empty keeps no calibration.
  std::string DataFolder;
};

// Reads the measure options from the program's command line as the grammar has parsed it
// (uCommandLine.h: the rows of the "measure" command give the options and their values),
// in the order given; the program's own options are left out. Returns false with the
// reason in Error for a value that the option does not take.
bool ParseMeasureOptions(const TCommandLine& Line, TMeasureOptions& Options, std::string& Error);

// Whether the file that --save names is a picture of the chart, which needs a QApplication
// (on the offscreen platform, so still without a display).
bool SavesChartImage(const TMeasureOptions& Options);

// Both need a QCoreApplication and the driver table; a measure that saves a chart image a
// QApplication.
// The devices in aligned columns under a heading line, or as one JSON array of objects
// {"kind", "index", "driver", "mixer" (null for none), "name"}.
int RunDevices(std::ostream& Out, TRecordFormat Format = TRecordFormat::Text);
// Writes the chart of Result as a picture (PNG or SVG by FileName's extension, at Size) with
// Caption under it, drawing Points where given (every point of a frequency plan), else the
// result's own; false with the reason in Error. The program entry hands the command the
// window's chart widget (WriteChartPicture, uMeasurementChart.h), so that the command itself
// links no widgets; without one, --save of a picture fails as a write does.
using TChartPictureWriter =
    std::function<bool(const TAnalysisResult& Result, const std::vector<TPointResult>& Points,
                       const std::string& FileName, const QSize& Size,
                       const std::vector<std::string>& Caption, std::string& Error)>;
int RunMeasure(const TMeasureOptions& Options, std::ostream& Out, std::ostream& Err,
               TChartPictureWriter WriteChart = {});
