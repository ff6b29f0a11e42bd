// The driver table of the program and the sound library's messages.
#include "app/uProgramDrivers.h"

#include <utility>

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
