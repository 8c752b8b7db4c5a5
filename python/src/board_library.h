// A libmpusbapi.so bound for the Python package, and the slots of its board
// link that open boards hold.
//
// Two libraries can serve one process: the one the dynamic loader finds by
// name (the real board, or whatever LD_LIBRARY_PATH puts first; never the
// current directory), and the suite's simulated board, loaded from the
// package's own place (SimulatedBoardFolder). Each is bound on first use and
// never unloaded: boards may still be closed by finalizers at interpreter
// exit.
//
// Both are named libmpusbapi.so, and the loader answers a request by name
// with a library already loaded under that name: once the simulated board is
// loaded, the loader's library can no longer be told apart from it. That
// case is refused (CannotOpen) rather than silently giving the simulated board.
//
// Thread-safe: any thread may bind, take and give slots at any time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "board_link/board_link.h"
#include "locking/annotated_mutex.h"

namespace quorvel_py {

class BoardLibrary {
 public:
  // The library the loader finds by name. Throws Failure(CannotOpen) when it
  // cannot be loaded or lacks an entry point.
  static BoardLibrary& FromLoader();
  // The simulated board's library in `folder` (absolute). Throws
  // Failure(CannotOpen) when it is not there or cannot be bound.
  static BoardLibrary& Simulated(const std::string& folder);

  CBoardLink& link() { return link_; }
  bool simulated() const { return simulated_; }

  // The boards present: instance numbers from 0, each with where it is
  // plugged in ("" when the library cannot say).
  std::vector<std::pair<int, std::string>> Boards();
  // The instance of the board plugged in at `location`; Failure(CannotOpen)
  // saying why not (nobody there, naming the places taken; a library that
  // cannot say where boards are).
  int InstanceAt(const std::string& location);
  // Where the instance-th board is plugged in; "" when unknown.
  std::string LocationOf(int instance);
  // A free slot of the link for one board; Failure(CannotOpen) when every slot
  // is held by an open board.
  int TakeSlot();
  void GiveSlot(int slot);
  // An optional export of the library (the simulated board's control
  // functions), or null.
  void* Symbol(const char* name);

 private:
  explicit BoardLibrary(bool simulated) : simulated_(simulated) {}
  // Binds the library once; throws Failure(CannotOpen) with the loader's reason.
  void Bind(const std::string& file);

  const bool simulated_;
  locking::Mutex lock_;
  bool bound_ GUARDED_BY(lock_) = false;
  CBoardLink link_;  // bound once under lock_; its slots are each one board's
  bool slotTaken_[MAX_BOARDS] GUARDED_BY(lock_) = {};
};

// Where the simulated board's library lives for a package whose compiled
// module is the file `modulePath` (absolute): the build tree's board_sim/
// when the module runs from the build tree, else the folder installed under
// the same prefix as the package; QUORVEL_SIM_DIR (absolute) overrides both,
// as for `quorvel --sim`.
std::string SimulatedBoardFolder(const std::string& modulePath);

// The board panel program (quorvel-board) beside the same package, by the
// same rule: the build tree's, else the one installed under the package's
// prefix.
std::string BoardProgram(const std::string& modulePath);

// Points the results store at the PostgreSQL module beside the same package
// (by the same rule), so that a run recorded in PostgreSQL finds it however
// the package was installed. Nothing is loaded until a run uses PostgreSQL.
void UsePackagesPostgresModule(const std::string& modulePath);

}  // namespace quorvel_py
