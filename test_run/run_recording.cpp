#include "test_run/run_recording.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <set>

#include "results/delivery.h"
#include "results/results_store.h"
#include "results/spool.h"
#include "station/station_config.h"

namespace test_run {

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

RunRecording::RunRecording(results::StoreUrl store, results::Run common, std::chrono::milliseconds timeout)
    : store_(std::move(store)), timeout_(timeout), limit_(timeout), common_(std::move(common)) {}

RunRecording::~RunRecording() {
  std::thread recording;
  {
    locking::MutexLock guard(lock_);
    stopping_ = true;
    recording = std::move(recording_);
  }
  changed_.NotifyAll();
  limit_.GiveUp();  // nothing will be recorded: no wait for the store either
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

void RunRecording::SetProgram(const program::TestProgram& program) {
  locking::MutexLock guard(lock_);
  common_.program = program.name;
  common_.revision = program.revision;
  common_.scriptSha256 = program.scriptSha256;
  common_.limitsFile = program.limitsFile;
  common_.limitsSha256 = program.limitsSha256;
}

void RunRecording::Result(const Row& row) {
  // The step's record as the runner wrote it: the store keeps it whole.
  results::Step step = row.step;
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
  Connect();
  {
    locking::MutexLock guard(lock_);
    done_ = true;
  }
  changed_.NotifyAll();
}

void RunRecording::Connect() {
  Recorded& out = recorded_;
  out.store = results::ResultsStore::Open(store_, out.connectError, results::StoreUse::Record, &limit_);
  if (!out.store) return;
  out.store->PrepareWrite();  // for the runs that are not streamed
  // SQLite holds its write lock from a transaction's first write to its
  // commit: a run's whole length, in which the other processes of the
  // station could write nothing. There the run is written when it ends.
  if (out.store->connection().dialect() != results::Dialect::Postgres) return Deliver();
  // Runs that waited go first, so that the store gets them in order; while
  // some still wait, these runs queue behind them when they end.
  if (results::SpoolExists()) {
    results::StoreError error;
    auto spool = results::Spool::Open(results::DefaultSpoolPath(), error);
    if (!spool) return;  // the runs are then written when they end, as on SQLite
    const results::FlushOutcome flushed = spool->Flush(*out.store, false);
    if (flushed.sent) {
      out.said.push_back(results::RunsText(flushed.sent) + " that waited sent to " + results::Shown(store_));
    }
    if (flushed.setAside) out.said.push_back(results::SetAsideText(flushed.setAside));
    if (!flushed.left || flushed.left->waiting) return Deliver();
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

void RunRecording::Deliver() {
  std::vector<results::Run> runs;
  {
    locking::MutexLock guard(lock_);
    while (!stopping_ && !finishing_) changed_.Wait(guard);
    if (stopping_) return;
    for (const BoardRun& board : runs_) runs.push_back(board.run);
  }
  Recorded& out = recorded_;
  out.delivered.assign(runs.size(), false);
  // Runs that waited go first, so that the store gets them in order.
  if (results::SpoolExists()) {
    results::StoreError error;
    if (auto spool = results::Spool::Open(results::DefaultSpoolPath(), error)) {
      const results::FlushOutcome flushed = spool->Flush(*out.store, false);
      if (flushed.sent) {
        out.said.push_back(results::RunsText(flushed.sent) + " that waited sent to " + results::Shown(store_));
      }
      if (flushed.setAside) out.said.push_back(results::SetAsideText(flushed.setAside));
      if (flushed.left && flushed.left->waiting) {
        out.deliveryError = flushed.error ? *flushed.error
                                          : results::StoreError{results::FailureKind::Failed,
                                                                "earlier runs still wait to be sent"};
        return;
      }
    }
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (auto failed = out.store->Write(runs[i])) {
      out.deliveryError = std::move(*failed);
      return;
    }
    out.delivered[i] = true;
  }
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

bool RunRecording::Finish(Status status, int exitStatus, const std::function<bool()>& interrupted, const Say& say) {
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
  if (!recording.joinable()) return false;  // no board was chosen: nothing was tested
  changed_.NotifyAll();
  // One deadline for everything the store still has to do; an interrupt
  // ends the wait at once. Either way the store's sockets are shut, so that
  // the thread returns from whatever it waits on.
  limit_.SetDeadline(results::WaitLimit::SteadyClock::now() + timeout_);
  bool cut = false;
  bool done = false;
  {
    locking::MutexLock guard(lock_);
    while (!done_ && !limit_.Over() && !(cut = interrupted && interrupted())) {
      changed_.WaitFor(guard, std::chrono::milliseconds(20));
    }
    done = done_;
  }
  // Past the deadline the store's own answer (SQLite's "locked") says less than the time-out does.
  const bool late = !done || limit_.Over();
  if (!done) limit_.GiveUp();
  recording.join();
  for (const std::string& line : recorded_.said) say(line);
  if (recorded_.committed) return cut;
  std::string why;
  if (late) {
    why = cut ? "interrupted while waiting for " + results::Shown(store_)
              : results::Shown(store_) + " did not answer within " + std::to_string(timeout_.count()) +
                    " ms (--results-timeout)";
  } else if (recorded_.streamed) {
    why = recorded_.streamError.message;
  } else if (!recorded_.store) {
    why = recorded_.connectError.message;
  } else {
    why = recorded_.deliveryError.message;
  }
  // In order, after the runs that waited before them.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i < recorded_.delivered.size() && recorded_.delivered[i]) continue;
    results::SpoolRun(runs[i], store_, why, say);
  }
  return cut;
}

bool RunRecording::Stored() const {
  if (recorded_.committed) return true;
  if (recorded_.streamed || recorded_.delivered.empty()) return false;
  return std::all_of(recorded_.delivered.begin(), recorded_.delivered.end(), [](bool delivered) { return delivered; });
}

Status FlushSpool(const results::StoreUrl& url, bool resendSetAside, const Say& say) {
  if (!results::SpoolExists()) {
    say("no runs wait to be sent");
    return Status::Ok;
  }
  results::StoreError error;
  auto spool = results::Spool::Open(results::DefaultSpoolPath(), error);
  if (!spool) {
    say("the spool cannot be read: " + error.message);
    return Status::CannotOpen;
  }
  if (resendSetAside) {
    std::size_t count = 0;
    if (const auto failed = spool->Resend(count)) {
      say("the runs set aside cannot be queued again: " + failed->message);
      return Status::CannotOpen;
    }
    say(results::RunsText(count) + " set aside queued again");
  }
  const std::string identity = results::StoreIdentity(url);
  auto store = results::ResultsStore::Open(url, error);
  if (!store) {
    results::SpoolTally tally;
    const auto unread = spool->Tally(identity, tally);
    say("nothing sent: " + error.message + "; " +
        (unread ? "and the spool cannot be read: " + unread->message
                : results::RunsWaitText(tally.waiting + tally.elsewhere) + " to be sent"));
    return Status::CannotOpen;
  }
  // The user names the store here: runs spooled without theirs (by an
  // older quorvel) go to it too.
  const results::FlushOutcome flushed = spool->Flush(*store, true);
  if (flushed.setAside) say(results::SetAsideText(flushed.setAside));
  if (!flushed.left) {
    say(results::RunsText(flushed.sent) + " sent to " + results::Shown(url) + "; the spool cannot be read: " +
        (flushed.error ? flushed.error->message : std::string("no reason given")));
    return Status::CannotOpen;
  }
  const results::SpoolTally& left = *flushed.left;
  std::string said = results::RunsText(flushed.sent) + " sent to " + results::Shown(url) + "; " +
                     results::RunsWaitText(left.waiting) + (flushed.error ? " (" + flushed.error->message + ")" : "");
  if (flushed.busy) said += "; another quorvel is sending from the spool now";
  if (left.elsewhere) said += "; " + results::RunsWaitText(left.elsewhere) + " for other stores (quorvel results --spool)";
  if (left.setAside) {
    said += "; " + results::RunsText(left.setAside) + " set aside (quorvel results --spool; --flush --resend-set-aside)";
  }
  say(said);
  // Success only when nothing waits: not for this store, nor for another, nor behind another sender.
  return left.waiting || left.elsewhere || flushed.busy ? Status::CannotOpen : Status::Ok;
}

Status ListSpool(const Say& say, std::string& listing) {
  if (!results::SpoolExists()) {
    say("no runs wait to be sent");
    return Status::Ok;
  }
  results::StoreError error;
  auto spool = results::Spool::Open(results::DefaultSpoolPath(), error);
  std::vector<results::SpooledRun> runs;
  if (spool) {
    if (auto failed = spool->List(runs)) error = std::move(*failed);
  }
  if (!spool || !error.message.empty()) {
    say("the spool cannot be read: " + error.message);
    return Status::CannotOpen;
  }
  for (const results::SpooledRun& run : runs) {
    listing += run.id + "  " + run.unit + "  " + run.started + "  " +
               (run.store.empty() ? std::string("(store not kept: quorvel results --flush sends it)") : run.store) +
               "  " + (run.setAside.empty() ? std::string("waiting") : "set aside: " + run.setAside) + "\n";
  }
  say(results::RunsText(runs.size()) + " in " + spool->path());
  return Status::Ok;
}

}  // namespace test_run
