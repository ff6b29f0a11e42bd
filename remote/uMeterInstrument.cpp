#include "remote/uMeterInstrument.h"

#include "remote/uScpiParser.h"

#include <QTimer>
#include <cmath>

#include "input/uSignalIn.h"
#include "meter/uCompensation.h"
#include "meter/uPlanFit.h"
#include "meter/uReadout.h"
#include "meter/uReadoutText.h"
#include "meter/uRunController.h"
#include "output/uSignalOut.h"

namespace {

TCompensationStep StepOf(TScpiCorrection Step) {
  return Step == TScpiCorrection::Open    ? TCompensationStep::Open
         : Step == TScpiCorrection::Short ? TCompensationStep::Short
                                          : TCompensationStep::Load;
}

// The multi-sine's period in frames: its points lie at 2^i rate / period.
constexpr double MultiSinPeriod = 1024;

// The SCPI value of a quantity that has none.
constexpr double NotANumber = 9.91e37;

double Value(Extended X) {
  return std::isfinite(static_cast<double>(X)) ? static_cast<double>(X) : NotANumber;
}

}  // namespace

TMeterInstrument::TMeterInstrument(TMeter& Meter, std::string Version)
    : FMeter(Meter), FVersion(std::move(Version)), FStartPlan(Meter.Plan()) {
  TRunController& Core = FMeter.RunController();
  FFrontResult = std::move(Core.OnResult);
  FFrontStop = std::move(Core.OnStop);
  FFrontCompensationStep = std::move(Core.OnCompensationStep);
  FFrontIdle = std::move(Core.OnIdle);
  Core.OnResult = [this](const TAnalysisResult& Result) {
    WindowEnded();
    if (FFrontResult) FFrontResult(Result);
  };
  Core.OnStop = [this](void* Sender) {
    RecordingStopped();
    if (FFrontStop) FFrontStop(Sender);
  };
  Core.OnCompensationStep = [this](TCompensationStep Step) {
    FStepTaken = true;
    if (FFrontCompensationStep) FFrontCompensationStep(Step);
  };
  Core.OnIdle = [this] {
    RunPending();
    if (FFrontIdle) FFrontIdle();
  };
}

TMeterInstrument::~TMeterInstrument() {
  TRunController& Core = FMeter.RunController();
  Core.OnResult = std::move(FFrontResult);
  Core.OnStop = std::move(FFrontStop);
  Core.OnCompensationStep = std::move(FFrontCompensationStep);
  Core.OnIdle = std::move(FFrontIdle);
}

void TMeterInstrument::Later(std::function<void()> Action) {
  FPending.push_back(std::move(Action));
  QTimer::singleShot(0, &FContext, [this] { RunPending(); });
}

void TMeterInstrument::RunPending() {
  while (!FPending.empty() && !FMeter.RunController().InHandler()) {
    const std::function<void()> Action = std::move(FPending.front());
    FPending.erase(FPending.begin());
    Action();
  }
}

void TMeterInstrument::Start() {
  if (FPoint < 0) FPoint = OctaveDefaultPoint();
  ApplyOptions();
  TRunController& Core = FMeter.RunController();
  Core.SetRunMode(1);
  Core.ApplyRunMode();
  Core.StartMeasurement();
}

void TMeterInstrument::Ended() {
  if (!Busy() && OnOperationEnded) OnOperationEnded();
}

void TMeterInstrument::WindowEnded() {
  const TRunController& Core = FMeter.RunController();
  const std::optional<TReadout>& Readout = Core.WindowReadout();
  if (!Readout || FStep || FRestartPending) return;
  // The first window on a new plan: what was held belongs to the old one.
  const bool Fresh = FAwaitingPlan;
  if (Fresh) {
    FAwaitingPlan = false;
    FHeld.reset();
    FHeldPlan.reset();
    Later([this] { Ended(); });
  }
  const auto Hold = [this, &Core, &Readout] {
    FHeld = *Readout;
    if (FComparator.On && FComparator.Counting) FMeter.Bench().Count(*FHeld);
    FHeldPlan.reset();
    if (Core.PlanRun() && Core.LastPlanReading()) {
      FHeldPlan = THeldPlan{Core.RunPlan(), *Core.LastPlanReading()};
    }
  };
  if (FTriggered) {
    if (FSkipWindows > 0) {
      --FSkipWindows;
      return;
    }
    Hold();
    FTriggered = false;
    Later([this] { Ended(); });
    return;
  }
  if (FSource == TScpiTriggerSource::Internal) Hold();
}

uint32_t TMeterInstrument::Rate() const {
  // The run's rate: the lower of the two devices' (the run controller matches them).
  const TSignalIn* In = FMeter.SignalIn();
  const TSignalOut* Out = FMeter.SignalOut();
  uint32_t Rate = Out ? Out->GetSampleRate() : 0;
  if (In && In->GetSampleRate() > 0 && (Rate == 0 || In->GetSampleRate() < Rate)) {
    Rate = In->GetSampleRate();
  }
  return Rate > 0 ? Rate : 48000;
}

std::optional<TFrequencyPlan> TMeterInstrument::PlanNow() const {
  const TPlanRequest& Request = FMeter.Plan();
  if (Request.Kind == TPlanKind::Octaves || Request.Kind == TPlanKind::OctavesPrecise) {
    return std::nullopt;
  }
  TFrequencyPlan Plan;
  std::string Error;
  if (!MakeFrequencyPlan(Request, Rate(), Plan, Error)) return std::nullopt;
  return Plan;
}

int TMeterInstrument::SetPlan(const TPlanRequest& Request) {
  const std::string Before = PlanRequestText(FMeter.Plan());
  if (const std::string Refused = FMeter.SetPlan(Request); !Refused.empty()) {
    Log("Remote: frequency refused: " + Refused, false);
    return ScpiError::DataOutOfRange;
  }
  ApplyOptions();
  if (PlanRequestText(FMeter.Plan()) != Before) Restart();
  return 0;
}

void TMeterInstrument::Restart() {
  // A plan is played from a run's start on: the run starts again, and the readings held
  // are of the old plan. A step under way restarts the run itself when it ends.
  FHeld.reset();
  FHeldPlan.reset();
  if (FStep || FMeter.RunController().Phase() != TRunPhase::Measuring) return;
  FAwaitingPlan = true;
  if (FRestartPending) return;
  FRestartPending = true;
  Later([this] {
    FRestartPending = false;
    TRunController& Core = FMeter.RunController();
    if (!FStep && Core.Phase() == TRunPhase::Measuring) Core.StartMeasurement();
    // A run that the plan could not start (its reason is logged) gives no reading to wait
    // for.
    if (Core.Phase() != TRunPhase::Measuring && FAwaitingPlan) {
      FAwaitingPlan = false;
      Ended();
    }
  });
}

void TMeterInstrument::RecordingStopped() {
  if (!FStep && FAwaitingPlan) {
    // A run stopped (from the window) before its first reading on the new plan: nothing
    // comes to wait for.
    Later([this] {
      if (FAwaitingPlan && !FRestartPending && !FStep &&
          FMeter.RunController().Phase() != TRunPhase::Measuring) {
        FAwaitingPlan = false;
        Ended();
      }
    });
  }
  if (!FStep || FStepStarting) return;
  if (!FMeter.RunController().CompensationRunning()) {
    const bool Taken = FStepTaken;
    Later([this, Taken] { EndStep(Taken); });
  }
}

void TMeterInstrument::EndStep(bool Taken) {
  if (!FStep) return;
  const TScpiCorrection Step = *FStep;
  FStep.reset();
  if (SetStandard) SetStandard(std::nullopt, 0);
  // The readings before the step went through other corrections.
  FHeld.reset();
  Log(std::string("Remote: ") + CompensationStepName(StepOf(Step)) +
          (Taken ? " correction taken" : " correction failed; nothing changed"),
      Taken);
  TRunController& Core = FMeter.RunController();
  Core.SetRunMode(1);
  Core.ApplyRunMode();
  Core.StartMeasurement();
  Ended();
}

TScpiIdentity TMeterInstrument::Identity() const {
  const TSignalIn* In = FMeter.SignalIn();
  std::string Serial = In && In->GetDevice() >= 0 ? In->GetDeviceName(In->GetDevice()) : "0";
  return {"Tarnel", "Sound card LCR meter", Serial, FVersion};
}

void TMeterInstrument::Reset() {
  FParameters = TParameterSet::CpD;
  FPoint = OctaveDefaultPoint();
  FList.clear();
  FSource = TScpiTriggerSource::Internal;
  FContinuous = true;
  FMeter.Bench().SetSpeed({});
  if (FComparator.On) FMeter.Bench().SetLimits({});
  FComparator = {};
  FDeviation = {TScpiDeviation::Off, TScpiDeviation::Off};
  FDeviationReference = {};
  FModelChoice = "auto";
  Abort();
  if (SetPlan(FStartPlan) != 0) ApplyOptions();
}

int TMeterInstrument::SelfTest() {
  const TSignalIn* In = FMeter.SignalIn();
  const TSignalOut* Out = FMeter.SignalOut();
  return In && Out && In->GetDevice() >= 0 && Out->GetDevice() >= 0 ? 0 : 1;
}

int TMeterInstrument::SetFunction(const std::string& Mnemonic) {
  TParameterSet Parameters = TParameterSet::Auto;
  // The automatic choice and the two pairs that the family does not name are the window's.
  if (!ParameterSetByMnemonic(Mnemonic, Parameters) || Parameters == TParameterSet::Auto ||
      Parameters == TParameterSet::CsEsr || Parameters == TParameterSet::RpX) {
    return ScpiError::IllegalParameterValue;
  }
  FParameters = Parameters;
  ApplyOptions();
  // The limits are of the pair's quantities.
  if (FComparator.On && TakeComparator(FComparator) != 0) SetComparator(false);
  return 0;
}

std::string TMeterInstrument::Function() const {
  return ParameterSetMnemonic(FParameters);
}

void TMeterInstrument::ApplyOptions() {
  TReadoutOptions Options = FMeter.RunController().ReadoutOptions();
  Options.Parameters = FParameters;
  // A plan's readout holds its test tone alone, as its first point.
  Options.TestPoint = ReadPoint();
  if (!(Options == FMeter.RunController().ReadoutOptions())) {
    FMeter.RunController().SetReadoutOptions(Options);
  }
}

std::vector<double> TMeterInstrument::PointFrequencies() const {
  // The points of the latest window, else those of the multi-sine at the rate now.
  const TRunController& Core = FMeter.RunController();
  std::vector<double> Hz;
  if (const std::optional<TAnalysisResult>& Result = Core.LastResult()) {
    for (const TPointResult& P : Result->Points) {
      if (!std::isfinite(static_cast<double>(P.Frequency))) break;
      Hz.push_back(static_cast<double>(P.Frequency));
    }
    if (Hz.size() == ImpedancePointCount) return Hz;
  }
  Hz.clear();
  const uint32_t Rate = Core.Analysis().SampleRate() > 0 ? Core.Analysis().SampleRate() : 48000;
  for (std::size_t I = 0; I < ImpedancePointCount; ++I) {
    Hz.push_back(static_cast<double>(Rate) * std::ldexp(1.0, static_cast<int>(I)) / MultiSinPeriod);
  }
  return Hz;
}

int TMeterInstrument::PointOf(double Hz) const {
  const std::vector<double> Points = PointFrequencies();
  for (std::size_t I = 0; I < Points.size(); ++I) {
    if (std::abs(Hz - Points[I]) <= OctaveTolerance * Points[I]) return static_cast<int>(I);
  }
  // The default is the point nearest 1 kHz, whatever the rate.
  if (Hz == 1000) {
    int Best = 0;
    for (std::size_t I = 1; I < Points.size(); ++I) {
      if (std::abs(std::log(Points[I] / Hz)) < std::abs(std::log(Points[Best] / Hz))) {
        Best = static_cast<int>(I);
      }
    }
    return Best;
  }
  return -1;
}

int TMeterInstrument::SetFrequency(double Hz) {
  if (!(Hz >= MinimumFrequency() && Hz <= MaximumFrequency())) return ScpiError::DataOutOfRange;
  TPlanRequest Request;
  Request.Kind = TPlanKind::Spot;
  Request.Frequencies = {static_cast<Extended>(Hz)};
  return SetPlan(Request);
}

int TMeterInstrument::ReadPoint() const {
  // A plan's readout holds its test tone alone, as its first point.
  return PlanNow() ? 0 : FPoint;
}

const TPlanCompensation* TMeterInstrument::PlanCompensation() const {
  const std::optional<TFrequencyPlan> Plan = PlanNow();
  if (!Plan) return nullptr;
  for (const TPlanCompensation& C : FMeter.RunController().PlanCompensations()) {
    if (SamePlan(C.Plan, *Plan) && C.RefResistance == FMeter.Reference()) return &C;
  }
  return nullptr;
}

bool TMeterInstrument::StepTakenNow(TScpiCorrection Step) const {
  // On a plan, its own compensation's steps; else the octave compensation's.
  if (PlanNow()) {
    const TPlanCompensation* C = PlanCompensation();
    return C && C->Taken[static_cast<std::size_t>(StepOf(Step))];
  }
  return FMeter.RunController().Calibration().Compensation.Step(StepOf(Step)).Taken;
}

int TMeterInstrument::OctaveDefaultPoint() const {
  return PointOf(1000);
}

double TMeterInstrument::Frequency() const {
  // A plan's test tone as played (a sweep's nearest its test frequency); the octave point
  // read otherwise.
  if (const std::optional<TFrequencyPlan> Plan = PlanNow()) {
    const std::size_t Tone =
        Plan->Kind == TPlanKind::Sweep
            ? NearestTone(*Plan, FMeter.TestFrequency() > 0 ? FMeter.TestFrequency()
                                                            : DefaultSweepTestFrequency)
            : FMeter.RunController().PlanTestTone();
    return static_cast<double>(Plan->Tones[Tone < Plan->Tones.size() ? Tone : 0].Frequency);
  }
  const std::vector<double> Points = PointFrequencies();
  return Points[static_cast<std::size_t>(FPoint < 0 ? OctaveDefaultPoint() : FPoint)];
}
double TMeterInstrument::MinimumFrequency() const {
  return static_cast<double>(MinPlanFrequency);
}
double TMeterInstrument::MaximumFrequency() const {
  return static_cast<double>(MaxPlanFrequencyShare) * Rate();
}
double TMeterInstrument::DefaultFrequency() const {
  return 1000;
}

int TMeterInstrument::SetVoltage(double Volts) {
  // Without the card's full-scale voltage the level cannot be set in volts; with it, the
  // voltage of one tone at the output gives the level, within the levels the meter takes.
  Extended Now = 0;
  if (!FMeter.TestVoltage(Now)) return ScpiError::SettingsConflict;
  Extended Db = 0;
  if (!FMeter.LevelForVoltage(Volts, Db)) return ScpiError::DataOutOfRange;
  return FMeter.SetOutputLevel(Db).empty() ? 0 : ScpiError::DataOutOfRange;
}
int TMeterInstrument::Voltage(double& Volts) const {
  Extended Now = 0;
  if (!FMeter.TestVoltage(Now)) return ScpiError::SettingsConflict;
  Volts = static_cast<double>(Now);
  return 0;
}

int TMeterInstrument::SetAperture(TScpiAperture Aperture, int Averages) {
  if (Averages < 1 || Averages > MaxAveragingCount) return ScpiError::DataOutOfRange;
  const TSpeed Speed = Aperture == TScpiAperture::Short    ? TSpeed::Short
                       : Aperture == TScpiAperture::Medium ? TSpeed::Medium
                                                           : TSpeed::Long;
  FMeter.Bench().SetSpeed({Speed, static_cast<int32_t>(Averages)});
  return 0;
}

TScpiAperture TMeterInstrument::Aperture() const {
  switch (FMeter.Bench().Speed().Speed) {
    case TSpeed::Short:
      return TScpiAperture::Short;
    case TSpeed::Medium:
      return TScpiAperture::Medium;
    case TSpeed::Long:
      return TScpiAperture::Long;
  }
  return TScpiAperture::Medium;
}

int TMeterInstrument::Averages() const {
  return FMeter.Bench().Speed().Count;
}

int TMeterInstrument::SetTriggerSource(TScpiTriggerSource Source) {
  if (Source == TScpiTriggerSource::External) return ScpiError::HardwareMissing;
  FSource = Source;
  return 0;
}

int TMeterInstrument::Trigger() {
  if (FStep) return ScpiError::SettingsConflict;
  FTriggered = true;
  // The window under way began before the trigger.
  FSkipWindows = 1;
  return 0;
}

int TMeterInstrument::SetContinuous(bool On) {
  FContinuous = On;
  return 0;
}

void TMeterInstrument::Abort() {
  const bool Was = FTriggered;
  FTriggered = false;
  if (Was) Later([this] { Ended(); });
}

int TMeterInstrument::StatusOf(const TReadout& R) {
  if (R.Has(ReadoutState::NoReading)) return -1;
  if (R.Has(ReadoutState::Overload) || R.Has(ReadoutState::WiringHint) ||
      R.Has(ReadoutState::Short)) {
    return 1;
  }
  if (R.Has(ReadoutState::Open)) return 8;
  if (R.Has(ReadoutState::LowSignal)) return 4;
  return 0;
}

TScpiReading TMeterInstrument::ReadingAt(const TReadout& R, int Point) const {
  const TPointReadout& P = R.Points[static_cast<std::size_t>(Point)];
  TScpiReading Reading;
  // Data A and data B of the pair, in the family's units: degrees for ZTD and YTD, radians
  // for ZTR and YTR, siemens for G and B.
  const TParameterPair Pair = ParameterPair(FParameters, TEquivalentCircuit::Series, R.Kind);
  const Extended A = QuantityValue(Pair.Main, P.Frequency, P.Z);
  const Extended B = QuantityValue(Pair.Secondary, P.Frequency, P.Z);
  Reading.Status = Point == R.TestPoint ? StatusOf(R) : (P.HasValue ? StatusOf(R) : -1);
  const bool Shown = P.HasValue && (Reading.Status == 0 || Reading.Status == 4);
  Reading.Primary = Shown ? Value(A) : NotANumber;
  Reading.Secondary = Shown ? Value(B) : NotANumber;
  return Reading;
}

int TMeterInstrument::FetchFormatted(TScpiReading& Reading) {
  if (!FHeld) return ScpiError::DataStale;
  Reading = ReadingAt(*FHeld, ReadPoint());
  for (int K = 0; K < 2; ++K) {
    double& V = K == 0 ? Reading.Primary : Reading.Secondary;
    const double Ref = FDeviationReference[static_cast<std::size_t>(K)];
    const TScpiDeviation D = FDeviation[static_cast<std::size_t>(K)];
    if (D == TScpiDeviation::Off || V == NotANumber) continue;
    V = D == TScpiDeviation::Absolute ? V - Ref
        : Ref != 0                    ? (V - Ref) / std::abs(Ref) * 100
                                      : NotANumber;
  }
  if (FComparator.On) {
    const TJudgement J = FMeter.Bench().Judge(*FHeld);
    Reading.HasBin = true;
    Reading.Bin = J.Verdict == TVerdict::Bin ? J.Bin : J.Verdict == TVerdict::Out ? 0 : -1;
  }
  return 0;
}

int TMeterInstrument::LimitsOf(const TComparatorState& State, TLimits& Limits) const {
  Limits = {};
  if (!State.On) return 0;
  const TParameterPair Pair =
      ParameterPair(FParameters, TEquivalentCircuit::Series, TPartKind::None);
  Limits.Nominal = State.Nominal;
  Limits.NominalQuantity = Pair.Main;
  bool Gap = false;
  for (std::size_t N = 0; N < State.Set.size(); ++N) {
    if (!State.Set[N]) {
      Gap = true;
      continue;
    }
    const double High = State.High[N];
    if (Gap || !(High > 0) || std::abs(State.Low[N] + High) > 1e-12 * High) {
      return ScpiError::SettingsConflict;
    }
    if (State.Mode == TScpiToleranceMode::Absolute) {
      if (State.Nominal == 0) return ScpiError::SettingsConflict;
      Limits.Tolerances.push_back(static_cast<Extended>(High / std::abs(State.Nominal)));
    } else {
      Limits.Tolerances.push_back(static_cast<Extended>(High / 100));
    }
  }
  if (State.HasSecondary) {
    constexpr double Open = 9.9e37;
    const bool NeverNegative = Pair.Secondary == TQuantity::D || Pair.Secondary == TQuantity::Q;
    TSecondaryLimit& L = Limits.Secondary;
    L.Quantity = Pair.Secondary;
    if (State.SecondaryHigh >= Open) {
      L.Side = TLimitSide::AtLeast;
      L.Value = static_cast<Extended>(State.SecondaryLow);
    } else if (State.SecondaryLow <= -Open || (NeverNegative && State.SecondaryLow <= 0)) {
      L.Side = TLimitSide::AtMost;
      L.Value = static_cast<Extended>(State.SecondaryHigh);
    } else {
      return ScpiError::SettingsConflict;
    }
  }
  return 0;
}

int TMeterInstrument::TakeComparator(const TComparatorState& State) {
  TLimits Limits;
  if (const int Code = LimitsOf(State, Limits)) return Code;
  const bool Touch = State.On || FComparator.On;
  FComparator = State;
  if (Touch) FMeter.Bench().SetLimits(Limits);
  return 0;
}

int TMeterInstrument::SetComparator(bool On) {
  TComparatorState S = FComparator;
  S.On = On;
  return TakeComparator(S);
}
int TMeterInstrument::SetToleranceMode(TScpiToleranceMode Mode) {
  TComparatorState S = FComparator;
  S.Mode = Mode;
  return TakeComparator(S);
}
int TMeterInstrument::SetNominal(double Value) {
  if (!std::isfinite(Value)) return ScpiError::DataOutOfRange;
  TComparatorState S = FComparator;
  S.Nominal = Value;
  return TakeComparator(S);
}
int TMeterInstrument::SetBin(int N, double Low, double High) {
  if (N < 1 || N > 9 || !std::isfinite(Low) || !std::isfinite(High)) {
    return ScpiError::DataOutOfRange;
  }
  TComparatorState S = FComparator;
  const auto K = static_cast<std::size_t>(N - 1);
  S.Set[K] = true;
  S.Low[K] = Low;
  S.High[K] = High;
  return TakeComparator(S);
}
bool TMeterInstrument::Bin(int N, double& Low, double& High) const {
  if (N < 1 || N > 9 || !FComparator.Set[static_cast<std::size_t>(N - 1)]) return false;
  Low = FComparator.Low[static_cast<std::size_t>(N - 1)];
  High = FComparator.High[static_cast<std::size_t>(N - 1)];
  return true;
}
int TMeterInstrument::ClearBins() {
  TComparatorState S = FComparator;
  S.Set = {};
  S.HasSecondary = false;
  return TakeComparator(S);
}
int TMeterInstrument::SetSecondaryLimit(double Low, double High) {
  if (std::isnan(Low) || std::isnan(High) || Low > High) return ScpiError::DataOutOfRange;
  TComparatorState S = FComparator;
  S.HasSecondary = true;
  S.SecondaryLow = Low;
  S.SecondaryHigh = High;
  return TakeComparator(S);
}
bool TMeterInstrument::SecondaryLimit(double& Low, double& High) const {
  if (!FComparator.HasSecondary) return false;
  Low = FComparator.SecondaryLow;
  High = FComparator.SecondaryHigh;
  return true;
}
int TMeterInstrument::SetBinCounting(bool On) {
  FComparator.Counting = On;
  return 0;
}
int TMeterInstrument::BinCounts(std::vector<int>& Counts, int& Undecided) const {
  const TBinCounts& C = FMeter.Bench().Counts();
  Counts.clear();
  for (int32_t N = 1; N <= 9; ++N) Counts.push_back(C.Bin(N));
  Counts.push_back(C.Out());
  // No auxiliary bin.
  Counts.push_back(0);
  Undecided = C.Undecided();
  return 0;
}
int TMeterInstrument::ClearBinCounts() {
  FMeter.Bench().ResetCounts();
  return 0;
}
int TMeterInstrument::SetDeviation(int Which, TScpiDeviation Mode) {
  if (Which != 1 && Which != 2) return ScpiError::UndefinedHeader;
  FDeviation[Which == 2] = Mode;
  return 0;
}
int TMeterInstrument::SetDeviationReference(int Which, double Value) {
  if (Which != 1 && Which != 2) return ScpiError::UndefinedHeader;
  if (!std::isfinite(Value)) return ScpiError::DataOutOfRange;
  FDeviationReference[Which == 2] = Value;
  return 0;
}
int TMeterInstrument::FillDeviationReference() {
  // Data A and B of the reading held, as they are without the deviation.
  if (!FHeld) return ScpiError::DataStale;
  const TScpiReading R = ReadingAt(*FHeld, ReadPoint());
  if (R.Primary == NotANumber || R.Secondary == NotANumber) return ScpiError::DataStale;
  FDeviationReference = {R.Primary, R.Secondary};
  return 0;
}

int TMeterInstrument::FetchCorrected(double& R, double& X) {
  if (!FHeld) return ScpiError::DataStale;
  const TPointReadout& P = FHeld->Points[static_cast<std::size_t>(ReadPoint())];
  R = P.HasValue ? Value(P.Rs) : NotANumber;
  X = P.HasValue ? Value(P.Xs) : NotANumber;
  return 0;
}

int TMeterInstrument::ExecuteCorrection(TScpiCorrection Step) {
  const TRunController& Core = FMeter.RunController();
  // Not during a calibration, nor over another step.
  if (FStep || Core.CompensationRunning() || Core.RunMode() != 1) {
    return ScpiError::SettingsConflict;
  }
  FStep = Step;
  FStepTaken = false;
  FTriggered = false;
  if (SetStandard) SetStandard(Step, FLoadR);
  Later([this] {
    if (!FStep) return;
    FStepStarting = true;
    FMeter.RunController().StartCompensation(StepOf(*FStep), FLoadR, DefaultLoadStandardTolerance);
    FStepStarting = false;
    if (!FMeter.RunController().CompensationRunning()) EndStep(false);
  });
  return 0;
}

int TMeterInstrument::SetCorrectionState(TScpiCorrection Step, bool On) {
  if (On) {
    if (!StepTakenNow(Step)) return ScpiError::SettingsConflict;
    ApplyCompensation(true);
    return 0;
  }
  // The steps are applied together: one of them cannot be turned off alone.
  for (const TScpiCorrection Other :
       {TScpiCorrection::Open, TScpiCorrection::Short, TScpiCorrection::Load}) {
    if (Other != Step && CorrectionState(Other)) return ScpiError::SettingsConflict;
  }
  ApplyCompensation(false);
  return 0;
}

void TMeterInstrument::ApplyCompensation(bool On) {
  TRunController& Core = FMeter.RunController();
  const bool Was = PlanNow() ? Core.PlanCompensated() : Core.CompensationApplied();
  Core.SetApplyCompensation(On);
  // A plan takes its compensation at the start of a run.
  if (PlanNow() && Was != On) Restart();
}

bool TMeterInstrument::CorrectionState(TScpiCorrection Step) const {
  const TRunController& Core = FMeter.RunController();
  // A plan's compensation is applied from its run's start on.
  const bool Applied = PlanNow() ? Core.PlanCompensated() : Core.CompensationApplied();
  return Applied && StepTakenNow(Step);
}

int TMeterInstrument::SetLoadStandard(double R, double X) {
  // The load standard is a resistor.
  if (X != 0) return ScpiError::SettingsConflict;
  if (!(R >= 0.1 && R <= 1e6)) return ScpiError::DataOutOfRange;
  FLoadR = R;
  FLoadX = X;
  return 0;
}

void TMeterInstrument::LoadStandard(double& R, double& X) const {
  R = FLoadR;
  X = FLoadX;
}

int TMeterInstrument::SetListFrequencies(const std::vector<double>& Hz) {
  if (Hz.empty()) {
    // The list is cleared; the plan measured stays until another is chosen.
    FList.clear();
    return 0;
  }
  if (Hz.size() > MaxListFrequencies) return ScpiError::DataOutOfRange;
  TPlanRequest Request;
  Request.Kind = TPlanKind::List;
  for (const double F : Hz) {
    if (!(F >= MinimumFrequency() && F <= MaximumFrequency())) return ScpiError::DataOutOfRange;
    Request.Frequencies.push_back(static_cast<Extended>(F));
  }
  if (const int Code = SetPlan(Request)) return Code;
  FList = Hz;
  return 0;
}

std::vector<double> TMeterInstrument::ListFrequencies() const {
  // The frequencies as played while the list is the plan.
  const std::optional<TFrequencyPlan> Plan = PlanNow();
  if (!Plan || Plan->Kind != TPlanKind::List || Plan->Tones.size() != FList.size()) return FList;
  std::vector<double> Hz(FList.size());
  // The plan's tones are ascending; each list point is the tone it asked for.
  for (std::size_t K = 0; K < FList.size(); ++K) {
    Hz[K] = FList[K];
    for (const TPlanTone& T : Plan->Tones) {
      if (static_cast<double>(T.Requested) == FList[K]) Hz[K] = static_cast<double>(T.Frequency);
    }
  }
  return Hz;
}

int TMeterInstrument::SetListMode(TScpiListMode Mode) {
  // Every point is measured at once: a sweep is one trigger.
  return Mode == TScpiListMode::Sequence ? 0 : ScpiError::SettingsConflict;
}

int TMeterInstrument::FetchList(std::vector<TScpiReading>& Readings, std::vector<int>& Bins) {
  if (FList.empty()) return ScpiError::SettingsConflict;
  const std::optional<TFrequencyPlan> Plan = PlanNow();
  // A FREQuency after the list has made a spot the plan: the list is not measured.
  if (!Plan || Plan->Kind != TPlanKind::List) return ScpiError::SettingsConflict;
  if (!FHeld || !FHeldPlan || !SamePlan(FHeldPlan->Plan, *Plan)) return ScpiError::DataStale;
  const std::vector<TPointResult> Points = PlanPointResults(FHeldPlan->Reading, FHeldPlan->Plan);
  Readings.clear();
  for (const double F : FList) {
    // The list point's tone: the one that asked for its frequency.
    std::size_t Tone = 0;
    for (std::size_t T = 0; T < FHeldPlan->Plan.Tones.size(); ++T) {
      if (static_cast<double>(FHeldPlan->Plan.Tones[T].Requested) == F) Tone = T;
    }
    TReadout One = *FHeld;
    One.Points[0] = PointReadout(Points[Tone]);
    Readings.push_back(ReadingAt(One, 0));
  }
  Bins.assign(Readings.size(), 0);
  return 0;
}

int TMeterInstrument::SetModelChoice(const std::string& Choice) {
  if (!IsModelChoice(Choice)) return ScpiError::IllegalParameterValue;
  FModelChoice = Choice;
  return 0;
}

int TMeterInstrument::FetchModelFit(TScpiModelFit& Fit) {
  const std::optional<TFrequencyPlan> Plan = PlanNow();
  if (!Plan || Plan->Kind != TPlanKind::Sweep) return ScpiError::SettingsConflict;
  if (!FHeld || !FHeldPlan || !SamePlan(FHeldPlan->Plan, *Plan)) {
    return ScpiError::SettingsConflict;
  }
  const TRunController& Core = FMeter.RunController();
  const std::optional<TReadoutInput>& Input = Core.WindowInput();
  const TPlanModel Model = FitMeasuredReading(
      FHeldPlan->Reading, FHeldPlan->Plan, Core.PlanCompensations(), Input ? &*Input : nullptr,
      FModelChoice, Core.SignalIn() ? Core.SignalIn()->GetBitsPerSample() : 16);
  const TModelFit* Reported = Model.Reported();
  if (!Reported) return ScpiError::SettingsConflict;
  Fit = {};
  Fit.Name = FitModelName(Reported->Model);
  Fit.Fits = Model.Fits();
  Fit.ReducedChiSquare = static_cast<double>(Reported->ReducedChiSquare);
  if (Fit.Fits) {
    for (const TFitValue& P : Reported->Parameters) {
      Fit.Values.emplace_back(static_cast<double>(P.Value), static_cast<double>(P.Uncertainty));
    }
  }
  return 0;
}
