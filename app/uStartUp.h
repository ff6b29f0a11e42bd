// What the program entry sets up around the window: the panel of the simulated card, beside
// the driver table (uProgramDrivers.h).
#pragma once

#include <QWidget>
#include <memory>

#include "app/uProgramDrivers.h"

// The panel of the first simulated card of the driver table, or null when it has none.
std::unique_ptr<QWidget> CreateSimCardPanel();
