// One board open for the Python package: a board client
// (board_client::BoardClient, which runs each exchange, checks its reply and
// keeps the link in step) on one slot of a bound library, with its failures
// thrown as Failure.
//
// Contract:
//  - The constructor opens the board (both pipes), trying again for
//    FrameOptions::openWaitMs: Failure(CannotOpen) when it cannot, with the library's own reason when it
//    gives one. A link that breaks later is opened again by the next
//    command, as the console does.
//  - Every command blocks the calling thread for its exchange and touches no
//    Python object: callers run it with the interpreter's lock released. A
//    wait for a reply ends early when FrameOptions::interrupted says so.
//  - Calls on one board are serialised (a board is one link); different
//    boards run at the same time from different threads.
//  - Arguments are checked against the command table's field kinds;
//    out-of-range values throw std::invalid_argument before anything is sent.
//  - Close() releases the pipes and the slot; later commands throw
//    std::logic_error. The destructor closes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <memory>

#include "board_client/board_client.h"
#include "locking/annotated_mutex.h"
#include "platform/cstring.h"
#include "python/src/board_library.h"

namespace quorvel_py {

struct FrameOptions {
  bool checksum = false;  // frames carry a checksum
  bool noReply = false;   // PD, PO, MD and LD wait for no reply
  long timeoutMs = 0;     // how long a reply is waited for; 0: the console's 3 s
  long openWaitMs = 0;    // how long a board that cannot be opened is tried again (quorvel --wait)
  // Asked about every 50 ms while a reply is awaited, when set: true ends the
  // wait with Failure(Interrupted). Called without the interpreter's lock.
  std::function<bool()> interrupted;
  // Where the board is plugged in, when it was opened by location: every
  // open checks the instance is still there (board_client::Options::location).
  // "": the place the instance has when the board is opened, when known.
  std::string location;
};

// One faulty wire line found by the self-test.
struct SelfTestFault {
  int line;                 // 0-7: B line k and C line k through the plug
  std::string kind;         // "stuck-high", "stuck-low", "shorted", "wrong"
  int other;                // the line it is shorted to, else -1
  std::string name;         // "B3/C3"
  std::string description;  // "stuck low", "shorted to B4/C4"
};

class Board {
 public:
  Board(BoardLibrary& library, int instance, FrameOptions options);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  int instance() const { return instance_; }
  // Where the board is plugged in, as checked at every open; "" when unknown.
  const std::string& location() const { return location_; }
  FrameOptions options() const { return options_; }
  bool closed();
  void Close();

  // Any row's command by its code, the fields a person gives in the row's
  // order (board_client::BoardClient::Command: a mode by its number, a text's
  // length not given) and its text: the reply's value characters (checked
  // by the row's result kind: a port's levels or a sample are hex digits
  // within its maximum, else Failure(BadReply)). An unknown code, a wrong
  // count, a field out of its kind's range, a text the row does not take or
  // LCD cells that do not fit from the row's line and column throw
  // std::invalid_argument.
  CString Command(const std::string& code, const std::vector<int>& fields, const CString& text);
  // The reply's bytes without their carriage return; empty when the frame
  // options ask for no reply (and the command is not PI or AD).
  CString Raw(const CString& text);
  // The loopback self-test of ports B and C; B and C are left as inputs on
  // every way out while the link works. An empty list is a pass. `hint`
  // gets a sentence for a person when the faults have one likely cause (no
  // plug), else it is emptied.
  std::vector<SelfTestFault> SelfTest(std::string& hint);

 private:
  // The open board's client, its command begun; std::logic_error once closed.
  board_client::BoardClient& Client() REQUIRES(lock_);

  BoardLibrary& library_;
  const int instance_;
  const FrameOptions options_;
  std::string location_;  // set by the constructor, then never changed
  // One call at a time on a board: Python threads may share it.
  mutable locking::Mutex lock_;
  int slot_ GUARDED_BY(lock_) = -1;  // -1 once closed
  std::unique_ptr<board_client::BoardClient> client_ GUARDED_BY(lock_);
};

}  // namespace quorvel_py
