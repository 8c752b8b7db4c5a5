// quorvel-line as a process on a free port, over a store that quorvel itself
// recorded into (SQLite, and the tests' private PostgreSQL server): status
// codes and headers, escaping of what the store holds, the /api answers
// against `quorvel results --format json` for the same question, the live
// stream (a committed run within 2 s, a rolled-back one never), a store that
// goes away and comes back, and the ending signals.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "results/private_postgres.h"
#include "results/results_store.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using results::StoreUrl;
using testing_support::ChildProcess;
using testing_support::Finished;
using testing_support::PrivatePostgres;

// Recorded as a unit's serial. Put into a page unescaped it would become an element that runs
// script, so the tests look for its escaped form and for the absence of the raw tag.
constexpr const char* kHostile = "<img src=x onerror=alert(1)>";
// The same serial percent-encoded for a URL path, for example %3C for < and %28 for the opening
// bracket. The two constants have to change together.
constexpr const char* kHostileInPath = "%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E";
// Compared as a whole string, so a change of order or spacing in the server's header fails the
// tests as well.
constexpr const char* kCsp =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// The live stream read on a thread of its own, its text gathered.
class EventStream {
 public:
  // The thread starts in the body, when lock, condition and text already exist. The receiver
  // returns false once stop_ is set, which makes the client give up the request. A silence of more
  // than 30 seconds also ends the Get, and nothing is gathered after that.
  EventStream(const std::string& host, int port) : client_(host, port) {
    client_.set_read_timeout(std::chrono::seconds(30));
    thread_ = std::thread([this] {
      client_.Get("/events", [this](const char* data, std::size_t length) {
        std::lock_guard<std::mutex> guard(lock_);
        text_.append(data, length);
        arrived_.notify_all();
        return !stop_;
      });
    });
  }
  // The flag alone is not enough: the thread may be blocked in a read with nothing arriving.
  // Stopping the client ends that read, and only then can the join return. Destroying a thread
  // that was not joined would terminate the test program.
  ~EventStream() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    client_.stop();
    thread_.join();
  }
  // Waits at most `limit` for the stream to hold `count` events named `name`.
  bool Await(const std::string& name, std::size_t count, std::chrono::milliseconds limit) {
    // The closing newline makes the name match whole, so an event whose name merely begins with it
    // is not counted.
    return AwaitText("event: " + name + "\n", count, limit);
  }
  // The same for `count` times `text` ("event: store\ndata: down\n").
  bool AwaitText(const std::string& text, std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock_);
    // The count is over everything since the stream was opened, not since this call, and events
    // already there satisfy it at once. To wait for a further event, take the count first and ask
    // for one more.
    return arrived_.wait_for(guard, limit, [&] { return Count(text) >= count; });
  }
  std::size_t Events(const std::string& name) { return Times("event: " + name + "\n"); }
  // Takes the lock itself, so it must not be called with the lock held; code that already holds
  // it, such as the wait above, uses Count.
  std::size_t Times(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    return Count(text);
  }

 private:
  // The caller holds the lock. The mutex is not recursive, so locking here would deadlock
  // AwaitText.
  std::size_t Count(const std::string& text) const {
    std::size_t count = 0;
    for (std::size_t at = text_.find(text); at != std::string::npos; at = text_.find(text, at + 1)) ++count;
    return count;
  }
  httplib::Client client_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::string text_;
  bool stop_ = false;
  std::thread thread_;
};

// Gives each test a folder and a store of its own, of the kind the parameter names. Tests record
// into the store through the quorvel program, call StartLine to serve it, and compare what Get
// returns with what the tool says. StartLine has to come before Get, since it sets the port.
class LineServer : public ::testing::TestWithParam<StoreUrl::Kind> {
 protected:
  void SetUp() override {
    dir_ = testing_support::MakeTestFolder("line-server");
    fs::create_directory(dir_ / "run");
    // The runtime folder is made accessible to its owner alone, whatever the umask, as
    // XDG_RUNTIME_DIR is required to be.
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    if (GetParam() == StoreUrl::Kind::Sqlite) {
      store_ = "sqlite:" + (dir_ / "results.db").string();
    } else {
      // The PostgreSQL server is shared between tests, but each gets a new database, so no test
      // sees another's runs.
      auto& server = PrivatePostgres::Shared();
      database_ = server.NewDatabase();
      store_ = server.Uri(database_);
    }
  }
  void TearDown() override {
    // The server process is let go before the folder that holds its SQLite file is removed.
    line_.reset();
    fs::remove_all(dir_);
  }

  // Data, config and runtime folders all lie inside the test folder, which keeps the user's own
  // settings and results out of the run.
  std::vector<std::string> Env() const {
    return {"LC_ALL=C.UTF-8", "XDG_DATA_HOME=" + (dir_ / "data").string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "QUORVEL_RESULTS", "QUORVEL_SIM_PANEL=0"};
  }
  // Puts the simulator and this test's store in front of the given arguments, so every recording
  // and every question goes to the same store the server reads.
  Finished Quorvel(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUORVEL_EXE, "--sim", "--results", store_};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::RunToEnd(argv, Env());
  }
  // The JSON answer of `quorvel results ...`, which must succeed.
  std::string Asked(const std::vector<std::string>& question) {
    // Returns the output unchanged, since callers compare it byte for byte with an /api answer.
    // The exit code is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::vector<std::string> args{"--format", "json", "results"};
    args.insert(args.end(), question.begin(), question.end());
    const Finished r = Quorvel(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  // A unit's run on station st1 from a short script: the A/D reading in
  // limits, the port against `expected`.
  // Its program is the script's name, test.qvs, unless `program` names one
  // (with revision 7).
  void Record(const std::string& unit, const std::string& expected, const std::string& station = "st1",
              const std::string& program = "") {
    std::ofstream(dir_ / "test.qvs") << "mode adc\nadc 0 --expect-range 0:1023\nin B --expect " << expected << "\n";
    std::vector<std::string> args{"--station", station, "--unit", "sim-0=" + unit, "--tag", "fixture=<b>F1</b>"};
    if (!program.empty()) args.insert(args.end(), {"--program", program, "--revision", "7"});
    // A failing step does not end the run, and the exit status is not looked at, because failed
    // runs are wanted in the store too.
    args.insert(args.end(), {"--keep-going", "run", (dir_ / "test.qvs").string()});
    Quorvel(args);
  }
  void StartLine(const std::string& store) {
    // Port 0 lets the system choose a free port, so tests can run side by side; the chosen one is
    // read from the server's first line. An ASSERT that fails here leaves only this function, not
    // the test that called it.
    line_ = std::make_unique<ChildProcess>(std::vector<std::string>{LINE_EXE, "--results", store, "--listen", "127.0.0.1:0"},
                                           Env());
    ASSERT_TRUE(line_->AwaitFirstLine()) << line_->Err();
    const std::string first = testing_support::Lines(line_->Out()).front();
    const std::string prefix = "serving http://127.0.0.1:";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    // stoi stops at the first character that is no digit: from '40123/ from sqlite:...' it takes
    // 40123.
    port_ = std::stoi(first.substr(prefix.size()));
    // Built again from the parsed port, so the whole line is checked, including the store as the
    // tool itself would print it.
    EXPECT_EQ(first, prefix + std::to_string(port_) + "/ from " + Shown(store)) << first;
  }
  static std::string Shown(const std::string& store) {
    // The URL has to parse, as the result is dereferenced without a check.
    std::string why;
    return results::Shown(*results::ParseStoreUrl(store, why));
  }
  // A new client for each request, which does not follow redirects, so a test sees a 303 itself.
  // The result is false when no HTTP answer came.
  httplib::Result Get(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    return client.Get(path.c_str());
  }
  std::string RunIdOf(const std::string& unit) {
    const Finished r = Quorvel({"--format", "json", "results", "--unit", "sim-0=" + unit});
    // Takes the first run listed, without parsing the JSON: 7 is the length of the searched key
    // with its quotes and colon, 36 that of a run id in UUID form. Gives an empty string when the
    // unit has no run.
    const auto at = r.out.find("\"run\":\"");
    return at == std::string::npos ? "" : r.out.substr(at + 7, 36);
  }

  // Asks `path` until an answer comes from those kept (which only happens
  // while the server's watcher listens); false when none does within 5 s.
  bool AwaitKept(const std::string& path) {
    // The first request normally makes the answer and a later one finds it kept. 50 tries with 100
    // ms between them give the 5 seconds, plus the time of the requests.
    for (int tries = 0; tries < 50; ++tries) {
      const auto r = Get(path);
      if (r && r->status == 200 && r->get_header_value("X-Cache") == "hit") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  fs::path dir_;
  std::string database_;  // on PostgreSQL
  std::string store_;
  // Held by pointer so that a test can start a second server in place of the first.
  std::unique_ptr<ChildProcess> line_;
  int port_ = 0;
};

// Names the test instances; googletest allows only letters, digits and underscores in such a name.
std::string StoreName(const ::testing::TestParamInfo<StoreUrl::Kind>& info) {
  return info.param == StoreUrl::Kind::Sqlite ? "Sqlite" : "Postgres";
}

TEST_P(LineServer, PagesAreSafeAndTheApiIsTheToolsAnswer) {
  // Three runs of the hostile unit and one of U2 at another station. The last has another program
  // and a revision, which the record page, the program filter and the all-programs questions below
  // depend on.
  Record(kHostile, "00");
  Record(kHostile, "FF");
  Record("U2", "FF", "st2");
  Record(kHostile, "00", "st1", "other-prog");
  StartLine(store_);
  // The id has to be that of the other-prog run, the last recorded for this unit: the record page
  // below is expected to show that program with revision 7.
  const std::string id = RunIdOf(kHostile);
  ASSERT_EQ(id.size(), 36u);

  // Every page: 200, HTML, the headers that keep it self-contained, the
  // hostile serial and tag as text only.
  for (const std::string& path : {std::string("/?since="), "/units/" + std::string(kHostileInPath), "/runs/" + id,
                                  std::string("/steps/line%202%3A%20adc%200?since=")}) {
    const auto r = Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), kCsp) << path;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(r->body.find("<img"), std::string::npos) << path;
    EXPECT_EQ(r->body.find("<b>F1"), std::string::npos) << path;
    EXPECT_EQ(r->body.find("<script>"), std::string::npos) << path << ": no inline script";
    // A step's page does not have to show the serial, so the escaped form is asked for on the
    // other pages only. The absence of the raw tags is checked on all of them.
    if (path.rfind("/steps/", 0) != 0) {
      EXPECT_NE(r->body.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << path << r->body;
    }
  }
  const auto line = Get("/?since=");
  EXPECT_NE(line->body.find("class=\"bar series0\""), std::string::npos) << "the yield chart has its bars";
  EXPECT_NE(line->body.find("href=\"/units/" + std::string(kHostileInPath) + "\""), std::string::npos);
  const auto step = Get("/steps/line%202%3A%20adc%200?since=");
  EXPECT_NE(step->body.find("<g class=\"limit\">"), std::string::npos) << "the histogram draws its limits";
  const auto record = Get("/runs/" + id);
  EXPECT_EQ(record->body.find("<header"), std::string::npos) << "a printed record has no navigation";
  EXPECT_NE(record->body.find("<tr><th>Program</th><td>other-prog</td></tr><tr><th>Revision</th><td>7</td></tr>"),
            std::string::npos)
      << record->body;
  const auto unit = Get("/units/" + std::string(kHostileInPath));
  EXPECT_NE(unit->body.find("<td>other-prog revision 7</td>"), std::string::npos) << "each run's program";
  EXPECT_NE(unit->body.find("<td>test.qvs</td>"), std::string::npos);
  // The line page's program filter: the choice of the window's programs,
  // the one asked selected, kept in the links to a failing step.
  const auto narrowed = Get("/?since=&program=other-prog");
  // Both programs stay in the choice although the page is narrowed to one, so the reader can
  // switch from one to the other.
  EXPECT_NE(narrowed->body.find("<option value=\"other-prog\" selected=\"selected\">other-prog</option>"),
            std::string::npos)
      << narrowed->body;
  EXPECT_NE(narrowed->body.find("<option value=\"test.qvs\">test.qvs</option>"), std::string::npos);
  EXPECT_NE(narrowed->body.find("href=\"/steps/line%203%3A%20in%20B?since=&amp;program=other-prog\""),
            std::string::npos)
      << narrowed->body;
  const auto tagged = Get("/?since=&tag=fixture");
  EXPECT_NE(tagged->body.find("href=\"/steps/line%203%3A%20in%20B?since=&amp;program=test.qvs\""), std::string::npos)
      << "a step's link keeps only what a step's page takes, and names the summary's program";
  const auto script = Get("/static/line.js");
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  // The same question, the same bytes.
  const std::vector<std::pair<std::string, std::vector<std::string>>> same{
      {"/api/summary?since=", {"--summary"}},
      {"/api/summary?since=2000-01-01&station=st1&tag=fixture",
       {"--summary", "--since", "2000-01-01", "--station", "st1", "--by", "fixture"}},
      {"/api/units/" + std::string(kHostileInPath), {"--unit", std::string("sim-0=") + kHostile}},
      {"/api/runs/" + id, {"--run", id}},
      {"/api/steps/line%202%3A%20adc%200?since=", {"--step", "line 2: adc 0"}},
      {"/api/steps/line%203%3A%20in%20B?since=2000-01-01&station=st2",
       {"--step", "line 3: in B", "--since", "2000-01-01", "--station", "st2"}},
      {"/api/summary?since=&program=other-prog", {"--summary", "--program", "other-prog"}},
      {"/api/summary?since=2000-01-01&station=st1&program=test.qvs&tag=fixture",
       {"--summary", "--since", "2000-01-01", "--station", "st1", "--program", "test.qvs", "--by", "fixture"}},
      {"/api/summary?since=&all-programs=yes", {"--summary", "--all-programs"}},
      {"/api/summary?since=&all-programs=yes&tag=fixture", {"--summary", "--all-programs", "--by", "fixture"}},
      {"/api/summary?since=&all-programs=", {"--summary"}},
      {"/api/steps/line%202%3A%20adc%200?since=&program=test.qvs", {"--step", "line 2: adc 0", "--program", "test.qvs"}},
      {"/api/steps/line%203%3A%20in%20B?since=&station=st1&program=other-prog",
       {"--step", "line 3: in B", "--station", "st1", "--program", "other-prog"}},
  };
  // The path and the tool's arguments put the same question in two ways: tag in the path is --by
  // for the tool, an empty since means no --since at all, and an empty all-programs counts as not
  // given.
  for (const auto& [path, question] : same) {
    const auto r = Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    EXPECT_EQ(r->body, Asked(question)) << path;
  }
  // Today is the page's window when none is given, as --since TODAY.
  const std::string today = results::StoreTime(results::Clock::now()).substr(0, 10);
  EXPECT_EQ(Get("/api/summary")->body, Asked({"--summary", "--since", today}));
  // The search box's form lands on the unit's page.
  EXPECT_EQ(Get("/units?serial=" + std::string(kHostileInPath))->status, 303);
  // This client follows the redirect, to show that the address in it leads to the right unit
  // although the serial needs encoding.
  httplib::Client following("127.0.0.1", port_);
  following.set_follow_location(true);
  const auto found = following.Get(("/units?serial=" + std::string(kHostileInPath)).c_str());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, 200);
  EXPECT_NE(found->body.find("<h1>Unit &lt;img src=x onerror=alert(1)&gt;</h1>"), std::string::npos) << found->body;
}

TEST_P(LineServer, WhatItCannotAnswerIsSaidWithItsStatus) {
  Record("U1", "FF");
  StartLine(store_);
  // The text looked for depends on who reads it: pages escape the quotes around a value as &#39;,
  // while the /api answers carry them plain. 2026-02-30 has the right form but is no date, and is
  // refused like a malformed one.
  const struct {
    std::string method, path;
    int status;
    std::string said;
  } cases[] = {
      {"GET", "/units/NOBODY", 404, "The unit NOBODY has no runs"},
      {"GET", "/api/units/NOBODY", 404, "{\"error\":\"The unit NOBODY has no runs in the store.\"}"},
      {"GET", "/runs/00000000-0000-0000-0000-000000000000", 404, "There is no run"},
      {"GET", "/steps/line%209%3A%20nothing?since=", 404, "has no measurements"},
      {"GET", "/no/such/page", 404, "There is no page /no/such/page"},
      {"GET", "/?since=yesterday", 400, "since: &#39;yesterday&#39; is not YYYY-MM-DD"},
      {"GET", "/api/summary?until=2026-02-30", 400, "until: '2026-02-30' is not YYYY-MM-DD"},
      {"GET", "/?colour=red", 400, "&#39;colour&#39; is not a parameter here"},
      {"GET", "/?station=a&station=b", 400, "given more than once"},
      {"GET", "/?program=a&all-programs=yes", 400, "program and all-programs ask different things"},
      {"GET", "/api/summary?all-programs=1", 400, "all-programs: '1' is not yes"},
      {"GET", "/api/summary?all-programs=yes&tag=revision", 400, "does not go with all-programs"},
      {"GET", "/steps/x?all-programs=yes", 400, "&#39;all-programs&#39; is not a parameter here"},
      {"GET", "/api/summary?program=%FF", 400, "program is not UTF-8"},
      {"GET", "/units/%FF%FE", 400, "unit is not UTF-8"},
      {"GET", "/runs/x?since=", 400, "is not a parameter here"},
      {"GET", "/units?serial=", 400, "Give a serial number"},
      {"POST", "/", 405, "only reads: GET and HEAD, not POST"},
      {"PUT", "/api/summary", 405, "not PUT"},
      {"DELETE", "/runs/x", 405, "not DELETE"},
  };
  for (const auto& c : cases) {
    httplib::Client client("127.0.0.1", port_);
    const auto r = c.method == "GET"    ? client.Get(c.path.c_str())
                   : c.method == "POST" ? client.Post(c.path.c_str(), "x", "text/plain")
                   : c.method == "PUT"  ? client.Put(c.path.c_str(), "x", "text/plain")
                                        : client.Delete(c.path.c_str());
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << ": " << r->body;
    EXPECT_NE(r->body.find(c.said), std::string::npos) << c.method << " " << c.path << ": " << r->body;
    // Error answers carry the same policy as the pages, since they repeat parts of the request.
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), kCsp);
    if (c.status == 405) {
      // HTTP requires a 405 to list the methods that are allowed.
      EXPECT_EQ(r->get_header_value("Allow"), "GET, HEAD");
    }
  }
  httplib::Client client("127.0.0.1", port_);
  // A HEAD request gets the status of the page without its body.
  const auto head = client.Head("/?since=");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
}

// A run committed by quorvel reaches an open stream within 2 s; a run whose
// transaction is rolled back never does.
TEST_P(LineServer, ACommittedRunIsPushedLiveAndARolledBackOneNever) {
  Record("U1", "FF");
  StartLine(store_);
  EventStream events("127.0.0.1", port_);
  // The store event shows that the stream is connected; a run committed before that could be
  // missed.
  ASSERT_TRUE(events.Await("store", 1, std::chrono::seconds(5)));
  // The watcher's own start counts as a change and can put an event on the stream. The pause lets
  // it arrive before the count is taken, so it is not mistaken for the rolled-back run.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the watcher has begun
  const std::size_t before = events.Events("run");

  std::string why;
  results::StoreError error;
  // The test opens the store itself, because it needs a transaction that it can leave without a
  // commit.
  auto writer = results::ResultsStore::Open(*results::ParseStoreUrl(store_, why), error);
  ASSERT_TRUE(writer) << error.message;
  results::Run run;
  run.id = results::NewRunId();
  run.unit = "ROLLED-BACK";
  run.station = "st1";
  run.started = run.ended = results::Clock::now();
  {
    // The inner scope ends the transaction: it is never committed, so its destructor undoes both
    // inserts, although each was carried out in the database.
    results::Transaction transaction(writer->connection());
    ASSERT_TRUE(results::InsertRunHead(writer->connection(), run));
    results::InsertRunEnd(writer->connection(), run, 0);
  }  // rolled back
  // Succeeds only by waiting out the full 3 seconds, longer than the 2 seconds a committed run is
  // given below.
  EXPECT_FALSE(events.Await("run", before + 1, std::chrono::seconds(3))) << "a rolled-back run was announced";

  const auto start = std::chrono::steady_clock::now();
  // Record returns after the tool has ended, so the 2 seconds below begin no earlier than the
  // commit. The 5 seconds also cover the recording itself.
  Record("U2", "FF");
  EXPECT_TRUE(events.Await("run", before + 1, std::chrono::seconds(2))) << "no run within 2 s of its commit";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The committed unit is found and the rolled-back one is not, which ties the events to what the
  // store really holds.
  EXPECT_NE(Get("/units/U2")->status, 404);
  EXPECT_EQ(Get("/units/ROLLED-BACK")->status, 404);
}

// A page kept until the store changes: the next request after a run's
// notice is answered anew, with that run, as are its equal /api answers.
TEST_P(LineServer, AKeptPageIsAnsweredAnewAfterARunsNotice) {
  Record("U1", "FF");
  StartLine(store_);
  EventStream events("127.0.0.1", port_);
  // Answers are kept per path, so the page and the /api answer are each brought to a hit before
  // the new run is recorded.
  ASSERT_TRUE(AwaitKept("/?since="));
  ASSERT_TRUE(AwaitKept("/api/summary?since="));
  EXPECT_EQ(Get("/?since=")->body.find("U2"), std::string::npos);

  // The hub's first change is its watcher's start; the second this run.
  Record("U2", "FF");
  // Waits for the change with this very number. Waiting for any run event could be satisfied by
  // the first one, and the page would then be asked for too early.
  ASSERT_TRUE(events.AwaitText("event: run\ndata: 2\n", 1, std::chrono::seconds(2)));
  const auto page = Get("/?since=");
  // The notice only drops what was kept: the first request after it makes the page anew and the
  // second is served from that.
  EXPECT_EQ(page->get_header_value("X-Cache"), "miss");
  EXPECT_NE(page->body.find("href=\"/units/U2\""), std::string::npos) << page->body;
  EXPECT_EQ(Get("/?since=")->get_header_value("X-Cache"), "hit");
  EXPECT_EQ(Get("/api/summary?since=")->body, Asked({"--summary"}));
}

// SIGTERM and SIGINT end it with status 0, an open live stream and all.
TEST_P(LineServer, EndingSignalsEndItCleanly) {
  Record("U1", "FF");
  // Each pass starts a new server on the same store. The stream is still open when the signal is
  // sent, so an ending that waited for its clients would run into the 10 seconds.
  for (const int signal : {SIGTERM, SIGINT}) {
    StartLine(store_);
    EventStream events("127.0.0.1", port_);
    ASSERT_TRUE(events.Await("store", 1, std::chrono::seconds(5)));
    line_->Signal(signal);
    ASSERT_TRUE(line_->Wait(std::chrono::seconds(10))) << "still serving after signal " << signal;
    EXPECT_EQ(line_->ExitCode(), 0) << line_->Err();
  }
}

// The line page's chart against runs made by hand: the first-pass yield of
// the units first tested at each station in each day, or each hour of a
// one-day window, a bar per station and program (per station with all
// programs together); retests and interrupted runs are no first runs.
TEST_P(LineServer, TheYieldChartIsTheFirstPassYieldPerDayOrHour) {
  std::string why;
  results::StoreError error;
  auto writer = results::ResultsStore::Open(*results::ParseStoreUrl(store_, why), error);
  ASSERT_TRUE(writer) << error.message;
  const results::Clock::time_point midnight = results::Clock::from_time_t(1796947200);  // 2026-12-11T00:00Z
  // Places a run by whole days and hours after midnight: day 1, hour 9 is 2026-12-12T09:00Z. All
  // times are fixed, so the expected titles do not depend on when the test runs.
  const auto write = [&](const std::string& unit, const std::string& station, const std::string& program, int day,
                         int hour, results::RunResult result) {
    results::Run run;
    run.id = results::NewRunId();
    run.unit = unit;
    run.station = station;
    run.program = program;
    run.started = midnight + std::chrono::hours(24 * day + hour);
    run.ended = run.started + std::chrono::seconds(20);
    run.result = result;
    run.exitStatus = result == results::RunResult::Pass ? 0 : 1;
    // Write returns an error on failure, so false means the run was stored.
    ASSERT_FALSE(writer->Write(run));
  };
  using results::RunResult;
  // On s1 with walk, day 0 counts two units: A by its failure at 8, as its pass at 9 is a retest,
  // and B by its pass at 10, as the interrupted run does not count. That is 1/2. On day 1, C
  // passes and D fails, again 1/2. A's soak run is a first run of its own, because programs are
  // told apart.
  write("A", "s1", "walk", 0, 8, RunResult::Fail);
  write("A", "s1", "walk", 0, 9, RunResult::Pass);  // a retest
  write("B", "s1", "walk", 0, 8, RunResult::Interrupted);
  write("B", "s1", "walk", 0, 10, RunResult::Pass);
  write("C", "s1", "walk", 1, 8, RunResult::Pass);
  write("D", "s1", "walk", 1, 9, RunResult::Fail);
  write("A", "s1", "soak", 1, 9, RunResult::Pass);
  write("E", "s2", "walk", 1, 8, RunResult::Pass);
  StartLine(store_);

  // Collects the title of each bar in the page. The 7 skips the opening title tag itself. The
  // titles are sorted, so the order in which the page draws the bars is not tested.
  const auto bars = [this](const std::string& path) {
    const auto r = Get(path);
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    std::vector<std::string> titles;
    const std::string open = "class=\"bar series";
    for (std::size_t at = r->body.find(open); at != std::string::npos; at = r->body.find(open, at + 1)) {
      const std::size_t title = r->body.find("<title>", at) + 7;
      titles.push_back(r->body.substr(title, r->body.find("</title>", title) - title));
    }
    std::sort(titles.begin(), titles.end());
    return titles;
  };
  EXPECT_EQ(bars("/?since=2026-12-11&until=2026-12-13"),
            (std::vector<std::string>{"s1 · soak 2026-12-12: first-pass yield 100.0% (1/1)",
                                      "s1 · walk 2026-12-11: first-pass yield 50.0% (1/2)",
                                      "s1 · walk 2026-12-12: first-pass yield 50.0% (1/2)",
                                      "s2 · walk 2026-12-12: first-pass yield 100.0% (1/1)"}));
  // With the programs together, A's soak run on day 1 is a retest of a unit first tested at s1 on
  // day 0. It drops out, and s1 keeps 1/2 for that day from C and D rather than 2/3.
  EXPECT_EQ(bars("/?since=2026-12-11&until=2026-12-13&all-programs=yes"),
            (std::vector<std::string>{"s1 2026-12-11: first-pass yield 50.0% (1/2)",
                                      "s1 2026-12-12: first-pass yield 50.0% (1/2)",
                                      "s2 2026-12-12: first-pass yield 100.0% (1/1)"}));
  // A window of one day is split by hour: at s1, C at 08 and D at 09 become separate bars of 1/1
  // and 0/1, which were one bar of 1/2 in the window of two days.
  EXPECT_EQ(bars("/?since=2026-12-12&until=2026-12-13&program=walk"),
            (std::vector<std::string>{"s1 · walk 2026-12-12T08: first-pass yield 100.0% (1/1)",
                                      "s1 · walk 2026-12-12T09: first-pass yield 0.0% (0/1)",
                                      "s2 · walk 2026-12-12T08: first-pass yield 100.0% (1/1)"}));
  const auto page = Get("/?since=2026-12-12&until=2026-12-13");
  EXPECT_NE(page->body.find("<h2>First-pass yield per hour</h2>"), std::string::npos);
}

// Runs every LineServer test once for each kind of store.
INSTANTIATE_TEST_SUITE_P(Stores, LineServer, ::testing::Values(StoreUrl::Kind::Sqlite, StoreUrl::Kind::Postgres),
                         StoreName);

// The watcher's connection cut: a run committed meanwhile is announced to
// nobody, so nothing kept is served until the watcher listens again; the
// pages are made anew meanwhile, and are 503 while the store cannot be read.
class LineServerOnPostgres : public LineServer {};

TEST_P(LineServerOnPostgres, NothingKeptIsServedWhileTheWatchersConnectionIsCut) {
  Record("U1", "FF");
  StartLine(store_);
  EventStream events("127.0.0.1", port_);
  ASSERT_TRUE(AwaitKept("/?since="));
  std::string why;
  results::StoreError error;
  // Opened before connections are forbidden below, because this connection has to go on writing
  // while no new one can be made.
  auto writer = results::ResultsStore::Open(*results::ParseStoreUrl(store_, why), error);
  ASSERT_TRUE(writer) << error.message;
  // Connected to another database of the same server, so that neither the cut nor the ban on
  // connections, both aimed at the test's database, touches it.
  const auto admin = results::OpenPostgres(PrivatePostgres::Shared().Uri("postgres"));
  // Ends the backends on the test's database except the writer's own, and returns how many there
  // were. The argument is appended to the condition as SQL, to pick out one kind of connection; an
  // empty one takes them all.
  const auto cut = [&](const std::string& which) {
    return admin->Query("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = $1 AND pid <> "
                        "$2" + which,
                        {database_, writer->connection().Query("SELECT pg_backend_pid()", {}).at(0).at(0)});
  };
  const auto write = [&](const std::string& unit) {
    results::Run run;
    run.id = results::NewRunId();
    run.unit = unit;
    run.station = "st1";
    run.started = run.ended = results::Clock::now();
    ASSERT_FALSE(writer->Write(run));
  };
  // Nobody connects anew until it is allowed again; the connections there
  // are keep working.
  admin->Query("ALTER DATABASE " + database_ + " ALLOW_CONNECTIONS false", {});
  // Allows connections again when the test is left, also by a failed ASSERT. The test calls it
  // earlier too; the second time merely sets the same value. It is declared after admin, so it
  // runs while that connection still exists.
  struct Allow {
    std::function<void()> again;
    ~Allow() { again(); }
  } allow{[&] { admin->Query("ALTER DATABASE " + database_ + " ALLOW_CONNECTIONS true", {}); }};

  const std::string down = "event: store\ndata: down\n", up = "event: store\ndata: up\n";
  const std::size_t downs = events.Times(down);
  // The activity view shows each backend's last statement, which for the watcher is its LISTEN.
  // Exactly one has to match, or the cut would have hit something else or nothing.
  ASSERT_EQ(cut(" AND query LIKE 'LISTEN%'").at(0).at(0), std::optional<std::string>("1")) << "the watcher's backend";
  ASSERT_TRUE(events.AwaitText(down, downs + 1, std::chrono::seconds(5)));
  write("U2");
  // Asked twice: had the first answer been kept while the watcher was away, the second would be a
  // hit. The status is still 200 because the server's other connection was not cut.
  for (int i = 0; i < 2; ++i) {
    const auto page = Get("/?since=");
    EXPECT_EQ(page->status, 200) << page->body;
    EXPECT_EQ(page->get_header_value("X-Cache"), "miss");
    EXPECT_NE(page->body.find("href=\"/units/U2\""), std::string::npos) << "made anew, with the run it was not told of";
  }

  // With the remaining connections gone and new ones refused, the server cannot read the store at
  // all, and a page from before must not be served in its place.
  cut("");  // and the server's other connections
  const auto away = Get("/?since=");
  EXPECT_EQ(away->status, 503) << away->body;
  EXPECT_NE(away->body.find("PostgreSQL"), std::string::npos) << away->body;

  // Counted before connections are allowed, since the watcher may be back before the next line
  // runs.
  const std::size_t ups = events.Times(up);
  allow.again();
  ASSERT_TRUE(events.AwaitText(up, ups + 1, std::chrono::seconds(5)));
  ASSERT_TRUE(AwaitKept("/?since=")) << "kept again once the watcher listens";
  // U2 was written while nobody listened, so it shows here only if the pages kept before the cut
  // were not taken up again.
  const auto back = Get("/?since=");
  EXPECT_NE(back->body.find("href=\"/units/U2\""), std::string::npos) << back->body;
}

// The test cuts PostgreSQL backends, so it is run for that store alone.
INSTANTIATE_TEST_SUITE_P(Stores, LineServerOnPostgres, ::testing::Values(StoreUrl::Kind::Postgres), StoreName);

// A store that goes away makes every answer a 503 that says why, without its
// password, and the server answers again once it is back.
TEST(LineServerStore, AStoreThatGoesAwayIs503UntilItIsBack) {
  const fs::path dir = testing_support::MakeTestFolder("line-server-store");
  // A server of its own, because this test stops it, and the shared one is needed by other tests.
  PrivatePostgres server;  // started
  // Adds a recognisable password to the URL, which the test then looks for in the first line, the
  // error answers and the error output. The URL already has a query part, hence the ampersand.
  const std::string uri = server.Uri(server.NewDatabase()) + "&password=hunter2secret";
  {
    results::StoreError error;
    std::string why;
    auto store = results::ResultsStore::Open(*results::ParseStoreUrl(uri, why), error);
    ASSERT_TRUE(store) << error.message;
  }
  ChildProcess line({LINE_EXE, "--results", uri, "--listen", "127.0.0.1:0"}, {"QUORVEL_RESULTS"});
  ASSERT_TRUE(line.AwaitFirstLine());
  const std::string first = testing_support::Lines(line.Out()).front();
  EXPECT_EQ(first.find("hunter2secret"), std::string::npos) << first;
  const int port = std::stoi(first.substr(std::string("serving http://127.0.0.1:").size()));
  httplib::Client client("127.0.0.1", port);
  ASSERT_EQ(client.Get("/?since=")->status, 200);

  server.Stop();
  // A page, an /api answer and a unit's page: all have to say 503 and name PostgreSQL. The first
  // was answered with 200 just before, so this also shows that it is not served from the answers
  // kept.
  for (const char* path : {"/?since=", "/api/summary", "/units/U1"}) {
    const auto r = client.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 503) << path << ": " << r->body;
    EXPECT_NE(r->body.find("PostgreSQL"), std::string::npos) << r->body;
    EXPECT_EQ(r->body.find("hunter2secret"), std::string::npos) << r->body;
  }
  server.Start();
  int status = 0;
  // The server finds its store again in its own time, so it is asked up to 50 times with 100 ms
  // between; the loop ends with the first 200.
  for (int tries = 0; tries < 50 && status != 200; ++tries) {
    status = client.Get("/?since=")->status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 200) << "not back with its store";
  line.Signal(SIGTERM);
  ASSERT_TRUE(line.Wait(std::chrono::seconds(10)));
  EXPECT_EQ(line.ExitCode(), 0) << line.Err();
  // Looked at after the process has ended, so the error output covers its whole life, the time
  // without a store included.
  EXPECT_EQ(line.Err().find("hunter2secret"), std::string::npos);
  fs::remove_all(dir);
}

// A second copy on a port already served is refused, not let share it
// (answering some of the first one's requests from a store of its own).
TEST(LineServerProgram, APortAlreadyServedIsRefused) {
  const fs::path dir = testing_support::MakeTestFolder("line-server-port");
  const std::string store = "sqlite:" + (dir / "results.db").string();
  {
    results::StoreError error;
    std::string why;
    ASSERT_TRUE(results::ResultsStore::Open(*results::ParseStoreUrl(store, why), error)) << error.message;
  }
  ChildProcess first({LINE_EXE, "--results", store, "--listen", "127.0.0.1:0"}, {"QUORVEL_RESULTS"});
  ASSERT_TRUE(first.AwaitFirstLine()) << first.Err();
  const std::string serving = testing_support::Lines(first.Out()).front();
  // The port the system gave the first server, so that the second is sent to one that is certainly
  // taken.
  const std::string port = std::to_string(std::stoi(serving.substr(std::string("serving http://127.0.0.1:").size())));

  ChildProcess second({LINE_EXE, "--results", store, "--listen", "127.0.0.1:" + port}, {"QUORVEL_RESULTS"});
  // The second server has to end by itself. If it is still running after 10 seconds, it was able
  // to listen on the same port.
  ASSERT_TRUE(second.Wait(std::chrono::seconds(10))) << "a second server shares port " << port;
  // Status 3 tells a port that cannot be had from a usage error, which is 2 in the test below.
  EXPECT_EQ(second.ExitCode(), 3) << second.Err();
  EXPECT_NE(second.Err().find("cannot listen on 127.0.0.1:" + port + ": Address already in use"), std::string::npos)
      << second.Err();
  // No serving line may be printed, since a caller reads the address from it, as StartLine does.
  EXPECT_EQ(second.Out(), "");

  // The first server is still there after the second was refused, and ends normally.
  first.Signal(SIGTERM);
  ASSERT_TRUE(first.Wait(std::chrono::seconds(10)));
  EXPECT_EQ(first.ExitCode(), 0) << first.Err();
  fs::remove_all(dir);
}

TEST(LineServerProgram, ABadListenOrStoreIsAUsageError) {
  // An address without a port, a port above 65535, a store of an unknown kind, and none, which
  // leaves nothing to serve. Each is refused with status 2 before anything is written to standard
  // output.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--listen", "nowhere"},
                                               {"--listen", "127.0.0.1:70000"},
                                               {"--results", "mysql://x"},
                                               {"--results", "none"}}) {
    std::vector<std::string> argv{LINE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const Finished r = testing_support::RunToEnd(argv, {"QUORVEL_RESULTS"});
    EXPECT_EQ(r.exitCode, 2) << args[1] << ": " << r.err;
    EXPECT_NE(r.err.find("quorvel-line: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
