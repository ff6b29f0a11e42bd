// The driver table of the program and the simulated card's panel.
#include "app/uStartUp.h"

#include "app/uSimPanel.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"
#ifdef TARNEL_HAVE_ALSA
#include "platform/alsa/uAlsaDriver.h"
#endif

void InstallProgramDrivers() {
  SetDriverTable({CreateProgramSimCard()});
#ifdef TARNEL_HAVE_ALSA
  // Real cards first; a rescan finds cards and sound servers that came later.
  InstallScannedDrivers(CreateAlsaDrivers);
#endif
}

std::unique_ptr<QWidget> CreateSimCardPanel() {
  std::shared_ptr<TSimCard> Card = FindSimCard(DriverTable());
  if (!Card) return nullptr;
  return std::make_unique<TSimPanel>(std::move(Card));
}
