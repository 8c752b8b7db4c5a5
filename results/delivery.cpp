/*
 * Sends a finished run to the results store and falls back to the local spool file. A run is
 * written only after the spool has been flushed; if the connection, the flush or the write fails,
 * the run is spooled and the caller gets false. Messages go out through the callback, so nothing
 * here prints.
 */
#include "results/delivery.h"

#include <filesystem>

#include "results/spool.h"

namespace results {

namespace {

// Keeps the run in the spool; says so, and how many wait.
void SpoolRun(const Run& run, const std::string& why, const Say& say) {
  StoreError error;
  auto spool = Spool::Open(DefaultSpoolPath(), error);
  std::size_t waiting = 0;
  // Add and Count both answer true on failure, so Count runs only once the run has been added, and
  // its figure includes this run.
  if (spool && !(spool->Add(run) || spool->Count(waiting))) {
    say("the run was not recorded: " + why + "; " + RunsWaitText(waiting) + " to be sent from " + spool->path() +
        " (with the next run, or by quorvel results --flush)");
    return;
  }
  say("the run was not recorded: " + why + "; nor could it be kept in " + DefaultSpoolPath() + ": " +
      (spool ? std::string("it cannot be written") : error.message));
}

}  // namespace

std::string RunsText(std::size_t count) { return std::to_string(count) + (count == 1 ? " run" : " runs"); }
std::string RunsWaitText(std::size_t count) { return RunsText(count) + (count == 1 ? " waits" : " wait"); }

bool DeliverRun(ResultsStore* store, const StoreError& connectError, const StoreUrl& url, const Run& run,
                const Say& say) {
  if (!store) {
    SpoolRun(run, connectError.message, say);
    return false;
  }
  StoreError error;
  // Runs that waited go first, so that the store gets them in order.
  if (std::filesystem::exists(DefaultSpoolPath())) {
    if (auto spool = Spool::Open(DefaultSpoolPath(), error)) {
      const FlushOutcome flushed = spool->Flush(*store);
      if (flushed.sent) say(RunsText(flushed.sent) + " that waited sent to " + Shown(url));
      // While older runs still wait, this one joins them even though the store is connected;
      // writing it now would put it ahead of them.
      if (flushed.waiting) {
        SpoolRun(run, flushed.error ? flushed.error->message : "earlier runs still wait to be sent", say);
        return false;
      }
    }
  }
  if (const auto failed = store->Write(run)) {
    SpoolRun(run, failed->message, say);
    return false;
  }
  return true;
}

bool DeliverRun(const StoreUrl& url, const Run& run, const Say& say) {
  StoreError error;
  std::unique_ptr<ResultsStore> store = ResultsStore::Open(url, error);
  return DeliverRun(store.get(), error, url, run, say);
}

}  // namespace results
