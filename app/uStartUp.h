// What the program entry sets up around the window: the driver table (real cards first,
// then one simulated card with the real-time clock and its default imperfections) and the
// panel of the simulated card.
#pragma once

#include <QWidget>
#include <memory>

// Replaces the driver table: the ALSA drivers when the program was built with them, then
// one simulated card.
void InstallProgramDrivers();

// The panel of the first simulated card of the driver table, or null when it has none.
std::unique_ptr<QWidget> CreateSimCardPanel();
