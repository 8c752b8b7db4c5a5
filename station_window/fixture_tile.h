// One fixture's tile: its location, the unit's serial, the state as a large
// word on its colour (the word says it; the colour only helps from a step
// away), the step under way over a progress bar, the time, and on a failure
// why in words. Every part is named for a screen reader with what it shows
// ("State: PASS"), and the two buttons are buttons.
#pragma once

#include <QFrame>

#include <functional>

#include "station_window/station_model.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace station_window {

class FixtureTile : public QFrame {
 public:
  FixtureTile(int number, const QString& location, QWidget* parent = nullptr);

  // Shows the tile as it stands; parts that did not change are left alone
  // (no repaint, no accessibility event).
  void Show(const Tile& tile, bool chosen, SteadyClock::time_point now);

  std::function<void()> onAbort;
  std::function<void()> onRetest;
  std::function<void()> onChoose;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // Sets a label's text and its accessible name ("State: PASS") when they change.
  static void Put(QLabel* label, const QString& text, const QString& name);

  int number_;
  QString location_;
  QLabel* title_;
  QLabel* state_;
  QLabel* serial_;
  QLabel* step_;
  QProgressBar* progress_;
  QLabel* elapsed_;
  QLabel* reason_;
  QPushButton* abort_;
  QPushButton* retest_;
  TileState shownState_ = TileState::Waiting;
  bool shownChosen_ = false;
  bool shownOnce_ = false;
};

}  // namespace station_window
