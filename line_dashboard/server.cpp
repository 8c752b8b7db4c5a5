/*
 * Answers the dashboard's HTTP requests: a handler checks the question, asks the store over a
 * pooled connection and writes HTML or, under /api/, JSON. Line and step answers go through a
 * cache keyed by the whole question, while unit and run answers are asked anew each time. One hub
 * connects the store's watcher, the cache and the event streams of open pages. The constructor
 * sets the routes and socket options; then Bind must succeed before Serve, which blocks until Stop
 * is called from elsewhere.
 */
#include "line_dashboard/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "answers/answer_format.h"
#include "bytes/utf8.h"
#include "line_dashboard/answer_cache.h"
#include "line_dashboard/live.h"
#include "line_dashboard/pages.h"
#include "line_dashboard/static_files.h"
#include "results/results_store.h"
#include "results/run_names.h"

namespace line {

namespace {

using results::StoreError;

// Threads that answer: each open live page holds one for its event stream.
constexpr std::size_t kAnswerThreads = 160;
// A live stream writes at least this often, so that a browser that went
// away is found out and its thread freed.
constexpr std::chrono::milliseconds kKeepAlive{5000};
// How many runs the line page's last table asks for.
constexpr std::size_t kLatestRuns = 20;
// Bounds the connections kept, not those open at once: every answering thread may hold one while
// it asks, and those that come back when eight are idle are closed.
constexpr std::size_t kIdleConnections = 8;
// The window pages' answers kept until the store changes: a line page is
// tens of kB, a step's page over a week of a busy line (100,000 points)
// about 12 MB.
constexpr AnswerCache::Bounds kKeptAnswers{.answers = 256, .bytes = 16u << 20};
// The longest step name or run id a question takes (a step's name holds its
// command, an LCD's text among them).
constexpr std::size_t kMaxNameBytes = 2000;

// Every answer's headers: nothing from elsewhere, no inline script, no framing.
const httplib::Headers& SafeHeaders() {
  // Built once, at the first call. The style rule also bars inline styles, so pages must style
  // through classes, and no-store makes browsers ask every time, leaving the keeping of answers to
  // the server's own cache.
  static const httplib::Headers headers{
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
       "form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

constexpr const char* kHtml = "text/html; charset=utf-8";
// Summaries and a unit's history go out as lines of JSON; a run, a step and an error are each a
// single JSON document.
constexpr const char* kJsonLines = "application/x-ndjson; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";

// A few connections kept between requests; one whose question failed is
// dropped, so a store that went away is connected to anew next time.
class StorePool {
 public:
  explicit StorePool(results::StoreUrl url) : url_(std::move(url)) {}

  // Takes an idle connection or opens one, and owns it alone while the question runs, so a
  // question needs no locking of its own. Nothing is returned on success, otherwise the error of
  // opening or of asking.
  std::optional<StoreError> Ask(const std::function<std::optional<StoreError>(results::ResultsStore&)>& question) {
    std::unique_ptr<results::ResultsStore> store;
    {
      // The lock covers just the list and ends with this block. Opening and asking happen outside
      // it, so a slow question does not hold up the other threads.
      std::lock_guard<std::mutex> guard(lock_);
      if (!idle_.empty()) {
        store = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!store) {
      StoreError error;
      store = results::ResultsStore::Open(url_, error, results::StoreUse::Ask);
      if (!store) return error;
    }
    // Returning here destroys the connection instead of giving it back. The question is not tried
    // again, so the request that met the failure reports it.
    if (auto failed = question(*store)) return failed;
    std::lock_guard<std::mutex> guard(lock_);
    // With eight already idle, the connection is closed on return. The guard was declared after
    // `store` and so is released first, which keeps the closing outside the lock.
    if (idle_.size() < kIdleConnections) idle_.push_back(std::move(store));
    return std::nullopt;
  }

 private:
  results::StoreUrl url_;
  std::mutex lock_;
  std::vector<std::unique_ptr<results::ResultsStore>> idle_;
};

// A request the server will not answer as asked: its status and why.
struct Refusal {
  int status;
  // Shown on the HTML page only; a JSON refusal carries just the message.
  std::string title;
  std::string message;
};

// Searching backwards from position 0 can match only at the start, so "/api/summary" qualifies and
// "/units/api/" does not.
bool WantsJson(const httplib::Request& request) { return request.path.rfind("/api/", 0) == 0; }

void Answer(httplib::Response& response, int status, const std::string& body, const char* type) {
  response.status = status;
  response.set_content(body, type);
}

// The form of the refusal follows from the path, so handlers shared by a page and its JSON twin
// need not choose it themselves.
void Refuse(const httplib::Request& request, httplib::Response& response, const Refusal& refusal) {
  if (WantsJson(request)) {
    Answer(response, refusal.status, nlohmann::json({{"error", refusal.message}}).dump() + "\n", kJson);
  } else {
    Answer(response, refusal.status, ErrorPage(refusal.status, refusal.title, refusal.message), kHtml);
  }
}

// The day is taken from the store's own time text, so it begins and ends with the same clock as
// the recorded times.
std::string Today() { return results::StoreTime(results::Clock::now()).substr(0, 10); }

// A window time as a store time (its missing parts zero), for its length.
std::optional<results::Clock::time_point> WindowStart(const std::string& text) {
  std::string whole = text;
  // The two steps build on each other: a date of 10 characters becomes 16 with "T00:00" and then
  // 19 with ":00", a time to the minute takes the second step only, and one to the second takes
  // neither. Any other length is left for ParseStoreTime to judge.
  if (whole.size() == 10) whole += "T00:00";
  if (whole.size() == 16) whole += ":00";
  return results::ParseStoreTime(whole + ".000Z");
}

// A text a question names (a serial, a station, a step, a run): UTF-8 and
// bounded, or why not.
std::optional<std::string> NameRefused(const std::string& text, const char* what) {
  if (text.empty()) return std::string(what) + " is empty";
  // Length is checked before the scan for valid text, so the scan never runs over more than the
  // limit.
  if (text.size() > kMaxNameBytes) return std::string(what) + " is longer than " + std::to_string(kMaxNameBytes) + " bytes";
  // A NUL byte is valid UTF-8 and therefore needs its own test. Names that pass may be quoted in a
  // JSON error, and the JSON library throws on text that is not UTF-8.
  if (bytes::FirstInvalidUtf8(text) || text.find('\0') != std::string::npos) return std::string(what) + " is not UTF-8 text";
  return std::nullopt;
}

// The window of a page or answer from its query, each parameter among
// `keys` at most once: since (absent: today; empty: no bound), until,
// station, program, all-programs (yes) and tag.
std::optional<Window> ParseWindow(const httplib::Request& request, const std::vector<std::string>& keys,
                                  Refusal& refusal) {
  // Status and title are the same for every failure below, so each one sets just the message.
  // `refusal` therefore means something only when no window is returned.
  refusal = {400, "Not a question this server answers", ""};
  const auto takes = [&keys](const std::string& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  for (const auto& [key, value] : request.params) {
    // An unknown key is refused and not ignored: with a misspelt "station" the reader would
    // otherwise get the whole line and take it for one station.
    if (!takes(key)) {
      refusal.message = "'" + key + "' is not a parameter here (" + [&keys] {
        std::string names;
        for (const auto& k : keys) names += (names.empty() ? "" : ", ") + k;
        return names.empty() ? std::string("none is") : names;
      }() + ")";
      return std::nullopt;
    }
    if (request.params.count(key) > 1) {
      refusal.message = "'" + key + "' is given more than once";
      return std::nullopt;
    }
  }
  Window window;
  results::SummaryFilter& filter = window.filter;
  // Keeps absent apart from empty, a difference that matters for since and for the links made from
  // `asked`.
  const auto given = [&request](const char* key) -> std::optional<std::string> {
    if (!request.has_param(key)) return std::nullopt;
    return request.get_param_value(key);
  };
  for (const char* key : {"since", "until"}) {
    const auto value = given(key);
    if (value && !value->empty() && !answers::IsWindowTime(*value)) {
      refusal.message = std::string(key) + ": '" + *value + "' is not YYYY-MM-DD[THH:MM[:SS]] (UTC)";
      return std::nullopt;
    }
  }
  // The default of today applies only where since is a parameter. The unit and run pages pass no
  // keys, so their window stays without bounds.
  if (takes("since")) {
    const auto since = given("since");
    if (!since) {
      filter.since = Today();
    } else if (!since->empty()) {
      filter.since = *since;
    }
  }
  // Unlike since, until has no default: absent and empty both leave the window open at its end.
  if (const auto until = given("until"); until && !until->empty()) filter.until = *until;
  // A name the question narrows to, checked as a run's name is.
  const auto name = [&given, &refusal](const char* key, results::NameKind kind, std::optional<std::string>& into) {
    const auto value = given(key);
    // Nothing to narrow by is no problem, so this succeeds and leaves the filter's field unset.
    if (!value || value->empty()) return true;
    if (std::string problem = results::NameProblem(kind, *value); !problem.empty()) {
      refusal.message = std::move(problem);
      return false;
    }
    into = *value;
    return true;
  };
  // The checks stop at the first bad name, so the message is about that one, in the order station,
  // program, tag.
  if (!name("station", results::NameKind::Station, filter.station) ||
      !name("program", results::NameKind::Program, filter.program) ||
      !name("tag", results::NameKind::TagKey, filter.by)) {
    return std::nullopt;
  }
  if (const auto all = given("all-programs"); all && !all->empty()) {
    if (*all != "yes") {
      refusal.message = "all-programs: '" + *all + "' is not yes (or empty)";
      return std::nullopt;
    }
    // This and the next check read what the names above have put into the filter, so the block
    // must stay after them.
    if (filter.program) {
      refusal.message = "program and all-programs ask different things; give one";
      return std::nullopt;
    }
    if (filter.by && (*filter.by == results::kByRevision || *filter.by == results::kByProgram)) {
      refusal.message = "tag=" + *filter.by + " splits the runs by program; it does not go with all-programs";
      return std::nullopt;
    }
    filter.allPrograms = true;
  }
  // Walking `keys` instead of the request puts the parameters in one order. "?station=A&since="
  // and "?since=&station=A" then come to the same cache question.
  for (const std::string& key : keys) {
    if (const auto value = given(key.c_str())) window.asked.emplace_back(key, *value);
  }
  if (filter.since) {
    const auto from = WindowStart(*filter.since);
    // An open end counts as now. A window since 06:00 yesterday is therefore hourly until 06:00
    // today and daily afterwards; one date to the next is exactly 24 hours and still hourly.
    // Without since it is always daily.
    const auto to = filter.until ? WindowStart(*filter.until) : std::optional(results::Clock::now());
    window.hourly = from && to && *to - *from <= std::chrono::hours(24);
  }
  return window;
}

// Everything a window page's answer depends on, unambiguously: the page
// (path escaped), the query as asked (its links keep it), the window it
// came to (today's date when none was given, so that no answer outlives its
// day) and whether its chart is per hour, which a window without an end
// stops being as time goes on.
std::string QuestionOf(const httplib::Request& request, const Window& window) {
  // The path is part of the question, so a page and its JSON form, which differ in path alone, are
  // never mixed up. "-" stands for a window without a beginning.
  return UrlPart(request.path) + window.Query() + "\nsince " + window.filter.since.value_or("-") +
         (window.hourly ? "\nper hour" : "\nper day");
}

constexpr const char* SourceName(AnswerSource source) {
  switch (source) {
    case AnswerSource::Kept: return "hit";
    case AnswerSource::Shared: return "shared";
    case AnswerSource::Made: return "miss";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new source is not handled.
  return "miss";
}

}  // namespace

struct LineServer::Impl {
  // The cache is made from the hub, and members are initialised in the order they are declared, so
  // `hub` has to stay above `cache`.
  explicit Impl(results::StoreUrl url) : store(url), pool(url), cache(hub, kKeptAnswers) {}

  // Kept beside the pool's own copy for the watcher and for masking error messages.
  results::StoreUrl store;
  StorePool pool;
  LiveHub hub;
  AnswerCache cache;
  std::unique_ptr<ChangeWatcher> watcher;
  httplib::Server http;

  // Runs `question` on the store; a failure is a 503 that says why.
  bool Asked(const httplib::Request& request, httplib::Response& response,
             const std::function<std::optional<StoreError>(results::ResultsStore&)>& question) {
    if (const auto failed = pool.Ask(question)) {
      // This text ends up in front of the reader, so a Postgres message first goes through
      // MaskedMessage together with the connection target.
      const std::string reason = store.kind == results::StoreUrl::Kind::Postgres
                                     ? results::MaskedMessage(failed->message, store.target)
                                     : failed->message;
      Refuse(request, response, {503, "The results store cannot be read", reason});
      // False tells the handler that the response is already written and that it must return
      // without adding to it.
      return false;
    }
    return true;
  }

  // Answers a window page from the cache, or by `make`, which writes the
  // answer as any handler does; says where it came from (X-Cache).
  void Cached(const httplib::Request& request, httplib::Response& response, const Window& window,
              const std::function<void(httplib::Response&)>& make) {
    AnswerSource source = AnswerSource::Made;
    // `make` writes into a response of its own, because the result may serve other requests too.
    // Only status, body and content type are carried over; any other header it set would be lost.
    // A 404 or 503 travels the same way, with its status.
    const auto answer = cache.Answer(
        QuestionOf(request, window),
        [&] {
          httplib::Response made;
          make(made);
          return MadeAnswer{.status = made.status, .body = std::move(made.body),
                            .type = made.get_header_value("Content-Type")};
        },
        source);
    Answer(response, answer->status, answer->body, answer->type.c_str());
    // Set on this request's response and not on the shared answer, since it differs by request:
    // the one that had it made says miss, a later one may say hit.
    response.set_header("X-Cache", SourceName(source));
  }

  void Routes();
  void LinePage(const httplib::Request& request, httplib::Response& response, bool api);
  void UnitPage(const httplib::Request& request, httplib::Response& response, bool api);
  void RunPage(const httplib::Request& request, httplib::Response& response, bool api);
  void StepPage(const httplib::Request& request, httplib::Response& response, bool api);
  void Events(httplib::Response& response);
};

void LineServer::Impl::LinePage(const httplib::Request& request, httplib::Response& response, bool api) {
  Refusal refusal;
  const auto window = ParseWindow(request, kLineKeys, refusal);
  if (!window) return Refuse(request, response, refusal);
  // The lambda holds this handler's locals by reference, so it must have run before the handler
  // returns.
  Cached(request, response, *window, [&](httplib::Response& made) {
    LineAnswers found;
    // All the parts are asked in one question over one connection, and the first failure ends it,
    // leaving the 503 in `made`.
    if (!Asked(request, made, [&](results::ResultsStore& store) -> std::optional<StoreError> {
          if (auto failed = store.Summarize(window->filter, found.stations)) return failed;
          // The JSON answer holds the summaries alone, so the queries for the chart, the form and
          // the latest runs are spared.
          if (api) return std::nullopt;
          if (auto failed = store.FirstPassPerPeriod(window->filter, window->hourly ? 13 : 10, found.periods)) {
            return failed;
          }
          if (auto failed = store.Programs(window->filter, found.programs)) return failed;
          return store.Latest(window->filter, kLatestRuns, found.latest);
        })) {
      return;
    }
    if (api) {
      return Answer(made, 200, answers::FormatSummary(found.stations, window->filter, answers::Format::Json),
                    kJsonLines);
    }
    // The qualified name is needed: within this class LinePage means the handler itself, which
    // hides the page builder. The other handlers do the same.
    Answer(made, 200, line::LinePage(*window, found), kHtml);
  });
}

void LineServer::Impl::UnitPage(const httplib::Request& request, httplib::Response& response, bool api) {
  Refusal refusal;
  // With no keys allowed, any query parameter is refused. The window itself is not needed.
  if (!ParseWindow(request, {}, refusal)) return Refuse(request, response, refusal);
  // The route's pattern takes the whole rest of the path, so the text may contain slashes; the
  // name check decides whether it can be a serial.
  const std::string serial = request.matches[1];
  if (const std::string problem = results::NameProblem(results::NameKind::Unit, serial); !problem.empty()) {
    return Refuse(request, response, {400, "Not a serial number", problem});
  }
  std::vector<results::Run> runs;
  if (!Asked(request, response, [&](results::ResultsStore& store) { return store.History(serial, runs); })) return;
  // Besides giving the 404, this keeps the page builder's condition that there is at least one
  // run.
  if (runs.empty()) return Refuse(request, response, {404, "Unknown unit", "The unit " + serial + " has no runs in the store."});
  if (api) return Answer(response, 200, answers::FormatHistory(runs, answers::Format::Json), kJsonLines);
  Answer(response, 200, line::UnitPage(serial, runs), kHtml);
}

void LineServer::Impl::RunPage(const httplib::Request& request, httplib::Response& response, bool api) {
  Refusal refusal;
  if (!ParseWindow(request, {}, refusal)) return Refuse(request, response, refusal);
  const std::string id = request.matches[1];
  if (const auto problem = NameRefused(id, "the run's id")) return Refuse(request, response, {400, "Not a run", *problem});
  std::optional<results::Run> run;
  if (!Asked(request, response, [&](results::ResultsStore& store) { return store.Load(id, run); })) return;
  // Load reporting no error and yet leaving `run` unset means that the id is unknown, which is not
  // a failure of the store.
  if (!run) return Refuse(request, response, {404, "Unknown run", "There is no run " + id + " in the store."});
  if (api) return Answer(response, 200, answers::FormatRun(*run, answers::Format::Json), kJson);
  Answer(response, 200, line::RunPage(*run), kHtml);
}

void LineServer::Impl::StepPage(const httplib::Request& request, httplib::Response& response, bool api) {
  Refusal refusal;
  const auto window = ParseWindow(request, kStepKeys, refusal);
  if (!window) return Refuse(request, response, refusal);
  const std::string name = request.matches[1];
  if (const auto problem = NameRefused(name, "the step's name")) return Refuse(request, response, {400, "Not a step", *problem});
  // Carries over every narrowing a step's question can have; all-programs and tag are not among
  // its keys and cannot have been set.
  results::StepFilter filter;
  filter.name = name;
  filter.since = window->filter.since;
  filter.until = window->filter.until;
  filter.station = window->filter.station;
  filter.program = window->filter.program;
  Cached(request, response, *window, [&](httplib::Response& made) {
    results::StepStatistics statistics;
    std::vector<std::string> programs;
    if (!Asked(request, made, [&](results::ResultsStore& store) -> std::optional<StoreError> {
          if (auto failed = store.Measure(filter, statistics)) return failed;
          // Only the page has a form with a choice of programs, so the JSON answer skips that
          // query.
          return api ? std::nullopt : store.Programs(window->filter, programs);
        })) {
      return;
    }
    // Sits inside the cached part, so that an unknown step takes the same way as a found one, and
    // the page is never built from empty statistics.
    if (statistics.count == 0) {
      const std::string narrowed = answers::FilterText(filter.Window());
      return Refuse(request, made, {404, "No measurements", "The step " + name + " has no measurements" +
                                                                (narrowed.empty() ? "" : " in " + narrowed) + "."});
    }
    if (api) return Answer(made, 200, answers::FormatStep(statistics, filter, answers::Format::Json), kJson);
    Answer(made, 200, line::StepPage(*window, statistics, programs), kHtml);
  });
}

void LineServer::Impl::Events(httplib::Response& response) {
  struct Stream {
    LiveState seen;
    bool first = true;
  };
  // The library calls the provider below again and again after this function has returned, so the
  // stream's state is shared with it and lives as long as it does.
  auto stream = std::make_shared<Stream>();
  // Read before the stream starts, so that a change between now and the first wait still counts as
  // new.
  stream->seen = hub.Now();
  // Asks proxies that honour this header, such as nginx, not to hold events back in a buffer.
  response.set_header("X-Accel-Buffering", "no");
  response.set_chunked_content_provider("text/event-stream", [this, stream](std::size_t, httplib::DataSink& sink) {
    const auto storeEvent = [](const LiveState& state) {
      return std::string("event: store\ndata: ") + (state.storeUp ? "up" : "down") + "\n\n";
    };
    std::string out;
    // The first call answers without waiting: it sets the browser's delay before reconnecting to
    // one second and tells whether the store is up.
    if (stream->first) {
      stream->first = false;
      out = "retry: 1000\n\n" + storeEvent(stream->seen);
    } else {
      const LiveState now = hub.WaitPast(stream->seen, kKeepAlive);
      // Stop wakes the waiting streams; ending them here gives their threads back.
      if (now.stopping) {
        sink.done();
        return true;
      }
      // Changes that came together make one event with the newest count: seen 7 and now 9 sends a
      // single "9". A page should read it as "something changed", not as one run per event.
      if (now.changes != stream->seen.changes) out += "event: run\ndata: " + std::to_string(now.changes) + "\n\n";
      if (now.storeUp != stream->seen.storeUp) out += storeEvent(now);
      // A line that begins with a colon is a comment in an event stream and browsers ignore it,
      // but writing it shows whether the client is still there.
      if (out.empty()) out = ": still here\n\n";
      stream->seen = now;
    }
    // A failed write returns false, which ends the stream and frees its thread.
    return sink.write(out.data(), out.size());
  });
}

void LineServer::Impl::Routes() {
  // The library takes ownership of the pool returned here.
  http.new_task_queue = [] { return new httplib::ThreadPool(kAnswerThreads); };
  http.set_default_headers(SafeHeaders());
  http.set_payload_max_length(0);
  // Read-only: nothing but GET and HEAD is answered, whatever the path.
  http.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    // Unhandled lets the request go on to the routes below; Handled ends it with the 405, which
    // HTTP requires to name the allowed methods.
    if (request.method == "GET" || request.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    response.set_header("Allow", "GET, HEAD");
    Refuse(request, response, {405, "Read-only", "This server only reads: GET and HEAD, not " + request.method + "."});
    return httplib::Server::HandlerResponse::Handled;
  });
  // The exception's own text is not passed on; the reader gets the same message whatever was
  // thrown.
  http.set_exception_handler([](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
    Refuse(request, response, {500, "Internal error", "The server could not answer this request."});
  });
  http.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    // The library calls this handler for every status from 400 up, including refusals the routes
    // have written themselves. A body already there is such an answer and must not be replaced.
    if (!response.body.empty()) return;
    if (response.status == 404) Refuse(request, response, {404, "Not found", "There is no page " + request.path + "."});
    else Refuse(request, response, {response.status, "Not answered", "The request was not understood."});
  });

  http.Get("/", [this](const httplib::Request& q, httplib::Response& r) { LinePage(q, r, false); });
  http.Get("/api/summary", [this](const httplib::Request& q, httplib::Response& r) { LinePage(q, r, true); });
  http.Get("/units", [](const httplib::Request& request, httplib::Response& response) {
    const std::string serial = request.get_param_value("serial");
    // With exactly one parameter and a serial that is not empty, that parameter must be the
    // serial, so extra ones are refused without naming them.
    if (request.params.size() != 1 || serial.empty()) {
      return Refuse(request, response, {400, "No serial number", "Give a serial number: /units?serial=SERIAL."});
    }
    // A 303 sends the browser on with a GET, so the address that stays in its bar is the unit's
    // own page.
    response.status = 303;
    response.set_header("Location", "/units/" + UrlPart(serial));
  });
  http.Get(R"(/units/(.+))", [this](const httplib::Request& q, httplib::Response& r) { UnitPage(q, r, false); });
  http.Get(R"(/api/units/(.+))", [this](const httplib::Request& q, httplib::Response& r) { UnitPage(q, r, true); });
  http.Get(R"(/runs/(.+))", [this](const httplib::Request& q, httplib::Response& r) { RunPage(q, r, false); });
  http.Get(R"(/api/runs/(.+))", [this](const httplib::Request& q, httplib::Response& r) { RunPage(q, r, true); });
  http.Get(R"(/steps/(.+))", [this](const httplib::Request& q, httplib::Response& r) { StepPage(q, r, false); });
  http.Get(R"(/api/steps/(.+))", [this](const httplib::Request& q, httplib::Response& r) { StepPage(q, r, true); });
  http.Get("/events", [this](const httplib::Request&, httplib::Response& r) { Events(r); });
  http.Get(R"(/static/.+)", [](const httplib::Request& request, httplib::Response& response) {
    // The whole path is looked up among the known files, so a path that is not listed gives a 404.
    const StaticFile* file = FindStaticFile(request.path);
    if (!file) return Refuse(request, response, {404, "Not found", "There is no file " + request.path + "."});
    response.set_content(std::string(file->content), std::string(file->type).c_str());
  });
}

LineServer::LineServer(results::StoreUrl store) : impl_(std::make_unique<Impl>(std::move(store))) {
  impl_->Routes();
  // One server a port. The library's default (SO_REUSEPORT) lets a second
  // copy bind the same port and answer some of the requests, from whatever
  // store it was given; SO_REUSEADDR alone still lets a restart bind at once.
  impl_->http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

// Stops the streams and the listening first, then ends the watcher while the hub it was given
// still exists. Serve must have returned by then, since it runs on the server destroyed here.
LineServer::~LineServer() {
  Stop();
  impl_->watcher.reset();
}

bool LineServer::Bind(const std::string& host, int port, std::string& why) {
  // Port 0 lets the system choose, and the library returns the number it got. For a given port it
  // returns only success or failure, so the port itself or -1 is put in its place.
  const int bound = port == 0 ? impl_->http.bind_to_any_port(host) : (impl_->http.bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    // errno may be zero after a failed bind; the message then says that the address is in use
    // instead of reporting success.
    why = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno ? errno : EADDRINUSE);
    return false;
  }
  port_ = bound;
  return true;
}

int LineServer::port() const { return port_; }

// Call after a successful Bind. The watcher starts before listening does, so changes are already
// being followed when the first page opens its stream; the second call blocks until Stop.
void LineServer::Serve() {
  impl_->watcher = std::make_unique<ChangeWatcher>(impl_->store, impl_->hub);
  impl_->http.listen_after_bind();
}

// The hub goes first, so that waiting streams end at once and do not sit out their wait of up to
// five seconds while the library finishes its threads. The destructor calls this again, so both
// steps must bear repeating.
void LineServer::Stop() {
  impl_->hub.Stop();
  impl_->http.stop();
}

}  // namespace line
