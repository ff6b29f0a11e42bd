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

// Drives the simulated card's panel through its widgets, found by object name, and compares what
// they show with the card behind them. A change travels from a widget's signal to the card, and
// the panel's other boxes and labels then follow the card, so the tests look at either end. The
// panel's place on the screen is a plain function of rectangles and is checked without any widget.
TEST(SimPanel, PicksTheComponentAndTheSettingsOfItsCard) {
  TSimCardConfig Config;
  Config.Clock = TSimClock::Manual;
  auto Card = std::make_shared<TSimCard>(Config);
  TSimPanel Panel(Card);
  auto* Kind = Panel.findChild<QComboBox*>("Kind");
  auto* Preset = Panel.findChild<QComboBox*>("Preset");
  ASSERT_TRUE(Kind && Preset);
  ASSERT_EQ(Preset->itemText(5), QString::fromUtf8("10 mH + 2 \u03A9"));
  // QComboBox emits activated only for a choice by the user, so it is emitted by hand. The check
  // of the item's text ties index 5 to the component expected next.
  emit Preset->activated(5);
  EXPECT_EQ(Card->Component().Describe(), "10 mH + 2 \u03A9");
  EXPECT_EQ(Kind->currentText(), "Inductor + series R");

  // Here a change of index from code is enough, without activated.
  Kind->setCurrentIndex(1);
  EXPECT_EQ(Card->Component().Kind(), TSimComponent::TKind::Open);

  // A spin box signals only when its value changes, and it holds the number to its own range and
  // decimals, so 9.9 must fit both.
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
  // A user's choice moves the index and emits activated; from code these are two separate steps.
  CardPreset->setCurrentIndex(2);
  emit CardPreset->activated(2);
  EXPECT_EQ(Card->Effects(), SimPresetEffects(TSimPreset::OnboardCodec));
  // The other direction: the field takes its value from the preset the card now has.
  EXPECT_NEAR(Reference->value(), 10.1, 1e-12);
  const QString Text = Effects->text();
  for (const char* Shown :
       {"22 \u03A9 + 1 \u00B5H", "24 \u03A9 + 1 \u00B5H", "10 k\u03A9 \u2225 5 pF",
        "10.1 \u03A9 + 20 nH", "-80.00 dB at 90\u00B0", "L 5 Hz  R 5.2 Hz", "20.9 kHz Q 0.707",
        "30 ns", "50 Hz at -90.00 dBFS", "-0.06 dB"})
    EXPECT_TRUE(Text.contains(QString::fromUtf8(Shown))) << Shown << " in\n" << Text.toStdString();

  // One setting moved from 10.1 to 10 leaves effects that match no preset. At index -1 a combo box
  // shows its placeholder text.
  Reference->setValue(10);
  EXPECT_EQ(Card->ReferenceResistance(), 10);
  EXPECT_EQ(CardPreset->currentIndex(), -1);
  EXPECT_EQ(CardPreset->placeholderText(), "Custom");

  // Only the signal is sent, so the panel itself must bring the index back from -1 to the preset.
  emit CardPreset->activated(0);
  EXPECT_EQ(Card->Effects(), SimPresetEffects(TSimPreset::Ideal));
  EXPECT_EQ(CardPreset->currentText(), "Ideal");
  EXPECT_TRUE(Effects->text().contains("none"));
}

// The value field takes each kind's smallest parts in a unit of the kind, and a change of
// kind brings back that kind's own value instead of the number of the kind before.
TEST(SimPanel, ValuesInTheUnitsOfEachKind) {
  TSimCardConfig Config;
  Config.Clock = TSimClock::Manual;
  auto Card = std::make_shared<TSimCard>(Config);
  TSimPanel Panel(Card);
  auto* Kind = Panel.findChild<QComboBox*>("Kind");
  auto* Value = Panel.findChild<QDoubleSpinBox*>("Value");
  auto* Unit = Panel.findChild<QComboBox*>("Unit");
  ASSERT_TRUE(Kind && Value && Unit);
  struct TCase {
    int Kind;
    const char* Unit;
    double Number;
    double Expected;  // ohms, henry, farad
  };
  // The order matters after the loop: the capacitor is left at 1 pF and the inductor, as the last
  // case, at 3.3 mH.
  const TCase Cases[] = {{2, "m\u03A9", 1, 1e-3},
                         {3, "nH", 1, 1e-9},
                         {4, "pF", 1, 1e-12},
                         {2, "M\u03A9", 2.5, 2.5e6},
                         {3, "mH", 3.3, 3.3e-3}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Unit);
    // The kind goes first, then its unit, then the number, which is read in that unit: 2.5 in
    // megohms is 2.5e6 ohms.
    Kind->setCurrentIndex(Case.Kind);
    const int UnitIndex = Unit->findText(QString::fromUtf8(Case.Unit));
    ASSERT_GE(UnitIndex, 0);
    Unit->setCurrentIndex(UnitIndex);
    Value->setValue(Case.Number);
    // The tolerance is relative because the expected values run from 1e-12 to 2.5e6.
    EXPECT_NEAR(static_cast<double>(Card->Component().Value()), Case.Expected,
                Case.Expected * 1e-9);
  }

  // 3.3 mH from the last case; a capacitor does not become 3.3 of anything.
  Kind->setCurrentIndex(4);
  EXPECT_NEAR(static_cast<double>(Card->Component().Value()), 1e-12, 1e-21)
      << "the capacitor's own value";
  Kind->setCurrentIndex(3);
  EXPECT_NEAR(static_cast<double>(Card->Component().Value()), 3.3e-3, 1e-12);
  EXPECT_EQ(Unit->currentText(), "mH");
}

TEST(SimPanel, DetailsHiddenUntilAskedFor) {
  TSimCardConfig Config;
  Config.Clock = TSimClock::Manual;
  TSimPanel Panel(std::make_shared<TSimCard>(Config));
  // A child widget counts as visible only while its window is shown. Without this the first two
  // checks would pass for any panel and the last two would fail.
  Panel.show();
  auto* Details = Panel.findChild<QCheckBox*>("Details");
  auto* Effects = Panel.findChild<QLabel*>("Effects");
  auto* State = Panel.findChild<QLabel*>("State");
  ASSERT_TRUE(Details && Effects && State);
  EXPECT_FALSE(Effects->isVisible());
  EXPECT_FALSE(State->isVisible());
  Details->setChecked(true);
  EXPECT_TRUE(Effects->isVisible());
  EXPECT_TRUE(State->isVisible());
}

// The panel's place beside the main window, on a 1920 x 1080 screen below a 40-pixel bar.
TEST(SimPanel, OpensOnTheScreen) {
  const QRect Screen(0, 40, 1920, 1040);
  const QSize Panel(420, 520);
  struct TCase {
    const char* Name;
    QRect Main;
    QPoint Expected;
  };
  // Beside the window means a gap of 8 pixels: 100 + 1160 + 8 = 1268 on the right, 700 - 8 - 420 =
  // 272 on the left. With room on neither side the panel covers the window at the screen's right
  // edge, 1920 - 420 = 1500. A panel that would reach too low is raised to 1080 - 520 = 560.
  const TCase Cases[] = {
      {"room on the right", QRect(100, 100, 1160, 760), QPoint(1268, 100)},
      {"room on the left only", QRect(700, 100, 1160, 760), QPoint(272, 100)},
      {"the window fills the screen", QRect(0, 40, 1920, 1040), QPoint(1500, 40)},
      {"the window reaches below the screen", QRect(100, 900, 1160, 760), QPoint(1268, 560)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const QPoint At = SimPanelPlace(Case.Main, Panel, Screen);
    EXPECT_EQ(At, Case.Expected);
    EXPECT_TRUE(Screen.contains(QRect(At, Panel)));
  }
}

}  // namespace
