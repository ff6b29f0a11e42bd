// The host side of fault injection (InjectFault, ClearFaults in uDriver.h): every call of
// uMMSystem.h asks here, once its arguments have passed, whether it is to fail.
#pragma once

#include "platform/uMMSystem.h"

// Counts one call of Call against the injected faults and returns the code it is to fail
// with, or MMSYSERR_NOERROR.
MMRESULT InjectedFault(const char* Call);
