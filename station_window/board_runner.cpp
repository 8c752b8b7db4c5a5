#include "station_window/board_runner.h"
#include "station_window/failure_words.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include "board_client/board_client.h"
#include "bytes/iso_time.h"
#include "board_client/selftest.h"
#include "board_link/board_link.h"
#include "board_link/board_location.h"
#include "board_link/loaded_library.h"
#include "junit/junit_report.h"
#include "platform/win32_api.h"
#include "program/limits.h"
#include "results/delivery.h"
#include "results/run_record.h"
#include "results/store_url.h"
#include "station_window/interim_program.h"
#include "test_record/ending_signals.h"
#include "test_record/outcome.h"

namespace station_window {

namespace {

using test_record::Outcome;

// A step's outcome by the outcome table, as the tool's rows have it: the
// first outcome of its failure's exit status (a reply that does not answer
// its frame is board-error to a script, as to the tool); a failure no row
// stands for is a board error, as to the tool (outcome_test makes one loud).
Outcome OutcomeOfStep(const board_client::Failure& failure, bool expectationFailed) {
  if (!failure) return expectationFailed ? Outcome::ExpectationFailed : Outcome::Pass;
  const auto outcome = board_client::OutcomeOf(failure.error);
  const int exitStatus = test_record::Facts(outcome ? *outcome : Outcome::BoardError).exitStatus;
  return test_record::OutcomeOfExit(exitStatus).value_or(Outcome::BoardError);
}

// The verdict the operator sees for a run's worst outcome.
Verdict VerdictOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Pass: return Verdict::Pass;
    case Outcome::ExpectationFailed: return Verdict::Fail;
    case Outcome::Interrupted: return Verdict::Aborted;
    default: return Verdict::Error;
  }
}

results::RunResult ResultOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Pass: return results::RunResult::Pass;
    case Outcome::ExpectationFailed: return results::RunResult::Fail;
    case Outcome::Interrupted: return results::RunResult::Interrupted;
    default: return results::RunResult::Error;
  }
}

// A signal that ends a wait in the USB library (which ends a read that a
// signal interrupts), for an abort of a board that does not answer.
constexpr int kWakeSignal = SIGURG;
void OnWake(int) {}

std::string SuiteTimestamp(std::chrono::system_clock::time_point time) { return bytes::LocalDateTime(time); }

// A file name from a serial: the characters a file name can always hold.
std::string FileSafe(const std::string& text) {
  std::string safe;
  for (const char c : text.substr(0, 80)) {
    safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
  }
  return safe.empty() || safe.front() == '.' ? "_" + safe : safe;
}

struct Fixture {
  std::string name;  // its location, or "board N" when the library cannot say
  std::string location;
  int instance = 0;
};

class BoardRunner;

class BoardRun : public FixtureRun {
 public:
  BoardRun(BoardRunner& runner, std::size_t fixture, std::string serial, RunObserver& observer);
  ~BoardRun() override {
    Abort(kOperatorAbort);
    thread_.join();
  }
  void Abort(int signal) override;

 private:
  void Drive();
  // Why the run stopped, as its record says it, and its exit status.
  std::string StopWords() const;
  int StopExit() const;
  RunVerdict Record(results::Run& run, const std::vector<StepReport>& reports);

  BoardRunner& runner_;
  std::size_t fixture_;
  std::string serial_;
  RunObserver& observer_;
  std::atomic<bool> stop_{false};
  static constexpr int kNotStopped = -1;
  std::atomic<int> stopSignal_{kNotStopped};  // the first abort's cause, set before stop_
  std::atomic<bool> woken_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class BoardRunner : public FixtureRunner {
 public:
  BoardRunner(StationSetup setup, Program program, std::vector<Fixture> fixtures)
      : setup_(std::move(setup)), program_(std::move(program)), fixtures_(std::move(fixtures)) {
    std::string why;
    store_ = setup_.results.empty() ? results::DefaultStore() : *results::ParseStoreUrl(setup_.results, why);
  }

  bool Bind() { return link_.BindLibrary() != FALSE; }
  // Once, before the first run: the fixtures as looked up on the bound link.
  void SetFixtures(std::vector<Fixture> fixtures) { fixtures_ = std::move(fixtures); }
  CBoardLink& link() { return link_; }

  std::vector<std::string> Fixtures() const override {
    std::vector<std::string> names;
    for (const Fixture& fixture : fixtures_) names.push_back(fixture.name);
    return names;
  }
  int StepCount() const override { return static_cast<int>(program_.steps.size()); }
  std::string ProgramName() const override { return program_.testProgram.name; }
  std::unique_ptr<FixtureRun> Start(const std::string& fixture, const std::string& serial,
                                    RunObserver& observer) override {
    for (std::size_t i = 0; i < fixtures_.size(); ++i) {
      if (fixtures_[i].name == fixture) return std::make_unique<BoardRun>(*this, i, serial, observer);
    }
    return nullptr;
  }

  const StationSetup& setup() const { return setup_; }
  const Program& program() const { return program_; }
  const Fixture& fixture(std::size_t index) const { return fixtures_[index]; }
  const results::StoreUrl& store() const { return store_; }
  std::string Library() const {
    const std::string path = link_.m_hLibrary ? platform::LoadedLibraryPath(link_.m_hLibrary) : "";
    return (path.empty() ? std::string("libmpusbapi.so") : path) + (setup_.simulated ? " (simulated board)" : "");
  }

 private:
  StationSetup setup_;
  Program program_;
  std::vector<Fixture> fixtures_;
  results::StoreUrl store_;
  CBoardLink link_;
};

BoardRun::BoardRun(BoardRunner& runner, std::size_t fixture, std::string serial, RunObserver& observer)
    : runner_(runner), fixture_(fixture), serial_(std::move(serial)), observer_(observer) {
  thread_ = std::thread([this] {
    Drive();
    done_ = true;
  });
}

void BoardRun::Abort(int signal) {
  int notStopped = kNotStopped;
  stopSignal_.compare_exchange_strong(notStopped, signal);
  stop_ = true;
  // Once: the clean-up after the stop (putting the lines back) must be let wait.
  if (!done_ && !woken_.exchange(true)) pthread_kill(thread_.native_handle(), kWakeSignal);
}

std::string BoardRun::StopWords() const {
  const int signal = stopSignal_;
  return signal == kOperatorAbort ? "interrupted by the operator" : "interrupted by " + test_record::SignalName(signal);
}

int BoardRun::StopExit() const {
  const int signal = stopSignal_;
  return test_record::InterruptedExit(signal == kOperatorAbort ? SIGINT : signal);
}

void BoardRun::Drive() {
  const StationSetup& setup = runner_.setup();
  const Program& program = runner_.program();
  const Fixture& fixture = runner_.fixture(fixture_);
  results::Run run;
  run.id = results::NewRunId();
  run.unit = serial_;
  run.station = setup.station;
  run.location = fixture.location;
  run.started = results::Clock::now();
  run.tags = setup.tags;
  run.toolVersion = QUORVEL_VERSION;
  run.library = runner_.Library();
  run.program = program.testProgram.name;
  run.revision = program.testProgram.revision;
  run.scriptSha256 = program.testProgram.scriptSha256;
  run.limitsFile = program.testProgram.limitsFile;
  run.limitsSha256 = program.testProgram.limitsSha256;
  observer_.Began(run.id, static_cast<int>(program.steps.size()));

  board_client::Options options;
  options.checksum = setup.checksum;
  options.noReply = setup.noReply;
  if (setup.timeoutMs > 0) options.replyTimeoutMs = setup.timeoutMs;
  options.openWaitMs = setup.waitSeconds * 1000;
  options.simulated = setup.simulated;
  options.location = fixture.location;
  int instance = fixture.instance;
  std::vector<StepReport> reports;
  std::optional<board_client::Failure> located;
  if (!fixture.location.empty()) {
    // Boards renumber when replugged; the fixture is where it is plugged in.
    const board_link::LocatedBoard found = board_link::InstanceAt(runner_.link(), fixture.location);
    if (found.ok()) {
      instance = static_cast<int>(found.instance);
    } else {
      board_client::Failure failure;
      failure.error = board_client::Error::CannotOpen;
      failure.event = board_client::Event::Said;
      failure.cause = found.sentence;
      located = failure;
    }
  }
  const int slot = static_cast<int>(fixture_);
  board_client::BoardClient client(runner_.link(), slot, instance, options, [this] { return stop_.load(); });
  bool stopped = false;
  for (std::size_t i = 0; i < program.steps.size(); ++i) {
    const ProgramStep& step = program.steps[i];
    const auto began = results::Clock::now();
    observer_.StepBegan(static_cast<int>(i), step.name);
    board_client::Failure failure;
    bool expectationFailed = false;
    StepReport report;
    if (located) {
      report.index = static_cast<int>(i);
      report.name = step.name;
      failure = *located;
      report.detail = FailureWords(*located);
      report.passed = false;
    } else if (stop_) {
      report.index = static_cast<int>(i);
      report.name = step.name;
      failure.error = board_client::Error::Interrupted;
      report.detail = StopWords();
      report.passed = false;
    } else {
      report = RunStep(client, step, static_cast<int>(i), failure, expectationFailed);
      if (failure.error == board_client::Error::Interrupted) report.detail = StopWords();
    }
    results::Step recorded;
    recorded.line = step.line;
    recorded.name = step.name;
    recorded.command = step.label;
    recorded.numeric = step.kind == ProgramStep::Kind::Adc && !report.value.empty();
    recorded.value = report.value;
    recorded.expected = report.expected;
    recorded.mask = report.mask;
    recorded.low = report.low;
    recorded.high = report.high;
    recorded.outcome = OutcomeOfStep(failure, expectationFailed);
    recorded.started = began;
    recorded.ended = results::Clock::now();
    recorded.detail = failure.error == board_client::Error::Interrupted ? StopWords() : report.detail;
    run.steps.push_back(recorded);
    observer_.StepEnded(report);
    reports.push_back(report);
    if (failure.error == board_client::Error::Interrupted) stopped = true;
    if (!report.passed && (stopped || !setup.keepGoing)) {
      for (std::size_t j = i + 1; j < program.steps.size(); ++j) {
        results::Step skipped;
        skipped.line = program.steps[j].line;
        skipped.name = program.steps[j].name;
        skipped.command = program.steps[j].label;
        skipped.outcome = Outcome::Skipped;
        skipped.started = skipped.ended = results::Clock::now();
        skipped.detail = "not run: the run stopped at line " + std::to_string(step.line);
        run.steps.push_back(skipped);
      }
      break;
    }
  }
  // An abort puts the board back as an interrupt of the tool does: ports B
  // and C inputs, latches cleared, in short order or not at all.
  if (stop_ && !located) {
    for (const CString& frame : board_client::LoopbackRestoreFrames()) {
      if (client.Exchange(frame, true, true).failure) break;
    }
  }
  runner_.link().CloseSlot(slot);
  observer_.Ended(Record(run, reports));
}

RunVerdict BoardRun::Record(results::Run& run, const std::vector<StepReport>& reports) {
  RunVerdict verdict;
  Outcome worst = Outcome::Pass;
  int exitStatus = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (reports[i].passed) continue;
    const results::Step& step = run.steps[i];
    const Outcome outcome = step.outcome;
    const int status = outcome == Outcome::Interrupted ? StopExit() : test_record::Facts(outcome).exitStatus;
    // The worst failure is the run's (a failure found outranks an abort).
    if (test_record::ExitSeverity(status) > test_record::ExitSeverity(exitStatus)) {
      worst = outcome;
      exitStatus = status;
      verdict.failing = reports[i];
      verdict.reason = step.command + ": " + step.detail;
    }
  }
  if (stop_ && exitStatus == 0 && reports.size() < run.steps.size()) {
    worst = Outcome::Interrupted;
    exitStatus = StopExit();
  }
  verdict.verdict = VerdictOf(worst);
  run.exitStatus = exitStatus;
  run.result = ResultOf(worst);
  run.ended = results::Clock::now();

  const StationSetup& setup = runner_.setup();
  if (!setup.junitDir.empty()) {
    junit::Report report;
    report.name = setup.script;
    junit::TestSuite suite;
    suite.name = junit::SuiteName(run.unit, run.location);
    suite.hostname = run.station;
    suite.timestamp = SuiteTimestamp(run.started);
    suite.properties = junit::SuiteProperties({.unit = run.unit, .station = run.station, .location = run.location,
                                               .tags = run.tags, .toolVersion = run.toolVersion,
                                               .library = run.library});
    suite.properties.push_back({"run_id", run.id});
    suite.properties.push_back({"program", *run.program});
    for (const auto& [name, value] : {std::pair{"revision", &run.revision},
                                      {"script_sha256", &run.scriptSha256},
                                      {"limits_file", &run.limitsFile},
                                      {"limits_sha256", &run.limitsSha256}}) {
      if (*value) suite.properties.push_back({name, **value});
    }
    for (const results::Step& step : run.steps) {
      junit::TestCase test;
      test.name = step.name;
      test.classname = suite.name;
      test.seconds = std::chrono::duration<double>(step.ended - step.started).count();
      test.output = step.value;
      const Outcome outcome = step.outcome;
      test.outcome = test_record::Facts(outcome).junit;
      if (outcome == Outcome::Skipped) {
        test.message = step.detail;
      } else if (outcome != Outcome::Pass) {
        test.type = test_record::Name(outcome);
        test.message = step.detail;
        test.value = step.value;
        if (step.expected) test.limits = "expected " + *step.expected + " mask " + step.mask.value_or("FF");
        if (step.low || step.high) {
          test.limits = (step.low ? program::NumberText(*step.low) : "-inf") + ":" +
                        (step.high ? program::NumberText(*step.high) : "+inf");
        }
      }
      suite.cases.push_back(test);
    }
    report.suites.push_back(suite);
    const std::string path = setup.junitDir + "/" + FileSafe(run.unit) + "-" + run.id + ".xml";
    if (const junit::WriteResult written = junit::WriteReport(report, path); !written.ok) {
      verdict.recorded = "JUnit: " + written.error + "; ";
    }
  }
  std::string said;
  const bool stored = results::DeliverRun(runner_.store(), run,
                                          [&said](const std::string& text) { said += (said.empty() ? "" : "; ") + text; });
  verdict.recorded += stored ? "recorded in " + results::Shown(runner_.store()) : said;
  return verdict;
}

}  // namespace

RunnerSetup MakeBoardRunner(const StationSetup& setup) {
  RunnerSetup made;
  Program program = ReadProgram(setup.script, setup.limits, setup.checksum);
  if (!program.error.empty()) {
    made.error = program.error;
    made.exitStatus = test_record::Facts(Outcome::Usage).exitStatus;
    return made;
  }
  struct sigaction wake {};
  wake.sa_handler = OnWake;
  sigemptyset(&wake.sa_mask);
  sigaction(kWakeSignal, &wake, nullptr);

  // The link is bound once; the fixtures are looked up on it.
  std::vector<Fixture> fixtures;
  auto runner = std::make_unique<BoardRunner>(setup, std::move(program), std::vector<Fixture>{});
  if (!runner->Bind()) {
    made.error = "cannot load the USB library: " + platform::LastLoaderError();
    made.exitStatus = test_record::Facts(Outcome::CannotOpen).exitStatus;
    return made;
  }
  CBoardLink& link = runner->link();
  if (setup.allBoards) {
    const DWORD count = link.MPUSBGetDeviceCount(kBoardDevice);
    if (count == 0) {
      made.error = "no board attached";
      made.exitStatus = test_record::Facts(Outcome::CannotOpen).exitStatus;
      return made;
    }
    for (DWORD i = 0; i < count && i < static_cast<DWORD>(MAX_BOARDS); ++i) {
      const std::string location = board_link::LocationOf(link, i).location;
      fixtures.push_back({location.empty() ? "board " + std::to_string(i) : location, location, static_cast<int>(i)});
    }
  }
  for (const FixtureChoice& choice : setup.boards) {
    if (choice.instance) {
      const std::string location = board_link::LocationOf(link, static_cast<DWORD>(*choice.instance)).location;
      fixtures.push_back(
          {location.empty() ? "board " + std::to_string(*choice.instance) : location, location, *choice.instance});
    } else {
      fixtures.push_back({choice.location, choice.location, 0});
    }
  }
  if (fixtures.size() > static_cast<std::size_t>(MAX_BOARDS)) {
    made.error = "at most " + std::to_string(MAX_BOARDS) + " fixtures at once; " + std::to_string(fixtures.size()) +
                 " asked for";
    made.exitStatus = test_record::Facts(Outcome::Usage).exitStatus;
    return made;
  }
  runner->SetFixtures(std::move(fixtures));
  made.runner = std::move(runner);
  return made;
}

}  // namespace station_window
