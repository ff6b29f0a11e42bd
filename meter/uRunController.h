// The run controller of the meter: starts and stops the calibration and the measurement
// runs over the input and output controllers, keeps the signal levels usable while they go
// on, feeds the measurement blocks to the impedance analysis, and reports everything
// through events, so that a window or a command-line front end only shows it.
//
// Its runs, phases and level handlers are its own. The readout's bookkeeping (the window
// readout, the running average, the history, the shown readout, the readout options and
// the reference tolerance) is the readout keeper's (uReadoutKeeper.h), and the kept
// calibration (the record of the present devices, its file, its applying, the warnings
// before a run, the previous file) is the calibration keeper's (uCalibrationKeeper.h); the
// controller owns one of each and its names for them below forward to them.
//
// Contract:
//   - Everything runs on one thread, the thread of the Qt event loop; the controller's
//     handlers are called from the device components' message handling, and may themselves
//     process pending messages (the first log line after a clear, a device's close wait).
//     InHandler() tells whether such a handler is on the stack; OnIdle is raised when the
//     outermost one has returned. A front end must not call Destroy() while InHandler() is
//     true; it waits for OnIdle instead.
//   - Create() makes the input controller and then the output controller, with Log as
//     their message procedure, and wires them: a change on the output mixer makes the
//     input discard its queued buffers; the measurement blocks go to AnalyseBlock; the
//     input's start and stop events raise OnStart and OnStop. The controllers then hold
//     their first devices, but the output's format is chosen only by SetDevice: a front end
//     sets both devices (from its settings, BindStoredDevices) before the first run. Destroy()
//     frees the input first, then the output; each restores the mixer controls it held.
//   - The state of the controller is the action that StartClick() performs now
//     (FStartClick). It is re-pointed by every transition:
//         run mode      no run               run going on
//         Calibration   StartCalibration     StopCalibration
//         Measurement   StartMeasurement     StopMeasurement
//     A calibration runs in two phases, the offset phase with the output silent and the
//     amplitude phase with the trapezium playing; its end switches the run mode to
//     Measurement. A calibration whose device failed or whose level steps could not be set
//     ends with "Calibration failed." instead, stays in Calibration mode, and keeps the run
//     mode's start. A recording that the input device ended by failing (a sound server that
//     went away) stops the output too and points the start action at the mode's start
//     again, with an error line.
//   - Events (each raised only when set):
//       OnLog(Text, Normal)      a log line; Normal false marks an error (red);
//       OnClearLog()             the log is cleared at the start of every run;
//       OnRunMode(Mode)          a run mode was applied (0 Calibration, 1 Measurement);
//       OnRunStarted(Kind)       a run starts: the place to set up a chart for its kind;
//       OnStart / OnStop         recording started / ended (the input's events);
//       OnCalibrationTrace(T)    the first 10 ms of both channels of a calibration block;
//       OnResult(R)              an averaging window of the measurement has ended;
//       OnReadout(R)             the readout to show changed (see below);
//       OnCalibrated(S)          a calibration ended, with what it found (after the run
//                                mode has switched to Measurement);
//       OnCompensationStep(S)    a compensation step has been taken (see below);
//       OnCalibrationChanged()   the calibration record or its applying changed.
//   - The level handlers return 1 when they changed an attenuation (the device then drops
//     the block) and 0 when nothing was left to change. Each also notes what it saw for
//     the readout: a step taken, a saturation, or a channel weak with nothing left to raise
//     (the node or the junction channel, after the swap). The next block that reaches the
//     analysis carries these notes; a block that carries a step or a saturation may mix
//     two gains, so it stays out of the running average (and, when the device dropped
//     the block itself, one clean block is left out with it). Within a run the weak-signal
//     handler never turns an output up past the step to which a saturation at the input's
//     top step took it: that output also drives the other channel, which would saturate
//     again, and the two handlers would undo each other at every other block. With
//     nothing else left to raise, the weak channel is noted as when every step is at 0.
//   - Readout (uReadout.h, kept by uReadoutKeeper.h): at every window end the window's
//     result, with the notes of its blocks, gives the window readout (WindowReadout(),
//     computed before OnResult is raised). Between window ends, every block updates a
//     running average of the open window's clean blocks; its readout is shown instead
//     while the last window's readout is not settled or rests on fewer than
//     MinSpreadBlocks blocks, which makes the first reading of a run come after a few
//     blocks instead of a second. Readout() is the one shown; OnReadout is raised whenever
//     it changes. Nothing of this allocates per block. The readout's uncertainty budget
//     takes the reference resistor's tolerance (SetReferenceTolerance) and, for readings
//     that the compensation corrects, the steps taken, the load's tolerance and the steps'
//     own noise from the record.
//   - Calibrated() holds while the calibration record has an input calibration for the
//     present devices and rate: from the end of a calibration's amplitude phase, or from
//     the loading of a kept one, until the next calibration starts. Phase() tells what
//     runs (a calibration, a measurement, nothing), for a front end's status line.
//   - Compensation and the kept calibration (uCompensation.h, kept by uCalibrationKeeper.h,
//     the file uCalibrationFile.h), beside the runs above:
//       - The controller holds the calibration record of the present input device, output
//         device and measurement rate (the lower of the two devices' rates). Calibration()
//         is it; UpdateCalibration() loads it from the folder of SetCalibrationFolder when
//         the devices or the rate are other than the record's, puts its input tables into
//         the input calibration and applies its compensation. A front end calls it after
//         choosing devices; the controller calls it before every run. Without a folder
//         nothing is read or written, and the record lives in memory.
//       - A calibration that ends as done becomes the record's input calibration and is
//         saved; the compensation of the previous calibration is dropped (it was measured
//         through the old tables), with a log line.
//       - StartCompensation(Step) runs the multi-sine as a measurement does, with the same
//         level handlers, and gives its blocks to the step's sums instead of the analysis.
//         Each level change starts the sums again; after CompensationWindows averaging
//         windows of recording without one, the step's data are taken into the record
//         (dropping the steps after it), saved, reported in the log and raised with
//         OnCompensationStep, and the recording ends. Start is StopCompensation meanwhile.
//         A step that fails (no signal, a device that failed) logs why and changes nothing.
//       - While the compensation is applied (SetApplyCompensation, on when a record with
//         compensation data is loaded or a step is taken), the analysis's window ends
//         return the compensated readings; with it off, or without data, the readings are
//         those of the analysis alone.
//       - A measurement or a step on devices or a rate without an input calibration logs a
//         warning first, as does an applied compensation that was taken with another
//         reference resistance or other block lengths (then it is not applied).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meter/uAnalysis.h"
#include "meter/uCalibrationKeeper.h"
#include "meter/uCompensation.h"
#include "meter/uCompensationText.h"
#include "meter/uPlanEstimator.h"
#include "meter/uPlanInterpolation.h"
#include "meter/uPlanRun.h"
#include "meter/uReadout.h"
#include "meter/uReadoutKeeper.h"
#include "signal/uCommon.h"

class TSignalIn;
class TSignalOut;
struct TSettings;

enum class TRunKind { Calibration, Measurement };

// The traces of a calibration block: time in milliseconds and both channels as recorded.
struct TCalibrationTrace {
  TDataVector TimeMs;
  TDataVector Channel0;
  TDataVector Channel1;
};

class TRunController {
 public:
  TRunController();
  ~TRunController();
  TRunController(const TRunController&) = delete;
  TRunController& operator=(const TRunController&) = delete;

  void Create();
  void Destroy();
  TSignalIn* SignalIn() const { return FSignalIn.get(); }
  TSignalOut* SignalOut() const { return FSignalOut.get(); }
  TAnalysis& Analysis() { return FAnalysis; }
  const TAnalysis& Analysis() const { return FAnalysis; }

  // The run mode: 0 Calibration, 1 Measurement. SetRunMode only stores it; ApplyRunMode
  // points the start action at the mode's start and raises OnRunMode. Other values change
  // nothing.
  int RunMode() const { return FRunMode; }
  void SetRunMode(int Index) { FRunMode = Index; }
  void ApplyRunMode();

  // What a click on Start does now.
  void StartClick();

  void StartCalibration();
  void StopCalibration();
  void StartMeasurement();
  void StopMeasurement();
  void OnStopOffSetCalibr(void* Sender);
  void OnStopAmplitudeCalibr(void* Sender);

  int32_t PlotCalibrBlock(TDataMatrix& Data);
  int32_t OutputOverload(int32_t Channel);
  int32_t InputOverload(int32_t Channel);
  int32_t InputUnderload(int32_t Channel);
  // The measurement's block handler: one analysis step with the channel roles read from
  // FSwapSource at every block; raises OnResult at a window end. Returns 0, except during a
  // compensation step, whose blocks it takes instead: 1 once the step has its blocks.
  int32_t AnalyseBlock(TDataMatrix& Data);
  // The latest window's result, if a window has ended since Create().
  const std::optional<TAnalysisResult>& LastResult() const { return FLastResult; }

  // Binds both controllers to the devices of the settings, as ChooseDevice finds them
  // (the stored name, else the stored index). A side whose device is not there or does not
  // work takes the first device that works, with a log line, so that the output's format
  // is always chosen; the stored names are kept for RescanDevices.
  void BindStoredDevices(const TSettings& Settings);
  // Scans the system's sound devices again (a card plugged in later, a sound server
  // started later) and binds both controllers anew, each to the device of the name it had
  // where that is still there. A controller that had no device (a start without cards)
  // looks for the stored name of BindStoredDevices; where no device has the name or the
  // index, each takes the first device that works, so that a device is bound whenever one
  // is found. Only while no run is going on.
  void RescanDevices();
  // The readout. SetReadoutOptions recomputes the readouts from their inputs at once and
  // raises OnReadout, also while no run goes on.
  const TReadoutOptions& ReadoutOptions() const { return FReadout.ReadoutOptions(); }
  void SetReadoutOptions(const TReadoutOptions& Options) { FReadout.SetReadoutOptions(Options); }
  // The readout shown now; null before the first block of a measurement.
  const TReadout* Readout() const { return FReadout.Readout(); }
  // The readout of the latest window of this run.
  const std::optional<TReadout>& WindowReadout() const { return FReadout.WindowReadout(); }
  // What that readout was computed from.
  const std::optional<TReadoutInput>& WindowInput() const { return FReadout.WindowInput(); }
  bool Calibrated() const { return FKept.Calibrated(); }
  TRunPhase Phase() const { return FPhase; }

  void Log(const std::string& Text, bool Normal);
  bool InHandler() const { return FHandlerDepth > 0; }

  // Compensation and the kept calibration (see the contract).
  static constexpr int CompensationWindows = 3;
  void SetCalibrationFolder(const std::string& Folder) { FKept.SetCalibrationFolder(Folder); }
  void UpdateCalibration();
  const TCalibrationRecord& Calibration() const { return FKept.Calibration(); }
  // The record in words, for the typed reference and the time now.
  TCalibrationStatus CalibrationStatus() const { return FKept.CalibrationStatus(); }
  void SetApplyCompensation(bool Apply) {
    FApplyPlanCompensation = Apply;
    FKept.SetApplyCompensation(Apply);
  }
  bool CompensationApplied() const { return FKept.CompensationApplied(); }
  // LoadResistance: the true value of the load, in ohms, for the Load step, and
  // LoadTolerance its tolerance (relative).
  // OnDenseSweep takes the step on the dense sweep across the card's band
  // (DenseSweepRequest, uPlanInterpolation.h) instead of the plan of the runs, for a
  // compensation that every plan of the rate takes by interpolation.
  void StartCompensation(TCompensationStep Step, Extended LoadResistance = 0,
                         Extended LoadTolerance = DefaultLoadStandardTolerance,
                         bool OnDenseSweep = false);
  // How long a step on a plan records at least, beyond the CompensationWindows windows
  // that every step takes: on the plan of the runs (0 by default) and on the dense sweep,
  // whose many tones share the level, so that each has less of it than a plan of few tones
  // has. A value that is not a finite non-negative number keeps the one before.
  double PlanStepSeconds() const { return FPlanStepSeconds; }
  void SetPlanStepSeconds(double Seconds) {
    if (std::isfinite(Seconds) && Seconds >= 0) FPlanStepSeconds = Seconds;
  }
  double SweepStepSeconds() const { return FSweepStepSeconds; }
  void SetSweepStepSeconds(double Seconds) {
    if (std::isfinite(Seconds) && Seconds >= 0) FSweepStepSeconds = Seconds;
  }
  void StopCompensation();
  bool CompensationRunning() const { return FStep.has_value(); }
  // A calibration that replaces a kept file leaves that file as the previous one
  // (uKeptCalibration.h); RestorePreviousCalibration goes back to it once, while no run
  // goes on, and loads it. False, with a log line, when it could not.
  bool HasPreviousCalibration() const { return FKept.HasPreviousCalibration(); }
  bool RestorePreviousCalibration();
  // The reference resistor's tolerance (relative) for the readout's uncertainty; a value
  // that is not a finite non-negative number keeps the one before.
  void SetReferenceTolerance(Extended Tolerance) { FReadout.SetReferenceTolerance(Tolerance); }
  Extended ReferenceTolerance() const { return FReadout.ReferenceTolerance(); }
  // How much of the running step's recording is done, 0 .. 1; 0 without a step.
  double CompensationProgress() const;
  // Whether the latest calibration or compensation step could not be kept in the folder
  // (it is logged as "Calibration not saved: ..."); it is still applied.
  bool CalibrationUnsaved() const { return FKept.CalibrationUnsaved(); }

  // The frequency plan of the next runs (see the contract).
  const TPlanRequest& PlanRequest() const { return FPlanRequest; }
  void SetPlanRequest(const TPlanRequest& Request) { FPlanRequest = Request; }
  // The plan estimator's target uncertainty (TAveraging::Target), beside the speed; 0: none.
  Extended AveragingTarget() const { return FAveragingTarget; }
  void SetAveragingTarget(Extended Target) { FAveragingTarget = Target; }
  // The tone of a Spot, Standard or List plan that the readout reads (index into the
  // plan's tones; one outside them reads the first).
  std::size_t PlanTestTone() const { return FPlanTestTone; }
  void SetPlanTestTone(std::size_t Tone) { FPlanTestTone = Tone; }
  // The test frequency of a sweep (Hz): the readout reads the tone nearest it, from the
  // next reading on; 0 reads the one nearest DefaultSweepTestFrequency.
  Extended PlanTestFrequency() const { return FPlanTestFrequency; }
  void SetPlanTestFrequency(Extended Hz) { FPlanTestFrequency = Hz; }
  // The tone of the run's plan that the readout reads: a sweep's nearest its test frequency,
  // PlanTestTone for the other plans.
  std::size_t PlanReadTone() const;
  // Whether the run going on, or the last one, runs a plan other than Octaves, and that
  // plan on the run's rate.
  bool PlanRun() const { return FPlanRun; }
  const TFrequencyPlan& RunPlan() const { return FRunPlan; }
  // The latest complete plan reading of this run, with every point of the plan.
  const std::optional<TPlanReading>& LastPlanReading() const { return FLastPlanReading; }
  const TPlanEstimator& PlanEstimator() const { return FPlanEstimator; }
  // The compensations taken on plans, one per plan and rate, kept and saved with the
  // calibration record (uCalibrationKeeper.h).
  const std::vector<TPlanCompensation>& PlanCompensations() const {
    return FKept.PlanCompensations();
  }
  // Whether the present plan reading is compensated, and by what: "taken on this plan",
  // "interpolated from the 10 Hz to 21.4 kHz sweep" (ChoosePlanCompensation,
  // uPlanInterpolation.h); "" without.
  bool PlanCompensated() const { return FPlanCompensated; }
  const std::string& PlanCompensationText() const { return FPlanCompensationText; }
  // The compensation on the run plan's tones that the present plan reading takes: the kept
  // one of the plan, or the one interpolated from the sweep's; empty without.
  const TPlanCompensation& AppliedPlanCompensation() const { return FAppliedPlanCompensation; }
  TPlanCompensationChoice PlanCompensationChoice() const { return FPlanCompensationChoice; }

  // The output level, dB below the full test level (uOutputLevel.h): every measurement and
  // compensation step plays its test signal at it. A change while a measurement runs plays
  // the signal again at once and starts the averaging again, as a new run does; a
  // compensation step keeps the level it began with. A value that IsOutputLevel refuses
  // changes nothing.
  Extended OutputLevel() const { return FOutputLevel; }
  void SetOutputLevel(Extended Db);
  // The amplitude of each tone of the test signal last played, full-scale units, with the
  // output level; 0 before one was played.
  Extended ToneAmplitude() const { return FToneAmplitude; }
  // The output level of the test signal last played (a compensation step plays on at the
  // level it began with).
  Extended PlayedLevel() const { return FPlayedLevel; }
  // The output mixer's factor over its present attenuation steps (MixerFactor) while a
  // measurement or a compensation step runs; 1 otherwise (a run starts at step 0), and
  // without the output controller or its channels.
  Extended OutputMixerFactor() const;

  // Whether the channel roles are swapped (U1 from channel 1); read at every block.
  std::function<bool()> FSwapSource;
  // The speed setting (uSpeed.h), read at every block of a measurement: it ends the octave
  // analysis's windows (OctaveWindowBlocks) and the plan estimator's readings; unset reads
  // as the default, medium with a count of one.
  std::function<TSpeedSetting()> FSpeedSource;
  // Called at every window end of a plan run once LastPlanReading() holds the new reading,
  // before OnResult; for the meter object's model fit.
  std::function<void()> FPlanReadingSink;
  // The action of a click on Start; every run transition points it elsewhere.
  std::function<void()> FStartClick;

  TMessageProc OnLog;
  std::function<void()> OnClearLog;
  std::function<void(int Mode)> OnRunMode;
  std::function<void(TRunKind Kind)> OnRunStarted;
  TNotifyEvent OnStart;
  TNotifyEvent OnStop;
  std::function<void(const TCalibrationTrace& Trace)> OnCalibrationTrace;
  std::function<void(const TAnalysisResult& Result)> OnResult;
  std::function<void(const TReadout& Readout)> OnReadout;
  std::function<void(const TCalibrationSummary& Summary)> OnCalibrated;
  std::function<void()> OnIdle;
  std::function<void(TCompensationStep Step)> OnCompensationStep;
  std::function<void()> OnCalibrationChanged;
  // Seconds since 1970-01-01 UTC; the system clock unless replaced.
  std::function<int64_t()> FNow;

 private:
  // Binds the controller to device Index (anew when Again, which SetDevice would skip for
  // the device it has), or to its first device that works when Index is none or is refused;
  // with a Role ("Input", "Output") that names a stored device Name, the fallback is logged.
  template <typename TController>
  void BindFoundDevice(TController& Controller, int32_t Index, bool Again, const std::string& Name,
                       const char* Role);
  void HandleStart(void* Sender);
  void HandleStop(void* Sender);
  void CalibrationFailed(void* Sender);
  int64_t Now() const;
  void MatchSampleRates();
  // A level handler's result; a change starts the step's sums again.
  int32_t StepLevel(int32_t Changed);
  int32_t StepBlock(TDataMatrix& Data);
  void EndCompensationStep();
  // The frames a step records at one level before it is taken.
  uint64_t StepFramesNeeded() const;
  // The mode's start action, without raising OnRunMode.
  void PointStartAtTheMode();
  // Puts Request on the run's rate and plays its period; false (logged) when the rate does
  // not take it. Only for a kind other than Octaves.
  bool PlayPlan(const TPlanRequest& Request);
  // The run plan's period at the output level; returns its crest factor.
  Extended PlayPlanPeriod();
  // The octave multi-sine at the output level.
  void PlayMultiSin();
  // The plan compensation taken on the run's plan, or null.
  const TPlanCompensation* FindPlanCompensation() const;
  // Sets the estimator's corrections for a measurement of the run's plan, with the log
  // line of a compensation that is not applied.
  void ApplyPlanCompensation();
  int32_t PlanBlock(TDataMatrix& Data, bool Swapped);
  // A level handler's result in a plan run: a change starts the estimator's blocks again.
  int32_t PlanLevel(int32_t Changed);
  void EndPlanStep(TCompensationStep Step, Extended LoadResistance, Extended LoadTolerance);
  // The readout's budget in a plan run: the plan compensation's steps and noise.
  TReadoutBudget PlanBudget(bool Compensated, const TLevelEvents& Levels);

  struct TStepRun {
    TCompensationStep Step;
    Extended LoadResistance;
    Extended LoadTolerance;
    // Frames recorded since the last level change.
    uint64_t Frames;
    bool Complete;
    bool OnDenseSweep;
  };
  std::optional<TStepRun> FStep;
  TStepSums FStepSums;
  // The channel factors that the open and the load step measure through.
  TPointCorrections FStepCorrections{};
  // The devices' names in the settings, for a rescan after a start without them.
  std::string FStoredInput;
  std::string FStoredOutput;

  // Held by every handler; the last one out raises OnIdle.
  class TBusy {
   public:
    explicit TBusy(TRunController& Controller);
    ~TBusy();
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

   private:
    TRunController& FController;
  };
  int32_t FHandlerDepth = 0;

  TAnalysis FAnalysis;
  // The readout's bookkeeping and the kept calibration, over the analysis.
  TReadoutKeeper FReadout{FAnalysis};
  TCalibrationKeeper FKept{FAnalysis};
  std::unique_ptr<TSignalIn> FSignalIn;
  std::unique_ptr<TSignalOut> FSignalOut;
  int FRunMode = 0;
  TCalibrationTrace FTrace;
  // The amplitude calibration's blocks at the trapezium's harmonics, and its fundamental (Hz;
  // 0 outside the amplitude phase).
  std::vector<TCalibrationSpectrum> FCalibrationSpectra;
  Extended FCalibrationFundamental = 0;
  std::optional<TAnalysisResult> FLastResult;
  TRunPhase FPhase = TRunPhase::Idle;
  // Per output channel, the lowest attenuation that the weak-signal handler may set in this
  // run: the step to which a saturation at the input's top step took it (0 at a run start).
  std::array<int32_t, 2> FOutputFloor{};

  TPlanRequest FPlanRequest;
  std::size_t FPlanTestTone = 0;
  Extended FPlanTestFrequency = 0;
  bool FPlanRun = false;
  TFrequencyPlan FRunPlan;
  TPlanEstimator FPlanEstimator;
  Extended FAveragingTarget = 0;
  // Blocks still to leave out after a level change.
  int32_t FPlanSkip = 0;
  bool FPlanCompensated = false;
  // The request that the run plays, and the compensation applied to its plan's tones.
  TPlanRequest FRunRequest;
  TPlanCompensation FAppliedPlanCompensation;
  double FPlanStepSeconds = 0;
  double FSweepStepSeconds = DenseSweepStepSeconds;
  std::string FPlanCompensationText;
  TPlanCompensationChoice FPlanCompensationChoice = TPlanCompensationChoice::None;
  bool FApplyPlanCompensation = true;
  std::optional<TPlanReading> FLastPlanReading;
  Extended FOutputLevel = 0;
  Extended FToneAmplitude = 0;
  Extended FPlayedLevel = 0;
};
