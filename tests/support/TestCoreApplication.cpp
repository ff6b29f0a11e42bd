// The window-free components (hidden windows, the simulated card, the meter core) need a
// Qt event loop on the main thread but no display; one QCoreApplication lives for the
// whole test program.
#include <QCoreApplication>

#include "TestApplication.h"

namespace {

[[maybe_unused]] ::testing::Environment* const ApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment<QCoreApplication>);

}  // namespace
