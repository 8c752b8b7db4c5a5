// Recording quorvel's runs in the results store: which store a command
// line means, the run's record gathered from the reporter's rows, and
// delivering it when the run ends (to the store, or to the station's spool
// when the store is out of reach). Where the record went never changes the
// run's exit status.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "cli/reporter.h"
#include "cli/status.h"
#include "locking/annotated_mutex.h"
#include "results/results_store.h"
#include "results/run_record.h"
#include "results/store_url.h"

namespace cli {

// The store that --results (or QUORVEL_RESULTS) names; without one, the
// embedded default when a unit is named (or `defaultAlways`, for the
// questions), else none. Nothing, with the reason, for a URL that is not one.
std::optional<results::StoreUrl> ChooseStore(const std::string& given, bool unitNamed, bool defaultAlways,
                                             std::string& why);

// The host name, the default station.
std::string HostName();

using Say = std::function<void(const std::string&)>;

class RunRecording {
 public:
  // `run` carries the identity (id, unit, station, location, tags,
  // version, library) and when the run started. The store is connected to
  // (and its schema checked) on a thread of its own while the board runs,
  // so that the run's end waits only for its one transaction.
  RunRecording(results::StoreUrl store, results::Run run);
  ~RunRecording();

  // One of the run's rows (ReporterOptions::record).
  void Add(const Row& row) EXCLUDES(lock_);
  // Ends the run with the tool's status (and the exit status the process
  // ends with: 130 for an interrupt) and delivers it: first what waits
  // in the spool, then this run, in one transaction each. Says on standard
  // error (through `say`) what waits when the store cannot be reached.
  void Finish(Status status, int exitStatus, const Say& say) EXCLUDES(lock_);

 private:
  struct Connected {
    std::unique_ptr<results::ResultsStore> store;
    results::StoreError error;
  };
  results::StoreUrl store_;
  std::future<Connected> connecting_;
  locking::Mutex lock_;
  results::Run run_ GUARDED_BY(lock_);
};

// Sends what waits in the station's spool to `store`: one line on standard
// error says how many were sent and how many still wait. Status::Ok when
// nothing waits any more, Status::CannotOpen when the store cannot be
// reached.
Status FlushSpool(const results::StoreUrl& store, const Say& say);

}  // namespace cli
