// The ALSA driver for real sound cards and sound servers: one driver for every device that
// ALSA offers (uAlsaDevices.h), with each card's or server's mixer mapped to the mixer
// topology that the components scan (uAlsaMixer.h).
#pragma once

#include "platform/uDriver.h"

// The drivers for the program's table, ALSA's before the simulated card. Scans the devices
// now (each open-test has a time limit); empty when ALSA offers no usable device and no
// mixer.
TDriverList CreateAlsaDrivers();
