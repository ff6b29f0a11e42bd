// Waiting on the event loop in a test bound to real time.
#pragma once

#include <functional>

// Lets the event loop run, in slices of 5 ms, until Done holds (true) or Ms milliseconds
// have passed (false).
bool WaitFor(const std::function<bool()>& Done, int Ms);
