#include "cli/run_recording.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>

#include "results/delivery.h"
#include "results/results_store.h"
#include "results/spool.h"
#include "station/station_config.h"

namespace cli {

namespace {

// Steps go to the store in statements of this many while the run goes on;
// its end writes at most this many less one.
constexpr std::size_t kStepsPerBatch = 25;

results::RunResult ResultOf(Status status) {
  switch (status) {
    case Status::Ok: return results::RunResult::Pass;
    case Status::ExpectationFailed: return results::RunResult::Fail;
    case Status::Interrupted: return results::RunResult::Interrupted;
    default: return results::RunResult::Error;
  }
}

}  // namespace

std::optional<results::StoreUrl> ChooseStore(const std::string& given, bool unitNamed, bool defaultAlways,
                                             std::string& why) {
  if (!given.empty()) return results::ParseStoreUrl(given, why);
  if (unitNamed || defaultAlways) return results::DefaultStore();
  return results::StoreUrl{};
}

std::string HostName() { return station::HostName(); }

RunRecording::RunRecording(results::StoreUrl store, results::Run common)
    : store_(std::move(store)), common_(std::move(common)) {}

RunRecording::~RunRecording() {
  std::thread recording;
  {
    locking::MutexLock guard(lock_);
    stopping_ = true;
    recording = std::move(recording_);
  }
  changed_.NotifyAll();
  if (recording.joinable()) recording.join();
}

RunRecording::BoardRun* RunRecording::Find(int board) {
  for (BoardRun& run : runs_) {
    if (run.board == board) return &run;
  }
  return nullptr;
}

bool RunRecording::WorkDue() const {
  for (const BoardRun& run : runs_) {
    if (!run.handedOver || run.run.steps.size() - run.stepsHandedOver >= kStepsPerBatch) return true;
  }
  return false;
}

void RunRecording::Board(const BoardIdentity& identity) {
  {
    locking::MutexLock guard(lock_);
    BoardRun board;
    board.board = identity.board;
    board.run = common_;
    board.run.id = identity.runId;
    board.run.unit = identity.unit;
    board.run.location =
        identity.location.empty() ? "board " + std::to_string(identity.board) : identity.location;
    board.run.started = results::Clock::now();
    runs_.push_back(std::move(board));
    // Connected once the first board is chosen, not before: a run refused
    // before that (a --unit that fits no board) touches no store.
    if (!recording_.joinable()) recording_ = std::thread([this] { Record(); });
  }
  changed_.NotifyAll();
}

void RunRecording::SetLibrary(const std::string& library) {
  locking::MutexLock guard(lock_);
  common_.library = library;
  for (BoardRun& run : runs_) run.run.library = library;
}

void RunRecording::Result(const Row& row) {
  results::Step step;
  step.line = row.line;
  step.command = row.command;
  step.value = row.value;
  step.expected = row.expected;
  step.mask = row.mask;
  if (row.low) step.low = *row.low;
  if (row.high) step.high = *row.high;
  step.status = row.skipped ? "skipped" : StatusName(row.status);
  step.ended = results::Clock::now();
  step.started = row.at ? row.at->wallClock : step.ended;
  step.detail = row.detail;
  bool batchReady = false;
  {
    locking::MutexLock guard(lock_);
    if (BoardRun* run = Find(row.board)) {
      run->run.steps.push_back(std::move(step));
      batchReady = run->run.steps.size() - run->stepsHandedOver == kStepsPerBatch;
    }
  }
  if (batchReady) changed_.NotifyAll();
}

void RunRecording::End(const RunEnd& end) {
  if (!end.board) return;
  locking::MutexLock guard(lock_);
  if (BoardRun* run = Find(*end.board)) {
    run->run.ended = results::Clock::now();
    run->run.result = ResultOf(end.status);
    run->run.exitStatus = end.exitCode;
    run->ended = true;
  }
}

void RunRecording::Record() {
  Recorded& out = recorded_;
  out.store = results::ResultsStore::Open(store_, out.connectError);
  if (!out.store) return;
  out.store->PrepareWrite();  // for the runs that are not streamed
  // SQLite holds its write lock from a transaction's first write to its
  // commit: a run's whole length, in which the other processes of the
  // station could write nothing. There the run is written when it ends.
  if (out.store->connection().dialect() != results::Dialect::Postgres) return;
  // Runs that waited go first, so that the store gets them in order; while
  // some still wait, these runs queue behind them when they end.
  if (std::filesystem::exists(results::DefaultSpoolPath())) {
    results::StoreError error;
    auto spool = results::Spool::Open(results::DefaultSpoolPath(), error);
    if (!spool) return;  // the runs are then written when they end, as on SQLite
    const results::FlushOutcome flushed = spool->Flush(*out.store);
    if (flushed.sent) {
      out.said.push_back(results::RunsText(flushed.sent) + " that waited sent to " + results::Shown(store_));
    }
    if (flushed.waiting) return;
  }
  out.store->PrepareStream();
  results::SqlConnection& database = out.store->connection();
  try {
    database.Begin();
    out.streamed = true;
    out.committed = Stream(database);
  } catch (const results::StoreFailure& failure) {
    out.streamError = {failure.kind(), failure.what()};
  }
  if (!out.committed) database.Rollback();
}

bool RunRecording::Stream(results::SqlConnection& database) {
  struct Pending {
    results::Run run;  // the row when `head`; at the end the whole run
    bool head = false;
    std::vector<results::Step> steps;
    std::size_t firstSeq = 0;
  };
  std::set<std::string> present;  // runs already in the store: nothing of them is written
  for (;;) {
    std::vector<Pending> work;
    bool finishing = false;
    {
      locking::MutexLock guard(lock_);
      while (!stopping_ && !finishing_ && !WorkDue()) changed_.Wait(guard);
      if (stopping_) return false;
      finishing = finishing_;
      for (BoardRun& board : runs_) {
        Pending pending;
        pending.head = !board.handedOver;
        pending.firstSeq = board.stepsHandedOver;
        if (finishing) {
          pending.run = board.run;
        } else {
          // The row without the steps (copying them all each time would
          // cost as the square of a long run), then the new steps.
          std::vector<results::Step> steps = std::move(board.run.steps);
          pending.run = board.run;
          board.run.steps = std::move(steps);
          pending.steps.assign(board.run.steps.begin() + static_cast<std::ptrdiff_t>(board.stepsHandedOver),
                               board.run.steps.end());
        }
        board.handedOver = true;
        board.stepsHandedOver = board.run.steps.size();
        work.push_back(std::move(pending));
      }
    }
    for (const Pending& pending : work) {
      if (finishing && pending.head) {
        // Ended before it was begun here (a short run, a slow connection):
        // the whole run in one statement.
        results::InsertRunRows(database, pending.run);
        continue;
      }
      if (pending.head && !results::InsertRunHead(database, pending.run)) present.insert(pending.run.id);
      if (present.count(pending.run.id)) continue;
      if (finishing) {
        results::InsertRunEnd(database, pending.run, pending.firstSeq);
      } else {
        results::InsertSteps(database, pending.run.id, pending.steps, pending.firstSeq);
      }
    }
    if (finishing) {
      database.Commit();
      return true;
    }
  }
}

void RunRecording::Finish(Status status, int exitStatus, const Say& say) {
  std::vector<results::Run> runs;
  std::thread recording;
  {
    locking::MutexLock guard(lock_);
    recording = std::move(recording_);
    for (BoardRun& board : runs_) {
      if (!board.ended) {
        board.run.ended = results::Clock::now();
        board.run.result = ResultOf(status);
        board.run.exitStatus = exitStatus;
      }
      runs.push_back(board.run);
    }
    finishing_ = true;
  }
  if (!recording.joinable()) return;  // no board was chosen: nothing was tested
  changed_.NotifyAll();
  recording.join();
  for (const std::string& line : recorded_.said) say(line);
  if (recorded_.committed) return;
  // In order: the first delivery sends the runs that waited in the spool.
  for (const results::Run& run : runs) {
    if (recorded_.streamed) {
      results::DeliverRun(nullptr, recorded_.streamError, store_, run, say);  // the store failed: to the spool
    } else {
      results::DeliverRun(recorded_.store.get(), recorded_.connectError, store_, run, say);
    }
  }
}

Status FlushSpool(const results::StoreUrl& url, const Say& say) {
  if (!std::filesystem::exists(results::DefaultSpoolPath())) {
    say("no runs wait to be sent");
    return Status::Ok;
  }
  results::StoreError error;
  auto spool = results::Spool::Open(results::DefaultSpoolPath(), error);
  if (!spool) {
    say("the spool cannot be read: " + error.message);
    return Status::CannotOpen;
  }
  auto store = results::ResultsStore::Open(url, error);
  if (!store) {
    std::size_t waiting = 0;
    spool->Count(waiting);
    say("nothing sent: " + error.message + "; " + results::RunsWaitText(waiting) + " to be sent");
    return Status::CannotOpen;
  }
  const results::FlushOutcome flushed = spool->Flush(*store);
  say(results::RunsText(flushed.sent) + " sent to " + results::Shown(url) + "; " + results::RunsWaitText(flushed.waiting) +
      (flushed.error ? " (" + flushed.error->message + ")" : ""));
  return flushed.waiting ? Status::CannotOpen : Status::Ok;
}

}  // namespace cli
