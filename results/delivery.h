// Delivering a finished run: to its store, after the runs that wait in the
// station's spool (so that the store gets them in order), or into the spool
// when the store cannot be reached or refuses it. Shared by every front end
// that records runs (the tool, the pytest plugin). Where the run went never
// changes the result of the run itself.
#pragma once

#include <functional>
#include <string>

#include "results/results_store.h"

namespace results {

using Say = std::function<void(const std::string&)>;

// "1 run", "3 runs"; "1 run waits", "3 runs wait": counts as messages say them.
std::string RunsText(std::size_t count);
std::string RunsWaitText(std::size_t count);
// "2 runs set aside in the spool: ..." (refused by their store for their values, or unreadable).
std::string SetAsideText(std::size_t count);

// Whether the station's spool may hold runs: true unless it is known not to exist.
bool SpoolExists();

// `store` is the connected store, or null with `connectError` saying why it
// could not be reached. `url` names it in messages. What waits, and where a
// run went when it is not in the store, is said through `say`. True when
// the run is in the store.
bool DeliverRun(ResultsStore* store, const StoreError& connectError, const StoreUrl& url, const Run& run,
                const Say& say);

// Keeps the run in the station's spool, to be sent to `url` only, and says
// why (`why`) and how many runs wait.
void SpoolRun(const Run& run, const StoreUrl& url, const std::string& why, const Say& say);

// Connects to `url` and delivers the run there (or to the spool).
bool DeliverRun(const StoreUrl& url, const Run& run, const Say& say);

}  // namespace results
