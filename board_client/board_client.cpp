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

bool AllHex(const CString& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The commands a board in no-reply mode leaves unanswered.
bool SilentInNoReplyMode(const CString& text) {
  const board_facts::CommandFacts* command = board_facts::FindCommand(text);
  return command && command->UnansweredInNoReply();
}

// Why a transfer failed, when the library says so (a simulated board that
// cannot keep the change); "" when it does not.
std::string WriteFailure(CBoardLink& link) {
  if (!link.MPUSBGetLastError) return "";
  char sentence[512] = "";
  if (link.MPUSBGetLastError(sentence, sizeof sentence) == MPUSB_ERROR_NONE || sentence[0] == '\0') return "";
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

Failure BoardClient::Fail(Error error, Event event, CString frame) const {
  Failure failure;
  failure.error = error;
  failure.event = event;
  failure.board = instance_;
  failure.frame = std::move(frame);
  return failure;
}

Failure BoardClient::OpenFailure(bool reopening) {
  Failure failure = Fail(Error::CannotOpen, Event::OpenFailed);
  failure.cause = OpenFailureSentence(link_);
  failure.reopening = reopening;
  failure.simulated = options_.simulated;
  return failure;
}

Failure BoardClient::CheckLocation() {
  if (options_.location.empty()) return {};
  const board_link::LocatedBoard now = board_link::LocationOf(link_, static_cast<DWORD>(instance_));
  if (now.ok() && now.location == options_.location) return {};
  link_.CloseSlot(slot_);
  Failure failure = Fail(Error::CannotOpen, Event::Replugged);
  failure.fix = Fix::RunAgain;
  failure.location = options_.location;
  failure.now = now.ok() ? now.location : std::string();
  failure.place = now.ok() ? Place::Elsewhere
                  : now.failure == board_link::LocationFailure::Unsupported ? Place::Unlocatable
                                                                             : Place::Gone;
  return failure;
}

Failure BoardClient::Open() { return OpenTryingAgain(false, false); }

bool BoardClient::LinkOpen() { return SlotPipes(link_, slot_, static_cast<DWORD>(instance_)).IsOpen(); }

Failure BoardClient::OpenTryingAgain(bool reopening, bool ignoreStop) {
  // A board not yet attached or held by another program is tried again
  // until Options::openWaitMs is over.
  const auto giveUp = Clock::now() + std::chrono::milliseconds(options_.openWaitMs);
  BoundServerOpens(options_.replyTimeoutMs);
  while (!link_.OpenSlot(slot_, static_cast<DWORD>(instance_))) {
    // An open that a stop cut short (it may have cut a wait on a board
    // server short), or that failed while a stop was asked for, ends as the
    // interrupt, as any wait does.
    Failure failure;
    if (!ignoreStop && Stopped()) {
      failure = InterruptedOpen();
    } else if (Clock::now() >= giveUp) {
      failure = OpenFailure(reopening);
    }
    link_.CloseSlot(slot_);
    if (failure) return failure;
    PauseUnlessStopped(std::min<Clock::duration>(kOpenRetry, giveUp - Clock::now()), ignoreStop);
  }
  // Whoever held the board meanwhile may have left it in no-reply mode.
  mayBeInNoReplyMode_ = true;
  return CheckLocation();
}

void BoardClient::BoundServerOpens(long timeoutMs) {
  if (const FARPROC found = link_.m_hLibrary ? GetProcAddress(link_.m_hLibrary, kSimOpenTimeout) : nullptr) {
    reinterpret_cast<SetOpenTimeoutFn>(found)(static_cast<unsigned>(std::clamp(timeoutMs, 1L, 3600000L)));
  }
}

Failure BoardClient::InterruptedOpen() {
  Failure failure = Fail(Error::Interrupted, Event::InterruptedOpening);
  failure.cause = OpenFailureSentence(link_);
  return failure;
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
  Failure failure;
  switch (found.kind) {
    case Kind::InStep:
      return {};
    case Kind::BoardError:
      failure = Fail(Error::BoardError, Event::RefusedUnwaited, found.frame);
      failure.cause = found.check.sentence;
      failure.boardCode = found.check.errorCode;
      failure.reply = found.reply;
      return failure;
    case Kind::LinkBroke:
      // That is the broken link the frame would have met, not a board that
      // cannot be opened.
      failure = Fail(Error::NoReply, Event::LinkBrokeReadingAway);
      break;
    case Kind::Interrupted:
      failure = Fail(Error::Interrupted, Event::InterruptedReadingAway);
      break;
    case Kind::OutOfStep:
      // No value may be taken while a reply to an earlier frame may still
      // come: the frame is not sent, and the link stays out of step.
      failure = Fail(Error::NoReply, Event::OutOfStep, found.frame);
      failure.timeoutMs = timeoutMs;
      if (found.check.error == Error::BoardError) failure.cause = found.check.sentence;
      break;
  }
  failure.next = next;
  return failure;
}

BoardClient::Answer BoardClient::Exchange(const CString& text, bool waitReply, bool cleanUp) {
  const bool ignoreStop = cleanUp;
  Answer answer;
  if (!ignoreStop && Stopped()) {
    answer.failure = Fail(Error::Interrupted, Event::InterruptedBefore, text);
    return answer;
  }
  SlotPipes pipes(link_, slot_, static_cast<DWORD>(instance_));
  if (!pipes.IsOpen()) {
    answer.failure = OpenTryingAgain(true, ignoreStop);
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

  // The library ends a wait on a board server when a signal arrives, and the
  // link with it: a transfer broken while a stop is asked for is the stop.
  const bool brokenByStop = !pipes.IsOpen() && exchange.error == Error::NoReply && !ignoreStop && Stopped();
  if (brokenByStop) {
    answer.failure = Fail(Error::Interrupted, Event::InterruptedWaiting, text);
    return answer;
  }
  if (exchange.error == Error::None) {
    if (exchange.replied) answer.failure = CheckedReply(text, exchange.reply, answer);
  } else {
    answer.failure = ExchangeFailure(text, exchange, pipes.IsOpen(), timeout);
  }
  // An ERee read past meanwhile, to a frame sent without waiting: the
  // command fails with it, and no value is taken.
  if (readPast && (!answer.failure || answer.failure.error == Error::NoReply)) {
    answer = Answer{};
    answer.failure = readPast;
  }
  return answer;
}

Failure BoardClient::ExchangeFailure(const CString& text, const protocol::Exchange& exchange, bool linkOpen,
                                     long timeoutMs) {
  Failure failure;
  switch (exchange.error) {
    case Error::None:
    case Error::BoardError:
    case Error::BadReply:
      break;  // said of a reply, never of an exchange
    case Error::CannotOpen:
      failure = OpenFailure(true);
      break;
    case Error::Interrupted:
      failure = Fail(Error::Interrupted, Event::InterruptedWaiting, text);
      break;
    case Error::NoReply:
      if (!exchange.written) {
        failure = Fail(Error::NoReply, Event::NotWritten, exchange.frame);
        failure.cause = WriteFailure(link_);
      } else if (!linkOpen) {
        failure = Fail(Error::NoReply, Event::LinkBroke, text);
        failure.cause = WriteFailure(link_);
      } else {
        failure = Fail(Error::NoReply, Event::NoReply, text);
        failure.timeoutMs = timeoutMs;
        // Only where it can be right: a frame such a board leaves unanswered,
        // on a board not seen answering one since it was opened.
        if (SilentInNoReplyMode(text) && mayBeInNoReplyMode_) failure.fix = Fix::LeaveNoReply;
      }
      break;
  }
  return failure;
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
    failure = Fail(Error::BoardError, Event::Refused, text);
    failure.boardCode = check.errorCode;
    if (check.errorCode == board_facts::kChecksum) {
      failure.fix = Fix::MatchChecksum;
    } else if (check.errorCode == board_facts::kMalformed && options_.checksum) {
      // The reverse case: a board not in checksum mode reads the two
      // checksum digits as part of the frame's fields.
      failure.fix = Fix::DropChecksum;
    }
  } else if (check.error == Error::BadReply) {
    failure = Fail(Error::BadReply, Event::WrongReply, text);
  }
  if (failure) {
    failure.cause = check.sentence;
    failure.reply = reply;
  }
  return failure;
}

Failure BoardClient::NotAValue(const CString& text, const CString& reply, const char* what) const {
  Failure failure = Fail(Error::BadReply, Event::NotAValue, text);
  failure.reply = reply;
  failure.valueName = what;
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
  const CString frame = protocol::CommandText(command, fields, text);
  Answer answer = Exchange(frame, !(options_.noReply && command.UnansweredInNoReply()));
  const board_facts::ResultKindFacts& result = board_facts::ResultKindOf(command.result);
  if (answer.failure || result.maximum < 0) return answer;
  int number = -1;
  if (!AllHex(answer.value) || !protocol::ParseHexValue(answer.value, number) || number < 0 ||
      number > result.maximum) {
    answer.failure = NotAValue(frame, answer.reply, result.what);
    return answer;
  }
  answer.number = number;
  return answer;
}

Failure BoardClient::ReadPort(int port, int& value) {
  const Answer answer = Command(board_facts::Command("PI"), std::array{port});
  value = answer.number;
  return answer.failure;
}

Failure BoardClient::ReadAdc(int channel, int& value) {
  const Answer answer = Command(board_facts::Command("AD"), std::array{channel});
  value = answer.number;
  return answer.failure;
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
