/*
 * Draws one fixture's tile. The constructor builds the labels, progress bar and buttons; Show then
 * brings them in line with the Tile it is given, comparing first so that unchanged parts are not
 * touched. Texts are compared with what the widget holds, the state's colours and the frame with
 * what the last Show left in shownState_ and shownChosen_. The tile decides nothing about a run:
 * clicks go out through onAbort, onRetest and onChoose, which may be unset.
 */
#include "station_window/fixture_tile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "station_window/station_texts.h"

namespace station_window {

namespace {

// The state's colours: background and text, dark on light or light on dark
// so that every word stands out whatever the colour says.
struct StateLook {
  TileState state;
  const char* background;
  const char* text;
};
// Waiting must stay first: LookOf falls back on the first entry for a state not listed here.
constexpr StateLook kLooks[] = {
    {.state = TileState::Waiting, .background = "#d9d9d9", .text = "#202020"},
    {.state = TileState::Testing, .background = "#1f5fbf", .text = "#ffffff"},
    {.state = TileState::Pass, .background = "#1e8c3a", .text = "#ffffff"},
    {.state = TileState::Fail, .background = "#c0392b", .text = "#ffffff"},
    {.state = TileState::Error, .background = "#f0a020", .text = "#202020"},
    {.state = TileState::Aborted, .background = "#5a5a5a", .text = "#ffffff"},
};

const StateLook& LookOf(TileState state) {
  for (const StateLook& look : kLooks) {
    if (look.state == state) return look;
  }
  return kLooks[0];
}

}  // namespace

FixtureTile::FixtureTile(int number, const QString& location, QWidget* parent)
    : QFrame(parent), number_(number), location_(location) {
  setObjectName(QStringLiteral("tile%1").arg(number));
  setFrameShape(QFrame::StyledPanel);
  setLineWidth(2);
  setAccessibleName(texts::FixtureName(location));
  // Widgets and layouts made here belong to the tile through Qt's parent tree, so nothing deletes
  // them by hand.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(3);

  title_ = new QLabel(this);
  QFont titleFont = title_->font();
  titleFont.setBold(true);
  title_->setFont(titleFont);
  layout->addWidget(title_);

  state_ = new QLabel(this);
  state_->setObjectName(QStringLiteral("state"));
  state_->setAlignment(Qt::AlignCenter);
  // A label does not fill its own background by default; without this the state's colour set in
  // Show would not be seen.
  state_->setAutoFillBackground(true);
  QFont stateFont = state_->font();
  stateFont.setPointSizeF(stateFont.pointSizeF() * 2.6);
  stateFont.setBold(true);
  state_->setFont(stateFont);
  // Measured after setFont, so that the height fits the enlarged font: 10 points become 26.
  state_->setMinimumHeight(state_->fontMetrics().height() + 12);
  layout->addWidget(state_);

  serial_ = new QLabel(this);
  serial_->setObjectName(QStringLiteral("serial"));
  serial_->setTextInteractionFlags(Qt::NoTextInteraction);
  layout->addWidget(serial_);
  step_ = new QLabel(this);
  step_->setObjectName(QStringLiteral("step"));
  layout->addWidget(step_);
  progress_ = new QProgressBar(this);
  progress_->setAccessibleName(texts::ProgressName());
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(12);
  layout->addWidget(progress_);
  elapsed_ = new QLabel(this);
  layout->addWidget(elapsed_);
  reason_ = new QLabel(this);
  reason_->setObjectName(QStringLiteral("reason"));
  reason_->setWordWrap(true);
  reason_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // Room for three lines from the start, so that a short reason does not move the rest of the tile
  // when it appears.
  reason_->setMinimumHeight(reason_->fontMetrics().height() * 3);
  layout->addWidget(reason_, 1);

  auto* buttons = new QHBoxLayout;
  abort_ = new QPushButton(texts::AbortButton(), this);
  retest_ = new QPushButton(texts::RetestButton(), this);
  // The scanner types into the serial field only: nothing else takes the
  // keyboard's focus, and every button has its key.
  abort_->setFocusPolicy(Qt::NoFocus);
  retest_->setFocusPolicy(Qt::NoFocus);
  buttons->addWidget(abort_);
  buttons->addWidget(retest_);
  layout->addLayout(buttons);
  // onAbort is looked up at the click, so it may be set after construction; calling an empty
  // std::function would throw.
  connect(abort_, &QPushButton::clicked, this, [this] {
    if (onAbort) onAbort();
  });
  connect(retest_, &QPushButton::clicked, this, [this] {
    if (onRetest) onRetest();
  });
}

void FixtureTile::mousePressEvent(QMouseEvent* event) {
  if (onChoose) onChoose();
  QFrame::mousePressEvent(event);
}

void FixtureTile::Put(QLabel* label, const QString& text, const QString& name) {
  if (label->text() != text) label->setText(text);
  if (label->accessibleName() != name) label->setAccessibleName(name);
}

void FixtureTile::Show(const Tile& tile, bool chosen, SteadyClock::time_point now) {
  // The number is filled in before the location: a "%1" within the location, put in last, is then
  // left as it is.
  const QString title = QStringLiteral("%1  %2").arg(number_).arg(texts::FixtureName(location_)) +
                        (chosen ? QStringLiteral("  [%1]").arg(texts::Selected()) : QString());
  Put(title_, title, title);
  const QString word =
      texts::StateWord(tile.state) + (tile.aborting ? QStringLiteral(" ") + texts::Aborting() : QString());
  Put(state_, word, word);
  // shownState_ starts as Waiting, so without shownOnce_ a tile first shown as Waiting would not
  // get its colours.
  if (!shownOnce_ || tile.state != shownState_) {
    const StateLook& look = LookOf(tile.state);
    QPalette palette = state_->palette();
    palette.setColor(QPalette::Window, QColor(look.background));
    palette.setColor(QPalette::WindowText, QColor(look.text));
    state_->setPalette(palette);
    shownState_ = tile.state;
  }
  if (!shownOnce_ || chosen != shownChosen_) {
    setLineWidth(chosen ? 4 : 2);
    setFrameShadow(chosen ? QFrame::Plain : QFrame::Raised);
    shownChosen_ = chosen;
  }
  const QString serial = texts::SerialLine(QString::fromStdString(tile.serial));
  Put(serial_, serial, serial);
  const QString step = texts::StepLine(QString::fromStdString(tile.step), tile.stepsDone, tile.steps);
  Put(step_, step, step);
  // A maximum of 0 would turn the bar into a busy indicator, so no steps counts as 1. The maximum
  // is set before the value, since the bar ignores a value outside its range.
  if (progress_->maximum() != std::max(tile.steps, 1)) progress_->setMaximum(std::max(tile.steps, 1));
  if (progress_->value() != tile.stepsDone) progress_->setValue(tile.stepsDone);
  const QString elapsed = tile.state == TileState::Waiting ? QString() : texts::Elapsed(tile.Elapsed(now));
  Put(elapsed_, elapsed, elapsed);
  // A failed unit's reason is the step, its value and its limits; an error's
  // the runner's own words about the board; an abort is the operator's.
  QString reason;
  // Other states keep the empty reason, which clears the words of the unit before. A failure with
  // no failing step falls back on the run's reason.
  if (tile.state == TileState::Fail) {
    reason = tile.failing ? texts::FailureText(*tile.failing) : QString::fromStdString(tile.reason);
  } else if (tile.state == TileState::Error) {
    reason = QString::fromStdString(tile.reason);
  } else if (tile.state == TileState::Aborted) {
    reason = texts::AbortedByOperator();
  }
  Put(reason_, reason, reason);
  abort_->setEnabled(tile.Busy() && !tile.aborting);
  // The two buttons are not enabled together: one needs a busy tile, the other an idle one with a
  // serial to test again.
  retest_->setEnabled(!tile.Busy() && !tile.serial.empty());
  // The tile as a whole reads as one sentence: where, what, which unit.
  const QString summary = texts::FixtureName(location_) + QStringLiteral(": ") + state_->text() +
                          QStringLiteral(", ") + serial;
  if (accessibleName() != summary) setAccessibleName(summary);
  shownOnce_ = true;
}

}  // namespace station_window
