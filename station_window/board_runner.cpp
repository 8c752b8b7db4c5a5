/*
 * Runs the station's program on its boards, one thread to a run. MakeBoardRunner reads the
 * program, binds the USB library, lists the fixtures and hands back a BoardRunner, whose Start
 * makes a BoardRun that goes through Drive on its own thread. Runs share the runner's link, with a
 * fixture's index in the list as its slot, so the list must stand before the first Start and the
 * runner must outlive its runs. Drive gives the steps to the run engine, settles the record and
 * the JUnit file, then reports the verdict.
 */
#include "station_window/board_runner.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>

#include "board_link/board_link.h"
#include "board_link/board_location.h"
#include "junit/junit_report.h"
#include "platform/win32_api.h"
#include "results/run_record.h"
#include "results/store_url.h"
#include "station_window/station_program.h"
#include "station_window/tile_listener.h"
#include "test_record/outcome.h"
#include "test_run/junit_recording.h"
#include "test_run/run_recording.h"
#include "test_run/runner.h"
#include "test_run/wake_signal.h"

namespace station_window {

namespace {

using test_record::Outcome;

// A file name from a serial: the characters a file name can always hold.
std::string FileSafe(const std::string& text) {
  // Cut to 80 bytes, so the result is at most 81 with a leading "_": "SN 12/3" becomes "SN_12_3",
  // ".x" becomes "_.x" and an empty serial "_".
  std::string safe;
  for (const char c : text.substr(0, 80)) {
    safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
  }
  return safe.empty() || safe.front() == '.' ? "_" + safe : safe;
}

struct Fixture {
  std::string name;  // its location, or "board N" when the library cannot say
  std::string location;
  // Options reads this only when `location` is empty; a fixture chosen by location leaves it 0.
  int instance = 0;
};

class BoardRunner;

// One fixture's run: `quorvel run` of the station's program for one unit on
// one board, on a thread of its own and the fixture's slot of the shared link.
class BoardRun : public FixtureRun {
 public:
  BoardRun(BoardRunner& runner, std::size_t fixture, std::string serial, RunObserver& observer);
  // Aborting first keeps the join short: without it the destructor would wait out the rest of the
  // program. A run already aborted keeps its first cause.
  ~BoardRun() override {
    Abort(kOperatorAbort);
    thread_.join();
  }
  void Abort(int signal) override;

 private:
  void Drive();
  test_run::RunOptions Options();
  // Writes the run's JUnit file; "" or why it could not be.
  std::string WriteJunit(const test_run::JunitRecording& report, const std::string& runId,
                         const std::string& library) const;

  BoardRunner& runner_;
  std::size_t fixture_;
  std::string serial_;
  RunObserver& observer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<int> stopSignal_{0};  // the first abort's cause, set before stop_; 0 is taken as SIGINT
  std::atomic<int> aborts_{0};
  std::atomic<bool> woken_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class BoardRunner : public FixtureRunner {
 public:
  BoardRunner(StationSetup setup, Program program)
      : setup_(std::move(setup)), program_(std::move(program)) {
    std::string why;
    // Reads setup_, not the parameter, which has been moved from by now. An empty results setting
    // means the default store.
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
      // The index goes along as the run's slot on the link. With two fixtures of one name the
      // first is taken; with no match the caller gets null.
      if (fixtures_[i].name == fixture) return std::make_unique<BoardRun>(*this, i, serial, observer);
    }
    return nullptr;
  }

  const StationSetup& setup() const { return setup_; }
  const Program& program() const { return program_; }
  const Fixture& fixture(std::size_t index) const { return fixtures_[index]; }
  const results::StoreUrl& store() const { return store_; }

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
  // The exchange lets one caller through, even when two threads abort at once, so a later cause
  // cannot replace the first. The cause is stored before stop_, so whoever sees stop_ set finds it
  // in place.
  if (!aborted_.exchange(true)) {
    stopSignal_ = signal;
    stop_ = true;
  }
  ++aborts_;
  // Once: the clean-up after the stop (putting the lines back) must be let wait.
  if (!done_ && !woken_.exchange(true)) test_run::Wake(thread_);
}

test_run::RunOptions BoardRun::Options() {
  const StationSetup& setup = runner_.setup();
  const Fixture& fixture = runner_.fixture(fixture_);
  test_run::RunOptions options;
  // Boards renumber when replugged: the fixture is where it is plugged in.
  test_run::BoardChoice board;
  if (fixture.location.empty()) {
    board.instance = fixture.instance;
  } else {
    board.location = fixture.location;
  }
  options.boards.push_back(board);
  options.frame.checksum = setup.checksum;
  options.frame.noReply = setup.noReply;
  if (setup.timeoutMs > 0) options.frame.replyTimeoutMs = setup.timeoutMs;
  options.frame.openWaitMs = setup.waitSeconds * 1000;
  options.scriptName = setup.script;
  // A pointer into this object: it stays good because the destructor joins the thread before the
  // members go.
  options.stopSignal = &stopSignal_;
  options.keepGoing = setup.keepGoing;
  test_run::UnitFor unit;
  unit.serial = unit.given = serial_;
  options.units.push_back(unit);
  options.link = &runner_.link();
  // One slot to a fixture keeps runs side by side on the shared link apart: the third fixture uses
  // slot 2.
  options.firstSlot = static_cast<int>(fixture_);
  options.putBackOnStop = true;
  return options;
}

void BoardRun::Drive() {
  const StationSetup& setup = runner_.setup();
  const Program& program = runner_.program();
  test_run::RunOptions options = Options();

  // The run's record and its JUnit report, as the tool keeps them.
  std::optional<test_run::RunRecording> recording;
  if (runner_.store().kind != results::StoreUrl::Kind::None) {
    results::Run common;
    common.station = setup.station;
    common.tags = setup.tags;
    common.toolVersion = QUORVEL_VERSION;
    common.library = "libmpusbapi.so";
    recording.emplace(runner_.store(), std::move(common), std::chrono::milliseconds(setup.resultsTimeoutMs));
    recording->SetProgram(program.testProgram);
    options.listeners.push_back(&*recording);
  }
  std::optional<test_run::JunitRecording> junit;
  if (!setup.junitDir.empty()) {
    junit.emplace(program.steps, options.scriptName, setup.station, setup.tags, QUORVEL_VERSION);
    junit->SetProgram(program.testProgram);
    options.listeners.push_back(&*junit);
  }
  TileListener tile(observer_, program.steps);
  options.listeners.push_back(&tile);

  // Declared after the listeners that `options` points to, so it is destroyed before them.
  test_run::Runner runner(options, stop_);
  const test_run::Status status = runner.Run(program.steps);
  // The observer is owed a Began before Ended, also when the run stopped early, so this must come
  // before the Ended below.
  tile.BeganUnlessDone();
  const std::string library = test_run::LibraryShown(runner.LibraryPath(), setup.simulated);

  RunVerdict verdict = tile.Verdict();
  if (junit) {
    if (const std::string why = WriteJunit(*junit, tile.RunId(), library); !why.empty()) {
      // Goes in front of what is said about the store, which is why the lines below append:
      // "JUnit: disk full; not recorded: no results store". The verdict itself stays as it was.
      verdict.recorded = "JUnit: " + why + "; ";
    }
  }
  if (!recording) {
    verdict.recorded += "not recorded: no results store";
  } else {
    recording->SetLibrary(library);
    // An abort now cuts the wait for the store: the run goes to the spool at once.
    const int abortsBefore = aborts_;
    std::string said;
    // Say one abort stopped the steps: abortsBefore is 1, and the wait goes on until a second
    // makes aborts_ 2. Looking at stop_ instead would cut the wait at once for a run that was
    // aborted earlier.
    recording->Finish(
        status, test_run::ExitCode(status, stopSignal_), [this, abortsBefore] { return aborts_ > abortsBefore; },
        [&said](const std::string& text) { said += (said.empty() ? "" : "; ") + text; });
    if (recording->Stored()) {
      verdict.recorded += "recorded in " + results::Shown(runner_.store());
    } else {
      verdict.recorded += said.empty() ? "not recorded: the run reached no board" : said;
    }
  }
  observer_.Ended(verdict);
}

std::string BoardRun::WriteJunit(const test_run::JunitRecording& report, const std::string& runId,
                                 const std::string& library) const {
  // The run id keeps two runs of one serial in separate files: directory "out", serial "SN 7" and
  // run id "r1" give "out/SN_7-r1.xml". A run without an id gets a new one for the file name.
  const std::string path = runner_.setup().junitDir + "/" + FileSafe(serial_) + "-" +
                           (runId.empty() ? results::NewRunId() : runId) + ".xml";
  const junit::WriteResult written = junit::WriteReport(report.Report(library), path);
  return written.ok ? std::string() : written.error;
}

}  // namespace

RunnerSetup MakeBoardRunner(const StationSetup& setup) {
  RunnerSetup made;
  // Read before the library is loaded, so a program that cannot be used is reported even with no
  // board attached.
  Program program = ReadProgram(setup.script, setup.limits, setup.checksum);
  if (!program.error.empty()) {
    made.error = program.error;
    made.exitStatus = test_record::Facts(Outcome::Usage).exitStatus;
    return made;
  }
  test_run::InstallWakeHandler();  // an abort wakes a fixture's thread blocked on its board

  // The link is bound once; the fixtures are looked up on it.
  std::vector<Fixture> fixtures;
  auto runner = std::make_unique<BoardRunner>(setup, std::move(program));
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
    // Attached boards beyond MAX_BOARDS are passed over here, not refused; the size check below
    // can fail only when setup.boards adds more.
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
      // Taken as it stands, with no look at whether a board is plugged in there; that comes out
      // when the fixture is run.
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
