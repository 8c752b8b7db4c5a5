/*
 * Carries one board's state between its store and the hosted board for the length of a hold.
 * Taking the board claims the store, loads what it has and lays the environment over it;
 * KeepChange then writes what differs or rolls the board back, and release writes what is left and
 * lets go. A write is needed when the board's stored text differs from the last one saved.
 */
#include "board_sim/sim_kept_board.h"

#include <cstdio>

namespace board_sim::library {

void Slot::PrepareFromEnvironment(const board_sim::SimSettings& settings) {
  board.UpdateModel([&](board_sim::BoardModel& model) { board_sim::ApplyOutsideWorld(settings, model); });
  if (board_sim::WantsUnplugged(settings)) board.SetPlugged(false);
}

Slot::Take Slot::TakeKeptBoard(const board_sim::SimSettings& settings) {
  locking::MutexLock guard(saveLock);
  std::string why;
  if (!store) {
    store = board_sim::BoardStore::ForInstance(instance, why);
    if (!store) {
      std::fprintf(stderr, "simulated board: the board's state is not kept: %s\n", why.c_str());
      return {};
    }
  }
  board_sim::HostLock::Holder holder{};
  if (!store->Hold(false, holder, why)) {
    if (holder == board_sim::HostLock::Holder::Program) return {Take::Busy, {}};
    // A live server this program could not reach (or a name taken by
    // someone else): no other board may stand in for it.
    return {Take::Refused, holder == board_sim::HostLock::Holder::Server
                               ? why + ", but its socket cannot be reached; board " + std::to_string(instance) +
                                     " is unplugged"
                               : why};
  }
  kept = board_sim::StoredBoard{};
  if (auto loaded = store->Load(why)) {
    kept = *loaded;
  } else if (!why.empty()) {
    std::fprintf(stderr, "simulated board: %s; the board starts from power-on\n", why.c_str());
  }
  // Plug first: plugging in powers the board on.
  board.SetPlugged(kept.plugged);
  const board_sim::BoardModel start = kept.model;
  board.UpdateModel([&start](board_sim::BoardModel& model) { model = start; });
  // What is on disk needs no writing.
  savedBoard = kept;
  // With no file behind the store the text starts empty, so the save below writes the whole state,
  // and a failure to write refuses the open now.
  saved = store->StillKept() ? board_sim::StoredText(kept) : std::string();
  PrepareFromEnvironment(settings);
  if (!SaveIfChangedLocked(why)) {
    store->Release();
    return {Take::Refused, "the board's state cannot be kept: " + why};
  }
  return {};
}

// A board kept plugged in but unplugged by this environment is still kept as plugged in, because
// the plug comes from kept and not from the board.
board_sim::StoredBoard Slot::ToKeep() {
  board_sim::StoredBoard now{board.Model(), kept.plugged};
  now.model.TakeOutsideWorldOf(kept.model);
  return now;
}

// Without a held store there is nothing to write, which counts as success. saved and savedBoard
// move only after a successful write, so after a failure KeepChange can still go back to
// savedBoard.
bool Slot::SaveIfChangedLocked(std::string& why) {
  if (!store || !store->held()) return true;
  const board_sim::StoredBoard now = ToKeep();
  const std::string text = board_sim::StoredText(now);
  if (text == saved) return true;
  if (!store->Save(now, why)) return false;
  saved = text;
  savedBoard = now;
  return true;
}

std::string Slot::UnpluggedCause(const board_sim::SimSettings& settings) {
  if (!settings.unpluggedBy.empty()) return settings.unpluggedBy;
  locking::MutexLock guard(saveLock);
  if (store && !kept.plugged) return "it was kept unplugged; quorvel-board --power-cycle plugs it back in";
  return "unplugged through the simulator's control interface (quorvel_sim_set_plugged)";
}

bool Slot::KeepChange(int client, std::string& why) {
  locking::MutexLock guard(saveLock);
  if (SaveIfChangedLocked(why)) return true;
  const board_sim::BoardModel keptModel = savedBoard.model;
  board.UpdateModel([&keptModel](board_sim::BoardModel& model) { model = keptModel; });
  board.Disconnect(client);
  return false;
}

void Slot::ReleaseKeptBoard() {
  locking::MutexLock guard(saveLock);
  if (!store) return;
  // Clearing the text makes the comparison fail, so the state is written even if the board did not
  // change.
  if (store->held() && !store->StillKept()) saved.clear();
  std::string why;
  if (!SaveIfChangedLocked(why)) {
    std::fprintf(stderr, "simulated board: the board's last changes are lost: %s\n", why.c_str());
  }
  store->Release();
}

}  // namespace board_sim::library
