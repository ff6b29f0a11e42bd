// Our texts for the result codes, and the ones that drivers registered (RegisterErrorText in
// uDriver.h), behind waveInGetErrorTextA and waveOutGetErrorTextA.
#pragma once

#include "platform/uMMSystem.h"

// Copies the text of Code into Text (at most Count - 1 characters and a NUL). Returns
// MMSYSERR_BADERRNUM, with a text saying so, for a code that has no text.
MMRESULT CopyErrorText(MMRESULT Code, char* Text, UINT Count);
