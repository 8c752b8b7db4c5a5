// quorvel-line over a large PostgreSQL store (RUNS runs of 10 steps;
// 100,000 runs: a million steps), as a separate process on a free port:
//   line page, /api/summary - median answer at 20 clients asking at once
//                             (goal: under 300 ms);
//   /steps/NAME             - median answer of a step measured in every
//                             run (goal: under 500 ms);
//   the same three while a run is recorded every 100 ms, so that the
//   answers the server keeps until the store changes seldom serve: what a
//   busy line's page costs to make;
//   live pages              - 100 open event streams: the server's memory
//                             they cost (goal: under 50 MB) and the time
//                             until a new run reaches all of them (goal:
//                             under 2 s); then a run every 100 ms for
//                             SECONDS, the memory at its start and end
//                             (goal: flat).
//   line_bench QUORVEL_LINE [RUNS] [SECONDS]
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "results/private_postgres.h"
#include "results/results_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Runs over the last week up to now, 10 steps each, one in 20 failing at
// its port step; "line 2: adc 0" a measurement against 400:600 in every run.
void Fill(results::SqlConnection& db, int runs) {
  db.Query("INSERT INTO runs (id, unit, station, location, started, ended, result, exit_status, tool_version, "
           "library, program) SELECT 'bench-' || i, 'U' || (i % 70000), 'station' || (i % 12), 'sim-' || (i % 4), "
           "to_char(now() at time zone 'UTC' - (i * interval '7 days') / $1::int, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
           "to_char(now() at time zone 'UTC' - (i * interval '7 days') / $1::int, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
           "CASE WHEN i % 20 = 0 THEN 'fail' ELSE 'pass' END, CASE WHEN i % 20 = 0 THEN 1 ELSE 0 END, '1.0.0', "
           "'libmpusbapi.so', 'bench.txt' FROM generate_series(1, $1::int) AS i",
           {std::to_string(runs)});
  // Each step named as the tool names an unnamed line.
  db.Query("INSERT INTO steps (run, seq, line, command, name, value, expected, mask, low, high, status, started, "
           "ended, detail) SELECT r.id, j, j + 1, CASE WHEN j = 1 THEN 'adc 0' ELSE 'in B' END, "
           "'line ' || (j + 1) || ': ' || CASE WHEN j = 1 THEN 'adc 0' ELSE 'in B' END, "
           "CASE WHEN j = 1 THEN CAST(450 + (CAST(substr(r.id, 7) AS integer) * 37) % 100 AS text) ELSE 'FF' END, "
           "CASE WHEN j = 1 THEN NULL ELSE 'FF' END, CASE WHEN j = 1 THEN NULL ELSE 'FF' END, "
           "CASE WHEN j = 1 THEN 400 END, CASE WHEN j = 1 THEN 600 END, "
           "CASE WHEN r.result = 'fail' AND j = 5 THEN 'expectation-failed' ELSE 'ok' END, r.started, r.ended, '' "
           "FROM runs r, generate_series(0, 9) AS j",
           {});
  db.Query("ANALYZE", {});
}

long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The median time of `path` with `clients` asking at once, `each` times each.
double Median(int port, const std::string& path, int clients, int each) {
  std::mutex lock;
  std::vector<double> samples;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(std::chrono::seconds(60));
      for (int i = 0; i < each; ++i) {
        const auto start = Clock::now();
        const auto answer = client.Get(path.c_str());
        const double ms = Ms(Clock::now() - start);
        if (!answer || answer->status != 200) {
          std::fprintf(stderr, "line_bench: %s answered %d\n", path.c_str(), answer ? answer->status : -1);
          std::exit(1);
        }
        std::lock_guard<std::mutex> guard(lock);
        samples.push_back(ms);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return bench::Median(samples);
}

// An open live page: its event stream, counting the runs announced.
struct LivePage {
  explicit LivePage(int port) : client("127.0.0.1", port) {
    client.set_read_timeout(std::chrono::seconds(600));
    thread = std::thread([this] {
      client.Get("/events", [this](const char* data, std::size_t length) {
        const std::string text(data, length);
        for (std::size_t at = text.find("event: run"); at != std::string::npos; at = text.find("event: run", at + 1)) {
          ++runs;
        }
        opened = true;
        return !stop;
      });
    });
  }
  ~LivePage() {
    stop = true;
    client.stop();
    thread.join();
  }
  httplib::Client client;
  std::atomic<int> runs{0};
  std::atomic<bool> opened{false}, stop{false};
  std::thread thread;
};

void Record(results::ResultsStore& store, int n) {
  results::Run run;
  run.id = results::NewRunId();
  run.unit = "LIVE" + std::to_string(n);
  run.station = "station0";
  run.started = run.ended = results::Clock::now();
  store.Write(run);
}

// Records a run every `period` on a thread of its own while it lives.
class Recorder {
 public:
  Recorder(results::ResultsStore& store, std::chrono::milliseconds period)
      : thread_([this, &store, period] {
          for (int n = 0; !stop_; ++n) {
            Record(store, n);
            std::this_thread::sleep_for(period);
          }
        }) {}
  ~Recorder() {
    stop_ = true;
    thread_.join();
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A quorvel-line over `uri` on a free port: its pid and port (0 when it did
// not start).
std::pair<pid_t, int> StartLine(const char* program, const std::string& uri) {
  const std::string out = std::filesystem::temp_directory_path() / ("line-bench-" + std::to_string(getpid()));
  const pid_t line = bench::Spawn({program, "--results", uri, "--listen", "127.0.0.1:0"}, "/dev/null", out);
  int port = 0;
  for (int i = 0; i < 100 && !port; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream first(out);
    std::string word, address;
    if (first >> word >> address && address.size() > 17) port = std::atoi(address.c_str() + 17);
  }
  std::filesystem::remove(out);
  return {line, port};
}

bool Stop(pid_t line) {
  kill(line, SIGTERM);
  int status = 0;
  waitpid(line, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: line_bench QUORVEL_LINE [RUNS] [SECONDS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
  testing_support::PrivatePostgres server(true);
  const std::string uri = server.Uri(server.NewDatabase());
  results::StoreError error;
  auto store = results::ResultsStore::Open({results::StoreUrl::Kind::Postgres, uri}, error);
  if (!store) {
    std::fprintf(stderr, "line_bench: %s\n", error.message.c_str());
    return 1;
  }
  Fill(store->connection(), runs);

  auto [line, port] = StartLine(argv[1], uri);
  if (!port) {
    std::fprintf(stderr, "line_bench: quorvel-line did not start\n");
    return 1;
  }
  const int each = runs >= 10000 ? 10 : 2;
  std::printf("quorvel-line over %d runs (%d steps) on PostgreSQL, 20 clients at once:\n", runs, runs * 10);
  const char* step = "/steps/line%202%3A%20adc%200?since=";
  std::printf("  line page      median %.1f ms (goal < 300)\n", Median(port, "/", 20, each));
  std::printf("  /api/summary   median %.1f ms (goal < 300)\n", Median(port, "/api/summary", 20, each));
  std::printf("  /steps/NAME    median %.1f ms over the week's %d measurements (goal < 500)\n",
              Median(port, step, 1, each), runs);
  {
    const Recorder recording(*store, std::chrono::milliseconds(100));
    const double page = Median(port, "/", 20, each);
    const double summary = Median(port, "/api/summary", 20, each);
    const double measured = Median(port, step, 1, each);
    std::printf("  while a run is recorded every 100 ms: line page median %.1f ms, /api/summary %.1f ms, "
                "/steps/NAME %.1f ms\n",
                page, summary, measured);
  }

  // The live pages on a server of their own: after the clients above, the
  // first one's heap holds memory it has freed, which open pages reuse, so
  // its size before them says nothing of what they cost.
  if (!Stop(line)) return 1;
  std::tie(line, port) = StartLine(argv[1], uri);
  if (!port) {
    std::fprintf(stderr, "line_bench: quorvel-line did not start again\n");
    return 1;
  }
  Median(port, "/", 1, 1);  // a page and the summary asked once, as a browser opening the line would
  Median(port, "/api/summary", 1, 1);
  const long idle = RssKb(line);
  std::vector<std::unique_ptr<LivePage>> pages;
  for (int i = 0; i < 100; ++i) pages.push_back(std::make_unique<LivePage>(port));
  for (auto& page : pages) {
    while (!page->opened) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const long open = RssKb(line);
  Record(*store, 0);
  const auto recorded = Clock::now();
  for (auto& page : pages) {
    while (page->runs < 1 && Clock::now() - recorded < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::printf("  100 live pages: %.1f MB more than none (goal < 50); a new run on all of them in %.0f ms (goal < 2000)\n",
              (open - idle) / 1024.0, Ms(Clock::now() - recorded));
  const long before = RssKb(line);
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  int n = 1;
  while (Clock::now() < until) {
    Record(*store, n++);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long delivered = 0;
  for (auto& page : pages) delivered += page->runs;
  std::printf("  %d s of a run every 100 ms to 100 pages: memory %.1f MB at its start, %.1f MB at its end "
              "(goal: flat); %ld of %d announcements delivered (several runs may share one)\n",
              seconds, before / 1024.0, RssKb(line) / 1024.0, delivered, n * 100);
  pages.clear();
  return Stop(line) ? 0 : 1;
}
