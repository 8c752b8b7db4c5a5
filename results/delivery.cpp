#include "results/delivery.h"

#include <filesystem>

#include "results/spool.h"

namespace results {

// Keeps the run in the spool, for `url` only; says so, and how many wait.
void SpoolRun(const Run& run, const StoreUrl& url, const std::string& why, const Say& say) {
  StoreError error;
  auto spool = Spool::Open(DefaultSpoolPath(), error);
  SpoolTally tally;
  if (spool && !(spool->Add(run, StoreIdentity(url)) || spool->Tally(StoreIdentity(url), tally))) {
    say("the run was not recorded: " + why + "; " + RunsWaitText(tally.waiting) + " to be sent from " +
        spool->path() + " (with the next run, or by quorvel results --flush)");
    return;
  }
  say("the run was not recorded: " + why + "; nor could it be kept in " + DefaultSpoolPath() + ": " +
      (spool ? std::string("it cannot be written") : error.message));
}

std::string SetAsideText(std::size_t count) {
  return RunsText(count) + " set aside in the spool: its store refuses " + (count == 1 ? "it" : "them") +
         " for " + (count == 1 ? "its" : "their") + " values, or " + (count == 1 ? "it" : "they") +
         " cannot be read back (quorvel results --spool says why)";
}

bool SpoolExists() {
  std::error_code error;
  // A spool whose folder cannot even be looked at is opened all the same, so
  // that the reason is said rather than taken for "no spool".
  return std::filesystem::status(DefaultSpoolPath(), error).type() != std::filesystem::file_type::not_found;
}

std::string RunsText(std::size_t count) { return std::to_string(count) + (count == 1 ? " run" : " runs"); }
std::string RunsWaitText(std::size_t count) { return RunsText(count) + (count == 1 ? " waits" : " wait"); }

bool DeliverRun(ResultsStore* store, const StoreError& connectError, const StoreUrl& url, const Run& run,
                const Say& say) {
  if (!store) {
    SpoolRun(run, url, connectError.message, say);
    return false;
  }
  // Runs that waited go first, so that the store gets them in order.
  if (SpoolExists()) {
    StoreError error;
    if (auto spool = Spool::Open(DefaultSpoolPath(), error)) {
      const FlushOutcome flushed = spool->Flush(*store, false);
      if (flushed.sent) say(RunsText(flushed.sent) + " that waited sent to " + Shown(url));
      if (flushed.setAside) say(SetAsideText(flushed.setAside));
      if (flushed.left && flushed.left->waiting) {
        SpoolRun(run, url,
                 flushed.busy     ? "another quorvel is sending the runs that wait before it"
                 : flushed.error ? flushed.error->message
                                 : "earlier runs still wait to be sent",
                 say);
        return false;
      }
    }
  }
  if (const auto failed = store->Write(run)) {
    SpoolRun(run, url, failed->message, say);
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
