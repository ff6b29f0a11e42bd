// The panel sets the card it shows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>

#include "app/uSimPanel.h"
#include "platform/sim/uSimCard.h"
#include "platform/sim/uSimEffects.h"

namespace {

// Works the panel through its child widgets, found by object name, and compares what they show
// with the card itself. Each test gives its panel a new card on the manual clock and keeps a
// shared pointer to it, so that the card's state can be read back directly. Control runs from a
// widget's signal through the panel to the card, and a chosen preset also has to come back into
// the other widgets.
TEST(SimPanel, PicksTheComponentAndTheSettingsOfItsCard) {
  TSimCardConfig Config;
  Config.Clock = TSimClock::Manual;
  auto Card = std::make_shared<TSimCard>(Config);
  TSimPanel Panel(Card);
  auto* Kind = Panel.findChild<QComboBox*>("Kind");
  auto* Preset = Panel.findChild<QComboBox*>("Preset");
  ASSERT_TRUE(Kind && Preset);
  ASSERT_EQ(Preset->itemText(5), QString::fromUtf8("10 mH + 2 \u03A9"));
  // QComboBox emits activated for a user's choice, not for a change made by code, so the test
  // emits it.
  emit Preset->activated(5);
  EXPECT_EQ(Card->Component().Describe(), "10 mH + 2 \u03A9");
  EXPECT_EQ(Kind->currentText(), "Inductor + series R");

  // Here the change of index is enough to reach the card; activated is not needed.
  Kind->setCurrentIndex(1);
  EXPECT_EQ(Card->Component().Kind(), TSimComponent::TKind::Open);

  Panel.findChild<QDoubleSpinBox*>("Reference")->setValue(9.9);
  EXPECT_NEAR(static_cast<double>(Card->ReferenceResistance()), 9.9, 1e-12);
  Panel.findChild<QCheckBox*>("Imperfections")->setChecked(false);
  EXPECT_FALSE(Card->Imperfections());
  // The state text shows what the card does.
  EXPECT_TRUE(Panel.findChild<QLabel*>("State")->text().contains("line in not selected"));
}

// The card's preset is picked from the panel, which shows the value of every effect and no
// preset once a setting differs from all of them.
TEST(SimPanel, SelectsTheCardPresetAndShowsEachEffect) {
  TSimCardConfig Config;
  Config.Clock = TSimClock::Manual;
  auto Card = std::make_shared<TSimCard>(Config);
  TSimPanel Panel(Card);
  auto* CardPreset = Panel.findChild<QComboBox*>("CardPreset");
  auto* Reference = Panel.findChild<QDoubleSpinBox*>("Reference");
  auto* Effects = Panel.findChild<QLabel*>("Effects");
  ASSERT_TRUE(CardPreset && Reference && Effects);
  ASSERT_EQ(CardPreset->count(), 4);
  EXPECT_EQ(CardPreset->currentText(), "Default");

  ASSERT_EQ(CardPreset->itemText(2), "Onboard codec");
  // Emitting activated does not move the box itself, so the index is set first, as a real choice
  // would leave it.
  CardPreset->setCurrentIndex(2);
  emit CardPreset->activated(2);
  EXPECT_EQ(Card->Effects(), SimPresetEffects(TSimPreset::OnboardCodec));
  EXPECT_NEAR(Reference->value(), 10.1, 1e-12);
  const QString Text = Effects->text();
  for (const char* Shown :
       {"22 \u03A9 + 1 \u00B5H", "24 \u03A9 + 1 \u00B5H", "10 k\u03A9 \u2225 5 pF",
        "10.1 \u03A9 + 20 nH", "-80.00 dB at 90\u00B0", "L 5 Hz  R 5.2 Hz", "20.9 kHz Q 0.707",
        "30 ns", "50 Hz at -90.00 dBFS", "-0.06 dB"})
    EXPECT_TRUE(Text.contains(QString::fromUtf8(Shown))) << Shown << " in\n" << Text.toStdString();

  Reference->setValue(10);
  EXPECT_EQ(Card->ReferenceResistance(), 10);
  EXPECT_EQ(CardPreset->currentIndex(), -1);
  EXPECT_EQ(CardPreset->placeholderText(), "Custom");

  // The index is still -1 here, so the text "Ideal" below shows that the panel selects the
  // preset's entry itself.
  emit CardPreset->activated(0);
  EXPECT_EQ(Card->Effects(), SimPresetEffects(TSimPreset::Ideal));
  EXPECT_EQ(CardPreset->currentText(), "Ideal");
  EXPECT_TRUE(Effects->text().contains("none"));
}

}  // namespace
