// How long the store may still keep a station waiting. The thread that talks
// to the database consults it (a connect that polls, SQLite's busy wait); the
// thread that waits for that one ends the wait with GiveUp, which shuts the
// database's sockets so that a statement blocked on a lock, a frozen server
// or a host that never answers returns at once with an error.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace results {

class WaitLimit {
 public:
  using SteadyClock = std::chrono::steady_clock;

  // `patience`: what a single wait may take at most (the server's
  // lock_timeout and statement_timeout); no deadline until SetDeadline.
  explicit WaitLimit(std::chrono::milliseconds patience) : patience_(patience) {}
  WaitLimit(const WaitLimit&) = delete;
  WaitLimit& operator=(const WaitLimit&) = delete;

  std::chrono::milliseconds patience() const { return patience_; }
  void SetDeadline(SteadyClock::time_point deadline);
  // The deadline has passed, or the wait was given up.
  bool Over() const;
  // Ends the wait: Over from now on, and every watched socket shut.
  void GiveUp() noexcept;

  // A database socket to shut on GiveUp (at once when already given up);
  // forgotten before it is closed, so that a number reused is never shut.
  void Watch(int socket);
  void Forget(int socket) noexcept;

 private:
  const std::chrono::milliseconds patience_;
  std::atomic<SteadyClock::rep> deadline_{SteadyClock::time_point::max().time_since_epoch().count()};
  std::atomic<bool> givenUp_{false};
  std::mutex lock_;
  std::vector<int> sockets_;  // guarded by lock_
};

}  // namespace results
