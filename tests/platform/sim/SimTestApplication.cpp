// Hidden windows and the panel need a Qt application on the main thread; one lives for the
// whole test program.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

class TApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { FApplication = std::make_unique<QApplication>(FArgc, FArgv); }
  void TearDown() override { FApplication.reset(); }

 private:
  int FArgc = 1;
  char FName[24] = "tarnel_simcard_test";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApplication;
};

[[maybe_unused]] ::testing::Environment* const ApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

}  // namespace
