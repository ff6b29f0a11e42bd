// The headless commands' meter, assembled from their options.
#include "app/uCommandMeter.h"

#include <ostream>

#include "app/uComponentText.h"
#include "input/uSignalIn.h"
#include "meter/uMeter.h"
#include "output/uSignalOut.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"

namespace {

// The global index of the first wave device of Driver in the driver table, or -1.
int32_t FirstDeviceOf(const TDriver& Driver, bool Input) {
  int32_t Index = 0;
  for (const auto& D : DriverTable()) {
    if (D.get() == &Driver) return Index;
    Index += static_cast<int32_t>(Input ? D->WaveInCount() : D->WaveOutCount());
  }
  return -1;
}

}  // namespace

std::string PrepareCommandMeter(TMeter& Meter, const TMeasureOptions& Options, TCommandSim& Sim,
                                std::ostream& Err) {
  TSignalIn* const In = Meter.SignalIn();
  TSignalOut* const Out = Meter.SignalOut();
  if (!In || !Out || In->GetDeviceCount() == 0 || Out->GetDeviceCount() == 0) {
    return "Sound card not found.";
  }
  Meter.ReadSettings([&Err](const std::string& Problem) { Err << "tarnel: " << Problem << '\n'; });
  TMeter::TDeviceChoice Devices = Meter.StoredDevices();
  if (Options.Sim) {
    std::string Error;
    const std::optional<TSimComponent> Component = ParseComponentText(*Options.Sim, Error);
    if (!Component) return "--sim: " + Error;
    Sim.Card = FindSimCard(DriverTable());
    if (!Sim.Card) return "--sim: there is no simulated card";
    Sim.Component = *Component;
    for (const TSimPreset P : SimPresets()) {
      if (SimPresetName(P) == Options.SimPreset) Sim.Card->SetEffects(SimPresetEffects(P));
    }
    if (Options.SimOutputResistance) {
      TSimEffects Effects = Sim.Card->Effects();
      Effects.OutputResistance = {*Options.SimOutputResistance, *Options.SimOutputResistance};
      Sim.Card->SetEffects(Effects);
    }
    Sim.Card->SetComponent(Sim.Component);
    Devices = {FirstDeviceOf(*Sim.Card, true), FirstDeviceOf(*Sim.Card, false)};
  } else if (Options.Input.empty() && Options.Output.empty()) {
    // Without a sound card the table holds the simulated card alone.
    const std::shared_ptr<TSimCard> Card = FindSimCard(DriverTable());
    if (Card && static_cast<UINT>(In->GetDeviceCount()) == Card->WaveInCount() &&
        static_cast<UINT>(Out->GetDeviceCount()) == Card->WaveOutCount()) {
      Err << "tarnel: no sound card found; measuring on the simulated card (see --sim)\n";
    }
  }
  if (std::string Problem = Meter.ChooseDevices(Options.Input, Options.Output, Devices);
      !Problem.empty()) {
    return Problem;
  }
  // The settings' reference, swap and tolerance are the meter's already; options win.
  if (Options.Reference) Meter.SetReference(*Options.Reference);
  if (Options.ReferenceTolerance) Meter.SetReferenceTolerance(*Options.ReferenceTolerance);
  if (Options.Swap) Meter.SetSwap(true);
  if (Options.Level) {
    if (std::string Refused = Meter.SetOutputLevel(*Options.Level); !Refused.empty()) {
      return "--level: " + Refused;
    }
  }
  if (Options.FullScale) {
    if (std::string Refused = Meter.SetFullScaleVoltage(*Options.FullScale); !Refused.empty()) {
      return "--full-scale: " + Refused;
    }
  }
  Meter.UpdateCalibration();
  if (Options.NoCompensation) Meter.RunController().SetApplyCompensation(false);
  return {};
}
