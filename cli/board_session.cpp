#include "cli/board_session.h"

#include "board_facts/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "board_facts/board_facts.h"
#include "board_facts/commands.h"
#include "board_link/slot_pipes.h"
#include "bytes/readable.h"
#include "cli/arguments.h"
#include "cli/selftest.h"
#include "protocol/commands.h"
#include "protocol/frame.h"
#include "protocol/lcd_text.h"
#include "protocol/reply_check.h"

namespace cli {

namespace {

// After an interrupt the board is put back in short order or not at all: a
// board that does not answer this fast is not waited for.
constexpr long kCleanUpTimeoutMs = 200;
// How often a board that cannot be opened is tried again under --wait, and
// how soon a stop ends the pause between two tries.
constexpr auto kOpenRetry = std::chrono::milliseconds(100);
constexpr auto kStopPoll = std::chrono::milliseconds(5);
// How long, where a run ends, replies to frames sent without waiting are
// waited for: a board answers within milliseconds, or (in no-reply mode) not.
constexpr long kSettleGraceMs = 100;

// One byte as two upper-case hex digits, as the board writes them.
std::string Hex2(unsigned value) { return protocol::Hex02(static_cast<int>(value & 0xFF)); }

std::string Duration(long ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

bool AllHex(const CString& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The commands a board in no-reply mode leaves unanswered.
bool SilentInNoReplyMode(const CString& text) {
  const board_facts::CommandFacts* command = board_facts::FindCommand(text);
  return command && command->unansweredInNoReply;
}

}  // namespace

std::string OpenFailureSentence(CBoardLink& link) {
  if (!link.MPUSBGetLastError) return "the USB library does not say why";
  char sentence[512] = "";
  const DWORD code = link.MPUSBGetLastError(sentence, sizeof sentence);
  if (sentence[0] != '\0') return sentence;
  return code == MPUSB_ERROR_NONE ? "the USB library does not say why" : "error " + std::to_string(code);
}

// Why a transfer failed, when the library says so (a simulated board that
// cannot keep the change); `otherwise` when it does not.
static std::string WriteFailure(CBoardLink& link, const std::string& otherwise) {
  if (!link.MPUSBGetLastError) return otherwise;
  char sentence[512] = "";
  if (link.MPUSBGetLastError(sentence, sizeof sentence) == MPUSB_ERROR_NONE || sentence[0] == '\0') return otherwise;
  return sentence;
}

BoardSession::BoardSession(CBoardLink& link, int slot, int instance, FrameOptions options, Reporter& reporter,
                           const std::atomic<bool>& stop)
    : link_(link), slot_(slot), instance_(instance), options_(options), reporter_(reporter), stop_(stop) {}

std::string BoardSession::OpenFailure() {
  return "cannot open board " + std::to_string(instance_) + ": " + OpenFailureSentence(link_);
}

void BoardSession::PauseUnlessStopped(Clock::duration pause, bool ignoreStop) const {
  const auto until = Clock::now() + pause;
  for (auto now = Clock::now(); now < until && (ignoreStop || !stop_); now = Clock::now()) {
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kStopPoll));
  }
}

BoardSession::Answer BoardSession::Exchange(const CString& text, bool waitReply, bool cleanUp) {
  const bool ignoreStop = cleanUp;
  Answer answer;
  if (stop_ && !ignoreStop) {
    answer.status = Status::Interrupted;
    return answer;
  }
  SlotPipes pipes(link_, slot_, static_cast<DWORD>(instance_));
  if (!pipes.IsOpen()) {
    // Under --wait, a board not yet attached or held by another program is
    // tried again until the wait is over.
    const auto giveUp = Clock::now() + std::chrono::milliseconds(options_.openWaitMs);
    while (!pipes.Open()) {
      // The last try failed: that is the board's answer, even when a stop
      // came while it was under way. A stop ends only a wait that goes on.
      const bool waitOver = Clock::now() >= giveUp;
      if (waitOver || (stop_ && !ignoreStop)) {
        answer.status = waitOver ? Status::CannotOpen : Status::Interrupted;
        answer.detail = waitOver ? OpenFailure()
                                 : "while waiting for board " + std::to_string(instance_) +
                                       " to open: " + OpenFailureSentence(link_);
        return answer;
      }
      PauseUnlessStopped(std::min<Clock::duration>(kOpenRetry, giveUp - Clock::now()), ignoreStop);
    }
  }

  const long timeout =
      std::max(1L, cleanUp && stop_ ? std::min(options_.replyTimeoutMs, kCleanUpTimeoutMs) : options_.replyTimeoutMs);
  const auto stopRequested = ignoreStop ? std::function<bool()>() : [this] { return stop_.load(); };
  // A reply left behind is read away first (a late one is waited for no
  // longer than this exchange's own time-out).
  if (LeftBehind(unanswered_.BringInStep(pipes, timeout, stopRequested), answer)) return answer;
  protocol::ExchangePolicy policy = protocol::StepwisePolicy(timeout, stopRequested);
  unanswered_.Guard(policy, text);
  const protocol::Exchange exchange = protocol::RunExchange(pipes, text, options_.checksum, waitReply, policy);
  unanswered_.Record(text, exchange.outcome, timeout);
  // The library ends a wait on a board server when a signal arrives, and the
  // link with it: a transfer broken while a stop is asked for is the stop.
  const bool brokenByStop = stop_ && !ignoreStop && !pipes.IsOpen() &&
                            (exchange.outcome == protocol::Outcome::TimedOut ||
                             exchange.outcome == protocol::Outcome::WriteFailed);
  if (brokenByStop) {
    answer.status = Status::Interrupted;
    answer.detail = "while waiting for the reply to " + bytes::EscapedText(text);
    return answer;
  }
  switch (exchange.outcome) {
    case protocol::Outcome::OpenFailed:
      answer.status = Status::CannotOpen;
      answer.detail = OpenFailure();
      break;
    case protocol::Outcome::Sent:
      break;
    case protocol::Outcome::WriteFailed:
      answer.status = Status::NoReply;
      answer.detail = WriteFailure(link_, "the frame could not be written; the link is closed (board unplugged?)");
      break;
    case protocol::Outcome::Interrupted:
      answer.status = Status::Interrupted;
      answer.detail = "while waiting for the reply to " + bytes::EscapedText(text);
      break;
    case protocol::Outcome::TimedOut:
      answer.status = Status::NoReply;
      if (!pipes.IsOpen()) {
        answer.detail = WriteFailure(link_, "the link broke while waiting for the reply (board unplugged?)");
      } else {
        answer.detail = "no reply within " + Duration(timeout);
        if (SilentInNoReplyMode(text)) {
          answer.detail += " (a board left in no-reply mode by a `mode` with --no-reply answers PD, PO, MD and LD "
                           "with nothing: give --no-reply, or send `mode` without it)";
        }
      }
      break;
    case protocol::Outcome::Replied: {
      answer.reply = exchange.reply;
      const protocol::ReplyCheck check = protocol::CheckReply(text, exchange.reply);
      answer.value = check.value;
      if (check.status != protocol::ReplyCheck::Status::Answers) {
        answer.status = Status::BoardError;
        answer.detail = check.sentence;
        if (check.status == protocol::ReplyCheck::Status::BoardError && check.errorCode == 2) {
          answer.detail += " (the frame options must match the last `mode`: give --checksum exactly when that "
                           "`mode` was given --checksum)";
        }
      }
      break;
    }
  }
  return answer;
}

bool BoardSession::LeftBehind(const protocol::UnansweredFrames::Found& found, Answer& answer) {
  using Kind = protocol::UnansweredFrames::Found::Kind;
  switch (found.kind) {
    case Kind::InStep:
      return false;
    case Kind::BoardError:
      answer.status = Status::BoardError;
      answer.reply = found.reply;
      answer.detail = found.check.sentence + " (to " + bytes::EscapedText(found.frame) + ", sent without waiting for its reply)";
      break;
    case Kind::LinkBroke:
      answer.status = Status::NoReply;
      answer.detail = "the link broke while replies left behind were read away (board unplugged?)";
      break;
    case Kind::Interrupted:
      answer.status = Status::Interrupted;
      answer.detail = "while replies left behind were read away";
      break;
  }
  return true;
}

BoardSession::Answer BoardSession::Settle() {
  Answer answer;
  if (unanswered_.empty()) return answer;
  SlotPipes pipes(link_, slot_, static_cast<DWORD>(instance_));
  const long grace = std::min(options_.replyTimeoutMs, kSettleGraceMs);
  LeftBehind(unanswered_.Settle(pipes, grace, [this] { return stop_.load(); }), answer);
  return answer;
}

Status BoardSession::Finish() {
  if (!lastCommand_) return Status::Ok;
  const Answer answer = Settle();
  return answer.status == Status::Ok ? Status::Ok : Fail(*lastCommand_, answer.status, answer.detail);
}

Row BoardSession::MakeRow(const Command& command) const {
  Row row;
  row.board = instance_;
  row.line = command.line;
  row.command = command.label;
  row.at = commandStart_;
  return row;
}

Status BoardSession::Fail(const Command& command, Status status, const std::string& detail) {
  // An interrupt is not a result of the board, so it gets no row; the detail becomes the stop
  // point instead.
  if (status == Status::Interrupted) return Interrupted(detail);
  Row row = MakeRow(command);
  row.status = status;
  row.detail = detail;
  // When it was seen (after a time-out, late in a series of samples), so
  // that a log's times never go back.
  row.at = reporter_.Now();
  reporter_.Result(row, true);
  return status;
}

Status BoardSession::Interrupted(const std::string& where) {
  stopPoint_ = where;
  interrupted_ = true;
  return Status::Interrupted;
}

Status BoardSession::Simple(const Command& command, const CString& text, const std::string& written) {
  Answer answer = Exchange(text, !options_.noReply);
  // The run's last frame sent without waiting: its refusal, if one comes, is
  // heard before the command is reported done.
  if (answer.status == Status::Ok && options_.noReply && lastOfRun_) answer = Settle();
  if (answer.status != Status::Ok) return Fail(command, answer.status, answer.detail);
  Row row = MakeRow(command);
  row.value = written;
  reporter_.Result(row, true);
  return Status::Ok;
}

Status BoardSession::Input(const Command& command) {
  const Answer answer = Exchange(protocol::PortInputCommand(command.port), true);
  if (answer.status != Status::Ok) return Fail(command, answer.status, answer.detail);
  const auto value = AllHex(answer.value) ? ParseHexByte(answer.value) : std::nullopt;
  if (!value) {
    return Fail(command, Status::BoardError, "the reply \"" + bytes::EscapedText(answer.reply) + "\" holds no port value");
  }
  Row row = MakeRow(command);
  row.value = Hex2(*value);
  if (command.expect && ((*value ^ *command.expect) & command.mask) != 0) {
    row.status = Status::ExpectationFailed;
    row.detail = "read " + Hex2(*value) + ", expected " + Hex2(*command.expect) +
                 (command.mask != 0xFF ? " under mask " + Hex2(command.mask) : "");
  }
  reporter_.Finding(row);
  return row.status;
}

Status BoardSession::Sample(const Command& command) {
  const auto start = Clock::now();
  const auto interval = std::chrono::milliseconds(command.intervalMs);
  // Two slow exchanges in a row, not one: a single late sample is the
  // machine's scheduling, not the board.
  int slowInARow = 0;
  bool toldSlow = false;
  Status worst = Status::Ok;
  long sample = 0;
  const auto where = [&] {
    return "after " + std::to_string(sample) +
           (command.count ? " of " + std::to_string(command.count) : std::string()) + " samples";
  };
  for (; command.count == 0 || sample < command.count; ++sample) {
    // Samples that failed before the interrupt stay the status.
    if (stop_) return Worse(worst, Interrupted(where()));
    if (reporter_.OutputFailed()) break;
    if (sample > 0 && command.intervalMs > 0) {
      const auto due = start + interval * sample;
      PauseUnlessStopped(due - Clock::now(), false);
      if (stop_) return Worse(worst, Interrupted(where()));
    }
    const Stamp at = reporter_.Now();
    const auto sampleStart = Clock::now();
    const Answer answer = Exchange(protocol::AdCommand(command.channel), true);
    if (answer.status == Status::Interrupted) return Worse(worst, Interrupted(where()));
    if (answer.status != Status::Ok) return Worse(worst, Fail(command, answer.status, answer.detail));
    int value = -1;
    if (!AllHex(answer.value) || !protocol::AdValueField(answer.reply, value) || value < 0 || value > board_facts::kAdMaximum) {
      return Worse(worst, Fail(command, Status::BoardError,
                               "the reply \"" + bytes::EscapedText(answer.reply) + "\" holds no A/D value"));
    }
    const auto took = Clock::now() - sampleStart;
    if (command.intervalMs > 0 && command.count != 1 && !toldSlow) {
      slowInARow = took > interval ? slowInARow + 1 : 0;
      if (slowInARow == 2) {
        toldSlow = true;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        reporter_.Note(MakeRow(command), "the board takes " + std::to_string(ms) + " ms per sample, longer than " +
                                             "--interval " + std::to_string(command.intervalMs) +
                                             "; samples follow one another as fast as it answers");
      }
    }
    Row row = MakeRow(command);
    row.value = std::to_string(value);
    row.numeric = true;
    row.at = at;
    if (command.range && (value < command.range->first || value > command.range->second)) {
      row.status = Status::ExpectationFailed;
      row.detail =
          row.value + " outside " + std::to_string(command.range->first) + ":" + std::to_string(command.range->second);
    }
    reporter_.Finding(row);
    worst = Worse(worst, row.status);
  }
  return worst;
}

Status BoardSession::RawCommand(const Command& command) {
  Answer answer = Exchange(command.text, !options_.noReply);
  if (answer.status == Status::Ok && options_.noReply && lastOfRun_) {
    const CString reply = answer.reply;
    answer = Settle();
    answer.reply = reply;
  }
  if (answer.status != Status::Ok) return Fail(command, answer.status, answer.detail);
  Row row = MakeRow(command);
  row.value = bytes::EscapedText(answer.reply);
  reporter_.Result(row, true);
  return Status::Ok;
}

Status BoardSession::SelfTest(const Command& command) {
  std::vector<LoopbackReading> readings[2];  // B drives C, C drives B
  Answer answer;
  for (const LoopbackStep& step : LoopbackSteps()) {
    answer = Exchange(step.frame, step.isReading || !options_.noReply);
    if (answer.status != Status::Ok) break;
    if (!step.isReading) continue;
    const auto value = AllHex(answer.value) ? ParseHexByte(answer.value) : std::nullopt;
    if (!value) {
      answer = {Status::BoardError, answer.reply, {},
                "the reply \"" + bytes::EscapedText(answer.reply) + "\" holds no port value"};
      break;
    }
    readings[step.direction].push_back({step.pattern, *value});
  }
  // The ports go back as at power-on on every way out while the link works:
  // after a wrong reply or an interrupt too.
  for (const CString& text : LoopbackRestoreFrames()) {
    if (answer.status == Status::NoReply || answer.status == Status::CannotOpen) break;
    const Answer restored = Exchange(text, !options_.noReply, true);
    if (restored.status != Status::Ok && answer.status == Status::Ok) answer = restored;
    if (restored.status == Status::NoReply || restored.status == Status::CannotOpen) break;
  }
  if (answer.status == Status::Interrupted) return Interrupted("during the self-test");
  if (answer.status != Status::Ok) return Fail(command, answer.status, answer.detail);

  const auto faults = MergeFaults(AnalyseLoopback(readings[0]), AnalyseLoopback(readings[1]));
  if (faults.empty()) {
    Row row = MakeRow(command);
    row.value = "pass";
    row.detail = "B drives C and C drives B, walking one and walking zero";
    reporter_.Result(row, true);
    return Status::Ok;
  }
  reporter_.SelfTestFaults(MakeRow(command), faults);
  return Status::ExpectationFailed;
}

Status BoardSession::Run(const Command& command, bool lastOfRun) {
  lastOfRun_ = lastOfRun;
  stopPoint_.clear();
  interrupted_ = false;
  commandStart_ = reporter_.Now();
  lastCommand_ = command;
  switch (command.verb) {
    case Verb::Mode:
      return Simple(command,
                    protocol::ModeCommand(protocol::ModeByte(command.mode, options_.checksum, options_.noReply)), "");
    case Verb::Dir:
      return Simple(command, protocol::PortDirectionCommand(command.port, Hex2(command.value)), Hex2(command.value));
    case Verb::Out:
      return Simple(command, protocol::PortOutputCommand(command.port, Hex2(command.value)), Hex2(command.value));
    case Verb::In:
      return Input(command);
    case Verb::Adc:
      return Sample(command);
    case Verb::Lcd:
      return Simple(command, protocol::LcdCommand(command.position, command.text),
                    protocol::Utf8FromLcdCells(command.text));
    case Verb::Raw:
      return RawCommand(command);
    case Verb::Selftest:
      return SelfTest(command);
    case Verb::None:
    case Verb::List:
    case Verb::Run:
      break;
  }
  return Fail(command, Status::Usage, "cannot run here");
}

}  // namespace cli
