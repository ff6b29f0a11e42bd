// The simulated card's panel.
#include "app/uStartUp.h"

#include "app/uSimPanel.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"

// Looks up the simulated card on each call and hands the panel a share in its ownership.
std::unique_ptr<QWidget> CreateSimCardPanel() {
  std::shared_ptr<TSimCard> Card = FindSimCard(DriverTable());
  if (!Card) return nullptr;
  return std::make_unique<TSimPanel>(std::move(Card));
}
