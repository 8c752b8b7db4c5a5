// quorvel-line's HTTP side (cpp-httplib): the pages, the same answers as
// JSON under /api, the live event stream, the served style sheet and
// script. Read-only: GET and HEAD only, every other method 405. The store is
// asked through a small pool of connections, each dropped at its first
// failure, so that a store that went away is asked anew by the next request
// (503 with the reason until it answers). The window pages' answers are
// kept until the store's next change (answer_cache.h), each saying in
// X-Cache whether it was kept ("hit"), shared with a request asking the same
// at once ("shared") or made for it ("miss").
#pragma once

#include <memory>
#include <string>

#include "results/store_url.h"

namespace line {

class LineServer {
 public:
  explicit LineServer(results::StoreUrl store);
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  // Binds HOST:PORT (port 0: any free one); false with the reason.
  bool Bind(const std::string& host, int port, std::string& why);
  int port() const;
  // Serves until Stop; the live streams end first.
  void Serve();
  // From any thread (a signal's).
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace line
