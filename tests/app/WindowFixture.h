// The fixture of the window's tests on the real-time simulated card: the card with its
// Default preset in the driver table, and a window with a settings folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "platform/uDriver.h"

class TfmLCR;

class TWindowFixture : public ::testing::Test {
 protected:
  TWindowFixture();
  ~TWindowFixture() override;
  void SetUp() override;
  void TearDown() override;

  // The window, once its first tick has created the controllers ("Creation is done.").
  TfmLCR& StartWindow();
  // A file of the window's settings folder.
  QString File(const char* Name) const;

  QTemporaryDir FDir;
  std::shared_ptr<TDriver> FCard;
  std::unique_ptr<TfmLCR> FForm;
};
