// One board's commands for the tool: each command run through the board
// client (board_client::BoardClient, which owns the link, the replies and
// their checks), its failures turned into exit statuses and rows, its
// rows handed to the run's listeners. One session per thread; sessions of
// different boards run at the same time and share nothing but the link's
// library and the listeners.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board_client/board_client.h"
#include "board_link/board_link.h"
#include "test_run/command.h"
#include "test_run/run_listener.h"
#include "test_run/status.h"

namespace test_run {

using board_client::kDefaultReplyTimeoutMs;
using FrameOptions = board_client::Options;

class BoardSession {
 public:
  // `stop` (an interrupt) ends the command in progress within about 50 ms:
  // Run then returns Status::Interrupted and StopPoint() says where.
  BoardSession(CBoardLink& link, int slot, int instance, FrameOptions options, RunListeners& listeners,
               const std::atomic<bool>& stop);

  // Runs one command (any but list and run) and hands on its rows.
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
  // Whether `adc` read a sample: a stop before that (the board still being
  // opened) did not end sampling.
  bool Sampled() const { return sampled_; }
  // When the last command run began.
  const Stamp& CommandStart() const { return commandStart_; }
  int instance() const { return instance_; }
  // After a stop, when a command of this session set what B or C drives and
  // the link is still open: ports B and C back as inputs with their latches
  // cleared, as the self-test leaves them, ignoring the stop and ending at
  // the first frame that fails (a board gone). Nothing goes to the listeners.
  void PutBack();

 private:
  // A failure of the client as this command's status and row.
  Status Fail(const Command& command, const board_client::Failure& failure);

  // A row's command (BoardClient::Command); its result's value is the
  // reply's value, else `written`, the value it wrote.
  Status Simple(const Command& command, const board_facts::CommandFacts& row, std::span<const int> arguments,
                const CString& text, const std::string& written);
  Status Input(const Command& command);
  Status Sample(const Command& command);
  Status RawCommand(const Command& command);
  Status SelfTest(const Command& command);
  // A settling time: no frame, ended early by an interrupt.
  Status Wait(const Command& command);
  Status Fail(const Command& command, Status status, const std::string& detail);
  // Hands on a row of the command's: a failure's status as its outcome.
  void Report(Row row, Status status = Status::Ok);
  Status Interrupted(const std::string& where);
  Row MakeRow(const Command& command) const;

  int instance_;
  FrameOptions options_;
  RunListeners& listeners_;
  const std::atomic<bool>& stop_;
  board_client::BoardClient client_;
  std::string stopPoint_;
  bool interrupted_ = false;
  bool sampled_ = false;
  Stamp commandStart_;  // when the command being run began
  std::optional<Command> lastCommand_;
  // A command of this session may have set what B or C drives (a raw
  // frame might have): what PutBack undoes.
  bool setPorts_ = false;
  bool lastOfRun_ = false;
};

using board_client::OpenFailureSentence;

}  // namespace test_run
