// The simulated card for the window's tests.
#include "SimFixture.h"

#include "platform/sim/uSimCard.h"

// Builds a simulated card on the real-time clock and swaps the component connected to it, so that
// callers see only TDriver and plain values.
std::shared_ptr<TDriver> MakeRealTimeSimCard() {
  TSimCardConfig Config;
  Config.Clock = TSimClock::RealTime;
  return std::make_shared<TSimCard>(Config);
}

void SetTestComponent(TDriver& Card, TTestComponent Kind, Extended Value, Extended SeriesOhms) {
  // Casting to a reference throws std::bad_cast for a driver of another type, so a wrong card
  // fails here.
  auto& Sim = dynamic_cast<TSimCard&>(Card);
  switch (Kind) {
    case TTestComponent::Short:
      Sim.SetComponent(TSimComponent::Short());
      break;
    case TTestComponent::Open:
      Sim.SetComponent(TSimComponent::Open());
      break;
    case TTestComponent::Resistor:
      Sim.SetComponent(TSimComponent::Resistor(Value));
      break;
    case TTestComponent::Inductor:
      Sim.SetComponent(TSimComponent::Inductor(Value, SeriesOhms));
      break;
    case TTestComponent::Capacitor:
      Sim.SetComponent(TSimComponent::Capacitor(Value, SeriesOhms));
      break;
  }
}
