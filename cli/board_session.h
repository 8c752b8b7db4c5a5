// One board driven through one slot of the board link: runs commands,
// turns each exchange's outcome into a status, and reports results. One
// session per thread; sessions of different boards run at the same time.
#pragma once

#include <atomic>
#include <string>

#include "board_link/board_link.h"
#include "cli/command.h"
#include "cli/reporter.h"
#include "cli/status.h"

namespace cli {

struct FrameOptions {
  bool checksum = false;  // frames carry a checksum
  bool noReply = false;   // PD, PO, MD and LD wait for no reply
};

class BoardSession {
 public:
  // `stop` ends repeated sampling early (an interrupt).
  BoardSession(CBoardLink& link, int slot, int instance, FrameOptions options, Reporter& reporter,
               const std::atomic<bool>& stop);

  // Runs one command (any but list and run) and reports its rows.
  Status Run(const Command& command);

 private:
  struct Answer {
    Status status = Status::Ok;
    CString reply;
    std::string detail;  // why, when status is not Ok
  };
  // One exchange of the command text; the board's refusal (ERee) is a
  // BoardError answer.
  Answer Exchange(const CString& text, bool waitReply);

  // A command that only sets something; `written` is the value it wrote.
  Status Simple(const Command& command, const CString& text, const std::string& written);
  Status Input(const Command& command);
  Status Sample(const Command& command);
  Status RawCommand(const Command& command);
  Status SelfTest(const Command& command);
  Status Fail(const Command& command, Status status, const std::string& detail);
  Row MakeRow(const Command& command) const;

  CBoardLink& link_;
  int slot_;
  int instance_;
  FrameOptions options_;
  Reporter& reporter_;
  const std::atomic<bool>& stop_;
  Stamp commandStart_;  // when the command being run began
};

// Opening a board prints the library's cause on standard error; this runs
// `open` with standard error captured (under the reporter's lock) and
// returns what was printed. Opening is brief; transfers never run here.
std::string CaptureLibraryMessages(const std::function<bool()>& open, bool& opened);

}  // namespace cli
