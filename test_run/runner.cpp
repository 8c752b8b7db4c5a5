#include "test_run/runner.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <cstdio>
#include <thread>

#include "board_link/board_location.h"
#include "board_link/loaded_library.h"
#include "test_run/arguments.h"
#include "platform/win32_api.h"
#include "results/run_record.h"
#include "test_run/wake_signal.h"

namespace test_run {

std::string LibraryShown(const std::string& path, bool simulated) {
  return (path.empty() ? std::string("libmpusbapi.so") : path) + (simulated ? " (simulated board)" : "");
}

Runner::Runner(const RunOptions& options, const std::atomic<bool>& stop)
    : options_(options),
      listeners_(options.listeners),
      stop_(stop),
      link_(options.link ? *options.link : ownLink_) {}

bool Runner::Bind(std::string& why) {
  if (options_.link || link_.BindLibrary()) return true;
  why = link_.m_hLibrary ? "libmpusbapi.so lacks one of the seven entry points"
                         : "cannot load the USB library: " + platform::LastLoaderError();
  listeners_.Message(std::nullopt, why);
  return false;
}

Runner::Targets Runner::Boards() {
  Targets targets;
  const auto fail = [&](Status status, const std::string& why) {
    listeners_.Message(std::nullopt, why);
    targets.boards.clear();
    targets.failure = status;
    targets.why = why;
    return targets;
  };
  // Under --wait, boards not attached yet are waited for.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.frame.openWaitMs);
  const auto waitOn = [&] {
    if (stop_ || std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
  };
  if (options_.allBoards) {
    DWORD count = link_.MPUSBGetDeviceCount(kBoardDevice);
    while (count == 0 && waitOn()) count = link_.MPUSBGetDeviceCount(kBoardDevice);
    if (count == 0) return fail(Status::CannotOpen, "no board attached");
    for (DWORD i = 0; i < count; ++i) targets.boards.push_back({static_cast<int>(i), {}});
  }
  for (const BoardChoice& choice : options_.boards) {
    if (choice.instance) {
      targets.boards.push_back({*choice.instance, {}});
      continue;
    }
    board_link::LocatedBoard found = board_link::InstanceAt(link_, choice.location);
    while (found.failure == board_link::LocationFailure::NotAttached && waitOn()) {
      found = board_link::InstanceAt(link_, choice.location);
    }
    if (!found.ok()) return fail(Status::CannotOpen, "--board " + choice.location + ": " + found.sentence);
    targets.boards.push_back({static_cast<int>(found.instance), choice.location});
  }
  // Where each board asked for by number is, when the library can say: its
  // rows name it, and its opens are checked against it.
  for (Target& target : targets.boards) {
    if (target.location.empty()) target.location = board_link::LocationOf(link_, static_cast<DWORD>(target.instance)).location;
  }
  for (std::size_t i = 0; i < targets.boards.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (targets.boards[i].instance != targets.boards[j].instance) continue;
      return fail(Status::Usage, "--board " + options_.boards[j].Text() + " and " + options_.boards[i].Text() +
                                     " are the same board (instance " + std::to_string(targets.boards[i].instance) +
                                     "); give each board once");
    }
  }
  if (targets.boards.size() > static_cast<std::size_t>(MAX_BOARDS)) {
    return fail(Status::CannotOpen, "at most " + std::to_string(MAX_BOARDS) + " boards at once; " +
                                        std::to_string(targets.boards.size()) + " asked for");
  }
  return targets;
}

bool Runner::Identify(const std::vector<Target>& boards, std::string& why) {
  std::vector<ChosenBoard> chosen;
  for (const Target& target : boards) chosen.push_back({target.instance, target.location});
  const auto units = AssignUnits(options_.units, chosen, why);
  if (!units) return false;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    BoardIdentity identity;
    identity.board = chosen[i].instance;
    identity.runId = results::NewRunId();
    identity.unit = (*units)[i];
    identity.location = chosen[i].location;
    listeners_.Board(identity);
  }
  return true;
}

std::string Runner::LibraryPath() const { return link_.m_hLibrary ? platform::LoadedLibraryPath(link_.m_hLibrary) : ""; }

Status Runner::List() {
  if (std::string why; !Bind(why)) return Status::CannotOpen;
  const board_link::LoadedLibrary library = board_link::DescribeLibrary(link_);
  listeners_.Library(library.path, library.Kind());
  const DWORD count = link_.MPUSBGetDeviceCount(kBoardDevice);
  if (count == 0) {
    listeners_.Message(std::nullopt, "no board attached");
    return Status::CannotOpen;
  }
  Status worst = Status::Ok;
  for (DWORD instance = 0; instance < count; ++instance) {
    const Stamp at = listeners_.Now();
    const std::string location = board_link::LocationOf(link_, instance).location;
    const bool opened = link_.OpenSlot(0, instance) != FALSE;
    const std::string cause = opened ? std::string() : OpenFailureSentence(link_);
    link_.CloseSlot(0);
    Row row;
    row.board = static_cast<int>(instance);
    row.location = location;
    row.listing = true;
    row.kind = RowKind::Finding;
    row.step.command = "board " + std::to_string(instance);
    row.step.value = opened ? "available" : "unavailable";
    row.step.started = at.wallClock;
    row.step.startedMs = at.elapsedMs;
    if (!opened) {
      row.step.outcome = OutcomeOf(Status::CannotOpen);
      row.step.detail = cause;
      worst = Worse(worst, Status::CannotOpen);
    }
    // A board that cannot be opened is a finding of `list`: a row in every
    // format, with the status the program exits with.
    listeners_.Result(std::move(row));
  }
  return worst;
}

Status Runner::Run(const std::vector<Command>& steps) {
  const auto endWithoutBoards = [&](Status status, const std::string& why) {
    RunEnd end;
    end.how = RunEnd::How::Failed;
    end.status = status;
    end.exitCode = ExitCode(status, Signal());
    end.detail = why;
    end.at = listeners_.Now();
    listeners_.End(end);
    return status;
  };
  // The end record says what standard error said.
  if (std::string why; !Bind(why)) return endWithoutBoards(Status::CannotOpen, why);
  const Targets targets = Boards();
  if (targets.failure != Status::Ok) return endWithoutBoards(targets.failure, targets.why);
  const std::vector<Target>* boards = &targets.boards;
  if (std::string why; !Identify(*boards, why)) {
    listeners_.Message(std::nullopt, why);
    return endWithoutBoards(Status::Usage, why);
  }

  std::vector<Status> results(boards->size(), Status::Ok);
  const bool several = boards->size() > 1;
  const auto drive = [&](std::size_t index) { results[index] = Drive((*boards)[index], index, steps, several); };
  if (boards->size() == 1) {
    drive(0);
  } else {
    std::vector<std::thread> threads;
    const auto finished = std::make_unique<std::atomic<bool>[]>(boards->size());
    for (std::size_t i = 0; i < boards->size(); ++i) {
      threads.emplace_back([&drive, &finished, i] {
        drive(i);
        finished[i] = true;
      });
    }
    AwaitBoards(threads, finished.get());
    for (auto& thread : threads) thread.join();
    listeners_.AllEnded();
  }
  Status worst = Status::Ok;
  for (const Status status : results) worst = Worse(worst, status);
  return worst;
}

Status Runner::Drive(const Target& target, std::size_t slot, const std::vector<Command>& steps, bool several) {
  FrameOptions frame = options_.frame;
  frame.location = target.location;
  const int slotUsed = options_.firstSlot + static_cast<int>(slot);
  BoardSession session(link_, slotUsed, target.instance, frame, listeners_, stop_);
  BoardRun run = RunSteps(session, steps);
  SettleLastStep(session, steps, run);
  // Cut by a stop, or by output that can no longer be written; not by the
  // Ctrl-C that ends a lone sampling, which is its end.
  const bool cut = run.interrupted || listeners_.Halted();
  if (cut && options_.putBackOnStop && !EndsSampling(session, steps)) session.PutBack();
  link_.CloseSlot(slotUsed);
  if (run.interrupted && !options_.scriptName.empty()) {
    run.where = "at line " + std::to_string(run.endLine) + " of " + options_.scriptName +
                (run.where.empty() ? std::string() : " " + run.where);
  }
  if (run.interrupted && EndsSampling(session, steps)) {
    // Sampling until interrupted is how a lone `adc --count 0` is ended; its
    // failed samples, if any, still make the status.
    if (run.result == Status::Interrupted) run.result = Status::Ok;
    ++run.next;
  } else if (run.interrupted) {
    listeners_.Message(several ? std::optional<int>(target.instance) : std::nullopt,
                      "interrupted" + (run.where.empty() ? std::string() : " " + run.where));
    RecordCut(session, target.instance, steps[run.next], run.where);
    ++run.next;
  }
  RecordSkipped(target.instance, steps, run.next, run.endLine);
  EndBoard(target, run.result, run.interrupted, run.endLine, run.where, steps.size());
  return run.result;
}

Runner::BoardRun Runner::RunSteps(BoardSession& session, const std::vector<Command>& steps) {
  BoardRun run;
  for (; run.next < steps.size(); ++run.next) {
    const Command& step = steps[run.next];
    if (listeners_.Halted()) break;
    if (stop_) {
      run.lastRun = Status::Interrupted;
      run.interrupted = true;
    } else {
      listeners_.StepBegan(
          {.board = session.instance(), .index = run.next, .name = step.StepName(), .at = listeners_.Now()});
      run.lastRun = session.Run(step, run.next + 1 == steps.size());
      run.interrupted = session.WasInterrupted();
      run.where = session.StopPoint();
    }
    // The run's end names the line of its worst failure (the first of equals).
    if (run.lastRun != Status::Ok && (!run.endLine || Severity(run.lastRun) > Severity(run.result))) {
      run.endLine = step.line;
    }
    run.result = Worse(run.result, run.lastRun);
    if (run.interrupted) {
      run.endLine = step.line;
      break;
    }
    if (run.lastRun != Status::Ok && !options_.keepGoing) {
      ++run.next;
      break;
    }
  }
  return run;
}

void Runner::SettleLastStep(BoardSession& session, const std::vector<Command>& steps, BoardRun& run) {
  // An ERee that the run's last frame sent without waiting was answered
  // with fails the last line run.
  if (run.interrupted || run.next == 0 || !(run.lastRun == Status::Ok || run.lastRun == Status::ExpectationFailed)) {
    return;
  }
  const Status finished = session.Finish();
  if (finished != Status::Ok && (run.result == Status::Ok || !options_.keepGoing)) run.endLine = steps[run.next - 1].line;
  run.result = Worse(run.result, finished);
}

bool Runner::EndsSampling(const BoardSession& session, const std::vector<Command>& steps) const {
  // A stop before the first sample (the board still being opened) is an
  // interrupt like any other.
  return options_.scriptName.empty() && steps.size() == 1 && steps[0].Reads(board_facts::ResultKind::AdSample) &&
         steps[0].count == 0 && Signal() == SIGINT && session.Sampled();
}

void Runner::RecordCut(const BoardSession& session, int instance, const Command& step, const std::string& where) {
  // The line under way when the stop came, as a row of its own.
  Row cut;
  cut.board = instance;
  cut.kind = RowKind::Unfinished;
  cut.step.line = step.line;
  cut.step.command = step.label;
  cut.step.name = step.StepName();
  cut.step.outcome = test_record::Outcome::Interrupted;
  cut.step.detail = "interrupted by " + SignalName(Signal()) + (where.empty() ? std::string() : " " + where);
  const Stamp at = listeners_.Now();
  cut.step.started = at.wallClock;
  cut.step.startedMs = at.elapsedMs;
  if (session.WasInterrupted()) cut.step.beganMs = session.CommandStart().elapsedMs;  // the line was under way
  listeners_.Result(std::move(cut));
}

void Runner::RecordSkipped(int instance, const std::vector<Command>& steps, std::size_t next, int endLine) {
  for (; next < steps.size() && !listeners_.Halted(); ++next) {
    Row skipped;
    skipped.board = instance;
    skipped.kind = RowKind::Unfinished;
    skipped.step.line = steps[next].line;
    skipped.step.command = steps[next].label;
    skipped.step.name = steps[next].StepName();
    skipped.step.outcome = test_record::Outcome::Skipped;
    skipped.step.detail = "not run: the run stopped at line " + std::to_string(endLine);
    listeners_.Result(std::move(skipped));
  }
}

// A Ctrl-C or SIGTERM lands on one thread, here the one that waits for the
// boards; a board's thread blocked in the USB library (on a board server that
// does not answer) would only see the stop when that wait times out. Each
// board still running is sent one wake signal when the stop comes: the
// library ends a wait that a signal interrupts. One, not more: the board's
// cleanup after the stop (putting its lines back) must be let wait.
void Runner::AwaitBoards(std::vector<std::thread>& threads, const std::atomic<bool>* finished) {
  InstallWakeHandler();
  bool woken = false;
  for (;;) {
    bool all = true;
    for (std::size_t i = 0; i < threads.size(); ++i) {
      if (finished[i]) continue;
      all = false;
      // Not joined yet, so the thread's handle is still valid even if it has
      // just ended.
      if (stop_ && !woken) Wake(threads[i]);
    }
    if (all) return;
    woken = woken || stop_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Runner::EndBoard(const Target& target, Status result, bool interrupted, int endLine, const std::string& where,
                      std::size_t steps) {
  RunEnd end;
  end.board = target.instance;
  end.location = target.location;
  end.how = interrupted ? RunEnd::How::Interrupted : result != Status::Ok ? RunEnd::How::Failed : RunEnd::How::Completed;
  end.line = end.how == RunEnd::How::Completed ? 0 : endLine;
  end.signal = interrupted ? Signal() : 0;
  end.status = result;
  end.exitCode = ExitCode(result, Signal());
  switch (end.how) {
    case RunEnd::How::Interrupted:
      end.detail = "interrupted by " + SignalName(Signal()) + (where.empty() ? std::string() : " " + where);
      break;
    case RunEnd::How::Failed:
      end.detail = "failed" + (endLine ? " at line " + std::to_string(endLine) : std::string()) + ": " +
                   StatusName(result);
      break;
    case RunEnd::How::Completed:
      end.detail = "completed " + std::to_string(steps) + (steps == 1 ? " step" : " steps");
      break;
  }
  end.at = listeners_.Now();
  listeners_.End(end);
}

int Runner::Signal() const {
  const int signal = options_.stopSignal ? options_.stopSignal->load() : 0;
  return signal ? signal : SIGINT;
}

}  // namespace test_run
