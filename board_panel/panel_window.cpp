/*
 * Shows one board in a window and lets a person operate it. Controls write straight to the board,
 * and the display is then drawn from the board, not from the control. A board change posts one
 * queued call to ScheduleRefresh, and 20 ms later Refresh takes a single snapshot and hands it to
 * the Show methods. These block the widgets' signals while setting them, or the display would
 * write back to the board. Traffic takes its own path, from the board's listener into
 * trafficModel_ and in batches to TrafficTaken.
 */
#include "board_panel/panel_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QFile>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QListView>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "board_facts/commands.h"
#include "board_facts/port_letters.h"
#include "board_sim/board_model.h"
#include "board_sim/sim_settings.h"

namespace board_panel {

namespace {

// The index is not checked; callers pass 0 to kPorts - 1.
QChar PortName(int port) { return QChar::fromLatin1(board_facts::kPortLetters[port]); }

// Fault wording comes from board_sim's tables, not from this window. BuildFaults uses these texts
// both as captions and as accessible names.
QString Control(board_sim::FaultKind kind) { return QString::fromUtf8(board_sim::FaultOf(kind).control); }
// Some of these texts carry placeholders, which ShowState fills: the delay in milliseconds, or the
// error's text and its reach.
QString InForce(board_sim::FaultKind kind) { return QString::fromUtf8(board_sim::FaultOf(kind).inForce); }
QString Reach(bool every) { return QString::fromUtf8(board_sim::ErrorReachOf(every).words); }
// Enough history to scroll back through minutes of a busy program (about
// 50 bytes a line); a person reads no faster than ten batches a second.
constexpr std::size_t kTrafficLines = 20000;
constexpr int kTrafficBatchMs = 100;
// Characters of a line the traffic list wants room for (a frame of ten
// bytes with its time, hex and text), and the least it shows when the
// window is narrow (the line under the list then shows the selected one whole).
constexpr int kTrafficLineChars = 52;
constexpr int kTrafficLeastChars = 16;

// The traffic list sized by its own font, so that it gives way to the
// board's parts when room is short and takes what is left over.
class TrafficListView : public QListView {
 public:
  // Only the width is changed; the height stays what QListView suggests.
  QSize sizeHint() const override { return {WidthFor(kTrafficLineChars), QListView::sizeHint().height()}; }
  QSize minimumSizeHint() const override {
    return {WidthFor(kTrafficLeastChars), QListView::minimumSizeHint().height()};
  }

 private:
  // Adds the frame on both sides and always the scroll bar, so a line of that length still fits
  // once the bar appears. With digits 8 px wide, a 1 px frame and a 14 px bar, 52 characters need
  // 416 + 2 + 14 = 432 px. It measures the current font, which BuildTraffic sets.
  int WidthFor(int characters) const {
    return fontMetrics().horizontalAdvance(QString(characters, u'0')) + 2 * frameWidth() +
           style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  }
};

}  // namespace

// Refresh runs this on its labels each time; comparing first leaves a label alone when nothing
// changed.
void SetText(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

// The order matters: the Build methods create the widgets and trafficModel_ before Listen
// registers callbacks that use them, and Refresh comes last to fill the still empty display.
PanelWindow::PanelWindow(board_sim::HostedBoard& board, QWidget* parent) : QWidget(parent), board_(board) {
  setWindowTitle(board.instance() == 0 ? QStringLiteral("Quorvel ボードパネル")
                                       : QStringLiteral("Quorvel ボードパネル (ボード %1)").arg(board.instance()));
  setAccessibleName(windowTitle());
  sheet_ = new QWidget;
  auto* columns = new QHBoxLayout(sheet_);
  auto* left = new QVBoxLayout;
  left->addWidget(BuildState());
  left->addWidget(BuildPorts());
  auto* lcdBox = new QGroupBox(QStringLiteral("液晶表示"));
  auto* lcdLayout = new QVBoxLayout(lcdBox);
  lcd_ = new LcdView;
  lcd_->setAccessibleName(QStringLiteral("液晶表示"));
  lcdLayout->addWidget(lcd_);
  left->addWidget(lcdBox);
  left->addStretch();
  auto* middle = new QVBoxLayout;
  middle->addWidget(BuildAdc());
  middle->addWidget(BuildFaults());
  middle->addStretch();
  columns->addLayout(left);
  columns->addLayout(middle);
  // The stretch of 1 gives spare width to the traffic list, while the two board columns keep their
  // own size.
  columns->addWidget(BuildTraffic(), 1);
  // Where the screen is smaller than the least the board's parts need, the
  // window scrolls to them rather than cutting them off.
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  // Lets the sheet grow with the window; scroll bars appear only when the window is smaller than
  // the sheet's minimum.
  scroll_->setWidgetResizable(true);
  scroll_->setWidget(sheet_);
  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(0, 0, 0, 0);
  whole->addWidget(scroll_);

  // The board changes on the server's thread too: hand the news to ours,
  // one queued call for any number of changes, the traffic in batches.
  listener_ = board_.Listen(
      [this] {
        // Of several changes in a row only the first finds false and posts a call. The flag is
        // atomic because the callback can run on another thread, and it stays true until the
        // refresh is about to read the board.
        if (!refreshPosted_.exchange(true)) {
          QMetaObject::invokeMethod(this, [this] { ScheduleRefresh(); }, Qt::QueuedConnection);
        }
      },
      [this](const board_sim::TrafficEntry& entry) { trafficModel_->Post(entry); });

  QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("quorvel"),
                     QStringLiteral("quorvel-board"));
  resize(FirstSize());
  // With nothing saved the byte array is empty and restoreGeometry changes nothing, so the size
  // from FirstSize stands.
  restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
  // The listener reports changes only, so the state the board already has must be read once here.
  Refresh();
}

// The sheet's preferred size, cut to the screen. Example: wanted 1200x800, least 900x700 and room
// 1300x600 give 1200x600; the height is below the least, so a vertical bar will show, and a 14 px
// bar widens the window to 1214x600.
QSize PanelWindow::FirstSize() const {
  const QSize wanted = sheet_->sizeHint().expandedTo(sheet_->minimumSizeHint());
  const QSize least = sheet_->minimumSizeHint();
  const QSize room = screen()->availableGeometry().size() - kFrameAllowance;
  QSize size = wanted.boundedTo(room);
  // A scroll bar one way takes its breadth from the other.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
  if (size.height() < least.height()) size.setWidth(std::min(size.width() + bar, room.width()));
  // Tests the width after the line above may have increased it, since that gain can make a
  // horizontal bar unnecessary.
  if (size.width() < least.width()) size.setHeight(std::min(size.height() + bar, room.height()));
  return size;
}

// Queued refreshes and the 20 ms timer have this window as their context, so Qt discards them
// along with it. The board's callbacks are not tied to it that way and need Unlisten.
PanelWindow::~PanelWindow() {
  // The board outlives the window: stop telling a window that is gone.
  board_.Unlisten(listener_);
}

void PanelWindow::closeEvent(QCloseEvent* event) {
  // Format, scope, names and the key have to match those in the constructor, or the saved geometry
  // is not found at the next start.
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("quorvel"),
                     QStringLiteral("quorvel-board"));
  settings.setValue(QStringLiteral("geometry"), saveGeometry());
  QWidget::closeEvent(event);
}

// The labels stay empty here; ShowState writes them.
QWidget* PanelWindow::BuildState() {
  auto* box = new QGroupBox(QStringLiteral("ボードの状態"));
  auto* layout = new QVBoxLayout(box);
  mode_ = new QLabel;
  options_ = new QLabel;
  holder_ = new QLabel;
  faultSummary_ = new QLabel;
  for (QLabel* label : {mode_, options_, holder_, faultSummary_}) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
  }
  // Several faults at once make a long line: it wraps rather than widening the window.
  faultSummary_->setWordWrap(true);
  mode_->setAccessibleName(QStringLiteral("モード"));
  options_->setAccessibleName(QStringLiteral("フレームオプション"));
  holder_->setAccessibleName(QStringLiteral("接続"));
  faultSummary_->setAccessibleName(QStringLiteral("故障"));
  return box;
}

// Lays out a heading row and three rows per port: lamps, directions and drive buttons. Nothing
// here sets their state; ShowPorts does that on each refresh.
QWidget* PanelWindow::BuildPorts() {
  auto* box = new QGroupBox(QStringLiteral("ポート (● 入力  ■ 出力、点灯 = High)"));
  auto* grid = new QGridLayout(box);
  for (int bit = 0; bit < board_facts::kLinesPerPort; ++bit) {
    // Column 1 is bit 7 and column 8 is bit 0, the usual way of writing a byte. The 7s in this
    // method go with eight lines per port.
    auto* number = new QLabel(QString::number(7 - bit));
    number->setAlignment(Qt::AlignCenter);
    grid->addWidget(number, 0, 1 + bit);
  }
  for (int port = 0; port < board_facts::kPorts; ++port) {
    // Port 0 starts at row 1, port 1 at row 4 and port 2 at row 7; the next two rows belong to the
    // same port.
    const int row = 1 + port * 3;
    grid->addWidget(new QLabel(QStringLiteral("ポート %1").arg(PortName(port))), row, 0);
    grid->addWidget(new QLabel(QStringLiteral("外部入力")), row + 2, 0);
    for (int bit = 7; bit >= 0; --bit) {
      const int column = 1 + (7 - bit);
      auto* led = new LedView;
      leds_[port][bit] = led;
      grid->addWidget(led, row, column, Qt::AlignCenter);
      auto* direction = new QLabel;
      direction->setAlignment(Qt::AlignCenter);
      directions_[port][bit] = direction;
      grid->addWidget(direction, row + 1, column);
      auto* drive = new QPushButton;
      drive->setCheckable(true);
      drive->setFixedWidth(30);
      drive->setAccessibleName(QStringLiteral("ポート %1 ビット %2 を外部から駆動").arg(PortName(port)).arg(bit));
      drives_[port][bit] = drive;
      grid->addWidget(drive, row + 2, column);
      // Reached by a person's click. ShowPorts sets the same button with its signals blocked, so
      // what the board reports is not sent back to it.
      connect(drive, &QPushButton::toggled, this,
              [this, port, bit](bool high) { board_.DriveInputLine(port, bit, high); });
    }
  }
  loopback_ = new QCheckBox(QStringLiteral("ループバックプラグ (B↔C)"));
  loopback_->setAccessibleName(loopback_->text());
  connect(loopback_, &QCheckBox::toggled, this, [this](bool on) {
    // Does not bother the board when it already has this setting.
    if (on != board_.Model().Loopback()) board_.SetLoopback(on);
  });
  // Three ports end at row 9, so this takes row 10 and spans the label column and eight bit
  // columns. With more ports it would have to move down.
  grid->addWidget(loopback_, 10, 0, 1, 9);
  return box;
}

// Slider and spin box are two views of one channel and are not connected to each other. Either one
// writes to the board, and ShowAdc then puts the board's value into both.
QWidget* PanelWindow::BuildAdc() {
  auto* box = new QGroupBox(QStringLiteral("A/D 入力 (10 ビット)"));
  auto* grid = new QGridLayout(box);
  for (int channel = 0; channel < board_facts::kAdChannels; ++channel) {
    grid->addWidget(new QLabel(QStringLiteral("CH%1").arg(channel)), channel, 0);
    auto* slider = new QSlider(Qt::Horizontal);
    auto* spin = new QSpinBox;
    for (auto* w : std::initializer_list<QWidget*>{slider, spin}) {
      w->setAccessibleName(QStringLiteral("A/D チャンネル %1 の入力").arg(channel));
    }
    slider->setRange(0, board_facts::kAdMaximum);
    spin->setRange(0, board_facts::kAdMaximum);
    sliders_[static_cast<std::size_t>(channel)] = slider;
    spins_[static_cast<std::size_t>(channel)] = spin;
    // One handler serves both widgets. A slider moved to 300 calls SetAdc once; a value the board
    // already holds goes no further.
    const auto set = [this, channel](int value) {
      if (board_.Model().AdcValue(channel) != value) board_.SetAdc(channel, value);
    };
    connect(slider, &QSlider::valueChanged, this, set);
    connect(spin, qOverload<int>(&QSpinBox::valueChanged), this, set);
    grid->addWidget(slider, channel, 1);
    grid->addWidget(spin, channel, 2);
  }
  return box;
}

// Creates the fault controls and connects them to the board. Values the board needs travel as item
// data of the combo boxes, so the slots do not depend on the order or the wording of the entries.
QWidget* PanelWindow::BuildFaults() {
  auto* box = new QGroupBox(QStringLiteral("故障"));
  auto* grid = new QGridLayout(box);
  using board_sim::FaultKind;
  unplug_ = new QCheckBox(Control(FaultKind::Unplugged));
  silent_ = new QCheckBox(Control(FaultKind::NoReply));
  delay_ = new QSpinBox;
  delay_->setRange(0, board_sim::kMaxReplyDelayMs);
  delay_->setSuffix(QStringLiteral(" ms"));
  errorCode_ = new QComboBox;
  for (const auto& error : board_facts::kBoardErrors) {
    // The code is stored as an int because ShowFaultControls looks the entry up again with
    // findData on an int.
    errorCode_->addItem(QString::fromStdString(board_facts::ErrorText(error.code)) + u' ' + QString::fromUtf8(error.caption),
                        static_cast<int>(error.code));
  }
  errorNext_ = new QPushButton(Reach(false) + Control(FaultKind::Error));
  errorEvery_ = new QCheckBox(Reach(true) + Control(FaultKind::Error));
  garble_ = new QComboBox;
  for (const board_sim::GarbleFacts& garble : board_sim::kGarbles) {
    garble_->addItem(QString::fromUtf8(garble.choice), static_cast<int>(garble.garble));
  }
  unplug_->setAccessibleName(unplug_->text());
  silent_->setAccessibleName(silent_->text());
  delay_->setAccessibleName(Control(FaultKind::Delay));
  errorCode_->setAccessibleName(QStringLiteral("エラーコード"));
  errorNext_->setAccessibleName(errorNext_->text());
  errorEvery_->setAccessibleName(errorEvery_->text());
  garble_->setAccessibleName(QStringLiteral("応答を壊す"));
  grid->addWidget(unplug_, 0, 0, 1, 2);
  grid->addWidget(silent_, 1, 0, 1, 2);
  grid->addWidget(new QLabel(Control(FaultKind::Delay)), 2, 0);
  grid->addWidget(delay_, 2, 1);
  grid->addWidget(errorCode_, 3, 0, 1, 2);
  grid->addWidget(errorNext_, 4, 0, 1, 2);
  grid->addWidget(errorEvery_, 5, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("応答を壊す")), 6, 0);
  grid->addWidget(garble_, 6, 1);

  // The box says "unplugged" while the board asks for "plugged", hence the inversion here and in
  // ShowFaultControls.
  connect(unplug_, &QCheckBox::toggled, this, [this](bool out) { board_.SetPlugged(!out); });
  // Every fault control changes the board's faults in one step.
  const auto faults = [this](std::function<void(board_sim::Faults&)> change) { board_.UpdateFaults(change); };
  // Sets code and reach in one update, so the board never sees a new code with the old reach. Code
  // 0 means no error is armed. The slots capture copies of these local lambdas, as a reference
  // would dangle once this method returns.
  const auto armError = [faults](int code, bool every) {
    faults([code, every](board_sim::Faults& now) {
      now.errorCode = code;
      now.errorEvery = every;
    });
  };
  connect(silent_, &QCheckBox::toggled, this, [faults](bool on) {
    faults([on](board_sim::Faults& now) { now.silent = on; });
  });
  connect(delay_, qOverload<int>(&QSpinBox::valueChanged), this, [faults](int ms) {
    faults([ms](board_sim::Faults& now) { now.delayMs = ms; });
  });
  // Reads the code at the moment of the click. If the error was armed for every reply, this
  // replaces it with a single one, and the next refresh clears the check box.
  connect(errorNext_, &QPushButton::clicked, this, [this, armError] { armError(errorCode_->currentData().toInt(), false); });
  connect(errorEvery_, &QCheckBox::toggled, this, [this, armError](bool on) {
    // Unchecking disarms by sending code 0, whatever the combo box shows.
    armError(on ? errorCode_->currentData().toInt() : 0, on);
  });
  connect(errorCode_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, armError](int index) {
    // While the box is unchecked, a new choice only selects what the next click or check will arm;
    // while it is checked, the board switches to the new code immediately.
    if (errorEvery_->isChecked()) armError(errorCode_->itemData(index).toInt(), true);
  });
  connect(garble_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, faults](int index) {
    // Turns the stored int back into the enum value that was put in when the list was filled.
    const auto garble = static_cast<board_sim::Garble>(garble_->itemData(index).toInt());
    faults([garble](board_sim::Faults& now) { now.garble = garble; });
  });
  return box;
}

// Sets up the list, the full text of the current line and the buttons. The model receives entries
// only after the constructor has called Listen, so onBatch can be set before the widgets it uses
// exist.
QWidget* PanelWindow::BuildTraffic() {
  auto* box = new QGroupBox(QStringLiteral("通信記録"));
  auto* layout = new QVBoxLayout(box);
  // Limits both memory and work: the model keeps at most kTrafficLines rows and is given
  // kTrafficBatchMs as its batch time.
  trafficModel_ = new TrafficModel(kTrafficLines, kTrafficBatchMs, this);
  trafficModel_->onBatch = [this] { TrafficTaken(); };
  trafficDropped_ = new QLabel;
  trafficDropped_->setAccessibleName(QStringLiteral("削除した古い行"));
  trafficDropped_->setWordWrap(true);
  trafficDropped_->hide();
  layout->addWidget(trafficDropped_);
  traffic_ = new TrafficListView;
  traffic_->setModel(trafficModel_);
  // One line per row: laying out the list costs nothing per row, however many.
  traffic_->setUniformItemSizes(true);
  traffic_->setAccessibleName(QStringLiteral("通信記録"));
  traffic_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  QFont fixed = traffic_->font();
  fixed.setStyleHint(QFont::Monospace);
  fixed.setFamily(QStringLiteral("monospace"));
  // TrafficListView derives its widths from this font, so changing it also changes how much room
  // the list asks for.
  traffic_->setFont(fixed);
  layout->addWidget(traffic_, 1);
  // The selected line whole, wrapped: a long frame is never cut off.
  wholeLine_ = new QLabel;
  wholeLine_->setAccessibleName(QStringLiteral("選択した行"));
  wholeLine_->setWordWrap(true);
  wholeLine_->setTextFormat(Qt::PlainText);
  wholeLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  wholeLine_->setFont(fixed);
  layout->addWidget(wholeLine_);
  auto* buttons = new QHBoxLayout;
  auto* copy = new QPushButton(QStringLiteral("コピー"));
  auto* save = new QPushButton(QStringLiteral("保存..."));
  auto* clear = new QPushButton(QStringLiteral("クリア"));
  copy->setAccessibleName(QStringLiteral("選択した行をコピー"));
  save->setAccessibleName(QStringLiteral("通信記録を保存"));
  clear->setAccessibleName(QStringLiteral("通信記録をクリア"));
  buttons->addWidget(copy);
  buttons->addWidget(save);
  buttons->addWidget(clear);
  buttons->addStretch();
  layout->addLayout(buttons);
  connect(copy, &QPushButton::clicked, this, [this] { CopyTraffic(); });
  auto* shortcut = new QShortcut(QKeySequence::Copy, traffic_);
  connect(shortcut, &QShortcut::activated, this, [this] { CopyTraffic(); });
  connect(save, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("通信記録を保存"),
                                                      QStringLiteral("quorvel-board-traffic.txt"));
    QString why;
    // A cancelled dialog returns an empty path, and then nothing is written and nothing is said.
    if (!path.isEmpty() && !SaveTraffic(path, why)) QMessageBox::warning(this, windowTitle(), why);
  });
  connect(clear, &QPushButton::clicked, this, [this] { trafficModel_->Clear(); });
  // Has to follow setModel, which gives the view a new selection model; a connection made earlier
  // would listen to the old one.
  connect(traffic_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { ShowWholeLine(); });
  connect(traffic_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Scrolling up stops the list from following new lines, and going back to the end resumes it.
    // A list too short to scroll has value and maximum both 0 and therefore follows.
    followTraffic_ = value == traffic_->verticalScrollBar()->maximum();
  });
  return box;
}

// Runs after the model has taken in a batch. The notice about dropped lines comes and goes with
// the model's count, so it can also disappear again.
void PanelWindow::TrafficTaken() {
  if (trafficModel_->dropped() > 0) {
    trafficDropped_->setText(QStringLiteral("古い %1 行は削除しました (新しい %2 行まで保持)")
                                 .arg(trafficModel_->dropped())
                                 .arg(trafficModel_->capacity()));
    trafficDropped_->show();
  } else {
    trafficDropped_->hide();
  }
  // Someone reading older lines has followTraffic_ false, and the view is not pulled away from
  // them.
  if (followTraffic_) traffic_->scrollToBottom();
  // Dropping old rows can take the current one with them, so the text below the list is read
  // again.
  ShowWholeLine();
}

// Goes by the current row, not by the selection: with several rows selected it shows the one the
// cursor is on, and with no current row it is blank.
void PanelWindow::ShowWholeLine() {
  const QModelIndex current = traffic_->currentIndex();
  const QString line = current.isValid() ? trafficModel_->LineText(current.row()) : QString();
  if (wholeLine_->text() != line) wholeLine_->setText(line);
}

// Copies the selected rows, or the whole list when none is selected. Lines are joined by newlines
// without one at the end.
void PanelWindow::CopyTraffic() const {
  QModelIndexList selected = traffic_->selectionModel()->selectedRows();
  // selectedRows does not promise the order of the list. Rows picked as 7, then 3, are copied as
  // 3, 7, which keeps the traffic in sequence.
  std::sort(selected.begin(), selected.end());
  QStringList lines;
  if (selected.isEmpty()) {
    for (int row = 0; row < trafficModel_->rowCount(); ++row) lines << trafficModel_->LineText(row);
  } else {
    for (const QModelIndex& index : selected) lines << trafficModel_->LineText(index.row());
  }
  QApplication::clipboard()->setText(lines.join('\n'));
}

// Writes every row the model holds, whatever is selected. On failure `why` names the path and the
// system's reason, and the caller shows it.
bool PanelWindow::SaveTraffic(const QString& path, QString& why) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
    why = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
  }
  QByteArray text;
  // Marks in the file itself that the record does not begin at the start, since the notice in the
  // window is not saved with it.
  if (trafficModel_->dropped() > 0) {
    text += QStringLiteral("# 古い %1 行は削除済み (新しい %2 行まで保持)\n")
                .arg(trafficModel_->dropped())
                .arg(trafficModel_->capacity())
                .toUtf8();
  }
  for (int row = 0; row < trafficModel_->rowCount(); ++row) text += trafficModel_->LineText(row).toUtf8() + '\n';
  // QFile buffers, so a full disk may show up only at the flush; both results are needed before
  // reporting success.
  if (file.write(text) != text.size() || !file.flush()) {
    why = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

// Starts the 20 ms wait. A change at 0 ms starts it, further ones at 5 and 12 ms add nothing, and
// the refresh at about 20 ms shows all three.
void PanelWindow::ScheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  // At most 50 refreshes a second: the board's answers come first, and a
  // person sees no difference.
  QTimer::singleShot(20, this, [this] {
    refreshPending_ = false;
    // Changes from here on post again; Refresh reads them or the next one does.
    refreshPosted_ = false;
    Refresh();
  });
}

// Brings the whole display in line with the board. It can be called at any time on the window's
// thread, as the Show methods write only to widgets.
void PanelWindow::Refresh() {
  // One read of the board: a screen never mixes two of its states.
  const board_sim::BoardSnapshot board = board_.Snapshot();
  ShowState(board);
  ShowPorts(board.model, board.faults.plugged);
  ShowAdc(board.model);
  ShowLcd(board.model, board.faults.plugged);
  ShowFaultControls(board.faults);
}

void PanelWindow::ShowState(const board_sim::BoardSnapshot& board) {
  const board_sim::BoardModel& model = board.model;
  const board_sim::Faults& now = board.faults;
  SetText(mode_, QStringLiteral("モード: %1").arg(board_facts::ModeName(static_cast<int>(model.CurrentMode()))));
  SetText(options_, QStringLiteral("チェックサム: %1   レスポンス不要: %2")
                        .arg(model.ChecksumMode() ? QStringLiteral("オン") : QStringLiteral("オフ"),
                             model.NoReplyMode() ? QStringLiteral("オン") : QStringLiteral("オフ")));
  // 0 stands for no holder; the server numbers its clients from 1.
  SetText(holder_, board.holder ? QStringLiteral("接続: プログラム %1 が使用中").arg(board.holder)
                                : QStringLiteral("接続: 空き"));
  QStringList faults;
  using board_sim::FaultKind;
  if (!now.plugged) faults << InForce(FaultKind::Unplugged);
  if (now.silent) faults << InForce(FaultKind::NoReply);
  // A delay of 0 is no fault, so it gets no entry.
  if (now.delayMs > 0) faults << InForce(FaultKind::Delay).arg(now.delayMs);
  if (now.errorCode) {
    faults << InForce(FaultKind::Error).arg(QString::fromStdString(board_facts::ErrorText(now.errorCode)), Reach(now.errorEvery));
  }
  // The text is null for a setting that counts as no fault, and then nothing is added to the list.
  if (const char* garble = board_sim::GarbleOf(now.garble).inForce) faults << QString::fromUtf8(garble);
  SetText(faultSummary_, faults.isEmpty() ? QStringLiteral("故障: なし")
                                          : QStringLiteral("故障中: ") + faults.join(QStringLiteral("、")));
  const QString style = faults.isEmpty() ? QString() : QStringLiteral("color: #c00000; font-weight: bold");
  // Setting a style sheet makes Qt work out the widget's style anew, so it is done only when the
  // fault display switches between none and some.
  if (faultSummary_->styleSheet() != style) faultSummary_->setStyleSheet(style);
}

void PanelWindow::ShowPorts(const board_sim::BoardModel& model, bool powered) {
  // An unplugged board has no power: nothing lit, no line driven by it.
  for (int port = 0; port < board_facts::kPorts; ++port) {
    const std::uint8_t levels = model.Levels(port), direction = model.Direction(port);
    const std::uint8_t outside = model.InputLevels(port);
    // Lines on the plug are driven by the other port, not from outside.
    const bool onPlug = port != 0 && model.Loopback();
    for (int bit = 0; bit < board_facts::kLinesPerPort; ++bit) {
      // A direction bit of 1 means input: with 0xF0, bits 7 to 4 are inputs and bits 3 to 0
      // outputs.
      const bool input = (direction >> bit) & 1, high = (levels >> bit) & 1;
      LedView* led = leds_[port][bit];
      // Updates a lamp only when something about it changed; output() equal to input means that
      // the direction did. The empty name catches the first pass, when a lamp may already match
      // the board but has not been described yet.
      if (led->high() != high || led->output() == input || led->powered() != powered ||
          led->accessibleName().isEmpty()) {
        led->SetState(high, !input);
        led->SetPowered(powered);
        const QString state = !powered ? QStringLiteral("電源なし")
                                       : QStringLiteral("%1 %2").arg(input ? QStringLiteral("入力") : QStringLiteral("出力"),
                                                                     high ? QStringLiteral("High") : QStringLiteral("Low"));
        led->setAccessibleName(QStringLiteral("ポート %1 ビット %2: %3").arg(PortName(port)).arg(bit).arg(state));
      }
      SetText(directions_[port][bit], input ? QStringLiteral("入") : QStringLiteral("出"));
      QPushButton* drive = drives_[port][bit];
      const bool drivenHigh = (outside >> bit) & 1;
      // Without this, setChecked would emit toggled and drive the line on the board as if someone
      // had clicked.
      const QSignalBlocker block(drive);
      if (drive->isChecked() != drivenHigh) drive->setChecked(drivenHigh);
      const QString level = drivenHigh ? QStringLiteral("H") : QStringLiteral("L");
      if (drive->text() != level) drive->setText(level);
      // An output line is the board's to drive; a board without power
      // drives nothing, and powers up with every line an input.
      const bool drivable = !onPlug && (input || !powered);
      // With the plug in, the buttons of every port but port 0 are disabled. Otherwise an input
      // can be driven, and an output only while the board has no power.
      if (drive->isEnabled() != drivable) drive->setEnabled(drivable);
    }
  }
  // Keeps a change made elsewhere from coming back through the check box's handler.
  const QSignalBlocker block(loopback_);
  loopback_->setChecked(model.Loopback());
}

// Both widgets of a channel are blocked before either is set. Otherwise setting the slider would
// run the shared handler in the middle of drawing, against a board that may have moved on since
// the snapshot.
void PanelWindow::ShowAdc(const board_sim::BoardModel& model) {
  for (int channel = 0; channel < board_facts::kAdChannels; ++channel) {
    const QSignalBlocker blockSlider(sliders_[static_cast<std::size_t>(channel)]);
    const QSignalBlocker blockSpin(spins_[static_cast<std::size_t>(channel)]);
    sliders_[static_cast<std::size_t>(channel)]->setValue(model.AdcValue(channel));
    spins_[static_cast<std::size_t>(channel)]->setValue(model.AdcValue(channel));
  }
}

// The text is passed on even without power; whether it is visible is left to the view through
// SetPowered.
void PanelWindow::ShowLcd(const board_sim::BoardModel& model, bool powered) {
  std::array<std::string, board_facts::kLcdLines> lines;
  for (int l = 0; l < board_facts::kLcdLines; ++l) lines[static_cast<std::size_t>(l)] = model.LcdLine(l);
  lcd_->SetLines(lines);
  lcd_->SetPowered(powered);
}

// Makes the controls show the faults in force, including those set by another program. The button
// for a single error has no state of its own and is left out.
void PanelWindow::ShowFaultControls(const board_sim::Faults& faults) {
  // The code box needs this too: with the error armed for every reply, setting its index would arm
  // the error again.
  const QSignalBlocker b1(unplug_), b2(silent_), b3(delay_), b4(errorEvery_), b5(garble_), b6(errorCode_);
  unplug_->setChecked(!faults.plugged);
  silent_->setChecked(faults.silent);
  delay_->setValue(faults.delayMs);
  // An error armed for one reply leaves the box unchecked; it appears in the summary of ShowState.
  errorEvery_->setChecked(faults.errorCode && faults.errorEvery);
  garble_->setCurrentIndex(garble_->findData(static_cast<int>(faults.garble)));
  // The code box shows the error the board answers with, whoever set it
  // (`quorvel-board set fault error:EE`); a code the board's table does not
  // name gets an entry of its own.
  if (faults.errorCode) {
    // Looked up by the stored code, not by the text. When no error is armed this block is skipped,
    // and the person's last choice stays in the box.
    int index = errorCode_->findData(faults.errorCode);
    if (index < 0) {
      errorCode_->addItem(QString::fromStdString(board_facts::ErrorText(faults.errorCode)), faults.errorCode);
      // addItem appends, so the new entry is the last. Later refreshes find it by its data and do
      // not add it a second time.
      index = errorCode_->count() - 1;
    }
    errorCode_->setCurrentIndex(index);
  }
}

}  // namespace board_panel
