// The simulated board's library (and quorvel-board set/state) as a client of
// a running board panel: finds the panel's socket in the user's private
// runtime folder, checks that the panel runs as the same user, and makes one
// request at a time. Nothing here waits without a time-out, and a signal
// that reaches the waiting thread (Ctrl-C, SIGTERM) ends any wait at once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <atomic>
#include <string>

#include "board_sim/panel_wire.h"
#include "locking/annotated_mutex.h"

namespace board_sim {

class PanelClient {
 public:
  struct Connection {
    std::unique_ptr<PanelClient> client;  // greeted, when a panel answered
    // No client: true when there is no panel at all (no socket, or one left
    // by a panel that has ended, and no server holds the board's host lock);
    // false when a server is there but cannot be reached or misbehaves,
    // with the cause in `why`.
    bool noPanel = false;
    std::string why;
  };
  // A connection to this user's panel of board `instance`, greeted within
  // timeoutMs (connect and hello together).
  static Connection Connect(std::uint32_t instance, int timeoutMs = 2000);
  ~PanelClient();
  PanelClient(const PanelClient&) = delete;
  PanelClient& operator=(const PanelClient&) = delete;

  // One request and its reply. False when the panel is gone or answered out
  // of turn: the connection is then dead for good (the board was unplugged).
  // Calls from several threads take turns.
  bool Call(const wire::Message& request, wire::Type replyType, wire::Message& reply, int timeoutMs)
      EXCLUDES(lock_);

  // A transfer (a Write or a Read of the board), whose reply may come after
  // `timeoutMs` without the connection ending: it is then owed, and taken in
  // its turn by a later call (a late read's bytes kept for TakeLateBytes, a
  // late refusal for lateFailure), so that a server that falls behind costs
  // no transfer more than its own time-out.
  enum class Outcome { Answered, Owed, Failed };
  Outcome Transfer(const wire::Message& request, wire::Type replyType, wire::Message& reply, int timeoutMs)
      EXCLUDES(lock_);
  // Waits up to timeoutMs for the replies owed; false when the connection died.
  bool CatchUp(int timeoutMs) EXCLUDES(lock_);
  // The bytes of the oldest read answered late; false when there are none.
  bool TakeLateBytes(std::string& bytes) EXCLUDES(lock_);
  // Whether a read's reply is owed, and whether any reply is owed.
  bool readOwed() EXCLUDES(lock_);
  bool behind() EXCLUDES(lock_);
  // Whether a transfer answered late failed (the board gone, or the pipe's
  // hold over), said once: the transfer that hears it fails in its place.
  bool TakeLateFailure() EXCLUDES(lock_);
  // False once a call found the connection dead; never waits for a call
  // in progress.
  bool alive() const { return fd_.load() >= 0; }
  // True once a call's wait was ended by a signal (the connection is closed).
  bool interrupted() const { return interrupted_.load(); }

 private:
  explicit PanelClient(int fd) : fd_(fd) {}
  // Ends the connection for good (any thread; once).
  void Close();
  // Sends a request; false (the connection closed) when it cannot.
  bool Send(const wire::Message& request) REQUIRES(lock_);
  // Reads replies until the one awaited (`replyType`, after every owed one;
  // none: only the owed ones) has come or the deadline passes (Owed).
  Outcome Await(const wire::Type* replyType, wire::Message& reply, std::int64_t deadlineMs) REQUIRES(lock_);

  locking::Mutex lock_;
  // Written under lock_; atomic so that alive() can look without it.
  std::atomic<int> fd_;
  std::atomic<bool> interrupted_{false};
  wire::Decoder decoder_ GUARDED_BY(lock_);
  std::deque<wire::Type> owed_ GUARDED_BY(lock_);  // the replies owed, oldest first
  std::deque<std::string> lateBytes_ GUARDED_BY(lock_);
  bool lateFailure_ GUARDED_BY(lock_) = false;
};

}  // namespace board_sim
