#include "python/src/board.h"

#include <stdexcept>

#include "board_facts/board_facts.h"
#include "board_link/slot_pipes.h"
#include "bytes/readable.h"
#include "cli/arguments.h"
#include "cli/board_session.h"
#include "cli/selftest.h"
#include "protocol/command_text.h"
#include "protocol/commands.h"
#include "protocol/frame.h"
#include "protocol/reply_check.h"
#include "protocol/transaction.h"
#include "python/src/failure.h"

namespace quorvel_py {

namespace {

CString Hex2(int value) { return protocol::Hex02(value & 0xFF); }

void Require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

void CheckPort(int port) { Require(port >= 0 && port <= 2, "port must be 'A', 'B' or 'C' (or 0-2)"); }
void CheckByte(int value) { Require(value >= 0 && value <= 0xFF, "value must be one byte, 0x00-0xFF"); }

// A reply or frame as it reads in a message: the code page decoded, control
// bytes escaped.
std::string Quoted(const CString& bytes) { return "\"" + bytes::EscapedText(bytes) + "\""; }

const char* KindName(cli::FaultKind kind) {
  switch (kind) {
    case cli::FaultKind::StuckHigh: return "stuck-high";
    case cli::FaultKind::StuckLow: return "stuck-low";
    case cli::FaultKind::Shorted: return "shorted";
    case cli::FaultKind::Wrong: return "wrong";
  }
  return "wrong";
}

// A wait as `quorvel` words it: whole seconds as seconds.
std::string Duration(long ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

Board::Board(BoardLibrary& library, int instance, FrameOptions options)
    : library_(library), instance_(instance), options_(options) {
  Require(instance >= 0 && instance <= 255, "instance must be 0-255");
  slot_ = library_.TakeSlot();
  if (!library_.link().OpenSlot(slot_, static_cast<DWORD>(instance_))) {
    const std::string reason = cli::OpenFailureSentence(library_.link());
    library_.link().CloseSlot(slot_);
    library_.GiveSlot(slot_);
    slot_ = -1;
    throw Failure(FailureKind::NoBoard, "cannot open board " + std::to_string(instance_) +
                                            (library_.simulated() ? " of the simulated board" : "") + ": " + reason);
  }
}

Board::~Board() { Close(); }

bool Board::closed() {
  locking::MutexLock guard(lock_);
  return slot_ < 0;
}

void Board::Close() {
  locking::MutexLock guard(lock_);
  if (slot_ < 0) return;
  library_.link().CloseSlot(slot_);
  library_.GiveSlot(slot_);
  slot_ = -1;
}

void Board::RequireOpen() const {
  if (slot_ < 0) throw std::logic_error("the board is closed");
}

CString Board::Exchange(const CString& text, bool waitReply) {
  RequireOpen();
  SlotPipes pipes(library_.link(), slot_, static_cast<DWORD>(instance_));
  const long timeoutMs = options_.timeoutMs > 0 ? options_.timeoutMs : cli::kDefaultReplyTimeoutMs;
  const std::string board = "board " + std::to_string(instance_);
  // A link that broke is opened again here, as the console does; then the
  // replies left behind (by frames sent without waiting, or late ones to a
  // frame whose wait ran out or was interrupted) are read away first.
  if (!pipes.IsOpen() && !pipes.Open()) {
    throw Failure(FailureKind::NoBoard, "cannot open " + board + " again: " + cli::OpenFailureSentence(library_.link()));
  }
  using Found = protocol::UnansweredFrames::Found;
  const Found found = unanswered_.BringInStep(pipes, timeoutMs, options_.interrupted);
  switch (found.kind) {
    case Found::Kind::InStep:
      break;
    case Found::Kind::BoardError: {
      const auto error = protocol::ParseBoardError(found.reply);
      throw Failure(FailureKind::BoardError,
                    board + " answered " + found.reply.substr(0, 4) + " to " + Quoted(found.frame) +
                        " (sent without waiting for its reply): " + (error ? error->meaning : found.check.sentence),
                    found.check.errorCode, found.reply);
    }
    case Found::Kind::LinkBroke:
      // That is the broken link the frame would have met, not a board that
      // cannot be opened.
      throw Failure(FailureKind::NoReply, board + ": the link broke before " + Quoted(text) +
                                              " was sent (board unplugged?)");
    case Found::Kind::Interrupted:
      throw Failure(FailureKind::Interrupted, board + ": interrupted before " + Quoted(text) +
                                                  " was sent, while the replies left behind were read away");
  }
  protocol::ExchangePolicy policy = protocol::StepwisePolicy(timeoutMs, options_.interrupted);
  unanswered_.Guard(policy, text);
  const protocol::Exchange exchange = protocol::RunExchange(pipes, text, options_.checksum, waitReply, policy);
  unanswered_.Record(text, exchange.outcome, timeoutMs);
  // The library ends a wait on a board server when a signal arrives, and the
  // link with it: a transfer broken by Ctrl-C is the interrupt.
  const bool broken = !pipes.IsOpen() &&
                      (exchange.outcome == protocol::Outcome::TimedOut || exchange.outcome == protocol::Outcome::WriteFailed);
  if (broken && options_.interrupted && options_.interrupted()) {
    throw Failure(FailureKind::Interrupted, board + ": interrupted while waiting for the reply to " + Quoted(text));
  }
  switch (exchange.outcome) {
    case protocol::Outcome::OpenFailed:
      throw Failure(FailureKind::NoBoard, "cannot open " + board + " again: " + cli::OpenFailureSentence(library_.link()));
    case protocol::Outcome::Sent:
      return {};
    case protocol::Outcome::WriteFailed:
      throw Failure(FailureKind::NoReply, board + ": the frame " + Quoted(exchange.frame) +
                                              " could not be written; the link is closed (board unplugged?)");
    case protocol::Outcome::Interrupted:
      throw Failure(FailureKind::Interrupted, board + ": interrupted while waiting for the reply to " + Quoted(text));
    case protocol::Outcome::TimedOut:
      throw Failure(FailureKind::NoReply,
                    pipes.IsOpen()
                        ? board + ": no reply to " + Quoted(text) + " within " + Duration(timeoutMs)
                        : board + ": the link broke while waiting for the reply to " + Quoted(text) +
                              " (board unplugged?)");
    case protocol::Outcome::Replied:
      break;
  }
  const protocol::ReplyCheck check = protocol::CheckReply(text, exchange.reply);
  if (check.status == protocol::ReplyCheck::Status::BoardError) {
    const auto error = protocol::ParseBoardError(exchange.reply);
    throw Failure(FailureKind::BoardError,
                  board + " answered " + exchange.reply.substr(0, 4) + " to " + Quoted(text) + ": " +
                      (error ? error->meaning : check.sentence),
                  check.errorCode, exchange.reply);
  }
  if (check.status != protocol::ReplyCheck::Status::Answers) {
    throw Failure(FailureKind::BadReply, board + ": " + check.sentence, -1, exchange.reply);
  }
  return exchange.reply;
}

void Board::Mode(int mode) {
  Require(mode >= 0 && mode <= 2, "mode must be 'pio', 'adc' or 'stn'");
  locking::MutexLock guard(lock_);
  Exchange(protocol::ModeCommand(protocol::ModeByte(mode, options_.checksum, options_.noReply)), !options_.noReply);
}

void Board::Direction(int port, int value) {
  CheckPort(port);
  CheckByte(value);
  locking::MutexLock guard(lock_);
  Exchange(protocol::PortDirectionCommand(port, Hex2(value)), !options_.noReply);
}

void Board::Write(int port, int value) {
  CheckPort(port);
  CheckByte(value);
  locking::MutexLock guard(lock_);
  Exchange(protocol::PortOutputCommand(port, Hex2(value)), !options_.noReply);
}

int Board::PortValue(int port) {
  const CString text = protocol::PortInputCommand(port);
  const CString reply = Exchange(text, true);
  CString field;
  int value = -1;
  if (!protocol::PortValueField(reply, field) || field.size() != 2 || !protocol::ParseHexValue(field, value) ||
      value < 0 || value > 0xFF) {
    throw Failure(FailureKind::BadReply,
                  "board " + std::to_string(instance_) + ": the reply " + Quoted(reply) + " does not answer " + text,
                  -1, reply);
  }
  return value;
}

int Board::Read(int port) {
  CheckPort(port);
  locking::MutexLock guard(lock_);
  return PortValue(port);
}

int Board::Adc(int channel) {
  Require(channel >= 0 && channel <= 7, "channel must be 0-7");
  locking::MutexLock guard(lock_);
  const CString text = protocol::AdCommand(channel);
  const CString reply = Exchange(text, true);
  int value = -1;
  if (!protocol::AdValueField(reply, value) || value < 0 || value > 1023) {
    throw Failure(FailureKind::BadReply,
                  "board " + std::to_string(instance_) + ": the reply " + Quoted(reply) + " does not answer " + text,
                  -1, reply);
  }
  return value;
}

void Board::Lcd(const CString& text, int position) {
  Require(position >= 0 && position < board_facts::kLcdCells, "at must be a position 0-79 (line * 20 + column)");
  Require(text.size() <= static_cast<std::size_t>(board_facts::kLcdCells - position), "the text does not fit on the LCD from there");
  locking::MutexLock guard(lock_);
  Exchange(protocol::LcdCommand(position, text), !options_.noReply);
}

CString Board::Raw(const CString& text) {
  Require(!text.empty(), "the command text is empty");
  locking::MutexLock guard(lock_);
  CString reply = Exchange(text, !options_.noReply);
  if (!reply.empty() && reply.back() == '\r') reply.pop_back();
  return reply;
}

std::vector<SelfTestFault> Board::SelfTest() {
  locking::MutexLock guard(lock_);
  const bool waitReply = !options_.noReply;
  std::vector<cli::LoopbackReading> readings[2];  // B drives C, C drives B
  try {
    for (const cli::LoopbackStep& step : cli::LoopbackSteps()) {
      if (step.isReading) {
        readings[step.direction].push_back({step.pattern, static_cast<std::uint8_t>(PortValue(step.listeningPort))});
      } else {
        Exchange(step.frame, waitReply);
      }
    }
  } catch (const Failure&) {
    // The ports back as at power-on while the link still works; the failure
    // that cut the test short is the one to report.
    try {
      for (const CString& text : cli::LoopbackRestoreFrames()) Exchange(text, waitReply);
    } catch (const Failure&) {
    }
    throw;
  }
  for (const CString& text : cli::LoopbackRestoreFrames()) Exchange(text, waitReply);
  std::vector<SelfTestFault> faults;
  for (const cli::LineFault& fault : cli::MergeFaults(cli::AnalyseLoopback(readings[0]), cli::AnalyseLoopback(readings[1]))) {
    faults.push_back({fault.line, KindName(fault.kind), fault.other, fault.Name(), fault.Description()});
  }
  return faults;
}

}  // namespace quorvel_py
