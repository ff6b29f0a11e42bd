// The driver table of the program and the simulated card's panel.
#include "app/uStartUp.h"

#include "app/uSimPanel.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"
#ifdef TARNEL_HAVE_ALSA
#include "platform/alsa/uAlsaDriver.h"
#include "platform/alsa/uAlsaError.h"
#endif

void InstallProgramDrivers() {
  SetDriverTable({CreateProgramSimCard()});
#ifdef TARNEL_HAVE_ALSA
  // Real cards first; a rescan finds cards and sound servers that came later.
  InstallScannedDrivers(CreateAlsaDrivers);
#endif
}

void RouteLibraryMessages() {
#ifdef TARNEL_HAVE_ALSA
  RouteAlsaLibMessages();
#endif
}

void SetLibraryLog([[maybe_unused]] std::function<void(const std::string& Text)> Log) {
#ifdef TARNEL_HAVE_ALSA
  SetAlsaLibLog(std::move(Log));
#endif
}

std::unique_ptr<QWidget> CreateSimCardPanel() {
  std::shared_ptr<TSimCard> Card = FindSimCard(DriverTable());
  if (!Card) return nullptr;
  return std::make_unique<TSimPanel>(std::move(Card));
}
