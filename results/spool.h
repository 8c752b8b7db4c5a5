// Runs that could not reach their database wait in the station's own SQLite
// file (the store's schema and a queue of run ids in arrival order, each
// with the store it is for) until they are sent, oldest first, to that store
// only. Sending is idempotent by run id: a run sent but not yet taken off the
// queue (a crash between the two) is sent again harmlessly. A run the store
// refuses for its own values, or that cannot be read back from the spool, is
// set aside with the reason, so that the runs behind it flow; it is sent
// again only on request.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/results_store.h"

namespace results {

// What the spool holds, as seen from one store.
struct SpoolTally {
  std::size_t waiting = 0;    // runs waiting for this store
  std::size_t elsewhere = 0;  // runs waiting for other stores
  std::size_t setAside = 0;   // runs set aside, for any store
};

struct FlushOutcome {
  std::size_t sent = 0;      // runs the target took (or already had)
  std::size_t setAside = 0;  // runs set aside by this flush
  bool busy = false;         // another process was sending: nothing was sent
  std::optional<SpoolTally> left;   // what is left; nothing when the spool could not be read
  std::optional<StoreError> error;  // why sending stopped early
};

// One run in the spool, for the list.
struct SpooledRun {
  std::string id;
  std::string unit;
  std::string started;
  std::string store;     // its store's identity; empty when spooled by a quorvel that did not keep it
  std::string setAside;  // the reason, or empty while it waits
};

class Spool {
 public:
  // Opens (and creates) the spool at `path`. Null with `error` filled when
  // even the local file cannot be used.
  static std::unique_ptr<Spool> Open(const std::string& path, StoreError& error);

  // Keeps the run (whole, in one transaction) at the end of the queue, for
  // the store whose StoreIdentity is `store`.
  std::optional<StoreError> Add(const Run& run, const std::string& store);
  std::optional<StoreError> Tally(const std::string& store, SpoolTally& tally);
  // Sends the runs waiting for `target` in the order they came, each taken
  // off the queue once the target has it; `unlabelledToo`: also those
  // spooled without their store (by an older quorvel). Stops at the first
  // that cannot be sent for a reason other than its own values. Only one
  // process sends from a spool at a time (a lock beside the file); another
  // finds nothing sent (`busy`) and the runs still waiting.
  FlushOutcome Flush(ResultsStore& target, bool unlabelledToo);
  // Every run in the spool, oldest first.
  std::optional<StoreError> List(std::vector<SpooledRun>& runs);
  // Puts the runs set aside back at the end of the queue; `count` of them.
  std::optional<StoreError> Resend(std::size_t& count);

  const std::string& path() const { return path_; }

 private:
  Spool(std::string path, std::unique_ptr<SqlConnection> connection);
  std::optional<StoreError> Tally(const std::string& store, bool unlabelledToo, SpoolTally& tally);
  void SetAside(const std::string& seq, const std::string& why);
  std::string path_;
  std::unique_ptr<SqlConnection> connection_;
};

}  // namespace results
