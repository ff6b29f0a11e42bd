// What every mixer of every driver answers alike through the mixer calls, whoever describes
// it: lines found by destination, source, id and component type agree record for record;
// control ids run from 1 without gaps in topology order and every control is found again by
// id and by type; list texts name sources of the selector's own destination; values read in
// either shape and within the bounds; requests past the topology are refused with their codes.
#pragma once

#include "platform/uMMSystem.h"

// Checks the mixer of index Mixer (across the driver table) with gtest expectations.
void CheckMixerContract(UINT Mixer);
