#include "board_client/board_client.h"

#include "board_facts/commands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <thread>

#include "board_facts/board_facts.h"
#include "board_facts/commands.h"
#include "board_link/board_location.h"
#include "board_link/slot_pipes.h"
#include "bytes/readable.h"
#include "platform/win32_api.h"
#include "protocol/command_text.h"
#include "protocol/commands.h"
#include "protocol/reply_check.h"

namespace board_client {

namespace {

// After an interrupt the board is put back in short order or not at all: a
// board that does not answer this fast is not waited for.
constexpr long kCleanUpTimeoutMs = 200;
// How often a board that cannot be opened is tried again under openWaitMs,
// and how soon a stop ends the pause between two tries.
constexpr auto kOpenRetry = std::chrono::milliseconds(100);
constexpr auto kStopPoll = std::chrono::milliseconds(5);

// The simulated library's bound on an open through a board server
// (board_sim/sim_control.h); other libraries lack it, and their opens do
// not wait on another process.
constexpr const char* kSimOpenTimeout = "quorvel_sim_set_open_timeout_ms";
using SetOpenTimeoutFn = void (*)(unsigned);

// How long, where a run ends, replies to frames sent without waiting are
// waited for: a board answers within milliseconds, or (in no-reply mode) not.
constexpr long kSettleGraceMs = 100;

constexpr const char* kUnsaid = "the USB library does not say why";

// A reply or frame as it reads in a message: the code page decoded, control
// bytes escaped, in quotes.
std::string Quoted(const CString& bytes) { return "\"" + bytes::EscapedText(bytes) + "\""; }

bool AllHex(const CString& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The commands a board in no-reply mode leaves unanswered.
bool SilentInNoReplyMode(const CString& text) {
  const board_facts::CommandFacts* command = board_facts::FindCommand(text);
  return command && command->unansweredInNoReply;
}

// Why a transfer failed, when the library says so (a simulated board that
// cannot keep the change); `otherwise` when it does not.
std::string WriteFailure(CBoardLink& link, const std::string& otherwise) {
  if (!link.MPUSBGetLastError) return otherwise;
  char sentence[512] = "";
  if (link.MPUSBGetLastError(sentence, sizeof sentence) == MPUSB_ERROR_NONE || sentence[0] == '\0') return otherwise;
  return sentence;
}

}  // namespace

std::string Duration(long ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string OpenFailureSentence(CBoardLink& link) {
  if (!link.MPUSBGetLastError) return kUnsaid;
  char sentence[512] = "";
  const DWORD code = link.MPUSBGetLastError(sentence, sizeof sentence);
  if (sentence[0] != '\0') return sentence;
  return code == MPUSB_ERROR_NONE ? kUnsaid : "error " + std::to_string(code);
}

BoardClient::BoardClient(CBoardLink& link, int slot, int instance, Options options, std::function<bool()> stop)
    : link_(link), slot_(slot), instance_(instance), options_(options), stop_(std::move(stop)) {}

bool BoardClient::Stopped() {
  if (!stopSeen_ && stop_ && stop_()) stopSeen_ = true;
  return stopSeen_;
}

Failure BoardClient::Fail(Error error, std::string detail, std::string message) const {
  Failure failure;
  failure.error = error;
  failure.detail = std::move(detail);
  failure.message = std::move(message);
  return failure;
}

Failure BoardClient::OpenFailure(const std::string& again) {
  const std::string reason = OpenFailureSentence(link_);
  return Fail(Error::CannotOpen, "cannot open " + Board() + ": " + reason, "cannot open " + Board() + again + ": " + reason);
}

Failure BoardClient::CheckLocation() {
  if (options_.location.empty()) return {};
  const board_link::LocatedBoard now = board_link::LocationOf(link_, static_cast<DWORD>(instance_));
  if (now.ok() && now.location == options_.location) return {};
  link_.CloseSlot(slot_);
  const std::string where = now.ok() ? "is now at " + now.location
                            : now.failure == board_link::LocationFailure::Unsupported ? "cannot be located"
                                                                                       : "is gone";
  const std::string why = "cannot open " + Board() + ": the boards were replugged: the board opened as instance " +
                          std::to_string(instance_) + " " + where + ", not at " + options_.location +
                          "; nothing was sent to it (run again to find the board at " + options_.location + ")";
  return Fail(Error::CannotOpen, why, why);
}

Failure BoardClient::Open() {
  // As an exchange does: a board not yet attached or held by another
  // program is tried again until Options::openWaitMs is over.
  const auto giveUp = Clock::now() + std::chrono::milliseconds(options_.openWaitMs);
  BoundServerOpens(options_.replyTimeoutMs);
  while (!link_.OpenSlot(slot_, static_cast<DWORD>(instance_))) {
    // An open that a stop cut short, or that failed while a stop was asked
    // for, ends as the interrupt, as any wait does.
    if (Stopped()) {
      Failure failure = InterruptedOpen();
      link_.CloseSlot(slot_);
      return failure;
    }
    if (Clock::now() >= giveUp) {
      Failure failure = OpenFailure(options_.simulated ? " of the simulated board" : "");
      link_.CloseSlot(slot_);
      return failure;
    }
    link_.CloseSlot(slot_);
    PauseUnlessStopped(std::min<Clock::duration>(kOpenRetry, giveUp - Clock::now()));
  }
  mayBeInNoReplyMode_ = true;
  return CheckLocation();
}

void BoardClient::BoundServerOpens(long timeoutMs) {
  if (const FARPROC found = link_.m_hLibrary ? GetProcAddress(link_.m_hLibrary, kSimOpenTimeout) : nullptr) {
    reinterpret_cast<SetOpenTimeoutFn>(found)(static_cast<unsigned>(std::clamp(timeoutMs, 1L, 3600000L)));
  }
}

Failure BoardClient::InterruptedOpen() {
  const std::string why = "while waiting for " + Board() + " to open: " + OpenFailureSentence(link_);
  return Fail(Error::Interrupted, why, Board() + ": interrupted " + why);
}

void BoardClient::PauseUnlessStopped(Clock::duration pause, bool ignoreStop) {
  const auto until = Clock::now() + pause;
  for (auto now = Clock::now(); now < until && (ignoreStop || !Stopped()); now = Clock::now()) {
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kStopPoll));
  }
}

Failure BoardClient::LeftBehind(const protocol::UnansweredFrames::Found& found, const CString& next,
                                long timeoutMs) const {
  using Kind = protocol::UnansweredFrames::Found::Kind;
  const std::string before = next.empty() ? std::string() : " before " + Quoted(next) + " was sent";
  switch (found.kind) {
    case Kind::InStep:
      return {};
    case Kind::BoardError: {
      const auto error = protocol::ParseBoardError(found.reply);
      Failure failure = Fail(Error::BoardError,
                             found.check.sentence + " (to " + bytes::EscapedText(found.frame) +
                                 ", sent without waiting for its reply)",
                             Board() + " answered " + found.reply.substr(0, 4) + " to " + Quoted(found.frame) +
                                 " (sent without waiting for its reply): " +
                                 (error ? error->meaning : found.check.sentence));
      failure.boardCode = found.check.errorCode;
      failure.reply = found.reply;
      return failure;
    }
    case Kind::LinkBroke:
      // That is the broken link the frame would have met, not a board that
      // cannot be opened.
      return Fail(Error::NoReply, "the link broke while replies left behind were read away (board unplugged?)",
                  Board() + ": the link broke" + (next.empty() ? " while replies left behind were read away" : before) +
                      " (board unplugged?)");
    case Kind::Interrupted:
      return Fail(Error::Interrupted, "while replies left behind were read away",
                  Board() + ": interrupted" + before + ", while the replies left behind were read away");
    case Kind::OutOfStep: {
      // No value may be taken while a reply to an earlier frame may still
      // come: the frame is not sent, and the link stays out of step.
      const std::string refused =
          found.check.error == Error::BoardError ? "; meanwhile " + found.check.sentence : std::string();
      const std::string notSent = next.empty() ? std::string() : "; " + bytes::EscapedText(next) + " was not sent";
      return Fail(Error::NoReply,
                  "no reply within " + Duration(timeoutMs) + " to " + bytes::EscapedText(found.frame) +
                      ", sent to bring the link back in step (a reply to an earlier frame may still come)" + notSent +
                      refused,
                  Board() + ": no reply within " + Duration(timeoutMs) + " to " + Quoted(found.frame) +
                      ", sent to bring the link back in step (a reply to an earlier frame may still come)" +
                      (next.empty() ? std::string() : "; " + Quoted(next) + " was not sent") + refused);
    }
  }
  return {};
}

BoardClient::Answer BoardClient::Exchange(const CString& text, bool waitReply, bool cleanUp) {
  const bool ignoreStop = cleanUp;
  Answer answer;
  if (!ignoreStop && Stopped()) {
    answer.failure = Fail(Error::Interrupted, "", Board() + ": interrupted before " + Quoted(text) + " was sent");
    return answer;
  }
  SlotPipes pipes(link_, slot_, static_cast<DWORD>(instance_));
  if (!pipes.IsOpen()) {
    // A board not yet attached or held by another program is tried again
    // until the wait is over.
    BoundServerOpens(options_.replyTimeoutMs);
    const auto giveUp = Clock::now() + std::chrono::milliseconds(options_.openWaitMs);
    while (!pipes.Open()) {
      // A stop asked for while the open was under way (it may have cut a
      // wait on a board server short) is the interrupt, as for any wait.
      if (!ignoreStop && Stopped()) {
        answer.failure = InterruptedOpen();
        return answer;
      }
      if (Clock::now() >= giveUp) {
        answer.failure = OpenFailure(" again");
        return answer;
      }
      PauseUnlessStopped(std::min<Clock::duration>(kOpenRetry, giveUp - Clock::now()), ignoreStop);
    }
    // Whoever held the board meanwhile may have left it in no-reply mode.
    mayBeInNoReplyMode_ = true;
    answer.failure = CheckLocation();
    if (answer.failure) return answer;
  }

  const long timeout = std::max(1L, cleanUp && Stopped() ? std::min(options_.replyTimeoutMs, kCleanUpTimeoutMs)
                                                          : options_.replyTimeoutMs);
  const auto stopRequested = ignoreStop ? std::function<bool()>() : [this] { return Stopped(); };
  // Replies left behind are read away first; a link out of step is brought
  // back in step within this exchange's own time-out before the frame goes.
  answer.failure =
      LeftBehind(unanswered_.BringInStep(pipes, text, waitReply, options_.checksum, timeout, stopRequested), text,
                 timeout);
  if (answer.failure) return answer;
  protocol::ExchangePolicy policy = protocol::StepwisePolicy(timeout, stopRequested);
  unanswered_.Guard(policy, text);
  const protocol::Exchange exchange = protocol::RunExchange(pipes, text, options_.checksum, waitReply, policy);
  const Failure readPast = LeftBehind(unanswered_.Record(text, exchange), {}, timeout);
  NoteNoReplyMode(text, exchange);
  const std::string interruptedWaiting = "while waiting for the reply to " + bytes::EscapedText(text);
  const std::string interruptedMessage = Board() + ": interrupted while waiting for the reply to " + Quoted(text);
  // The library ends a wait on a board server when a signal arrives, and the
  // link with it: a transfer broken while a stop is asked for is the stop.
  const bool brokenByStop = !pipes.IsOpen() && exchange.error == Error::NoReply && !ignoreStop && Stopped();
  if (brokenByStop) {
    answer.failure = Fail(Error::Interrupted, interruptedWaiting, interruptedMessage);
    return answer;
  }
  switch (exchange.error) {
    case Error::None:
      if (exchange.replied) answer.failure = CheckedReply(text, exchange.reply, answer);
      break;
    case Error::CannotOpen:
      answer.failure = OpenFailure(" again");
      break;
    case Error::NoReply:
      if (!exchange.written) {
        answer.failure =
            Fail(Error::NoReply,
                 WriteFailure(link_, "the frame could not be written; the link is closed (board unplugged?)"),
                 Board() + ": the frame " + Quoted(exchange.frame) +
                     " could not be written; the link is closed (board unplugged?)");
      } else if (!pipes.IsOpen()) {
        answer.failure =
            Fail(Error::NoReply, WriteFailure(link_, "the link broke while waiting for the reply (board unplugged?)"),
                 Board() + ": the link broke while waiting for the reply to " + Quoted(text) + " (board unplugged?)");
      } else {
        std::string detail = "no reply within " + Duration(timeout);
        // Only where it can be right: a frame such a board leaves unanswered,
        // on a board not seen answering one since it was opened.
        if (SilentInNoReplyMode(text) && mayBeInNoReplyMode_) {
          detail += " (a board left in no-reply mode by a `mode` with --no-reply answers " +
                    board_facts::UnansweredInNoReplyCodes() +
                    " with nothing: give --no-reply, or send `mode` without it)";
        }
        answer.failure =
            Fail(Error::NoReply, detail, Board() + ": no reply to " + Quoted(text) + " within " + Duration(timeout));
      }
      break;
    case Error::Interrupted:
      answer.failure = Fail(Error::Interrupted, interruptedWaiting, interruptedMessage);
      break;
    case Error::BoardError:
    case Error::BadReply:
      break;  // said of a reply, never of an exchange
  }
  // An ERee read past meanwhile, to a frame sent without waiting: the
  // command fails with it, and no value is taken.
  if (readPast && (!answer.failure || answer.failure.error == Error::NoReply)) {
    answer = Answer{};
    answer.failure = readPast;
  }
  return answer;
}

void BoardClient::NoteNoReplyMode(const CString& text, const protocol::Exchange& exchange) {
  if (!exchange.written || !SilentInNoReplyMode(text)) return;
  if (exchange.replied && protocol::CheckReply(text, exchange.reply).error == Error::None) {
    mayBeInNoReplyMode_ = false;
  } else if (!exchange.replied && text.compare(0, 2, "MD") == 0) {
    mayBeInNoReplyMode_ = true;  // a mode byte that may have set it, unanswered
  }
}

Failure BoardClient::CheckedReply(const CString& text, const CString& reply, Answer& answer) const {
  answer.reply = reply;
  const protocol::ReplyCheck check = protocol::CheckReply(text, reply);
  answer.value = check.value;
  Failure failure;
  if (check.error == Error::BoardError) {
    const auto error = protocol::ParseBoardError(reply);
    std::string detail = check.sentence;
    if (check.errorCode == board_facts::kChecksum) {
      detail += " (the frame options must match the last `mode`: give --checksum exactly when that "
                "`mode` was given --checksum)";
    } else if (check.errorCode == board_facts::kMalformed && options_.checksum) {
      // The reverse case: a board not in checksum mode reads the two
      // checksum digits as part of the frame's fields.
      detail += " (--checksum was given, but the board is not in checksum mode and reads the checksum as part "
                "of the frame: send `mode` with --checksum first, or leave --checksum out)";
    }
    failure = Fail(Error::BoardError, detail,
                   Board() + " answered " + reply.substr(0, 4) + " to " + Quoted(text) + ": " +
                       (error ? error->meaning : check.sentence));
    failure.boardCode = check.errorCode;
  } else if (check.error == Error::BadReply) {
    failure = Fail(Error::BadReply, check.sentence, Board() + ": " + check.sentence);
  }
  if (failure) failure.reply = reply;
  return failure;
}

Failure BoardClient::NotAValue(const CString& text, const CString& reply, const char* what) const {
  Failure failure = Fail(Error::BadReply, "the reply " + Quoted(reply) + " holds no " + what,
                         Board() + ": the reply " + Quoted(reply) + " does not answer " + text);
  failure.reply = reply;
  return failure;
}

BoardClient::Answer BoardClient::Command(const board_facts::CommandFacts& command, std::span<const int> arguments,
                                         const CString& text) {
  if (arguments.size() != command.ArgumentCount()) {
    throw std::invalid_argument(std::string(command.code) + " takes " + std::to_string(command.ArgumentCount()) +
                                " fields, not " + std::to_string(arguments.size()));
  }
  std::vector<int> fields;
  std::size_t given = 0;
  for (std::size_t i = 0; i < command.fieldCount; ++i) {
    switch (command.fieldKinds[i]) {
      case board_facts::FieldKind::TextLength:
        fields.push_back(static_cast<int>(text.size()));
        break;
      case board_facts::FieldKind::ModeByte:
        // The board is told the frame options this client frames with.
        fields.push_back(protocol::ModeByte(arguments[given++], options_.checksum, options_.noReply));
        break;
      default:
        fields.push_back(arguments[given++]);
    }
  }
  return Exchange(protocol::CommandText(command, fields, text), !(options_.noReply && command.unansweredInNoReply));
}

Failure BoardClient::ReadPort(int port, int& value) {
  const CString text = protocol::PortInputCommand(port);
  const Answer answer = Command(board_facts::Command("PI"), std::array{port});
  if (answer.failure) return answer.failure;
  value = -1;
  if (!AllHex(answer.value) || !protocol::ParseHexValue(answer.value, value) || value < 0 || value > 0xFF) {
    return NotAValue(text, answer.reply, "port value");
  }
  return {};
}

Failure BoardClient::ReadAdc(int channel, int& value) {
  const CString text = protocol::AdCommand(channel);
  const Answer answer = Command(board_facts::Command("AD"), std::array{channel});
  if (answer.failure) return answer.failure;
  value = -1;
  if (!AllHex(answer.value) || !protocol::AdValueField(answer.reply, value) || value < 0 ||
      value > board_facts::kAdMaximum) {
    return NotAValue(text, answer.reply, "A/D value");
  }
  return {};
}

Failure BoardClient::Settle() {
  if (unanswered_.empty()) return {};
  SlotPipes pipes(link_, slot_, static_cast<DWORD>(instance_));
  const long grace = std::min(options_.replyTimeoutMs, kSettleGraceMs);
  return LeftBehind(unanswered_.Settle(pipes, grace, [this] { return Stopped(); }), {}, grace);
}

Failure BoardClient::SelfTest(std::vector<LineFault>& faults) {
  faults.clear();
  std::vector<LoopbackReading> readings[2];  // B drives C, C drives B
  Failure failure;
  for (const LoopbackStep& step : LoopbackSteps()) {
    if (step.isReading) {
      int value = -1;
      failure = ReadPort(step.listeningPort, value);
      if (failure) break;
      readings[step.direction].push_back({step.pattern, static_cast<std::uint8_t>(value)});
    } else {
      failure = Send(step.frame).failure;
      if (failure) break;
    }
  }
  // The ports go back as at power-on on every way out while the link works:
  // after a wrong reply or an interrupt too.
  const auto linkGone = [](const Failure& f) { return f.error == Error::NoReply || f.error == Error::CannotOpen; };
  for (const CString& text : LoopbackRestoreFrames()) {
    if (linkGone(failure)) break;
    const Failure restored = Exchange(text, !options_.noReply, true).failure;
    if (restored && !failure) failure = restored;
    if (linkGone(restored)) break;
  }
  if (failure) return failure;
  faults = MergeFaults(AnalyseLoopback(readings[0]), AnalyseLoopback(readings[1]));
  return {};
}

}  // namespace board_client
