// One board driven through one slot of the board link: runs commands,
// turns each exchange's outcome into a status, and reports results. One
// session per thread; sessions of different boards run at the same time and
// share nothing but the link's library and the reporter.
//
// Every reply is checked against the frame it was read for
// (protocol::CheckReply): a reply that answers another command, or is cut
// short, is never taken as a result. A reply that a frame sent without
// waiting, or the board's late answer to a frame whose wait timed out or
// was interrupted, is read away before the next frame, or read past when it
// comes later still (protocol::UnansweredFrames).
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "board_link/board_link.h"
#include "cli/command.h"
#include "cli/reporter.h"
#include "cli/status.h"
#include "protocol/transaction.h"
#include "protocol/unanswered_frames.h"

namespace cli {

// The console's wait for a reply: 50 reads of 50 ms, each followed by 10 ms.
inline constexpr long kDefaultReplyTimeoutMs =
    protocol::kReadAttempts * static_cast<long>(protocol::kReadTimeoutMs + protocol::kRetryPauseMs);

struct FrameOptions {
  bool checksum = false;  // frames carry a checksum
  bool noReply = false;   // PD, PO, MD and LD wait for no reply
  long replyTimeoutMs = kDefaultReplyTimeoutMs;  // how long a reply is waited for
  long openWaitMs = 0;    // how long a board that cannot be opened is tried again (--wait)
};

class BoardSession {
 public:
  // `stop` (an interrupt) ends the command in progress within about 50 ms:
  // Run then returns Status::Interrupted and StopPoint() says where.
  BoardSession(CBoardLink& link, int slot, int instance, FrameOptions options, Reporter& reporter,
               const std::atomic<bool>& stop);

  // Runs one command (any but list and run) and reports its rows.
  // `lastOfRun`: no command follows on this board, so a reply left behind
  // is listened for before the command is reported done.
  Status Run(const Command& command, bool lastOfRun = false);
  // After Status::Interrupted: where in the command it stopped ("after 4 of
  // 100 samples"), or empty.
  const std::string& StopPoint() const { return stopPoint_; }
  // Where the board's run ends, before the link is closed: an ERee that a
  // frame sent without waiting was answered with (heard within a short
  // grace) fails the last command. Ok when nothing was left behind.
  Status Finish();
  // Whether the last command was cut short by an interrupt; its status may
  // still be a failure it had found before (failed samples).
  bool WasInterrupted() const { return interrupted_; }

 private:
  struct Answer {
    Status status = Status::Ok;
    CString reply;
    CString value;       // the reply's value (PI, AD, or a raw text's rest)
    std::string detail;  // why, when status is not Ok
  };
  // One exchange of the command text, the reply checked against it.
  // `cleanUp` lets the clean-up after a fault or an interrupt still reach
  // the board; once interrupted it waits only briefly for each reply.
  Answer Exchange(const CString& text, bool waitReply, bool cleanUp = false);
  std::string OpenFailure();
  using Clock = std::chrono::steady_clock;
  // Sleeps `pause`, ended early (within a few milliseconds) by a stop.
  void PauseUnlessStopped(Clock::duration pause, bool ignoreStop) const;
  // What reading away left-behind replies found, as an answer; false when
  // the link is in step.
  static bool LeftBehind(const protocol::UnansweredFrames::Found& found, Answer& answer);
  // Listens a short grace for replies left behind by frames sent without
  // waiting (protocol::UnansweredFrames::Settle).
  Answer Settle();

  // A command that only sets something; `written` is the value it wrote.
  Status Simple(const Command& command, const CString& text, const std::string& written);
  Status Input(const Command& command);
  Status Sample(const Command& command);
  Status RawCommand(const Command& command);
  Status SelfTest(const Command& command);
  Status Fail(const Command& command, Status status, const std::string& detail);
  Status Interrupted(const std::string& where);
  Row MakeRow(const Command& command) const;

  CBoardLink& link_;
  int slot_;
  int instance_;
  FrameOptions options_;
  Reporter& reporter_;
  const std::atomic<bool>& stop_;
  std::string stopPoint_;
  bool interrupted_ = false;
  Stamp commandStart_;  // when the command being run began
  std::optional<Command> lastCommand_;
  bool lastOfRun_ = false;
  protocol::UnansweredFrames unanswered_;
};

// Why the library's last open on this thread failed, from its optional
// _MPUSBGetLastError; a generic sentence for a library without it.
std::string OpenFailureSentence(CBoardLink& link);

}  // namespace cli
