/*
 * Collects traffic entries posted from other threads and feeds them to a Qt list view in timed
 * batches. Post parks a copy under lock_, and the first entry since the last batch has the model's
 * own thread start a timer. Flush then moves the parked entries into rows_, trims the oldest rows
 * to stay within capacity_ and calls onBatch. The lock covers just the waiting side, so rows_ and
 * dropped_ belong to the model's thread alone.
 */
#include "board_panel/traffic_model.h"

#include <QBrush>
#include <QColor>
#include <QTimer>

#include "bytes/hex.h"
#include "bytes/readable.h"

namespace board_panel {

using board_sim::TrafficEntry;

QString TrafficHex(const std::string& bytes) { return QString::fromStdString(bytes::HexBytes(bytes)); }

QString TrafficReadable(const std::string& bytes) { return QString::fromStdString(bytes::PictureText(bytes)); }

TrafficModel::TrafficModel(std::size_t capacity, int batchMs, QObject* parent)
    : QAbstractListModel(parent), capacity_(capacity), batchMs_(batchMs) {}

void TrafficModel::Post(const TrafficEntry& entry) {
  {
    locking::MutexLock guard(lock_);
    // A window that cannot keep up must not make the waiting lines grow
    // without bound either.
    if (posted_.size() >= capacity_) {
      posted_.pop_front();
      ++postedDropped_;
    }
    posted_.push_back(entry);
  }
  // The first poster of a batch sets the flag and asks for the timer; later ones return here. The
  // call is queued because the timer has to start on the model's thread, whose event loop runs it.
  if (batchPending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this, [this] { QTimer::singleShot(batchMs_, this, [this] { Flush(); }); }, Qt::QueuedConnection);
}

void TrafficModel::Flush() {
  // Cleared before the swap, so that an entry posted after the swap asks for a new batch. Clearing
  // it afterwards could leave an entry waiting with no timer to fetch it.
  batchPending_ = false;
  std::deque<TrafficEntry> batch;
  std::size_t droppedWaiting = 0;
  {
    locking::MutexLock guard(lock_);
    batch.swap(posted_);
    droppedWaiting = postedDropped_;
    postedDropped_ = 0;
  }
  if (batch.empty() && droppedWaiting == 0) return;
  dropped_ += droppedWaiting;
  auto first = batch.begin();
  if (batch.size() > capacity_) {
    dropped_ += batch.size() - capacity_;
    first = batch.end() - static_cast<std::ptrdiff_t>(capacity_);
  }
  const auto incoming = static_cast<std::size_t>(batch.end() - first);
  // With capacity 20000, 19990 rows and 30 incoming, the 20 oldest rows go first. incoming is at
  // most capacity_ here, so old never exceeds the number of rows.
  if (rows_.size() + incoming > capacity_) {
    const std::size_t old = rows_.size() + incoming - capacity_;
    beginRemoveRows({}, 0, static_cast<int>(old) - 1);
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(old));
    endRemoveRows();
    dropped_ += old;
  }
  if (incoming > 0) {
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at + static_cast<int>(incoming) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(first), std::make_move_iterator(batch.end()));
    endInsertRows();
  }
  if (onBatch) onBatch();
}

void TrafficModel::Clear() {
  // Waiting entries are taken in first, so that they are forgotten too and do not turn up after
  // the list was cleared.
  Flush();
  beginResetModel();
  rows_.clear();
  dropped_ = 0;
  endResetModel();
  if (onBatch) onBatch();
}

QString TrafficModel::LineText(int row) const {
  const TrafficEntry& entry = Entry(row);
  // 12345 ms becomes "12.345", padded on the left to nine characters so that the columns line up.
  const QString time = QStringLiteral("%1").arg(entry.timeMs / 1000.0, 9, 'f', 3);
  switch (entry.kind) {
    case TrafficEntry::Frame:
      return time + QStringLiteral("  ▶受信  ") + TrafficReadable(entry.bytes) + QStringLiteral("   ") +
             TrafficHex(entry.bytes);
    case TrafficEntry::Reply:
      return time + QStringLiteral("  ◀返信  ") + TrafficReadable(entry.bytes) + QStringLiteral("   ") +
             TrafficHex(entry.bytes);
    case TrafficEntry::Note:
      break;
  }
  return time + QStringLiteral("  ●      ") + QString::fromStdString(entry.bytes);
}

int TrafficModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
  // Entry indexes rows_ unchecked, so an invalid or outdated index has to stop here.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:  // the whole line, however narrow the list
    case Qt::AccessibleTextRole:
      return LineText(index.row());
    case Qt::ForegroundRole:
      // Which way a line went, at a glance: frames in, replies out, events.
      switch (Entry(index.row()).kind) {
        case TrafficEntry::Frame:
          return QBrush(QColor(0, 60, 170));
        case TrafficEntry::Reply:
          return QBrush(QColor(0, 120, 40));
        case TrafficEntry::Note:
          return QBrush(QColor(150, 80, 0));
      }
      return {};
    default:
      return {};
  }
}

}  // namespace board_panel
