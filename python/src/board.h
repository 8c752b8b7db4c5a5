// One board open for the Python package: the commands of `quorvel` on one
// slot of a bound library, each run through the protocol core's exchange and
// its reply checked, with failures thrown as Failure.
//
// Contract:
//  - The constructor opens the board (both pipes) at once: Failure(NoBoard)
//    when it cannot, with the library's own reason when it gives one. A link that breaks later is opened again by the next
//    command, as the console does.
//  - Every command blocks the calling thread for its exchange and touches no
//    Python object: callers run it with the interpreter's lock released. A
//    wait for a reply ends early when FrameOptions::interrupted says so.
//  - Every reply is checked against its frame (protocol::CheckReply): one
//    that answers another command or is cut short is Failure(BadReply). A
//    reply is never taken as the answer to a later frame: one a no-reply
//    frame may have left behind, or a late one to a frame whose wait timed
//    out or was interrupted, is read away first (protocol::UnansweredFrames);
//    an ERee left behind is Failure(BoardError) naming the frame it answered.
//  - Calls on one board are serialised (a board is one link); different
//    boards run at the same time from different threads.
//  - Arguments are checked by the caller (the Python layer); out-of-range
//    values throw std::invalid_argument before anything is sent.
//  - Close() releases the pipes and the slot; later commands throw
//    std::logic_error. The destructor closes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "protocol/unanswered_frames.h"
#include "python/src/board_library.h"
#include "locking/annotated_mutex.h"

namespace quorvel_py {

struct FrameOptions {
  bool checksum = false;  // frames carry a checksum
  bool noReply = false;   // PD, PO, MD and LD wait for no reply
  long timeoutMs = 0;     // how long a reply is waited for; 0: the console's 3 s
  // Asked about every 50 ms while a reply is awaited, when set: true ends the
  // wait with Failure(Interrupted). Called without the interpreter's lock.
  std::function<bool()> interrupted;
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
  FrameOptions options() const { return options_; }
  bool closed();
  void Close();

  // mode 0 PIO, 1 ADC, 2 STN; announces the frame options.
  void Mode(int mode);
  void Direction(int port, int value);
  void Write(int port, int value);
  int Read(int port);
  int Adc(int channel);
  // Text already in the LCD's bytes, from `position` (0-79) on.
  void Lcd(const CString& text, int position);
  // The reply's bytes without their carriage return; empty when the frame
  // options ask for no reply (and the command is not PI or AD).
  CString Raw(const CString& text);
  // The loopback self-test of ports B and C; B and C are left as inputs on
  // every way out while the link works. An empty list is a pass.
  std::vector<SelfTestFault> SelfTest();

 private:
  // One exchange; the reply when one was waited for.
  CString Exchange(const CString& text, bool waitReply) REQUIRES(lock_);
  int PortValue(int port) REQUIRES(lock_);
  void RequireOpen() const REQUIRES(lock_);

  BoardLibrary& library_;
  const int instance_;
  const FrameOptions options_;
  // One call at a time on a board: Python threads may share it.
  mutable locking::Mutex lock_;
  int slot_ GUARDED_BY(lock_) = -1;  // -1 once closed
  protocol::UnansweredFrames unanswered_ GUARDED_BY(lock_);
};

}  // namespace quorvel_py
