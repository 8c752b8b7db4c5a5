// The results store for the pytest plugin: a session's run, handed over as
// Python data, delivered to the store a URL names (or to the station's
// spool when that store cannot be reached), as `quorvel` delivers its runs.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/run_record.h"

namespace quorvel_py {

// Why `url` names no store ("sqlite:PATH", "postgresql://...", "none"), or
// nothing.
std::optional<std::string> StoreUrlProblem(const std::string& url);

struct Delivered {
  bool stored = false;                // in the store (else in the spool, or lost: see messages)
  std::vector<std::string> messages;  // what waits, and where the run went when not in the store
};

// Delivers `run` (its id is made here when empty) to the store `url` names.
// Blocks for the database: callers release the interpreter's lock.
Delivered DeliverRun(const std::string& url, results::Run run);

}  // namespace quorvel_py
