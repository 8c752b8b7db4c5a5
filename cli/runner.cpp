/*
 * Drives one or more USB boards through a list of commands and reads such a list from a script.
 * ReadScript parses the whole script into steps, each with its line number, which Run later uses
 * to say where an interrupt struck. Run and List both bind the USB library before any other call
 * on the link. Run gives each board its own slot, session and result, with a thread apiece when
 * there are several, and returns the worst result.
 */
#include "cli/runner.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <istream>
#include <thread>

#include "cli/arguments.h"
#include "platform/win32_api.h"
#include "bytes/utf8.h"
#include "bytes/hex.h"

namespace cli {

Runner::Runner(const RunOptions& options, Reporter& reporter, const std::atomic<bool>& stop)
    : options_(options), reporter_(reporter), stop_(stop) {}

bool Runner::Bind() {
  // A library handle that is set after a failed bind means the library loaded but lacks a
  // function; a null one means it did not load, and only then is the loader's error worth quoting.
  if (link_.BindLibrary()) return true;
  reporter_.Message(std::nullopt, link_.m_hLibrary ? "libmpusbapi.so lacks one of the seven entry points"
                                                   : "cannot load the USB library: " + platform::LastLoaderError());
  return false;
}

std::optional<std::vector<int>> Runner::Boards() {
  std::vector<int> boards = options_.boards;
  if (options_.allBoards) {
    // Under --wait, boards not attached yet are waited for.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.frame.openWaitMs);
    DWORD count = link_.MPUSBGetDeviceCount(kBoardDevice);
    // Polls every 100 ms and stops at the first count above zero, so boards attached later are not
    // included. A wait of 0 asks just once; one of 250 ms asks at about 0, 100, 200 and 300 ms.
    // The steady clock keeps the limit right when the system time is changed.
    while (count == 0 && !stop_ && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      count = link_.MPUSBGetDeviceCount(kBoardDevice);
    }
    if (count == 0) {
      reporter_.Message(std::nullopt, "no board attached");
      return std::nullopt;
    }
    for (DWORD i = 0; i < count; ++i) boards.push_back(static_cast<int>(i));
  }
  // Run uses a board's position in this list as its slot number, so the list may not be longer
  // than there are slots.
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
    const Stamp at = reporter_.Now();
    const bool opened = link_.OpenSlot(0, instance) != FALSE;
    // The cause is read from the link before CloseSlot uses it again. Slot 0 serves every board in
    // turn, so it is closed before the next is opened.
    const std::string cause = opened ? std::string() : OpenFailureSentence(link_);
    link_.CloseSlot(0);
    Row row;
    row.board = static_cast<int>(instance);
    row.command = "board " + std::to_string(instance);
    row.value = opened ? "available" : "unavailable";
    row.at = at;
    if (!opened) {
      row.status = Status::CannotOpen;
      row.detail = cause;
      worst = Worse(worst, row.status);
    }
    // A board that cannot be opened is a finding of `list`: a row in every
    // format, with the status the program exits with.
    reporter_.Finding(row);
  }
  return worst;
}

Status Runner::Run(const std::vector<Command>& steps) {
  if (!Bind()) return Status::CannotOpen;
  const auto boards = Boards();
  if (!boards) return Status::CannotOpen;

  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<Status> results(boards->size(), Status::Ok);
  const bool several = boards->size() > 1;
  // `index` is the slot and the place in `results`; the board's number is looked up. With boards 4
  // and 7, index 1 drives board 7 in slot 1. Captures by reference, which holds because the
  // threads are joined before Run returns.
  const auto drive = [&](std::size_t index) {
    BoardSession session(link_, static_cast<int>(index), (*boards)[index], options_.frame, reporter_, stop_);
    std::string where;
    for (const Command& step : steps) {
      if (reporter_.OutputFailed()) break;
      if (stop_) {
        results[index] = Status::Interrupted;
      } else {
        // The last step is recognised by its address, not its content, so an equal command earlier
        // in the script is not taken for it. `step` must stay a reference for this.
        results[index] = session.Run(step, &step == &steps.back());
        where = session.StopPoint();
      }
      if (results[index] == Status::Interrupted && !options_.scriptName.empty()) {
        where = "at line " + std::to_string(step.line) + " of " + options_.scriptName +
                (where.empty() ? std::string() : " " + where);
      }
      if (results[index] != Status::Ok) break;
    }
    // An expectation that failed still leaves a session to finish properly; after an interrupt or
    // another error it is skipped. Worse keeps the earlier failure when finishing succeeds.
    if (results[index] == Status::Ok || results[index] == Status::ExpectationFailed) {
      results[index] = Worse(results[index], session.Finish());
    }
    link_.CloseSlot(static_cast<int>(index));
    if (results[index] != Status::Interrupted) return;
    // Sampling until interrupted is how a lone `adc --count 0` is ended.
    const bool endsSampling = options_.scriptName.empty() && steps.size() == 1 && steps[0].verb == Verb::Adc &&
                              steps[0].count == 0 && options_.stopSignal && *options_.stopSignal == SIGINT;
    if (endsSampling) {
      results[index] = Status::Ok;
      return;
    }
    reporter_.Message(several ? std::optional<int>((*boards)[index]) : std::nullopt,
                      "interrupted" + (where.empty() ? std::string() : " " + where));
  };
  if (boards->size() == 1) {
    drive(0);
  } else {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < boards->size(); ++i) threads.emplace_back(drive, i);
    for (auto& thread : threads) thread.join();
  }
  Status worst = Status::Ok;
  // Read only after the joins above, when no thread writes to `results` any more.
  for (const Status status : results) worst = Worse(worst, status);
  return worst;
}

// On false, `steps` may already hold the lines before the refused one, so the caller must not run
// them.
bool ReadScript(std::istream& in, const std::string& name, bool checksum, std::vector<Command>& steps,
                Reporter& reporter) {
  ScriptParser parser(checksum);
  const auto refuse = [&](int lineNumber, const std::string& why) {
    reporter.Message(std::nullopt, Echo(name, std::string::npos) + ":" + std::to_string(lineNumber) + ": " + why);
    return false;
  };
  int lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank lines count too, so that the numbers match what an editor shows.
    ++lineNumber;
    // A UTF-8 byte order mark would otherwise become part of the first word and make a valid
    // command unknown.
    if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    // The offset counts bytes from 0 and the column from 1: a bad byte at offset 4 is reported at
    // column 5.
    if (const auto bad = bytes::FirstInvalidUtf8(line)) {
      return refuse(lineNumber, "is not UTF-8 (byte 0x" + bytes::HexUpper(static_cast<unsigned char>(line[*bad]), 2) +
                                    " at column " + std::to_string(*bad + 1) + ")");
    }
    std::vector<std::string> words;
    std::string why;
    if (!SplitScriptLine(line, words, why)) return refuse(lineNumber, why);
    if (words.empty()) continue;
    Command step;
    try {
      step = parser.Parse(words);
    } catch (const CLI::ParseError& e) {
      std::string why = e.what();
      // Frame options and the like hold for the whole run, not for one line.
      for (const char* option : {"--board", "--checksum", "--no-reply", "--format", "--trace", "--timeout", "--wait"}) {
        // Relies on the wording of CLI11's message: the hint is added only if it names the option
        // and calls it not expected.
        if (why.find(option) != std::string::npos && why.find("not expected") != std::string::npos) {
          why += " (" + std::string(option) + " is quorvel's own option: give it before `run` on the command line)";
          break;
        }
      }
      // CLI11 repeats words of the line; a script's bytes never reach the terminal raw.
      return refuse(lineNumber, Echo(why, kEchoLimit * 4));
    }
    step.line = lineNumber;
    steps.push_back(step);
  }
  // getline ends the loop alike at the end of the file and on a read error. Without this test a
  // script cut short would run as if whole, or be called empty.
  if (in.bad()) {
    reporter.Message(std::nullopt, Echo(name, std::string::npos) + ": cannot be read");
    return false;
  }
  if (steps.empty()) {
    reporter.Message(std::nullopt, Echo(name, std::string::npos) + ": holds no command");
    return false;
  }
  return true;
}

}  // namespace cli
