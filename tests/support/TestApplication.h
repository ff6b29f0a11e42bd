// One Qt application object for the whole test program, made before the first test and
// freed after the last: a QApplication for the tests of windows and widgets, a
// QCoreApplication for the window-free ones. Each variant is an object file of its own
// that registers its environment, so that a test program gets it by linking alone.
#pragma once

#include <gtest/gtest.h>

#include <memory>

template <class TApplication>
class TApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { FApplication = std::make_unique<TApplication>(FArgc, FArgv); }
  void TearDown() override { FApplication.reset(); }

 private:
  // The application keeps references to both for its whole life.
  int FArgc = 1;
  char FName[12] = "tarnel_test";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<TApplication> FApplication;
};
