// Hidden windows, the simulated card and the window classes need a Qt application on the
// main thread; one QApplication lives for the whole test program, on the offscreen platform
// unless the environment names another.
#include "TestApplication.h"

#include <QApplication>

namespace {

class TWidgetsEnvironment : public TApplicationEnvironment<QApplication> {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplicationEnvironment::SetUp();
  }
};

[[maybe_unused]] ::testing::Environment* const ApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new TWidgetsEnvironment);

}  // namespace
