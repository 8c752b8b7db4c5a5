// One board of the simulated library's rack as this process sees it: the
// hosted board, its kept state between programs (board_store.h) while this
// process holds it, and the connection to the panel that serves it, if any.
// Internal to the simulated libmpusbapi.so (sim_mpusbapi.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "board_sim/board_store.h"
#include "board_sim/hosted_board.h"
#include "board_sim/panel_client.h"
#include "board_sim/sim_settings.h"
#include "locking/annotated_mutex.h"

namespace board_sim::library {

// One board of the rack as this process sees it: the board in-process with
// its kept state, or the connection to the panel that serves it.
struct Slot {
  explicit Slot(std::uint32_t number) : instance(number), board(number) {}

  const std::uint32_t instance;
  board_sim::HostedBoard board;

  // Opening and closing this board's pipes.
  locking::Mutex lock;
  int client GUARDED_BY(lock) = 0;  // this process's current hold on the board in-process
  bool usedPanel GUARDED_BY(lock) = false;  // then the panel is the board for good
  std::string said GUARDED_BY(lock);        // the last cause told for a panel that misbehaves
  std::shared_ptr<board_sim::PanelClient> panel GUARDED_BY(lock);  // while a board panel is the board

  // The kept state: the store while this process holds the board, and what
  // was last saved, so only changes are written.
  locking::Mutex saveLock;
  std::unique_ptr<board_sim::BoardStore> store GUARDED_BY(saveLock);
  board_sim::StoredBoard kept GUARDED_BY(saveLock);  // as loaded when this hold began
  std::string saved GUARDED_BY(saveLock);
  board_sim::StoredBoard savedBoard GUARDED_BY(saveLock);

  // The outside world and plug as this program's environment sets them.
  void PrepareFromEnvironment(const board_sim::SimSettings& settings);

  // What taking the kept board for a new hold came to.
  struct Take {
    enum Result { Taken, Busy, Refused } result = Taken;
    std::string why;  // Refused: the cause, for the open's failure
  };

  // Takes the kept board for a new hold: Busy when another program holds
  // it; Refused when a board server hosts it (one this process could not
  // reach) or the state cannot be written. A store that cannot be used at
  // all (no safe folder) is said; the board then lives in this process only.
  Take TakeKeptBoard(const board_sim::SimSettings& settings) EXCLUDES(saveLock);

  // What is kept of the board as it stands: its own state (mode, options,
  // ports, LCD). The outside world and the plug stay as they were kept, since
  // only this program's environment changes them here, and that lasts for
  // this program alone.
  board_sim::StoredBoard ToKeep() REQUIRES(saveLock);

  // False with the cause when a change could not be written.
  bool SaveIfChangedLocked(std::string& why) REQUIRES(saveLock);

  // Why the board in-process is unplugged and how to plug it back in.
  std::string UnpluggedCause(const board_sim::SimSettings& settings) EXCLUDES(saveLock);

  // Keeps what a frame changed. A change that cannot be kept did not
  // happen: the board goes back to what is kept, and the program's hold on
  // it ends (its pipes fail, its waiting replies are gone), so that no
  // program reads a board other than the kept one. False with the cause.
  bool KeepChange(int client, std::string& why) EXCLUDES(saveLock);

  // The hold is over: the last changes are saved (the whole state again when
  // its file was deleted meanwhile) and the board let go. A state that
  // cannot be written is said: the next program starts from what was kept.
  void ReleaseKeptBoard() EXCLUDES(saveLock);
};

}  // namespace board_sim::library
