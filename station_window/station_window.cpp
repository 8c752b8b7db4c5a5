/*
 * Lets an operator start, watch and abort runs on several fixtures from one window. A scan, button
 * or key asks the model first, then starts or aborts a run; the run's thread reports through its
 * fixture's observer into the event queue, and Refresh drains that queue on the window's own
 * thread, updating the model and then the tiles. Tiles, observers and runs share one zero-based
 * fixture index, which the operator sees counted from 1. Closing while units are tested is a
 * request: runs are aborted, and the window goes once the model counts none testing.
 */
#include "station_window/station_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <variant>

#include "station_window/station_texts.h"

namespace station_window {

namespace {

// Redraws a second while anything may change: often enough that a step's
// name is seen, seldom enough that eight fixtures at full speed cost little.
constexpr int kRefreshMs = 40;
// Tiles per row: eight fixtures fit a 1024 x 768 screen in two rows.
constexpr int kTilesPerRow = 4;
// The keys that choose fixtures 1 to 9.
constexpr int kChooseKeys = 9;

}  // namespace

// Builds the widgets, binds the keys, and starts the redraw timer last, when all that Refresh
// touches exists.
StationWindow::StationWindow(FixtureRunner& runner, SerialDoor door, const QString& station, QWidget* parent)
    : QWidget(parent),
      runner_(runner),
      door_(std::move(door)),
      model_(runner.Fixtures(), runner.StepCount()),
      events_([this] {
        // From a run's thread: take its end in now rather than at the next redraw.
        QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
      }) {
  setWindowTitle(texts::WindowTitle(station));
  setAccessibleName(windowTitle());
  auto* layout = new QVBoxLayout(this);

  auto* scanRow = new QHBoxLayout;
  auto* scanLabel = new QLabel(texts::ScanLabel(), this);
  scan_ = new QLineEdit(this);
  scan_->setObjectName(QStringLiteral("serial"));
  scan_->setPlaceholderText(texts::ScanPlaceholder());
  scan_->setAccessibleName(texts::ScanLabel());
  // Longer than any serial the door lets through, so that an overlong one is
  // refused whole rather than cut and taken.
  scan_->setMaxLength(1024);
  QFont scanFont = scan_->font();
  scanFont.setPointSizeF(scanFont.pointSizeF() * 1.4);
  scan_->setFont(scanFont);
  scanLabel->setFont(scanFont);
  scanLabel->setBuddy(scan_);
  abortAll_ = new QPushButton(texts::AbortAllButton(), this);
  // Here and below, NoFocus keeps a click from taking the keyboard away from the serial field,
  // where the next barcode must land.
  abortAll_->setFocusPolicy(Qt::NoFocus);
  scanRow->addWidget(scanLabel);
  scanRow->addWidget(scan_, 1);
  scanRow->addWidget(abortAll_);
  layout->addLayout(scanRow);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("message"));
  message_->setWordWrap(true);
  layout->addWidget(message_);

  auto* grid = new QWidget;
  auto* gridLayout = new QGridLayout(grid);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  const std::vector<std::string> fixtures = runner.Fixtures();
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const int index = static_cast<int>(i);
    auto* tile = new FixtureTile(index + 1, QString::fromStdString(fixtures[i]), grid);
    tile->onAbort = [this, index] { Abort(index); };
    tile->onRetest = [this, index] { Retest(index); };
    tile->onChoose = [this, index] { Choose(index); };
    // Fills row by row: index 5, the sixth fixture, goes to row 1, column 1.
    gridLayout->addWidget(tile, index / kTilesPerRow, index % kTilesPerRow);
    tiles_.push_back(tile);
    observers_.push_back(std::make_unique<FixtureObserver>(events_, index));
  }
  // A null entry means no run has been started on that fixture yet.
  runs_.resize(fixtures.size());
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(grid);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(scroll, 1);

  auto* unitsHeading = new QLabel(texts::UnitsHeading(), this);
  layout->addWidget(unitsHeading);
  units_ = new QTableWidget(0, 5, this);
  units_->setObjectName(QStringLiteral("units"));
  units_->setAccessibleName(texts::UnitsHeading());
  QStringList headers;
  for (int column = 0; column < 5; ++column) headers << texts::UnitsColumns(column);
  units_->setHorizontalHeaderLabels(headers);
  units_->verticalHeader()->setVisible(false);
  units_->horizontalHeader()->setStretchLastSection(true);
  units_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  units_->setSelectionMode(QAbstractItemView::NoSelection);
  units_->setFocusPolicy(Qt::NoFocus);
  // Caps the table at about seven lines of text so that the tiles get the remaining height.
  units_->setMaximumHeight(units_->fontMetrics().height() * 7);
  layout->addWidget(units_);
  auto* keys = new QLabel(texts::KeysLine(), this);
  keys->setWordWrap(true);
  layout->addWidget(keys);

  // The field is emptied before the serial is judged, so even after a refusal the next barcode
  // starts in an empty field.
  connect(scan_, &QLineEdit::returnPressed, this, [this] {
    const QString text = scan_->text();
    scan_->clear();
    Scan(text);
  });
  connect(abortAll_, &QPushButton::clicked, this, [this] { AbortAll(); });
  const auto key = [this](const QKeySequence& sequence, auto action) {
    auto* shortcut = new QShortcut(sequence, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
  };
  // Binds only keys that have a tile: with four fixtures, Ctrl+1 to Ctrl+4 choose indexes 0 to 3.
  for (int i = 0; i < kChooseKeys && i < static_cast<int>(tiles_.size()); ++i) {
    key(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)), [this, i] { Choose(i); });
  }
  // Escape drops a half-typed serial along with the choice.
  key(QKeySequence(Qt::Key_Escape), [this] {
    scan_->clear();
    Choose(std::nullopt);
  });
  key(QKeySequence(Qt::Key_F8), [this] {
    if (chosen_) {
      Abort(*chosen_);
    } else {
      Say(texts::NothingSelected(), true);
    }
  });
  key(QKeySequence(Qt::SHIFT | Qt::Key_F8), [this] { AbortAll(); });
  key(QKeySequence(Qt::Key_F5), [this] { Retest(chosen_); });

  refresh_ = new QTimer(this);
  refresh_->setInterval(kRefreshMs);
  connect(refresh_, &QTimer::timeout, this, [this] { Refresh(); });
  refresh_->start();
  setFocusProxy(scan_);
  scan_->setFocus();
  Refresh();
}

// Every run is asked to abort before any is waited for, so they wind down together rather than one
// after another. Clearing the runs here joins their threads while the observers and the event
// queue they report to still exist; members are destroyed only after this body.
StationWindow::~StationWindow() {
  for (auto& run : runs_) {
    if (run) run->Abort(kOperatorAbort);
  }
  runs_.clear();
}

// Gives the location and the number of the choosing key: index 1 at location B reads "Fixture B
// (2)".
QString StationWindow::FixtureLabel(int fixture) const {
  return QStringLiteral("%1 (%2)")
      .arg(texts::FixtureName(QString::fromStdString(model_.tiles()[static_cast<std::size_t>(fixture)].location)))
      .arg(fixture + 1);
}

// The empty style sheet puts the normal look back after a refusal's red.
void StationWindow::Say(const QString& text, bool refusal) {
  message_->setText(text);
  message_->setAccessibleName(text);
  message_->setStyleSheet(refusal ? QStringLiteral("color: #b00000; font-weight: bold") : QString());
}

// The model decides the fixture, taking the operator's choice into account if there is one. A
// refusal leaves the choice standing, so the unit can be scanned again; a start clears it, so that
// the next scan is not aimed at the same fixture.
void StationWindow::Scan(const QString& text) {
  if (closing_) return;
  const std::string scanned = text.toStdString();
  const Assignment assignment = model_.Assign(scanned, chosen_, door_);
  const QString serial = QString::fromStdString(SerialDoor::Trimmed(scanned));
  if (!assignment) {
    Say(texts::Refused(assignment, serial, assignment.fixture >= 0 ? FixtureLabel(assignment.fixture) : QString()),
        true);
    return;
  }
  StartRun(assignment.fixture, SerialDoor::Trimmed(scanned));
  Say(texts::Started(serial, FixtureLabel(assignment.fixture)), false);
  Choose(std::nullopt);
}

// Callers must have had the assignment accepted by the model first. The order matters: without the
// reset, the assignment below would start the new run before destroying the old one, and both
// would exist on one fixture.
void StationWindow::StartRun(int fixture, const std::string& serial) {
  auto& run = runs_[static_cast<std::size_t>(fixture)];
  run.reset();  // the fixture's last run has ended; its thread is joined here
  model_.Start(fixture, serial, SteadyClock::now());
  run = runner_.Start(model_.tiles()[static_cast<std::size_t>(fixture)].location, serial,
                      *observers_[static_cast<std::size_t>(fixture)]);
  Refresh();
}

// An index without a tile is ignored and the old choice kept; nullopt clears the choice.
void StationWindow::Choose(std::optional<int> fixture) {
  if (fixture && (*fixture < 0 || *fixture >= static_cast<int>(tiles_.size()))) return;
  chosen_ = fixture;
  Refresh();
}

// Only asks the run to stop and does not wait for it. The verdict arrives later as an Ended event
// through Refresh. A fixture that is not busy is left alone, which lets AbortAll call this for
// every index.
void StationWindow::Abort(int fixture, int cause) {
  const Tile& tile = model_.tiles().at(static_cast<std::size_t>(fixture));
  if (!tile.Busy()) return;
  model_.AbortAsked(fixture);
  if (auto& run = runs_[static_cast<std::size_t>(fixture)]) run->Abort(cause);
  Refresh();
}

void StationWindow::AbortAll(int cause) {
  for (int i = 0; i < static_cast<int>(tiles_.size()); ++i) Abort(i, cause);
}

// The first signal wins and is passed on as the cause of the aborts; later ones change nothing.
void StationWindow::EndBy(int signal) {
  if (endingSignal_) return;
  endingSignal_ = signal;
  // No question: a closed terminal or a service stopped cannot answer one.
  // A question already open is answered No; closing goes on regardless.
  while (QWidget* modal = QApplication::activeModalWidget()) {
    // Stops at a dialog that refuses to close, which would otherwise keep this loop turning for
    // ever.
    if (!modal->close()) break;
  }
  closing_ = true;
  scan_->setEnabled(false);
  AbortAll(signal);
  Refresh();
}

// Goes through the same Assign as a scan, so a busy fixture, or a unit by now under test
// elsewhere, is refused here too.
void StationWindow::Retest(std::optional<int> fixture) {
  if (!fixture) {
    Say(texts::NothingSelected(), true);
    return;
  }
  const Tile& tile = model_.tiles().at(static_cast<std::size_t>(*fixture));
  if (tile.serial.empty()) {
    Say(texts::NothingToRetest(FixtureLabel(*fixture)), true);
    return;
  }
  Assignment assignment = model_.Assign(tile.serial, *fixture, door_);
  if (!assignment) {
    Say(texts::Refused(assignment, QString::fromStdString(tile.serial), FixtureLabel(assignment.fixture)), true);
    return;
  }
  // Copied because `tile` refers into the model, which StartRun changes while it still needs the
  // serial.
  const std::string serial = tile.serial;
  StartRun(*fixture, serial);
  Say(texts::Started(QString::fromStdString(serial), FixtureLabel(*fixture)), false);
}

// Newest on top, and the oldest rows fall off the bottom beyond kUnitsKept. The time is shown in
// the local zone, and the table owns the items it is given.
void StationWindow::AddUnit(const UnitTested& unit) {
  units_->insertRow(0);
  const QString cells[] = {
      QDateTime::fromSecsSinceEpoch(std::chrono::duration_cast<std::chrono::seconds>(unit.at.time_since_epoch()).count())
          .toString(QStringLiteral("HH:mm:ss")),
      QString::fromStdString(unit.serial), QString::fromStdString(unit.location), texts::VerdictWord(unit.verdict),
      QString::fromStdString(unit.reason)};
  for (int column = 0; column < 5; ++column) units_->setItem(0, column, new QTableWidgetItem(cells[column]));
  while (units_->rowCount() > static_cast<int>(kUnitsKept)) units_->removeRow(units_->rowCount() - 1);
}

// Events are taken in before the tiles are drawn, so a redraw shows the latest state. It runs on
// the timer, after operator actions and when a run's thread posts it, so it must stay correct
// however often it is called. One `now` serves the whole pass, so all tiles measure time from the
// same instant.
void StationWindow::Refresh() {
  const auto now = SteadyClock::now();
  for (RunEvent& event : events_.TakeAll()) {
    std::visit(
        [&](auto& what) {
          using What = std::decay_t<decltype(what)>;
          if constexpr (std::is_same_v<What, RunEvent::StepBegan>) {
            model_.StepBegan(event.fixture, what.index, what.name);
          } else if constexpr (std::is_same_v<What, RunEvent::StepEnded>) {
            model_.StepEnded(event.fixture, what.step);
          } else if constexpr (std::is_same_v<What, RunEvent::Ended>) {
            // A true result means the model has put a new unit at the front of its list; otherwise
            // no row is added.
            if (model_.Ended(event.fixture, what.verdict, now, std::chrono::system_clock::now())) {
              AddUnit(model_.units().front());
            }
          }
        },
        event.what);
  }
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    tiles_[i]->Show(model_.tiles()[i], chosen_ && *chosen_ == static_cast<int>(i), now);
  }
  const int testing = model_.Testing();
  abortAll_->setEnabled(testing > 0);
  if (closing_) {
    if (testing == 0) {
      refresh_->stop();
      // Closing waits for the event loop because Refresh may itself be running inside closeEvent,
      // by way of AbortAll. The later closeEvent finds nothing testing and accepts.
      QTimer::singleShot(0, this, [this] { close(); });
    } else {
      Say(texts::ClosingWait(testing), false);
    }
  }
}

// Accepts at once only when nothing is testing. Otherwise this event is ignored even after a Yes,
// since the runs need time to end; Refresh closes the window when they have.
void StationWindow::closeEvent(QCloseEvent* event) {
  const int testing = model_.Testing();
  if (testing == 0) {
    event->accept();
    return;
  }
  if (!closing_) {
    // The question runs its own event loop, so tiles go on updating and runs may end while it is
    // open. No is the default, so a stray Enter leaves the tests running.
    const auto answer = QMessageBox::question(this, texts::CloseQuestionTitle(), texts::CloseQuestion(testing),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
      closing_ = true;
      scan_->setEnabled(false);
      AbortAll();
    }
  }
  event->ignore();
  scan_->setFocus();
}

}  // namespace station_window
