/*
 * Checks store URLs and delivers one run to the store a URL names, collecting the delivery's
 * messages for the caller.
 */
#include "python/src/run_store.h"

#include <stdexcept>

#include "results/delivery.h"
#include "results/store_url.h"

namespace quorvel_py {

std::optional<std::string> StoreUrlProblem(const std::string& url) {
  std::string why;
  if (results::ParseStoreUrl(url, why)) return std::nullopt;
  return why;
}

Delivered DeliverRun(const std::string& url, results::Run run) {
  std::string why;
  const std::optional<results::StoreUrl> store = results::ParseStoreUrl(url, why);
  if (!store) throw std::invalid_argument(why);
  Delivered delivered;
  // Returns before the run is checked, so with this kind even an invalid run gives stored false
  // and no messages.
  if (store->kind == results::StoreUrl::Kind::None) return delivered;
  if (run.id.empty()) run.id = results::NewRunId();
  if (const auto invalid = results::Invalid(run)) throw std::invalid_argument(*invalid);
  delivered.stored = results::DeliverRun(*store, run, [&delivered](const std::string& text) {
    delivered.messages.push_back(text);
  });
  return delivered;
}

}  // namespace quorvel_py
