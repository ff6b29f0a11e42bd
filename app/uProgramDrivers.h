// What the program entry sets up before any front end: the driver table (real cards
// first, then one simulated card with the real-time clock and its default imperfections)
// and where the sound library's own messages go. Qt Core only.
#pragma once

#include <functional>
#include <string>

// Replaces the driver table: the ALSA drivers when the program was built with them, then
// one simulated card.
void InstallProgramDrivers();

// Sends the sound library's own messages (alsa-lib's) to the program's log from now on;
// called once at start-up, before any thread exists. Without a log set they go to standard
// error as before.
void RouteLibraryMessages();
// The log that they go to; it is called on any thread. An empty function stops it.
void SetLibraryLog(std::function<void(const std::string& Text)> Log);
