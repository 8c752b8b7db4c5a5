// Recording runs in the results store: which store a command line means,
// the run's record gathered from the step records the runner hands its
// listeners, and
// delivering it when the run ends (to the store, or to the station's spool
// when the store is out of reach). Where the record went never changes the
// run's exit status.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_run/run_listener.h"
#include "test_run/status.h"
#include "locking/annotated_mutex.h"
#include "program/test_program.h"
#include "results/results_store.h"
#include "results/run_record.h"
#include "results/store_url.h"
#include "results/wait_limit.h"

namespace test_run {

// The store that --results (or QUORVEL_RESULTS) names; without one, the
// embedded default when a unit is named (or `defaultAlways`, for the
// questions), else none. Nothing, with the reason, for a URL that is not one.
std::optional<results::StoreUrl> ChooseStore(const std::string& given, bool unitNamed, bool defaultAlways,
                                             std::string& why);

// The host name, the default station.
std::string HostName();

using Say = std::function<void(const std::string&)>;

class RunRecording : public RunListener {
 public:
  // `common` carries what every board's run shares (station, tags, tool
  // version, library); each board named to Board() becomes a run of its own
  // (its id, unit and location), started then. From the first board on, a
  // thread of its own connects to the store (and checks its schema) while the
  // boards run; on PostgreSQL it also sends the runs that wait in the spool,
  // opens the one transaction that will hold the boards' runs, and writes
  // each run's row and its steps into it as they come, so that the run's end
  // waits only for its last steps and the commit. Until that commit nobody
  // sees any of it: a station killed meanwhile leaves nothing, and a store
  // that fails at any point sends the runs whole to the spool.
  // `timeout`: how long the run's end may wait for the store (connecting,
  // sending what waits, writing, committing) before the runs go to the spool.
  RunRecording(results::StoreUrl store, results::Run common, std::chrono::milliseconds timeout);
  // Without Finish (an exception): the transaction is rolled back, nothing
  // is recorded, and the thread is joined.
  ~RunRecording() override EXCLUDES(lock_);

  void Board(const BoardIdentity& identity) override EXCLUDES(lock_);
  // One of the runs' step records, kept as it is (a skipped line is a step
  // with status "skipped").
  void Result(const Row& row) override EXCLUDES(lock_);
  void End(const RunEnd& end) override EXCLUDES(lock_);
  // The library the runs loaded, once it is known.
  void SetLibrary(const std::string& library) EXCLUDES(lock_);
  // The runs' test program, once the script is read: before the first board.
  void SetProgram(const program::TestProgram& program) EXCLUDES(lock_);

  // Ends the runs and delivers them: first what waits in the spool, then
  // each board's run. A board's run takes the status its end record gave;
  // `status` and `exitStatus` (130 for an interrupt) are for runs that have
  // none. Waits for the store at most the time-out, and no longer once
  // `interrupted` says so; then the runs the store does not have go to the
  // spool. Says on standard error (through `say`) what waits when the store
  // cannot be reached. True when an interrupt cut the wait.
  bool Finish(Status status, int exitStatus, const std::function<bool()>& interrupted, const Say& say)
      EXCLUDES(lock_);
  // After Finish: whether the store took every run (else they went to the
  // spool, or were lost, as Finish said). False when no board was chosen.
  bool Stored() const;

 private:
  struct BoardRun {
    int board = 0;
    results::Run run;
    bool ended = false;
    bool handedOver = false;  // its row went to the recording thread
    std::size_t stepsHandedOver = 0;
  };
  // What the recording thread did; its own until it is joined.
  struct Recorded {
    std::unique_ptr<results::ResultsStore> store;
    results::StoreError connectError;
    std::vector<std::string> said;  // to say when the runs end
    bool streamed = false;          // the runs went into an open transaction
    bool committed = false;         // ... which is committed
    results::StoreError streamError;  // why it is not, when streamed
    std::vector<bool> delivered;      // not streamed: each run the store took, in order
    results::StoreError deliveryError;  // why the next one is not there
  };
  BoardRun* Find(int board) REQUIRES(lock_);
  // Steps wait for the recording thread in batches: a statement each.
  bool WorkDue() const REQUIRES(lock_);
  // The recording thread: Connect, then says it is done.
  void Record() EXCLUDES(lock_);
  // Connects, and streams the runs (PostgreSQL) or delivers them once they end.
  void Connect() EXCLUDES(lock_);
  // Writes the runs into the open transaction as they come and commits them
  // at the end; throws StoreFailure. False when told to stop first.
  bool Stream(results::SqlConnection& database) EXCLUDES(lock_);
  // Once the runs have ended: sends what waits in the spool for the store,
  // then each run in order, until one cannot be written.
  void Deliver() EXCLUDES(lock_);

  results::StoreUrl store_;
  std::chrono::milliseconds timeout_;
  results::WaitLimit limit_;
  locking::Mutex lock_;
  locking::ConditionVariable changed_;  // a board, a batch of steps, the end, or stop
  results::Run common_ GUARDED_BY(lock_);
  std::vector<BoardRun> runs_ GUARDED_BY(lock_);
  bool finishing_ GUARDED_BY(lock_) = false;
  bool stopping_ GUARDED_BY(lock_) = false;
  bool done_ GUARDED_BY(lock_) = false;  // the recording thread is done: recorded_ is final
  std::thread recording_ GUARDED_BY(lock_);  // started by the first Board(), joined by Finish or the destructor
  Recorded recorded_;
};

// Sends what waits in the station's spool for `store` to it (and what was
// spooled without its store, by an older quorvel); `resendSetAside` first
// queues again the runs set aside. One line on standard error says how many
// were sent and what still waits (for this store, for others, set aside),
// and when another process is sending. Status::Ok only when nothing waits
// any more; Status::CannotOpen otherwise, and when the store or the spool
// cannot be reached or read.
Status FlushSpool(const results::StoreUrl& store, bool resendSetAside, const Say& say);
// The runs in the spool, one line each in `listing` (id, unit, start, store,
// waiting or set aside with the reason); a count through `say`.
Status ListSpool(const Say& say, std::string& listing);

}  // namespace test_run
