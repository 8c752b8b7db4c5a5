// The traffic list's rows: a bounded history of the board's traffic (the
// newest `capacity` lines), taken in by the window in batches.
//
// Contract: Post() may be called from any thread (the board's listeners run
// on the server's thread); everything else runs on the thread the model
// lives on. Posted entries reach the rows at the latest `batchMs` later, all
// at once, so that a program sampling at full speed costs the window one
// insertion and one scroll per batch, not one per line. When more lines come
// than the history holds, the oldest are dropped (whether already shown or
// still waiting) and counted: dropped() says how many, and a line of the
// list's own never goes missing silently. Rows keep the entry as it came and
// are turned into text only when shown.
#pragma once

#include <QAbstractListModel>

#include <atomic>
#include <functional>
#include <cstddef>
#include <deque>
#include <vector>

#include "board_sim/hosted_board.h"
#include "locking/annotated_mutex.h"

namespace board_panel {

class TrafficModel : public QAbstractListModel {
 public:
  explicit TrafficModel(std::size_t capacity = 20000, int batchMs = 100, QObject* parent = nullptr);

  // Any thread: an entry for the list.
  void Post(const board_sim::TrafficEntry& entry);
  // Takes in what was posted now, without waiting for the batch.
  void Flush();
  // Forgets every row and the count of dropped lines.
  void Clear();

  std::size_t capacity() const { return capacity_; }
  // Lines dropped as older than the history since the start or the last Clear.
  std::size_t dropped() const { return dropped_; }
  // The whole line of a row, as shown, copied and saved.
  QString LineText(int row) const;
  const board_sim::TrafficEntry& Entry(int row) const { return rows_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Called after each batch is taken in (rows added or dropped).
  std::function<void()> onBatch;

 private:
  std::size_t capacity_;
  int batchMs_;
  std::deque<board_sim::TrafficEntry> rows_;
  std::size_t dropped_ = 0;

  locking::Mutex lock_;
  std::deque<board_sim::TrafficEntry> posted_ GUARDED_BY(lock_);
  std::size_t postedDropped_ GUARDED_BY(lock_) = 0;
  std::atomic<bool> batchPending_{false};
};

// "50 49 30 31 0D": the bytes in hex.
QString TrafficHex(const std::string& bytes);
// "PI01↵": the bytes as text, as bytes::PictureText shows them in a window.
QString TrafficReadable(const std::string& bytes);

}  // namespace board_panel
