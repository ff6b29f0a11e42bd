// The panel sets the card it shows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>

#include "platform/sim/uSimCard.h"
#include "platform/sim/uSimPanel.h"

namespace {

TEST(SimPanel, PicksTheComponentAndTheSettingsOfItsCard) {
  TSimCardConfig Config;
  Config.Clock = TSimClock::Manual;
  auto Card = std::make_shared<TSimCard>(Config);
  TSimPanel Panel(Card);
  auto* Kind = Panel.findChild<QComboBox*>("Kind");
  auto* Preset = Panel.findChild<QComboBox*>("Preset");
  ASSERT_TRUE(Kind && Preset);
  ASSERT_EQ(Preset->itemText(5), QString::fromUtf8("10 mH + 2 \u03A9"));
  emit Preset->activated(5);
  EXPECT_EQ(Card->Component().Describe(), "10 mH + 2 \u03A9");
  EXPECT_EQ(Kind->currentText(), "Inductor + series R");

  Kind->setCurrentIndex(1);
  EXPECT_EQ(Card->Component().Kind(), TSimComponent::TKind::Open);

  Panel.findChild<QDoubleSpinBox*>("Reference")->setValue(9.9);
  EXPECT_NEAR(static_cast<double>(Card->ReferenceResistance()), 9.9, 1e-12);
  Panel.findChild<QCheckBox*>("Imperfections")->setChecked(false);
  EXPECT_FALSE(Card->Imperfections());
  // The state text shows what the card does.
  EXPECT_TRUE(Panel.findChild<QLabel*>("State")->text().contains("line in not selected"));
}

}  // namespace
