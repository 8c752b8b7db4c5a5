#include "cli/run_recording.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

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

std::string Runs(std::size_t count) { return std::to_string(count) + (count == 1 ? " run" : " runs"); }
std::string Wait(std::size_t count) { return Runs(count) + (count == 1 ? " waits" : " wait"); }

// Keeps the run in the spool; says so, and how many wait.
void SpoolRun(const results::Run& run, const std::string& why, const Say& say) {
  results::StoreError error;
  auto spool = results::Spool::Open(results::DefaultSpoolPath(), error);
  std::size_t waiting = 0;
  if (spool && !(spool->Add(run) || spool->Count(waiting))) {
    say("the run was not recorded: " + why + "; " + Wait(waiting) + " to be sent from " + spool->path() +
        " (with the next run, or by quorvel results --flush)");
    return;
  }
  say("the run was not recorded: " + why + "; nor could it be kept in " + results::DefaultSpoolPath() + ": " +
      (spool ? std::string("it cannot be written") : error.message));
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
  auto& store = connected.store;
  if (!store) {
    for (const results::Run& run : runs) SpoolRun(run, connected.error.message, say);
    return;
  }
  results::StoreError error;
  // Runs that waited go first, so that the store gets them in order.
  if (std::filesystem::exists(results::DefaultSpoolPath())) {
    if (auto spool = results::Spool::Open(results::DefaultSpoolPath(), error)) {
      const results::FlushOutcome flushed = spool->Flush(*store);
      if (flushed.sent) say(Runs(flushed.sent) + " that waited sent to " + results::Shown(store_));
      if (flushed.waiting) {
        for (const results::Run& run : runs) {
          SpoolRun(run, flushed.error ? flushed.error->message : "earlier runs still wait to be sent", say);
        }
        return;
      }
    }
  }
  for (const results::Run& run : runs) {
    if (const auto failed = store->Write(run)) SpoolRun(run, failed->message, say);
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
    say("nothing sent: " + error.message + "; " + Wait(waiting) + " to be sent");
    return Status::CannotOpen;
  }
  const results::FlushOutcome flushed = spool->Flush(*store);
  say(Runs(flushed.sent) + " sent to " + results::Shown(url) + "; " + Wait(flushed.waiting) +
      (flushed.error ? " (" + flushed.error->message + ")" : ""));
  return flushed.waiting ? Status::CannotOpen : Status::Ok;
}

}  // namespace cli
