// What recording a run costs, and how fast the summary answers:
//   recording - `quorvel run` of a 100-line script on the simulated board
//               with 1 ms replies, recorded in SQLite and in PostgreSQL,
//               against the same run recorded nowhere (goal: at most 5 %
//               more);
//   summary   - `--summary` over 1,000,000 steps (10,000 runs of 100; or
//               SUMMARY_RUNS runs) on PostgreSQL (goal: within 1 s), in the
//               store and as the whole `quorvel results --summary` process.
// The PostgreSQL server is a private one with its durability on (fsync),
// as a line would run it; its socket is local.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "results/private_postgres.h"
#include "results/results_store.h"

namespace {

double Ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// `runs` runs (10,000: a million steps) of 100 steps over 8 stations and
// 7,000 units; one run in 20 fails at one step. Made by the server itself
// from fixed statements.
void FillSteps(results::SqlConnection& db, int runs) {
  db.Query("INSERT INTO runs (id, unit, station, location, started, ended, result, exit_status, tool_version, "
           "library, program) SELECT 'bench-' || i, 'U' || (i % 7000), 'station' || (i % 8), 'board 0', "
           "to_char(timestamp '2026-12-01' + i * interval '1 minute', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
           "to_char(timestamp '2026-12-01' + i * interval '1 minute', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
           "CASE WHEN i % 20 = 0 THEN 'fail' ELSE 'pass' END, CASE WHEN i % 20 = 0 THEN 1 ELSE 0 END, '1.0.0', "
           "'libmpusbapi.so', 'bench.txt' FROM generate_series(1, $1::int) AS i",
           {std::to_string(runs)});
  // Each step named as the tool names an unnamed line.
  db.Query("INSERT INTO steps (run, seq, line, command, name, value, status, started, ended, detail) "
           "SELECT 'bench-' || i, j, j + 1, CASE WHEN j % 2 = 0 THEN 'in B' ELSE 'adc ' || (j % 8) END, "
           "'line ' || (j + 1) || ': ' || CASE WHEN j % 2 = 0 THEN 'in B' ELSE 'adc ' || (j % 8) END, '3F', "
           "CASE WHEN i % 20 = 0 AND j = (i / 20) % 100 THEN 'expectation-failed' ELSE 'ok' END, "
           "'2026-12-01T00:00:00.000Z', '2026-12-01T00:00:00.001Z', '' "
           "FROM generate_series(1, $1::int) AS i, generate_series(0, 99) AS j",
           {std::to_string(runs)});
  db.Query("ANALYZE", {});
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Arguments args(argc, argv, 1, "results_bench QUORVEL [RUNS] [SUMMARY_RUNS]");
  const std::string quorvel = argv[1];
  const int runs = args.Number(2, 21);
  const int summaryRuns = args.Number(3, 10000);

  const bench::Scratch scratch("results-bench");
  const std::filesystem::path dir = scratch.path();
  std::filesystem::create_directory(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("QUORVEL_SIM_FAULT", "delay:1", 1);
  setenv("QUORVEL_SIM_PANEL", "0", 1);
  unsetenv("QUORVEL_RESULTS");
  const std::string script = bench::WritePortScript(scratch.File("script.txt"), 99);

  testing_support::PrivatePostgres server(true);
  const std::string postgres = server.Uri(server.NewDatabase());
  const std::string sqlite = "sqlite:" + (dir / "results.db").string();
  // Both stores made before timing: a station's first run creates the tables once.
  for (const std::string& store : {sqlite, postgres}) {
    bench::TimeProcess({quorvel, "--results", store, "--unit", "warm-up", "run", script});
  }

  std::vector<double> plain, inSqlite, inPostgres;
  for (int i = 0; i < runs; ++i) {
    // Interleaved, so that a slow moment of the machine falls on all three.
    plain.push_back(bench::TimeProcess({quorvel, "run", script}));
    inSqlite.push_back(
        bench::TimeProcess({quorvel, "--results", sqlite, "--unit", "U" + std::to_string(i), "run", script}));
    inPostgres.push_back(
        bench::TimeProcess({quorvel, "--results", postgres, "--unit", "U" + std::to_string(i), "run", script}));
  }
  const double base = bench::Median(plain);
  std::printf("100-line run, 1 ms replies: recorded nowhere %.1f ms; in SQLite %.1f ms (%+.1f %%); "
              "in PostgreSQL %.1f ms (%+.1f %%) (goal <= +5 %%)\n",
              base, bench::Median(inSqlite), (bench::Median(inSqlite) / base - 1) * 100, bench::Median(inPostgres),
              (bench::Median(inPostgres) / base - 1) * 100);

  const std::string line = server.Uri(server.NewDatabase());
  results::StoreError error;
  auto store = results::ResultsStore::Open({results::StoreUrl::Kind::Postgres, line}, error);
  if (!store) {
    std::fprintf(stderr, "benchmark: %s\n", error.message.c_str());
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  FillSteps(store->connection(), summaryRuns);
  std::printf("filled %d runs of 100 steps in %.0f ms\n", summaryRuns, Ms(start));
  std::vector<double> inStore, asProcess;
  for (int i = 0; i < 7; ++i) {
    std::vector<results::StationSummary> stations;
    start = std::chrono::steady_clock::now();
    if (const auto failed = store->Summarize({}, stations)) {
      std::fprintf(stderr, "benchmark: %s\n", failed->message.c_str());
      return 2;
    }
    inStore.push_back(Ms(start));
    asProcess.push_back(bench::TimeProcess({quorvel, "--results", line, "results", "--summary"}));
  }
  std::printf("--summary over %d steps on PostgreSQL: %.0f ms in the store, %.0f ms as quorvel results "
              "--summary (goal <= 1000 ms at 1,000,000)\n",
              summaryRuns * 100, bench::Median(inStore), bench::Median(asProcess));
  return 0;
}
