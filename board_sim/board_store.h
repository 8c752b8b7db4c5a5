// Where a simulated board without a panel keeps its state between programs,
// like a powered board on the desk: one text file per board of the rack in
// the user's private runtime folder (platform/private_folder.h: owner only,
// no links), mode 0600:
//
//   quorvel-board-K.state   the board (BoardModel::Saved) and its plug
//
// Who may use it is decided by the board's host lock (host_lock.h), held by
// the store while its process hosts board K: a server, or a program holding
// the board in-process. The state is replaced whole on each save (written to
// a temporary file, then renamed over it), so a process killed at any moment
// leaves either the old state or the new one, never a torn one.
//
// Not thread-safe: one owner (the library under its lock, or a command).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "board_sim/board_model.h"
#include "board_sim/host_lock.h"

namespace board_sim {

struct StoredBoard {
  BoardModel model;
  bool plugged = true;
};

class BoardStore {
 public:
  // The store of board `instance` in this user's first safe private folder;
  // null with the cause in `why` when there is none.
  static std::unique_ptr<BoardStore> ForInstance(std::uint32_t instance, std::string& why);
  ~BoardStore();
  BoardStore(const BoardStore&) = delete;
  BoardStore& operator=(const BoardStore&) = delete;

  // Takes board K for this process (serving: as its board server): false
  // when another process hosts it (`holder` says who) or the lock cannot be
  // made, with the sentence in `why`.
  bool Hold(bool serving, HostLock::Holder& holder, std::string& why);
  void Release();
  bool held() const { return lock_ != nullptr; }
  // The lock's socket (listening when serving); -1 when not held.
  int lockFd() const { return lock_ ? lock_->fd() : -1; }

  // The saved board; nullopt when none was saved yet (a board at power-on),
  // or when what is there is not a whole saved board (`why` says so).
  std::optional<StoredBoard> Load(std::string& why);
  // Replaces the saved board at once; false with the cause in `why`.
  bool Save(const StoredBoard& board, std::string& why);
  // False when the file last loaded or saved is no longer at its path
  // (deleted or replaced from outside): the next save must write it.
  bool StillKept() const;

  const std::string& statePath() const { return statePath_; }
  const std::string& folder() const { return folder_; }

 private:
  BoardStore(std::string folder, std::uint32_t instance, std::string statePath)
      : folder_(std::move(folder)), instance_(instance), statePath_(std::move(statePath)) {}

  std::string folder_;
  std::uint32_t instance_;
  std::string statePath_;
  std::unique_ptr<HostLock> lock_;
  ino_t keptInode_ = 0;  // of the file last loaded or saved; 0: none
};

// The file's whole text for a board, and back (exposed for tests).
std::string StoredText(const StoredBoard& board);
std::optional<StoredBoard> FromStoredText(const std::string& text, std::string& why);

}  // namespace board_sim
