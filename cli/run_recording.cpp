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

RunRecording::RunRecording(results::StoreUrl store, results::Run run) : store_(std::move(store)), run_(std::move(run)) {
  connecting_ = std::async(std::launch::async, [url = store_] {
    Connected connected;
    connected.store = results::ResultsStore::Open(url, connected.error);
    return connected;
  });
}

// A run that ends without Finish (an exception) still waits for the
// connecting thread, as the future does.
RunRecording::~RunRecording() = default;

void RunRecording::Add(const Row& row) {
  results::Step step;
  step.line = row.line;
  step.command = row.command;
  step.value = row.value;
  step.status = StatusName(row.status);
  step.ended = results::Clock::now();
  step.started = row.at ? row.at->wallClock : step.ended;
  step.detail = row.detail;
  locking::MutexLock guard(lock_);
  run_.steps.push_back(std::move(step));
}

void RunRecording::Finish(Status status, int exitStatus, const Say& say) {
  results::Run run;
  {
    locking::MutexLock guard(lock_);
    run_.ended = results::Clock::now();
    run_.result = ResultOf(status);
    run_.exitStatus = exitStatus;
    run = run_;
  }
  Connected connected = connecting_.get();
  auto& store = connected.store;
  if (!store) {
    SpoolRun(run, connected.error.message, say);
    return;
  }
  results::StoreError error;
  // Runs that waited go first, so that the store gets them in order.
  if (std::filesystem::exists(results::DefaultSpoolPath())) {
    if (auto spool = results::Spool::Open(results::DefaultSpoolPath(), error)) {
      const results::FlushOutcome flushed = spool->Flush(*store);
      if (flushed.sent) say(Runs(flushed.sent) + " that waited sent to " + results::Shown(store_));
      if (flushed.waiting) {
        SpoolRun(run, flushed.error ? flushed.error->message : "earlier runs still wait to be sent", say);
        return;
      }
    }
  }
  if (const auto failed = store->Write(run)) SpoolRun(run, failed->message, say);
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
