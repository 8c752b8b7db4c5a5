#include "cli/runner.h"

#include <istream>
#include <thread>

#include "cli/arguments.h"
#include "platform/win32_api.h"

namespace cli {

Runner::Runner(const RunOptions& options, Reporter& reporter, const std::atomic<bool>& stop)
    : options_(options), reporter_(reporter), stop_(stop) {}

bool Runner::Bind() {
  if (link_.BindLibrary()) return true;
  reporter_.Message(std::nullopt, link_.m_hLibrary ? "libmpusbapi.so lacks one of the seven entry points"
                                                   : "cannot load the USB library: " + platform::LastLoaderError());
  return false;
}

std::optional<std::vector<int>> Runner::Boards() {
  std::vector<int> boards = options_.boards;
  if (options_.allBoards) {
    const DWORD count = link_.MPUSBGetDeviceCount(kBoardDevice);
    if (count == 0) {
      reporter_.Message(std::nullopt, "no board attached");
      return std::nullopt;
    }
    for (DWORD i = 0; i < count; ++i) boards.push_back(static_cast<int>(i));
  }
  if (boards.size() > static_cast<std::size_t>(MAX_BOARDS)) {
    reporter_.Message(std::nullopt, "at most " + std::to_string(MAX_BOARDS) + " boards at once; " +
                                        std::to_string(boards.size()) + " asked for");
    return std::nullopt;
  }
  return boards;
}

Status Runner::List() {
  if (!Bind()) return Status::CannotOpen;
  const DWORD count = link_.MPUSBGetDeviceCount(kBoardDevice);
  if (count == 0) {
    reporter_.Message(std::nullopt, "no board attached");
    return Status::CannotOpen;
  }
  Status worst = Status::Ok;
  for (DWORD instance = 0; instance < count; ++instance) {
    bool opened = false;
    const std::string cause =
        CaptureLibraryMessages([&] { return link_.OpenSlot(0, instance) != FALSE; }, opened);
    link_.CloseSlot(0);
    Row row;
    row.board = static_cast<int>(instance);
    row.command = "board " + std::to_string(instance);
    row.value = opened ? "available" : "unavailable";
    if (!opened) {
      row.detail = cause.empty() ? "cannot be opened" : cause;
      worst = Worse(worst, Status::CannotOpen);
    }
    // A board that cannot be opened is a finding of `list`, not a failure
    // of the row: show it as a result.
    reporter_.Result(row, true);
  }
  return worst;
}

Status Runner::Run(const std::vector<Command>& steps) {
  if (!Bind()) return Status::CannotOpen;
  const auto boards = Boards();
  if (!boards) return Status::CannotOpen;

  std::vector<Status> results(boards->size(), Status::Ok);
  const auto drive = [&](std::size_t index) {
    BoardSession session(link_, static_cast<int>(index), (*boards)[index], options_.frame, reporter_, stop_);
    for (const Command& step : steps) {
      if (stop_) break;
      results[index] = session.Run(step);
      if (results[index] != Status::Ok) break;
    }
    link_.CloseSlot(static_cast<int>(index));
  };
  if (boards->size() == 1) {
    drive(0);
  } else {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < boards->size(); ++i) threads.emplace_back(drive, i);
    for (auto& thread : threads) thread.join();
  }
  Status worst = Status::Ok;
  for (const Status status : results) worst = Worse(worst, status);
  return worst;
}

bool ReadScript(std::istream& in, const std::string& name, const std::string& localeCodeset,
                std::vector<Command>& steps, Reporter& reporter) {
  ScriptParser parser(localeCodeset);
  int lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    std::vector<std::string> words;
    std::string why;
    if (!SplitScriptLine(line, words, why)) {
      reporter.Message(std::nullopt, name + ":" + std::to_string(lineNumber) + ": " + why);
      return false;
    }
    if (words.empty()) continue;
    Command step;
    try {
      step = parser.Parse(words);
    } catch (const CLI::ParseError& e) {
      reporter.Message(std::nullopt, name + ":" + std::to_string(lineNumber) + ": " + e.what());
      return false;
    }
    step.line = lineNumber;
    steps.push_back(step);
  }
  if (in.bad()) {
    reporter.Message(std::nullopt, name + ": cannot be read");
    return false;
  }
  if (steps.empty()) {
    reporter.Message(std::nullopt, name + ": holds no command");
    return false;
  }
  return true;
}

}  // namespace cli
