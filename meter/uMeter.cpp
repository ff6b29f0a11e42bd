// The meter object over the run controller.
#include "meter/uMeter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "input/uSignalIn.h"
#include "meter/uKeptCalibration.h"
#include "meter/uReadout.h"
#include "meter/uReadoutText.h"
#include "meter/uResistanceText.h"
#include "mixer/uMixerLog.h"
#include "output/uSignalOut.h"
#include "signal/uNumberText.h"

namespace {

// Whether a Start in Calibration mode asks before it replaces a kept calibration.
const char* const CalibrationSection = "Calibration";
const char* const AskBeforeReplacingKey = "Ask before replacing";
const char* const PlanKey = "Frequency plan";
const char* const OutputLevelKey = "Output level";
const char* const FullScaleKey = "Full-scale voltage";

// The tone amplitude of the octave multi-sine at 0 dB, for a voltage asked before any signal
// was played: the synthesis' peak over the peak of its ten sines' sum.
Extended DefaultToneAmplitude(uint32_t Rate) {
  TFrequencyPlan Plan;
  std::string Error;
  if (!MakeFrequencyPlan(TPlanRequest{}, Rate, Plan, Error)) return 0;
  const TPlanSignal Signal = MakePlanSignal(Plan, TestSignalPeak);
  return Signal.Amplitudes.empty() ? 0 : Signal.Amplitudes.front();
}
const char* const ModelKey = "Model";
const char* const TestFrequencyKey = "Test frequency";

}  // namespace

std::string ReadReferenceText(std::string_view Text, Extended& Ohms) {
  // A value that no reading could be derived from (0, negative, not finite, outside
  // 0.1 ohm .. 1 Mohm) is refused like a text that is not a number.
  Extended Value = 0;
  if (!TextToResistance(Text, Value)) {
    return "'" + std::string(Text) + "' is not a valid floating point value";
  }
  if (!IsReferenceResistance(Value)) {
    return "'" + std::string(Text) + "' is not a resistance " + ResistanceRangeText;
  }
  Ohms = Value;
  return {};
}

int32_t FindDeviceByText(const std::string& Text, int32_t Count,
                         const std::function<std::string(int32_t)>& NameOf) {
  int32_t Index = 0;
  if (TextToInt(Text, Index)) return Index >= 0 && Index < Count ? Index : -1;
  for (int32_t i = 0; i < Count; ++i) {
    if (NameOf(i) == Text) return i;
  }
  return -1;
}

TMeter::TMeter() {
  FRunController.FSwapSource = [this] { return FSwap; };
  FRunController.FSpeedSource = [this] { return FBench.Speed(); };
  FRunController.FPlanReadingSink = [this] { FitPlanModel(); };
}

TMeter::~TMeter() {
  Close();
}

void TMeter::Create() {
  FRunController.Create();
}

void TMeter::Close() {
  FRunController.Destroy();
}

bool TMeter::StartUp(const std::string& ReportFile, const std::vector<std::string>& Problems,
                     const std::function<void()>& Show) {
  if (!ReportFile.empty()) WriteMixerReport(ReportFile);
  Create();
  const bool Found = DevicesFound();
  if (!Found) FRunController.Log("Sound card not found.", false);
  for (const std::string& Problem : Problems) FRunController.Log(Problem, false);
  ReadSettings([this](const std::string& Problem) { FRunController.Log(Problem, false); });
  BindStoredDevices();
  const Extended Tolerance = ReferenceTolerance();
  if (Show) Show();
  SetReferenceTolerance(Tolerance);
  UpdateCalibration();
  FRunController.Log("Creation is done.", true);
  return Found;
}

std::string TMeter::Shutdown(const std::function<void(TIniFile&)>& Extra) {
  std::string Text;
  if (SignalIn() && SignalOut()) {
    const std::string Problem = SaveSettings(Extra);
    if (!Problem.empty()) {
      Text = "Settings not saved: " + Problem;
      FRunController.Log(Text, false);
    }
  }
  Close();
  return Text;
}

bool TMeter::DevicesFound() const {
  const TSignalIn* const In = SignalIn();
  const TSignalOut* const Out = SignalOut();
  return In && Out && In->GetDeviceCount() > 0 && Out->GetDeviceCount() > 0;
}

bool TMeter::StartNeedsConfirmation() const {
  const TRunController& Core = FRunController;
  return FAskBeforeReplacing && Core.RunMode() == 0 && Core.Phase() == TRunPhase::Idle &&
         AskBeforeCalibrating(Core.Calibration(), Core.Calibrated());
}

std::string TMeter::ReplaceQuestion() const {
  const TRunController& Core = FRunController;
  return ReplaceCalibrationQuestion(
      Core.Calibration(), Core.FNow ? Core.FNow()
                                    : std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

bool TMeter::StartClick(const TAskReplace& Ask) {
  if (StartNeedsConfirmation()) {
    const TReplaceAnswer Answer = Ask ? Ask(ReplaceQuestion()) : TReplaceAnswer{true, false};
    if (Answer.DontAskAgain) FAskBeforeReplacing = false;
    if (!Answer.Replace) {
      FRunController.Log("Calibration not started: the kept calibration stays.", true);
      return false;
    }
  }
  FRunController.StartClick();
  return true;
}

void TMeter::ReadSettings(const std::function<void(const std::string&)>& Problem) {
  const TSignalIn* const In = SignalIn();
  const TSignalOut* const Out = SignalOut();
  const TSettings Defaults{
      In ? In->GetDevice() : -1, Out ? Out->GetDevice() : -1, Reference(), FSwap, "", ""};
  if (FSettingsFile.empty()) {
    FSettings = Defaults;
    return;
  }
  const TIniFile Ini(FSettingsFile);
  if (!Ini.ErrorText().empty() && Problem) Problem("Settings not read: " + Ini.ErrorText());
  FSettings = ::ReadSettings(Ini, Defaults, Problem);
  FSwap = FSettings.Swap;
  SetReferenceTolerance(ReadReferenceTolerance(Ini, DefaultReferenceTolerance));
  FAskBeforeReplacing = Ini.ReadBool(CalibrationSection, AskBeforeReplacingKey, true);
  SetReference(FSettings.ReferenceResistor);
  FBench.SetSettings(ReadBenchSettings(Ini, FBench.Settings(), Problem));
  const auto ReadNumber = [&](const char* Key, const std::function<std::string(Extended)>& Set) {
    const std::string Text = Ini.ReadString(SettingsSection, Key, "");
    if (Text.empty()) return;
    Extended Value = 0;
    const std::string Refused = TextToFloat(Text, Value)
                                    ? Set(Value)
                                    : "'" + Text + "' is not a valid floating point value";
    if (!Refused.empty() && Problem) Problem("Settings: \"" + std::string(Key) + "\" " + Refused);
  };
  ReadNumber(OutputLevelKey, [this](Extended Db) { return SetOutputLevel(Db); });
  ReadNumber(FullScaleKey, [this](Extended Volts) { return SetFullScaleVoltage(Volts); });
  const std::string PlanText = Ini.ReadString(SettingsSection, PlanKey, "");
  if (!PlanText.empty()) {
    if (const std::string Refused = SetPlanText(PlanText); !Refused.empty() && Problem) {
      Problem("Settings: \"" + std::string(PlanKey) + "\" " + Refused);
    }
  }
  const std::string ModelText = Ini.ReadString(SettingsSection, ModelKey, "");
  if (!ModelText.empty()) {
    if (const std::string Refused = SetModelChoice(ModelText); !Refused.empty() && Problem) {
      Problem("Settings: \"" + std::string(ModelKey) + "\" " + Refused);
    }
  }
  const std::string TestText = Ini.ReadString(SettingsSection, TestFrequencyKey, "");
  if (!TestText.empty()) {
    if (const std::string Refused = SetTestFrequencyText(TestText); !Refused.empty() && Problem) {
      Problem("Settings: \"" + std::string(TestFrequencyKey) + "\" " + Refused);
    }
  }
}

std::string TMeter::SaveSettings(const std::function<void(TIniFile&)>& Extra) {
  const TSignalIn* const In = SignalIn();
  const TSignalOut* const Out = SignalOut();
  if (FSettingsFile.empty() || !In || !Out) return {};
  TIniFile Ini(FSettingsFile);
  const auto NameOf = [](int32_t Device, const auto* Controller) {
    return Device >= 0 ? Controller->GetDeviceName(Device) : std::string();
  };
  WriteSettings(Ini, {In->GetDevice(), Out->GetDevice(), Reference(), FSwap,
                      NameOf(In->GetDevice(), In), NameOf(Out->GetDevice(), Out)});
  WriteReferenceTolerance(Ini, ReferenceTolerance());
  if (Plan().Kind != TPlanKind::Octaves || !Ini.ReadString(SettingsSection, PlanKey, "").empty()) {
    Ini.WriteString(SettingsSection, PlanKey, PlanRequestText(Plan()));
  }
  if (OutputLevel() != 0 || !Ini.ReadString(SettingsSection, OutputLevelKey, "").empty()) {
    Ini.WriteString(SettingsSection, OutputLevelKey, FloatToText(OutputLevel()));
  }
  if (FFullScaleVoltage != 0 || !Ini.ReadString(SettingsSection, FullScaleKey, "").empty()) {
    Ini.WriteString(SettingsSection, FullScaleKey, FloatToText(FFullScaleVoltage));
  }
  if (FModelChoice != NoModelChoice || !Ini.ReadString(SettingsSection, ModelKey, "").empty()) {
    Ini.WriteString(SettingsSection, ModelKey, FModelChoice);
  }
  if (TestFrequency() > 0 || !Ini.ReadString(SettingsSection, TestFrequencyKey, "").empty()) {
    Ini.WriteString(SettingsSection, TestFrequencyKey,
                    TestFrequency() > 0 ? FormatGeneral(TestFrequency(), 10, 0) : "auto");
  }
  // Written once the user has chosen, so that a settings file stays as it was until then.
  if (!FAskBeforeReplacing ||
      !Ini.ReadString(CalibrationSection, AskBeforeReplacingKey, "").empty()) {
    Ini.WriteBool(CalibrationSection, AskBeforeReplacingKey, FAskBeforeReplacing);
  }
  // The section once the user has chosen anything, so that a file stays as it was until then.
  if (FBench.Settings() != TBenchSettings{} || Ini.ReadString(BenchSection, "Speed", "") != "") {
    WriteBenchSettings(Ini, FBench.Settings());
  }
  if (Extra) Extra(Ini);
  return Ini.UpdateFile() ? std::string() : Ini.ErrorText();
}

void TMeter::BindStoredDevices() {
  FRunController.BindStoredDevices(FSettings);
}

bool TMeter::SetDevices(int32_t Input, int32_t Output) {
  TSignalIn* const In = SignalIn();
  TSignalOut* const Out = SignalOut();
  if (!In || !Out) return false;
  In->SetDevice(Input);
  Out->SetDevice(Output);
  return In->GetDevice() == Input && Out->GetDevice() == Output;
}

int32_t TMeter::SetInputDevice(int32_t Index) {
  TSignalIn* const In = SignalIn();
  if (!In) return -1;
  In->SetDevice(Index);
  FRunController.UpdateCalibration();
  return In->GetDevice();
}

int32_t TMeter::SetOutputDevice(int32_t Index) {
  TSignalOut* const Out = SignalOut();
  if (!Out) return -1;
  Out->SetDevice(Index);
  FRunController.UpdateCalibration();
  return Out->GetDevice();
}

bool TMeter::Rescan() {
  if (!SignalIn() || !SignalOut()) return false;
  FRunController.RescanDevices();
  return true;
}

TMeter::TDeviceChoice TMeter::StoredDevices() const {
  const TSignalIn* const In = SignalIn();
  const TSignalOut* const Out = SignalOut();
  if (!In || !Out) return {};
  return {ChooseDevice(FSettings.Input, FSettings.InputName, In->GetDeviceCount(),
                       [In](int32_t i) { return In->GetDeviceName(i); }),
          ChooseDevice(FSettings.Output, FSettings.OutputName, Out->GetDeviceCount(),
                       [Out](int32_t i) { return Out->GetDeviceName(i); })};
}

int32_t TMeter::FindInputDevice(const std::string& Text) const {
  const TSignalIn* const In = SignalIn();
  if (!In) return -1;
  return FindDeviceByText(Text, In->GetDeviceCount(),
                          [In](int32_t i) { return In->GetDeviceName(i); });
}

int32_t TMeter::FindOutputDevice(const std::string& Text) const {
  const TSignalOut* const Out = SignalOut();
  if (!Out) return -1;
  return FindDeviceByText(Text, Out->GetDeviceCount(),
                          [Out](int32_t i) { return Out->GetDeviceName(i); });
}

std::string TMeter::ChooseDevices(const std::string& Input, const std::string& Output,
                                  TDeviceChoice Fallback) {
  if (!Input.empty()) {
    Fallback.Input = FindInputDevice(Input);
    if (Fallback.Input < 0) return "no input device " + Input;
  }
  if (!Output.empty()) {
    Fallback.Output = FindOutputDevice(Output);
    if (Fallback.Output < 0) return "no output device " + Output;
  }
  if (SetDevices(Fallback.Input, Fallback.Output)) return {};
  const TSignalIn* const In = SignalIn();
  const int32_t Refused =
      In && In->GetDevice() != Fallback.Input ? Fallback.Input : Fallback.Output;
  return "the device " + std::to_string(Refused) + " cannot be used";
}

bool TMeter::SetReference(Extended Ohms) {
  if (!IsReferenceResistance(Ohms)) return false;
  TAnalysis& Analysis = FRunController.Analysis();
  if (Analysis.RefResistance() == Ohms) return true;
  Analysis.SetRefResistance(Ohms);
  if (OnReferenceChanged) OnReferenceChanged(Ohms);
  return true;
}

std::string TMeter::SetReferenceText(std::string_view Text) {
  Extended Ohms = 0;
  std::string Problem = ReadReferenceText(Text, Ohms);
  if (Problem.empty()) SetReference(Ohms);
  return Problem;
}

std::optional<TMeasurementRecord> TMeter::ShownMeasurement(const std::string& Date) const {
  return FBench.Record(LatestMeasurement(FRunController, Date));
}

bool TMeter::HoldReading(const std::string& Date) {
  return FBench.Hold(LatestMeasurement(FRunController, Date));
}

std::string TMeter::SetPlan(const TPlanRequest& Request) {
  const TSignalOut* const Out = SignalOut();
  // The rate of the run is known only at its start, which refuses a plan that it cannot
  // take (with a log line); the settings are read before the devices are bound.
  const uint32_t Rate = std::max<uint32_t>(Out ? Out->GetSampleRate() : 0, 48000);
  TFrequencyPlan Plan;
  std::string Error;
  if (!MakeFrequencyPlan(Request, Rate, Plan, Error)) return Error;
  const bool Changed = PlanRequestText(Request) != PlanRequestText(this->Plan());
  FRunController.SetPlanRequest(Request);
  if (Changed && OnPlanChanged) OnPlanChanged(Request);
  return {};
}

std::string TMeter::SetPlanText(std::string_view Text) {
  TPlanRequest Request;
  std::string Error;
  const bool Read = IsSweepText(Text) ? ParseSweepText(Text, Request, Error)
                                      : ParseFrequencyText(Text, Request, Error);
  if (!Read) return Error;
  return SetPlan(Request);
}

std::string TMeter::SetPlanChoice(TPlanKind Kind, std::string_view Text) {
  TPlanRequest Request;
  std::string Error;
  if (!ParsePlanChoice(Kind, Text, Request, Error)) return Error;
  return SetPlan(Request);
}

std::string TMeter::SetOutputLevel(Extended Db) {
  if (!IsOutputLevel(Db)) {
    return "'" + FloatToText(Db) + "' is not a level from " + FloatToText(MinOutputLevel) + " to " +
           FloatToText(MaxOutputLevel) + " dB";
  }
  if (Db == OutputLevel()) return {};
  FRunController.SetOutputLevel(Db);
  if (OnOutputLevelChanged) OnOutputLevelChanged(Db);
  return {};
}

std::string TMeter::SetOutputLevelText(std::string_view Text) {
  Extended Db = 0;
  if (!TextToLevel(Text, Db)) return "'" + std::string(Text) + "' is not a level in dB";
  return SetOutputLevel(Db);
}

std::string TMeter::SetFullScaleVoltage(Extended Volts) {
  if (Volts != 0 && !IsFullScaleVoltage(Volts)) {
    return "'" + FloatToText(Volts) + "' is not a voltage above 0 and up to " +
           FloatToText(MaxFullScaleVoltage) + " V";
  }
  FFullScaleVoltage = Volts;
  return {};
}

TShownLevel TMeter::ShownOutputLevel() const {
  // While a run plays, the level it plays; otherwise the one the next run will.
  const bool Playing = FRunController.Phase() == TRunPhase::Measuring;
  return ShownLevel(Playing ? FRunController.PlayedLevel() : OutputLevel(),
                    FRunController.OutputMixerFactor());
}

namespace {

// The tone amplitude of the signal played, or of the octave multi-sine at the present level
// before any was played.
Extended PlayedToneAmplitude(const TRunController& Core, const TSignalOut* Out, Extended Level) {
  if (Core.ToneAmplitude() > 0) return Core.ToneAmplitude();
  const uint32_t Rate = std::max<uint32_t>(Out ? Out->GetSampleRate() : 0, 48000);
  return DefaultToneAmplitude(Rate) * OutputLevelGain(Level);
}

}  // namespace

TPartDrive TMeter::Drive(const TReadout& Readout) const {
  if (!Readout.HasValue || Readout.TestPoint < 0 ||
      Readout.TestPoint >= static_cast<int32_t>(Readout.Points.size())) {
    return {};
  }
  const TPointReadout& Point = Readout.Points[static_cast<std::size_t>(Readout.TestPoint)];
  if (!Point.HasValue) return {};
  return PartDrive(PlayedToneAmplitude(FRunController, SignalOut(), OutputLevel()),
                   FRunController.OutputMixerFactor(), FFullScaleVoltage, Point.Z, Reference());
}

bool TMeter::TestVoltage(Extended& Volts) const {
  if (!IsFullScaleVoltage(FFullScaleVoltage)) return false;
  Volts = PlayedToneAmplitude(FRunController, SignalOut(), OutputLevel()) *
          FRunController.OutputMixerFactor() * FFullScaleVoltage;
  return true;
}

std::string TMeter::LevelLine(const TReadout* Readout) const {
  std::string Line = LevelText(ShownOutputLevel());
  const TPartDrive D = Readout ? Drive(*Readout) : TPartDrive{};
  if (D.Known)
    Line += "; " + DriveText(D) + " at " + FormatQuantity(Readout->TestFrequency, "Hz", 4);
  return Line;
}

bool TMeter::LevelForVoltage(Extended Volts, Extended& Db) const {
  Extended Now = 0;
  if (!TestVoltage(Now) || !(Now > 0) || !std::isfinite(Volts) || !(Volts > 0)) return false;
  // The voltage is proportional to the level's factor.
  const Extended Level = OutputLevel() + 20 * std::log10(Volts / Now);
  // A voltage read back in six digits may lie a little beyond an end point: within 1e-4 dB it
  // takes the end point.
  constexpr Extended Slack = 1e-4L;
  if (!std::isfinite(Level) || Level > MaxOutputLevel + Slack || Level < MinOutputLevel - Slack) {
    return false;
  }
  Db = std::clamp(Level, MinOutputLevel, MaxOutputLevel);
  return true;
}

std::string TMeter::SetModelChoice(std::string_view Choice) {
  if (Choice != NoModelChoice && !IsModelChoice(Choice)) {
    return "'" + std::string(Choice) +
           "' names no model: auto, resistor, capacitor, inductor, speaker, a model's name or "
           "none";
  }
  if (Choice == FModelChoice) return {};
  FModelChoice = std::string(Choice);
  FitPlanModel();
  return {};
}

const TPlanModel* TMeter::PlanModel() const {
  return FPlanModel && FRunController.LastPlanReading() ? &*FPlanModel : nullptr;
}

void TMeter::FitPlanModel() {
  const std::optional<TPlanReading>& Reading = FRunController.LastPlanReading();
  if (FModelChoice == NoModelChoice || !Reading) {
    FPlanModel.reset();
    FPlanModelPoints.clear();
    return;
  }
  const int32_t Bits = SignalIn() ? SignalIn()->GetBitsPerSample() : 16;
  // Through the compensation the reading went through, as the headless command fits it.
  const TFrequencyPlan& Plan = FRunController.RunPlan();
  const std::vector<TPlanCompensation>& Kept = FRunController.PlanCompensations();
  const std::optional<TPlanCompensation> Compensation = ReadingCompensation(*Reading, Plan, Kept);
  FPlanModelPoints =
      Compensation ? PlanFitPoints(*Reading, *Compensation, Bits) : PlanFitPoints(*Reading, Bits);
  const std::optional<TReadoutInput>& Input = FRunController.WindowInput();
  FPlanModel =
      FitMeasuredReading(*Reading, Plan, Kept, Input ? &*Input : nullptr, FModelChoice, Bits);
  if (OnPlanModel) OnPlanModel(*FPlanModel);
}

std::string TMeter::SetTestFrequency(Extended Hz) {
  if (!std::isfinite(Hz) || Hz < 0) return "'" + FormatGeneral(Hz, 6, 0) + "' is not a frequency";
  FRunController.SetPlanTestFrequency(Hz);
  return {};
}

std::string TMeter::SetTestFrequencyText(std::string_view Text) {
  const std::size_t First = Text.find_first_not_of(" \t");
  const std::string Trimmed(First == std::string_view::npos
                                ? std::string_view()
                                : Text.substr(First, Text.find_last_not_of(" \t") - First + 1));
  if (Trimmed.empty() || Trimmed == "auto") return SetTestFrequency(0);
  TPlanRequest Request;
  std::string Error;
  if (!ParseFrequencyText(Trimmed, Request, Error)) return Error;
  if (Request.Kind != TPlanKind::Spot || Request.Frequencies.size() != 1) {
    return "'" + Trimmed + "' is not one frequency";
  }
  return SetTestFrequency(Request.Frequencies[0]);
}
