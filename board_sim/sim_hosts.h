// Where a board of the simulated library's rack is for this process: a
// server that serves it (a board panel or a headless board, over its socket,
// board_sim/panel_wire.h) or the hosted board in this process with its kept
// state. An open asks them in that order; the pipe remembers its host, and
// writes, reads and closes go to it.
#pragma once

#include <optional>
#include <string>

#include "board_sim/sim_library.h"

namespace board_sim::library {

// What an open asks for, as the program gave it (for the trace and the causes).
struct OpenRequest {
  const char* device;
  const char* endpoint;
  DWORD direction;
};

// Where a board of the rack is for this process: the board in-process or the
// server (panel or headless board) that serves it. Each pipe has one host,
// chosen when it opens; the entry points check handles and arguments, write
// the trace and leave the board to the pipe's host.
class BoardHost {
 public:
  // How a read went: failed (the pipe is dead, the board gone), `count`
  // bytes of a reply, or no reply within the time-out (a success).
  struct ReadResult {
    enum Outcome { Failed, Data, TimedOut } outcome = Failed;
    DWORD count = 0;
  };

  virtual ~BoardHost() = default;
  // Opens a pipe on the slot's board, the slot's lock held (a host lets it go
  // while a server answers, and holds it again on return). nullopt when this
  // host does not have the board: the next host is asked. Otherwise the pipe,
  // or INVALID with the cause kept for _MPUSBGetLastError.
  virtual std::optional<HANDLE> Open(Slot& slot, const OpenRequest& request) REQUIRES(slot.lock) = 0;
  // A frame to the board; false when the board did not take it.
  virtual bool Write(const Pipe& pipe, const std::string& frame, DWORD timeoutMs) = 0;
  // Up to `length` bytes of the next reply, waiting at most `timeoutMs`.
  virtual ReadResult Read(const Pipe& pipe, void* data, DWORD length, DWORD timeoutMs) = 0;
  // A pipe of the slot's board has closed (already out of the table), the
  // slot's lock held as for Open.
  virtual void Close(Slot& slot, int direction, int client) REQUIRES(slot.lock) = 0;
};

// How long the calling thread's opens through a server may take in all
// (quorvel_sim_set_open_timeout_ms); 0 sets the default, kServerOpenTimeoutMs.
inline constexpr unsigned kServerOpenTimeoutMs = 2000;
void SetServerOpenTimeoutMs(unsigned milliseconds);

// The two hosts, for the life of the process (pipes are closed from
// exit-time destructors): a server of this user's, and the board in-process.
BoardHost& TheServerHost();
BoardHost& TheInProcessHost();

}  // namespace board_sim::library
