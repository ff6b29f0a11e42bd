// The meter as one object: the run controller with everything a front end would otherwise
// assemble around it — the settings file, the devices chosen by index or name, the
// reference resistance, the swap of the channel roles, the calibration folder with its
// kept calibration, the rescan, the start-up, the question before a Start replaces a kept
// calibration, and the close. The window and the headless command each create one and only
// show it and drive it. Qt Core only.
//
// Contract:
//   - Everything runs on the thread of the Qt event loop, as the run controller's contract
//     says (uRunController.h); its events are the meter's run events and a front end sets
//     them on RunController() directly. The meter's own log lines go to the run
//     controller's OnLog, as the controllers' do. The meter raises one event of its own:
//       OnReferenceChanged(Ohms)  the reference resistance in use changed: raised by
//                                 SetReference, SetReferenceText and ReadSettings once
//                                 the new value is in the analysis, never for a value
//                                 equal to the one before nor for a refused one.
//       OnPlanChanged(Request)    the frequency plan changed: raised by SetPlan,
//                                 SetPlanText and ReadSettings once the run controller
//                                 has the new plan, never for a plan equal to the one
//                                 before nor for a refused one.
//       OnPlanModel(Model)        a model was fitted to the plan reading: at every window
//                                 end of a plan run while a model is chosen (before the
//                                 run controller's OnResult of that window), and when
//                                 SetModelChoice changes the choice while there is a
//                                 plan reading.
//   - The model choice (uPlanFit.h: "auto", "resistor", "capacitor", "inductor",
//     "speaker", a model's name, or "none") is a setting like the plan: kept in the
//     settings file as the key "Model" once a choice other than "none" has been set.
//     PlanModel() is the fit of the run controller's LastPlanReading(), none without one
//     or while the choice is "none".
//   - The frequency plan (signal/uFrequencyPlan.h) is a setting like the reference: the
//     run controller plays and analyses it from the next run on (uRunController.h). It is
//     kept in the settings file as the key "Frequency plan" in PlanRequestText's words;
//     the key is written once a plan other than Octaves has been set, so that a settings
//     file stays as it was until then.
//   - Start-up, in this order: Create() makes the controllers (their first devices);
//     ReadSettings() reads the settings file (problems go to its Problem, one line each)
//     and takes the stored reference, swap, tolerance and AskBeforeReplacing;
//     BindStoredDevices() or SetDevices() binds the devices; SetCalibrationFolder() and
//     UpdateCalibration() load the kept calibration of the devices. A front end may change
//     the reference, the swap or the tolerance between the steps (the command's options
//     do). StartUp() is the whole sequence as the window runs it, with its log lines and a
//     call back to the front end between the binding and the loading.
//   - A Start: StartClick() is the run controller's start action, after the question that
//     StartNeedsConfirmation() calls for (ReplaceQuestion() is its text), which the front
//     end answers by its Ask.
//   - Close: SaveSettings() writes the devices (index and name), the reference, the swap,
//     the tolerance and AskBeforeReplacing, with the front end's own keys added by its
//     Extra, while the controllers are there; Close() then frees them (the input first).
//     Shutdown() is both, with the log line of a failed write. Close() and Shutdown() must
//     not be called while RunController().InHandler() is true.
//   - From a handler of any event a front end may call the setters (reference, swap,
//     tolerance) and read everything; the device changes, Rescan(), UpdateCalibration(),
//     StartUp(), StartClick(), Close() and Shutdown() are for the front end's own handlers,
//     outside the controller's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "meter/uBench.h"
#include "meter/uIniFile.h"
#include "meter/uOutputLevel.h"
#include "meter/uPlanFit.h"
#include "meter/uRunController.h"
#include "meter/uSettings.h"
#include "signal/uCommon.h"
#include "signal/uFrequencyPlan.h"

// The one rule for a reference resistance typed by a user or given on a command line: a
// resistance text (uResistanceText.h: "10", "4k7", "470m", "1e3 ohm") whose value
// IsReferenceResistance takes. Returns "" with the value in Ohms, or why the text is
// refused ("'4,7' is not a valid floating point value", "'0' is not a resistance from 0.1
// to 1000000 ohms"), leaving Ohms untouched.
std::string ReadReferenceText(std::string_view Text, Extended& Ohms);

// The device that Text names among Count devices: an index, or the first device whose name
// is Text; -1 for none.
int32_t FindDeviceByText(const std::string& Text, int32_t Count,
                         const std::function<std::string(int32_t)>& NameOf);

// The model choice that fits nothing.
inline constexpr const char* NoModelChoice = "none";

class TMeter {
 public:
  TMeter();
  ~TMeter();
  TMeter(const TMeter&) = delete;
  TMeter& operator=(const TMeter&) = delete;

  TRunController& RunController() { return FRunController; }
  const TRunController& RunController() const { return FRunController; }
  TSignalIn* SignalIn() const { return FRunController.SignalIn(); }
  TSignalOut* SignalOut() const { return FRunController.SignalOut(); }

  // The settings file "tarnel.ini"; empty: none (nothing is read or written).
  void SetSettingsFile(const std::string& FileName) { FSettingsFile = FileName; }
  const std::string& SettingsFile() const { return FSettingsFile; }

  void Create();
  void Close();

  // The start-up of a front end that shows the devices and the settings: writes the mixer
  // report to ReportFile (none for ""), creates the controllers, logs "Sound card not
  // found." (an error) when a side has no device, then each of Problems (errors: what the
  // front end found wrong with its files), reads the settings and binds the stored devices;
  // calls Show, where the front end shows the devices, the reference, the swap and the
  // tolerance (and may set them); then sets the tolerance it read again, loads the kept
  // calibration of the devices and logs "Creation is done.". Returns whether both sides
  // have a device.
  bool StartUp(const std::string& ReportFile, const std::vector<std::string>& Problems,
               const std::function<void()>& Show);
  // The close of such a front end: while the controllers are there, writes the settings with
  // Extra's keys (SaveSettings) and logs "Settings not saved: " and why, when they were not
  // written; then frees the controllers (Close). Returns that log line, or "".
  std::string Shutdown(const std::function<void(TIniFile&)>& Extra = {});
  // Whether both controllers are there and each has a device to choose from.
  bool DevicesFound() const;

  // Reads the settings file: the stored devices (for BindStoredDevices and the names of
  // Settings()), the reference resistance, the swap and the reference tolerance, each
  // missing or refused key keeping the meter's present value. A file that cannot be read
  // is told to Problem as "Settings not read: ...", a refused key as ReadSettings says.
  void ReadSettings(const std::function<void(const std::string&)>& Problem);
  // What ReadSettings read.
  const TSettings& Settings() const { return FSettings; }
  // Writes the settings and the tolerance, then Extra's keys, and updates the file; returns
  // "" or why the file was not written. Only while the controllers are there.
  std::string SaveSettings(const std::function<void(TIniFile&)>& Extra = {});

  // The devices: as the settings name them (the run controller's BindStoredDevices), or
  // by index. SetDevices returns false when a controller did not take its device.
  void BindStoredDevices();
  bool SetDevices(int32_t Input, int32_t Output);
  // One side at a time, as a device list does; loads the kept calibration of the new
  // devices. Returns the device the controller holds afterwards.
  int32_t SetInputDevice(int32_t Index);
  int32_t SetOutputDevice(int32_t Index);
  // Scans the sound devices again (the run controller's RescanDevices); false without
  // controllers.
  bool Rescan();

  // The devices as a front end names them, by text: a device index or a device name
  // (FindDeviceByText); -1 for none. StoredDevices() are the ones the settings name, by
  // index and name (ChooseDevice over Settings()). ChooseDevices binds Input and Output
  // by SetDevices, an empty text taking Fallback's device, and returns "" or why not: "no
  // input device X" or "no output device X" (nothing is bound then), "the device N cannot
  // be used". Only while the controllers are there.
  struct TDeviceChoice {
    int32_t Input = -1;
    int32_t Output = -1;
  };
  TDeviceChoice StoredDevices() const;
  int32_t FindInputDevice(const std::string& Text) const;
  int32_t FindOutputDevice(const std::string& Text) const;
  std::string ChooseDevices(const std::string& Input, const std::string& Output,
                            TDeviceChoice Fallback);

  // The reference resistance in ohms, as the analysis uses it. SetReference takes a value
  // that IsReferenceResistance takes and returns false for any other; SetReferenceText
  // reads Text by ReadReferenceText and returns its refusal, or "".
  Extended Reference() const { return FRunController.Analysis().RefResistance(); }
  bool SetReference(Extended Ohms);
  std::string SetReferenceText(std::string_view Text);
  // The run mode, 0 Calibration or 1 Measurement: stored and applied (the run controller's
  // SetRunMode and ApplyRunMode).
  void SetRunMode(int Mode) {
    FRunController.SetRunMode(Mode);
    FRunController.ApplyRunMode();
  }
  // Whether the channel roles are swapped (U1 from channel 1), read at every block.
  bool Swap() const { return FSwap; }
  void SetSwap(bool Swap) { FSwap = Swap; }
  void SetReferenceTolerance(Extended Tolerance) {
    FRunController.SetReferenceTolerance(Tolerance);
  }
  Extended ReferenceTolerance() const { return FRunController.ReferenceTolerance(); }

  // The kept calibration (see the run controller's contract).
  void SetCalibrationFolder(const std::string& Folder) {
    FRunController.SetCalibrationFolder(Folder);
  }
  void UpdateCalibration() { FRunController.UpdateCalibration(); }
  // A compensation step on the dense sweep across the card's band (DenseSweepRequest,
  // uPlanInterpolation.h), kept with the calibration; every plan of the rate then takes its
  // corrections by interpolation unless a step was taken on the plan itself. The run
  // controller's StartCompensation does a step on the plan of the runs.
  void StartSweepCompensation(TCompensationStep Step, Extended LoadResistance = 0,
                              Extended LoadTolerance = DefaultLoadStandardTolerance) {
    FRunController.StartCompensation(Step, LoadResistance, LoadTolerance, true);
  }
  // What the present plan reading's compensation is ("taken on this plan", "interpolated
  // from the 10 Hz to 21.4 kHz sweep"); "" without.
  const std::string& PlanCompensationText() const { return FRunController.PlanCompensationText(); }

  // The question before a Start replaces a kept calibration (uKeptCalibration.h).
  // AskBeforeReplacing is kept in the settings file once the user has answered "Don't ask
  // again"; true until then.
  struct TReplaceAnswer {
    bool Replace = false;
    bool DontAskAgain = false;
  };
  using TAskReplace = std::function<TReplaceAnswer(const std::string& Question)>;
  const bool& AskBeforeReplacing() const { return FAskBeforeReplacing; }
  void SetAskBeforeReplacing(bool Ask) { FAskBeforeReplacing = Ask; }
  // Whether a Start now asks first: while AskBeforeReplacing, in Calibration mode with no run
  // going on, where the calibration would replace a kept one with its compensation
  // (AskBeforeCalibrating).
  bool StartNeedsConfirmation() const;
  // The question then, naming what would be lost, at the run controller's time now.
  std::string ReplaceQuestion() const;
  // What a click on Start does: the run controller's start action, unless
  // StartNeedsConfirmation and Ask's answer to ReplaceQuestion keeps the calibration; then
  // it logs "Calibration not started: the kept calibration stays." and returns false.
  // DontAskAgain clears AskBeforeReplacing. An unset Ask replaces.
  bool StartClick(const TAskReplace& Ask);
  // The bench functions (uBench.h): kept in the settings file's section "Bench", read by
  // ReadSettings and written by SaveSettings once they differ from the defaults or the
  // file has the section.
  TBench& Bench() { return FBench; }
  const TBench& Bench() const { return FBench; }
  // The record that the log and the exports take: the held one while the reading is held,
  // else the latest window's; with the comparator's verdict where limits are set.
  std::optional<TMeasurementRecord> ShownMeasurement(const std::string& Date) const;
  // Hold on the latest window (false before the first one ended), or release it.
  bool HoldReading(const std::string& Date);

  // The frequency plan (see the contract). SetPlan refuses (returns why, changing nothing)
  // a request that MakeFrequencyPlan does not take at the higher of the output's present
  // rate and 48 kHz; "" when taken. A run at a rate that cannot take it refuses to start,
  // with the reason logged. SetPlanText reads a frequency text ("1k",
  // "100,120,1k,10k", "standard", "octaves", "octaves-precise") or a sweep text
  // ("20:20k:12/oct") first.
  const TPlanRequest& Plan() const { return FRunController.PlanRequest(); }
  std::string SetPlan(const TPlanRequest& Request);
  std::string SetPlanText(std::string_view Text);
  // A plan as the window chooses it: a kind and the text of its frequencies
  // (ParsePlanChoice); refused as SetPlan refuses.
  std::string SetPlanChoice(TPlanKind Kind, std::string_view Text);
  // The test frequency of a sweep (Hz): the readout reads at the sweep's tone nearest it and
  // says the frequency used; 0 (the default) reads at the tone nearest 1 kHz. Takes effect
  // at the next reading, in a run going on as well. Kept in the settings file as the key
  // "Test frequency" once one has been set. SetTestFrequency refuses (returns why, changing
  // nothing) a value that is not a positive finite frequency; SetTestFrequencyText reads a
  // frequency text ("5k", "1000") first, and "" or "auto" sets 0.
  Extended TestFrequency() const { return FRunController.PlanTestFrequency(); }
  std::string SetTestFrequency(Extended Hz);
  std::string SetTestFrequencyText(std::string_view Text);
  // The speed setting (uSpeed.h): short, medium or long and a count, the one setting that
  // makes a reading of the octave analysis (its window, OctaveWindowBlocks) and of the
  // plans' estimator (PlanSpeedBlocks); kept with the bench functions in the section
  // "Bench" (Bench().Speed() is the same setting). A run takes a change at its next block.
  const TSpeedSetting& Speed() const { return FBench.Speed(); }
  void SetSpeed(const TSpeedSetting& Speed) { FBench.SetSpeed(Speed); }
  // The plan estimator's target uncertainty, beside the speed (TAveraging::Target): a plan
  // reading may end before the speed's blocks once every point is within it; 0: none.
  Extended AveragingTarget() const { return FRunController.AveragingTarget(); }
  void SetAveragingTarget(Extended Target) { FRunController.SetAveragingTarget(Target); }

  // The output level (uOutputLevel.h), dB below the full test level: the run controller's
  // setting, kept in the settings file as the key "Output level" once it has been set to
  // anything but 0 dB. SetOutputLevel refuses (returns why, changing nothing) a level that
  // IsOutputLevel does not take; a change while a measurement runs starts its averaging
  // again. SetOutputLevelText reads a number of dB ("-20", "-20dB").
  Extended OutputLevel() const { return FRunController.OutputLevel(); }
  std::string SetOutputLevel(Extended Db);
  std::string SetOutputLevelText(std::string_view Text);
  // The full-scale voltage (uOutputLevel.h), volts rms; 0 while unset. Kept as the key
  // "Full-scale voltage" once set. SetFullScaleVoltage takes 0 (unset) or a voltage that
  // IsFullScaleVoltage takes and refuses any other, returning why.
  Extended FullScaleVoltage() const { return FFullScaleVoltage; }
  std::string SetFullScaleVoltage(Extended Volts);
  // The level as shown now: the output level with the output mixer's present steps (while a
  // run plays, the level of its signal).
  TShownLevel ShownOutputLevel() const;
  // The voltage across and the current through the part at Readout's test point, from the
  // tone last played, the mixer's steps, the full-scale voltage and the reference; unknown
  // while the full-scale voltage is unset or the readout has no value.
  TPartDrive Drive(const TReadout& Readout) const;
  // The rms voltage of one tone at the output now (the node, unloaded), and the level that
  // makes a tone of Volts there at the present mixer steps; false when the full-scale
  // voltage is unset (or, for the level, when no level in range gives it; one within
  // 1e-4 dB beyond an end of the range, as a voltage read back in six digits may be, takes
  // that end).
  bool TestVoltage(Extended& Volts) const;
  // The level line of a readout: "Level -20.0 dB (peak -26.9 dBFS)", and with the
  // full-scale voltage and a reading "; V 22.33 mV, I 22.33 µA at 1 kHz".
  std::string LevelLine(const TReadout* Readout) const;
  bool LevelForVoltage(Extended Volts, Extended& Db) const;

  std::function<void(Extended Ohms)> OnReferenceChanged;
  std::function<void(const TPlanRequest& Request)> OnPlanChanged;
  // The output level changed (SetOutputLevel, ReadSettings), raised once it is set.
  std::function<void(Extended Db)> OnOutputLevelChanged;
  // The model fitted to every plan reading (see the contract). SetModelChoice refuses (returns
  // why, changing nothing) a choice that is neither "none" nor IsModelChoice; "" when taken.
  const std::string& ModelChoice() const { return FModelChoice; }
  std::string SetModelChoice(std::string_view Choice);
  const TPlanModel* PlanModel() const;
  // The points PlanModel() was fitted to (PlanFitPoints at the input's sample format).
  const std::vector<TFitPoint>& PlanModelPoints() const { return FPlanModelPoints; }

  std::function<void(const TPlanModel& Model)> OnPlanModel;

 private:
  TBench FBench;
  TRunController FRunController;
  std::string FSettingsFile;
  TSettings FSettings;
  bool FSwap = false;
  bool FAskBeforeReplacing = true;
  Extended FFullScaleVoltage = 0;
  std::string FModelChoice = NoModelChoice;
  std::optional<TPlanModel> FPlanModel;
  std::vector<TFitPoint> FPlanModelPoints;

  // Fits the chosen model to the last plan reading, or forgets the fit.
  void FitPlanModel();
};
