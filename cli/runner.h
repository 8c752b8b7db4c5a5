// Runs what the command line asked for: binds the USB library once, picks
// the boards, and drives each board from its own thread on its own slot.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "cli/board_session.h"
#include "cli/command.h"
#include "cli/reporter.h"
#include "cli/status.h"

namespace cli {

struct RunOptions {
  std::vector<int> boards;  // instances; empty with allBoards
  bool allBoards = false;
  FrameOptions frame;
  std::string scriptName;  // `run`'s file as the person named it; empty for one command
  // The signal that raised the stop flag (0 while none did): a lone
  // `adc --count 0` is meant to be ended by SIGINT.
  const std::atomic<int>* stopSignal = nullptr;
};

class Runner {
 public:
  Runner(const RunOptions& options, Reporter& reporter, const std::atomic<bool>& stop);

  // `list`: every board the library counts, whether it opens, and why not.
  Status List();
  // The steps (one command, or a script's lines) on every chosen board at
  // once; each board stops at its first failed step. An interrupt ends every
  // board's run with Status::Interrupted and one line per board on standard
  // error saying where it stopped.
  Status Run(const std::vector<Command>& steps);

 private:
  // Loads the library; false (after a message) when it cannot be had.
  bool Bind();
  // The instances to drive; nullopt (after a message) when there are none.
  std::optional<std::vector<int>> Boards();

  RunOptions options_;
  Reporter& reporter_;
  const std::atomic<bool>& stop_;
  CBoardLink link_;
};

// Reads a script: UTF-8 whatever the locale (a byte-order mark at its start
// skipped), one command per line, '#' comments, blank lines skipped. Every
// line is checked before anything is sent (`checksum`: frames carry one,
// for the board's frame limit); false (after a message naming the line,
// its text escaped and cut) on the first bad one.
bool ReadScript(std::istream& in, const std::string& name, bool checksum, std::vector<Command>& steps,
                Reporter& reporter);

}  // namespace cli
