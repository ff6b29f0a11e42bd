// Hidden windows need a Qt application on the main thread; one lives for the whole program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

namespace {

class TApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { FApplication = std::make_unique<QCoreApplication>(FArgc, FArgv); }
  void TearDown() override { FApplication.reset(); }

 private:
  // QCoreApplication keeps references to both for its whole life.
  int FArgc = 1;
  char FName[24] = "tarnel_platform_test";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QCoreApplication> FApplication;
};

[[maybe_unused]] ::testing::Environment* const ApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

}  // namespace
