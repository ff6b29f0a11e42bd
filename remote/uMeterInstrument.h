// The meter object (uMeter.h) as an SCPI instrument: what the bench LCR meters' commands
// ask, mapped onto the run controller, its readout and its compensation steps.
//
// Contract:
//   - Start() begins the measurement run; the meter records all the time, as a bench meter
//     measures, and a trigger chooses a reading: the first averaging window that begins
//     after the trigger. Internal trigger: every window's reading is the one FETCh? gives.
//     Bus or hold: only the triggered ones. External: -241, there is no trigger input.
//   - Functions: the family's twenty pairs, each the readout's parameter choice of its
//     mnemonic (ParameterSetByMnemonic); FETCh? gives its main and secondary quantity at
//     the point read, angles of ...D pairs in degrees and of ...R pairs in radians.
//   - Frequencies: FREQuency makes a Spot plan of any frequency from MinPlanFrequency to
//     MaxPlanFrequencyShare of the run's rate (-222 outside), LIST:FREQuency a List plan of
//     up to MaxListFrequencies points; the meter's plan (TMeter::SetPlan) is the one the
//     window shows and the steps are taken on. The run starts again on the new plan; what
//     was held is dropped, and a fetch (and *OPC?) waits for the first reading on it.
//     FREQuency? is the frequency played (the plan's test tone on its grid); under the
//     octave plan, the octave point read (the one nearest 1 kHz after *RST). DEF is 1 kHz.
//     *RST restores the plan the meter had when the instrument was made. The list sweep is
//     measured while the list is the plan: a FREQuency after LIST:FREQuency makes FETCh?
//     on the list page -221.
//   - Correction steps run the run controller's compensation steps (short, open, load) and
//     are kept as the window keeps them; on a plan they are the plan's own steps (the run
//     controller takes them on the plan played), and the states are that plan's; SetStandard tells
//     the front end which standard the step needs across the terminals (the simulated card switches
//     its component to it), and none once the step has ended. A step replaces the steps after it
//     (short, open, load), as the compensation does. The states: applied or not, for all steps at
//     once.
//   - The comparator is the bench's (TMeter::Bench()): COMParator ON sets its limits from the
//     nominal, the tolerance bins and the secondary limit, OFF (and *RST) clears them. The
//     bench sorts by symmetric bins around the nominal: a bin whose low limit is not minus
//     its high one, a gap in the bins, an absolute tolerance around a nominal of 0, and a
//     secondary band open on neither side (a D or Q band from 0 counts as open below) are
//     -221. Each reading held is sorted (FETCh? adds its bin: 1 .. 9, 0 out, -1 undecided
//     or nothing to judge) and, with the counts on, counted; the auxiliary bin stays 0.
//   - FUNCtion:DEV1 and DEV2 show data A or B as the reading minus a reference, or that in
//     percent of it; they are the instrument's own (the bench's nominal is the comparator's).
//   - APERture is the meter's speed setting (TMeter::Bench().Speed(): short, medium or long
//     and the averaging count); *RST sets medium, 1.
//   - The extension TARNel:MODel chooses the models that FIT? fits to the reading held, on a
//     sweep plan only (-221 on another plan or before a reading on it), as the headless
//     command's --model fits its windows: through the plan's compensation with its terms.
//   - Everything runs on the Qt event loop; the run controller's events OnResult, OnStop,
//     OnCompensationStep and OnIdle belong to the instrument while it lives. Each passes
//     the event on to the handler that was set before the instrument took it (a window's,
//     which goes on showing every reading), and the destructor sets those handlers again.
#pragma once

#include <QObject>
#include <array>
#include <functional>
#include <optional>

#include "meter/uMeter.h"
#include "remote/uScpiInstrument.h"

class TMeterInstrument : public TScpiInstrument {
 public:
  // Relative distance from an octave point within which a frequency is taken as that point.
  static constexpr double OctaveTolerance = 0.01;

  TMeterInstrument(TMeter& Meter, std::string Version);
  ~TMeterInstrument() override;

  void Start();
  // Called when Busy() ends: the server's OperationEnded.
  std::function<void()> OnOperationEnded;
  // The standard that a correction step needs, or none after it.
  std::function<void(std::optional<TScpiCorrection> Step, double LoadOhms)> SetStandard;
  std::function<void(const std::string& Text, bool Normal)> OnLog;

  TScpiIdentity Identity() const override;
  void Reset() override;
  int SelfTest() override;
  int SetFunction(const std::string& Mnemonic) override;
  std::string Function() const override;
  int SetFrequency(double Hz) override;
  double Frequency() const override;
  double MinimumFrequency() const override;
  double MaximumFrequency() const override;
  double DefaultFrequency() const override;
  int SetVoltage(double Volts) override;
  int Voltage(double& Volts) const override;
  int SetAperture(TScpiAperture Aperture, int Averages) override;
  TScpiAperture Aperture() const override;
  int Averages() const override;
  int SetTriggerSource(TScpiTriggerSource Source) override;
  TScpiTriggerSource TriggerSource() const override { return FSource; }
  int Trigger() override;
  int Initiate() override { return 0; }
  int SetContinuous(bool On) override;
  bool Continuous() const override { return FContinuous; }
  void Abort() override;
  bool Busy() const override { return FTriggered || FStep.has_value() || FAwaitingPlan; }
  int FetchFormatted(TScpiReading& Reading) override;
  int FetchCorrected(double& R, double& X) override;
  int ExecuteCorrection(TScpiCorrection Step) override;
  int SetCorrectionState(TScpiCorrection Step, bool On) override;
  bool CorrectionState(TScpiCorrection Step) const override;
  int SetLoadStandard(double R, double X) override;
  void LoadStandard(double& R, double& X) const override;
  int SetListFrequencies(const std::vector<double>& Hz) override;
  std::vector<double> ListFrequencies() const override;
  int SetListMode(TScpiListMode Mode) override;
  TScpiListMode ListMode() const override { return TScpiListMode::Sequence; }
  int FetchList(std::vector<TScpiReading>& Readings, std::vector<int>& Bins) override;
  int SetComparator(bool On) override;
  bool Comparator() const override { return FComparator.On; }
  int SetToleranceMode(TScpiToleranceMode Mode) override;
  TScpiToleranceMode ToleranceMode() const override { return FComparator.Mode; }
  int SetNominal(double Value) override;
  double Nominal() const override { return FComparator.Nominal; }
  int SetBin(int N, double Low, double High) override;
  bool Bin(int N, double& Low, double& High) const override;
  int ClearBins() override;
  int SetSecondaryLimit(double Low, double High) override;
  bool SecondaryLimit(double& Low, double& High) const override;
  int SetBinCounting(bool On) override;
  bool BinCounting() const override { return FComparator.Counting; }
  int BinCounts(std::vector<int>& Counts, int& Undecided) const override;
  int ClearBinCounts() override;
  int SetDeviation(int Which, TScpiDeviation Mode) override;
  TScpiDeviation Deviation(int Which) const override { return FDeviation[Which == 2]; }
  int SetDeviationReference(int Which, double Value) override;
  double DeviationReference(int Which) const override { return FDeviationReference[Which == 2]; }
  int FillDeviationReference() override;
  int SetModelChoice(const std::string& Choice) override;
  std::string ModelChoice() const override { return FModelChoice; }
  int FetchModelFit(TScpiModelFit& Fit) override;

  // The octave points' frequencies now (Hz), and the one nearest Hz within the tolerance
  // (-1 for none).
  std::vector<double> PointFrequencies() const;
  int PointOf(double Hz) const;
  // The family's status of a readout.
  static int StatusOf(const TReadout& Readout);
  // The run's sample rate (48 kHz before the devices tell one).
  uint32_t Rate() const;

 private:
  void Later(std::function<void()> Action);
  void RunPending();
  void WindowEnded();
  void RecordingStopped();
  void StepTaken();
  void EndStep(bool Taken);
  void Ended();
  void ApplyOptions();
  int SetPlan(const TPlanRequest& Request);
  void Restart();
  std::optional<TFrequencyPlan> PlanNow() const;
  int OctaveDefaultPoint() const;
  // The readout's point that FETCh? reads.
  int ReadPoint() const;
  // The compensation of the plan now, taken with the reference now; null for none.
  const TPlanCompensation* PlanCompensation() const;
  bool StepTakenNow(TScpiCorrection Step) const;
  void ApplyCompensation(bool On);
  TScpiReading ReadingAt(const TReadout& Readout, int Point) const;
  struct TComparatorState {
    bool On = false;
    TScpiToleranceMode Mode = TScpiToleranceMode::Percent;
    double Nominal = 0;
    // Bins 1 .. 9: set, low, high.
    std::array<bool, 9> Set{};
    std::array<double, 9> Low{};
    std::array<double, 9> High{};
    bool HasSecondary = false;
    double SecondaryLow = 0;
    double SecondaryHigh = 0;
    bool Counting = false;
  };
  // The bench's limits for State, or the error that refuses it.
  int LimitsOf(const TComparatorState& State, TLimits& Limits) const;
  // Takes State when its limits can be set, onto the bench.
  int TakeComparator(const TComparatorState& State);
  void Log(const std::string& Text, bool Normal) {
    if (OnLog) OnLog(Text, Normal);
  }

  TMeter& FMeter;
  std::string FVersion;
  // The run controller's handlers from before the instrument, called after its own.
  std::function<void(const TAnalysisResult&)> FFrontResult;
  std::function<void(void*)> FFrontStop;
  std::function<void(TCompensationStep)> FFrontCompensationStep;
  std::function<void()> FFrontIdle;
  QObject FContext;
  std::vector<std::function<void()>> FPending;
  TParameterSet FParameters = TParameterSet::CpD;
  // The octave point in use.
  int FPoint = -1;
  // The list as typed.
  std::vector<double> FList;
  // The plan of the instrument's start, for *RST.
  TPlanRequest FStartPlan;
  struct THeldPlan {
    TFrequencyPlan Plan;
    TPlanReading Reading;
  };
  std::optional<THeldPlan> FHeldPlan;
  bool FRestartPending = false;
  bool FAwaitingPlan = false;
  TScpiTriggerSource FSource = TScpiTriggerSource::Internal;
  bool FContinuous = true;
  bool FTriggered = false;
  // Windows to let pass before the triggered one (the one under way began before it).
  int FSkipWindows = 0;
  std::optional<TReadout> FHeld;
  std::optional<TScpiCorrection> FStep;
  bool FStepTaken = false;
  bool FStepStarting = false;
  TComparatorState FComparator;
  std::array<TScpiDeviation, 2> FDeviation{TScpiDeviation::Off, TScpiDeviation::Off};
  std::array<double, 2> FDeviationReference{};
  // The models fitted to a sweep's reading (TARNel:MODel); *RST sets auto.
  std::string FModelChoice = "auto";
  double FLoadR = 100;
  double FLoadX = 0;
};
