// The simulated libmpusbapi.so's process-wide state: the pipe table, the
// rack of boards as this program's environment prepares it, and the cause of
// each thread's last failed open. The entry points (sim_mpusbapi.cpp) check
// handles here and leave the board to each pipe's host (sim_hosts.h).
//
// Pipe handles point into a table that lives as long as the process, so a
// handle is checked without a lock; the read and write paths on the board
// in-process take only the hosted board's own lock.
//
// Locks: each board of the rack has its own (its panel connection and this
// process's hold on it), never held across a call to a panel: opening or
// closing a pipe on one board never waits for another board's panel, nor
// for its own panel's answer. A short lock hands out pipe slots and hold
// numbers. Order: a board's lock, then its store's, then the table's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board_sim/sim_kept_board.h"
#include "board_sim/sim_settings.h"
#include "locking/annotated_mutex.h"
#include "mpusbapi_abi/mpusbapi.h"
#include "mpusbapi_abi/mpusbapi_last_error.h"
#include "usb_trace/usb_trace.h"

namespace board_sim::library {

inline HANDLE const kInvalid = INVALID_HANDLE_VALUE;

class BoardHost;

// One slot of the pipe table. The fields are atomics because a handle is
// checked without a lock: a program that uses a pipe while closing it on
// another thread reads a stale but whole value.
struct Pipe {
  std::atomic<bool> open{false};
  std::atomic<unsigned> id{0};
  std::atomic<int> direction{0};  // 0 write, 1 read
  std::atomic<std::uint32_t> instance{0};  // the board of the rack
  std::atomic<int> client{0};     // the hosted board's client number of this pipe's hold
  std::atomic<BoardHost*> host{nullptr};  // where its board is, chosen at its open
};

// The caller's monotonic clock in microseconds, and a sleep until a time of it.
std::int64_t NowUs();
void SleepUntilUs(std::int64_t deadlineUs);
usb_trace::Direction TraceDir(int direction);

// Kept for the life of the process (never destroyed): the console closes
// its pipes from an exit-time destructor that may run after ours would.
struct Simulator {
  // Every board of the largest rack open at once (two pipes each), twice over
  // for programs that hold a board more than once.
  static constexpr std::size_t kPipes = 4 * board_sim::kMaxBoards;

  std::array<Pipe, kPipes> pipes;
  locking::Mutex tableLock;  // handing out pipe slots and hold numbers
  unsigned nextPipeId GUARDED_BY(tableLock) = 1;
  int nextClient GUARDED_BY(tableLock) = 1;  // a new number for each hold, so pipes of an old hold stay dead
  const board_sim::SimSettings settings;
  const bool isolated;  // boards of this process alone (QUORVEL_SIM_PANEL=0)
  std::atomic<bool> readsWait{true};
  std::atomic<bool> report{std::getenv("QUORVEL_SIM_QUIET") == nullptr};
  std::vector<std::unique_ptr<Slot>> slots;  // the rack, instance by instance

  // The boards as the environment prepares them (see sim_settings.h).
  Simulator();

  Slot& First() { return *slots.front(); }

  Slot::Take TakeKeptBoard(Slot& slot);
  bool KeepChange(Slot& slot, int client, std::string& why);
  void ReleaseKeptBoard(Slot& slot);

  // A number for a new hold on a board in-process.
  int NewClient() EXCLUDES(tableLock);

  // A free slot of the pipe table, or null when every one is in use.
  Pipe* NewPipe(int direction, std::uint32_t instance, int holdClient, BoardHost* host) EXCLUDES(tableLock);

  // Board 0 as after a fresh start (the control interface's reset).
  void Reset();
};

// The one simulator of the process, made at first use.
Simulator& Sim();

// Why each thread's last open failed (see _MPUSBGetLastError).
mpusbapi::LastOpenError& LastError();
// An open succeeded: no cause is left.
void Opened();
// Returns INVALID after keeping the cause; `say` also prints it, as the real
// library does, unless the program reads causes itself (MPUSBAPI_QUIET=1).
HANDLE OpenFailed(DWORD code, const std::string& sentence, bool say = false);
// The pipe behind a handle, when it is one of ours, open, and of that direction.
Pipe* Valid(HANDLE handle, int direction);
Slot& SlotOf(const Pipe& pipe);
// Device names compare without regard to case, as the real library's do.
bool EqualsIgnoringCase(const char* a, const char* b);

}  // namespace board_sim::library
