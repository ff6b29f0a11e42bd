// The simulated card for the window's tests, behind plain functions.
#pragma once

#include <memory>

#include "platform/uDriver.h"
#include "signal/uCommon.h"

enum class TTestComponent { Short, Open, Resistor, Inductor, Capacitor };

// A card with the default devices and imperfections and the real-time clock.
std::shared_ptr<TDriver> MakeRealTimeSimCard();
// Value in ohm, henry or farad; Card must come from MakeRealTimeSimCard.
void SetTestComponent(TDriver& Card, TTestComponent Kind, Extended Value = 0,
                      Extended SeriesOhms = 0);
