// What the program entry sets up around the window: the driver table (real cards first,
// then one simulated card with the real-time clock and its default imperfections) and the
// panel of the simulated card.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

// Replaces the driver table: the ALSA drivers when the program was built with them, then
// one simulated card.
void InstallProgramDrivers();

// The panel of the first simulated card of the driver table, or null when it has none.
std::unique_ptr<QWidget> CreateSimCardPanel();

// Sends the sound library's own messages (alsa-lib's) to the program's log from now on;
// called once at start-up, before any thread exists. Without a log set they go to standard
// error as before.
void RouteLibraryMessages();
// The log that they go to; it is called on any thread. An empty function stops it.
void SetLibraryLog(std::function<void(const std::string& Text)> Log);
