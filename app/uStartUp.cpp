// The driver table of the program and the simulated card's panel.
#include "app/uStartUp.h"

#include "platform/sim/uSimCard.h"
#include "platform/sim/uSimPanel.h"
#include "platform/uDriver.h"
#ifdef TARNEL_HAVE_ALSA
#include "platform/alsa/uAlsaDriver.h"
#endif

void InstallProgramDrivers() {
  TDriverList Drivers;
#ifdef TARNEL_HAVE_ALSA
  Drivers = CreateAlsaDrivers();
#endif
  Drivers.push_back(CreateProgramSimCard());
  SetDriverTable(std::move(Drivers));
}

std::unique_ptr<QWidget> CreateSimCardPanel() {
  std::shared_ptr<TSimCard> Card = FindSimCard(DriverTable());
  if (!Card) return nullptr;
  return std::make_unique<TSimPanel>(std::move(Card));
}
