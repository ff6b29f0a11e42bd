// The window's test fixture.
#include "WindowFixture.h"

#include <QDir>

#include "SimFixture.h"
#include "WindowTestSupport.h"
#include "app/uTarnel.h"

// Puts the card into the driver table before a window is made, and destroys the window before
// emptying the table. The constructor and destructor stand here because deleting FForm needs the
// complete TfmLCR.
TWindowFixture::TWindowFixture() = default;
TWindowFixture::~TWindowFixture() = default;

void TWindowFixture::SetUp() {
  ASSERT_TRUE(FDir.isValid());
  FCard = MakeRealTimeSimCard();
  SetDriverTable({FCard});
}

void TWindowFixture::TearDown() {
  FForm.reset();
  SetDriverTable({});
}

TfmLCR& TWindowFixture::StartWindow() {
  FForm = std::make_unique<TfmLCR>(nullptr, FDir.path().toStdString());
  EXPECT_TRUE(WaitFor([this] { return LogHas(*FForm, "Creation is done."); }, 5000));
  return *FForm;
}

QString TWindowFixture::File(const char* Name) const {
  return QDir(FDir.path()).filePath(Name);
}
