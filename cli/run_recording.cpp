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
  results::DeliverRun(connected.store.get(), connected.error, store_, run, say);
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
