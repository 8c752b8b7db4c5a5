#include "cli/run_recording.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

#include "results/delivery.h"
#include "results/results_store.h"
#include "results/spool.h"

namespace cli {

namespace {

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

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
  return name;
}

RunRecording::RunRecording(results::StoreUrl store, results::Run common)
    : store_(std::move(store)), common_(std::move(common)) {}

// A run that ends without Finish (an exception) still waits for the
// connecting thread, as the future does.
RunRecording::~RunRecording() = default;

RunRecording::BoardRun* RunRecording::Find(int board) {
  for (BoardRun& run : runs_) {
    if (run.board == board) return &run;
  }
  return nullptr;
}

void RunRecording::Board(const BoardIdentity& identity) {
  locking::MutexLock guard(lock_);
  // Connected once the first board is chosen, not before: a run refused
  // before that (a --unit that fits no board) touches no store.
  if (!connecting_.valid()) {
    connecting_ = std::async(std::launch::async, [url = store_] {
      Connected connected;
      connected.store = results::ResultsStore::Open(url, connected.error);
      if (connected.store) connected.store->PrepareWrite();
      return connected;
    });
  }
  BoardRun board;
  board.board = identity.board;
  board.run = common_;
  board.run.id = identity.runId;
  board.run.unit = identity.unit;
  board.run.location = identity.location.empty() ? "board " + std::to_string(identity.board) : identity.location;
  board.run.started = results::Clock::now();
  runs_.push_back(std::move(board));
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
  locking::MutexLock guard(lock_);
  if (BoardRun* run = Find(row.board)) run->run.steps.push_back(std::move(step));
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

void RunRecording::Finish(Status status, int exitStatus, const Say& say) {
  std::vector<results::Run> runs;
  std::future<Connected> connecting;
  {
    locking::MutexLock guard(lock_);
    connecting = std::move(connecting_);
    for (BoardRun& board : runs_) {
      if (!board.ended) {
        board.run.ended = results::Clock::now();
        board.run.result = ResultOf(status);
        board.run.exitStatus = exitStatus;
      }
      runs.push_back(board.run);
    }
  }
  if (!connecting.valid()) return;  // no board was chosen: nothing was tested
  Connected connected = connecting.get();
  // In order: the first delivery sends the runs that waited in the spool.
  for (const results::Run& run : runs) results::DeliverRun(connected.store.get(), connected.error, store_, run, say);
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
