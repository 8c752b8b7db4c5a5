// What open pages are told: a run was committed, the store went away or came
// back. One watcher thread per server holds a connection of its own to the
// store (ResultsStore's AwaitChange: PostgreSQL's LISTEN, SQLite's
// data_version) and publishes to a hub; each live page's event stream waits
// on the hub. Nothing is kept per page but its place in the stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "results/store_url.h"

namespace line {

// What the hub has published: a count of the changes seen, and whether the
// store can be read (with the reason when not, credentials masked).
struct LiveState {
  long changes = 0;
  bool storeUp = false;
  long watches = 0;  // times the watcher began to listen: what it heard before is of an older watch
  std::string reason;
  bool stopping = false;
  bool operator==(const LiveState&) const = default;
};

class LiveHub {
 public:
  void Changed();
  void StoreUp();  // the watcher listens (again)
  void StoreDown(const std::string& reason);
  // The server ends: every wait returns at once, and from then on.
  void Stop();
  // Waits at most `timeout` for the state to differ from `seen`; returns it.
  LiveState WaitPast(const LiveState& seen, std::chrono::milliseconds timeout);
  LiveState Now();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  LiveState state_;
};

// The watcher: from Start until the destructor, one thread that (re)connects
// to the store every kRetry while it cannot, and tells the hub.
class ChangeWatcher {
 public:
  static constexpr std::chrono::milliseconds kRetry{1000};
  static constexpr std::chrono::milliseconds kSlice{250};  // how soon it sees that the server ends
  ChangeWatcher(results::StoreUrl store, LiveHub& hub);
  ~ChangeWatcher();
  ChangeWatcher(const ChangeWatcher&) = delete;
  ChangeWatcher& operator=(const ChangeWatcher&) = delete;

 private:
  void Watch();
  results::StoreUrl store_;
  LiveHub& hub_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace line
