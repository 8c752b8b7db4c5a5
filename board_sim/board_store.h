// Where a simulated board without a panel keeps its state between programs,
// like a powered board on the desk: one text file per board of the rack in
// the user's private runtime folder (platform/private_folder.h: owner only,
// no links), mode 0600, beside a lock file.
//
//   quorvel-board-K.state   the board (BoardModel::Saved) and its plug
//   quorvel-board-K.lock    flock'ed while a program holds board K
//
// The lock is a file of its own because the state is replaced whole on each
// save (written to a temporary file, then renamed over it), so a program
// killed at any moment leaves either the old state or the new one, never a
// torn one. The system drops the lock however the holder ends.
//
// Not thread-safe: one owner (the library under its lock, or a command).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "board_sim/board_model.h"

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

  // Takes board K for this program: false when another program holds it
  // (busy), or with the cause in `why` when the lock file is unsafe.
  bool Hold(bool& busy, std::string& why);
  void Release();
  bool held() const { return lockFd_ >= 0; }

  // The saved board; nullopt when none was saved yet (a board at power-on),
  // or when what is there is not a whole saved board (`why` says so).
  std::optional<StoredBoard> Load(std::string& why) const;
  // Replaces the saved board at once; false with the cause in `why`.
  bool Save(const StoredBoard& board, std::string& why) const;

  const std::string& statePath() const { return statePath_; }

 private:
  BoardStore(std::string statePath, std::string lockPath)
      : statePath_(std::move(statePath)), lockPath_(std::move(lockPath)) {}

  std::string statePath_, lockPath_;
  int lockFd_ = -1;
};

// The file's whole text for a board, and back (exposed for tests).
std::string StoredText(const StoredBoard& board);
std::optional<StoredBoard> FromStoredText(const std::string& text, std::string& why);

}  // namespace board_sim
