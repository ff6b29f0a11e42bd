// What the benchmark programs share: waiting on the event loop for a run bound to real
// time, and printing a figure as the "name: value" line that scripts/bench collects.
#pragma once

#include <functional>

// Lets the event loop run, in slices of a millisecond, until Done holds (true) or Ms
// milliseconds have passed (false).
bool WaitFor(const std::function<bool()>& Done, int Ms);

// "Name: Value" with Decimals decimals and '.' whatever the locale, on standard output.
void PrintFigure(const char* Name, double Value, int Decimals);
