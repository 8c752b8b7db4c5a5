#include "cli/board_session.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "board_link/slot_pipes.h"
#include "cli/arguments.h"
#include "cli/selftest.h"
#include "protocol/commands.h"
#include "protocol/frame.h"
#include "protocol/lcd_text.h"
#include "protocol/transaction.h"

namespace cli {

namespace {

// A slot whose opening keeps the library's explanation instead of letting it
// interleave with other boards' output.
class ExplainingPipes : public SlotPipes {
 public:
  using SlotPipes::SlotPipes;
  bool Open() override {
    bool opened = false;
    explanation = CaptureLibraryMessages([this] { return SlotPipes::Open(); }, opened);
    return opened;
  }
  std::string explanation;
};

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// One byte as two upper-case hex digits, as the board writes them.
std::string Hex2(unsigned value) { return protocol::Hex02(static_cast<int>(value & 0xFF)); }

}  // namespace

std::string CaptureLibraryMessages(const std::function<bool()>& open, bool& opened) {
  std::lock_guard<std::mutex> guard(Reporter::ErrorStreamLock());
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int capture = memfd_create("quorvel-stderr", MFD_CLOEXEC);
  if (saved < 0 || capture < 0) {
    if (saved >= 0) close(saved);
    if (capture >= 0) close(capture);
    opened = open();
    return {};
  }
  dup2(capture, STDERR_FILENO);
  opened = open();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  char buffer[512];
  lseek(capture, 0, SEEK_SET);
  for (ssize_t n; (n = read(capture, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(capture);
  // A message from a library that did open is not a cause; pass it on.
  if (opened && !text.empty()) std::fputs(text.c_str(), stderr);
  return opened ? std::string() : Trimmed(text);
}

BoardSession::BoardSession(CBoardLink& link, int slot, int instance, FrameOptions options, Reporter& reporter,
                           const std::atomic<bool>& stop)
    : link_(link), slot_(slot), instance_(instance), options_(options), reporter_(reporter), stop_(stop) {}

BoardSession::Answer BoardSession::Exchange(const CString& text, bool waitReply) {
  ExplainingPipes pipes(link_, slot_, static_cast<DWORD>(instance_));
  const protocol::Exchange exchange = protocol::RunExchange(pipes, text, options_.checksum, waitReply);
  Answer answer;
  switch (exchange.outcome) {
    case protocol::Outcome::OpenFailed:
      answer.status = Status::CannotOpen;
      answer.detail = "cannot open board " + std::to_string(instance_) +
                      (pipes.explanation.empty() ? std::string(": no such board") : ": " + pipes.explanation);
      break;
    case protocol::Outcome::Sent:
      break;
    case protocol::Outcome::WriteFailed:
      answer.status = Status::NoReply;
      answer.detail = "the frame could not be written; the link is closed (board unplugged?)";
      break;
    case protocol::Outcome::TimedOut:
      answer.status = Status::NoReply;
      answer.detail = pipes.IsOpen() ? "no reply within " +
                                           std::to_string(protocol::kReadAttempts *
                                                          (protocol::kReadTimeoutMs + protocol::kRetryPauseMs) / 1000) +
                                           " s"
                                     : "the link broke while waiting for the reply (board unplugged?)";
      break;
    case protocol::Outcome::Replied:
      answer.reply = exchange.reply;
      if (const auto error = protocol::ParseBoardError(exchange.reply)) {
        answer.status = Status::BoardError;
        char code[8];
        std::snprintf(code, sizeof code, "ER%02d", error->code);
        answer.detail = std::string("the board answered ") + code + ": " + error->meaning;
      }
      break;
  }
  return answer;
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
  Row row = MakeRow(command);
  row.status = status;
  row.detail = detail;
  reporter_.Result(row, true);
  return status;
}

Status BoardSession::Simple(const Command& command, const CString& text, const std::string& written) {
  const Answer answer = Exchange(text, !options_.noReply);
  if (answer.status != Status::Ok) return Fail(command, answer.status, answer.detail);
  Row row = MakeRow(command);
  row.value = written;
  reporter_.Result(row, true);
  return Status::Ok;
}

Status BoardSession::Input(const Command& command) {
  const Answer answer = Exchange(protocol::PortInputCommand(command.port), true);
  if (answer.status != Status::Ok) return Fail(command, answer.status, answer.detail);
  CString field;
  const auto value = protocol::PortValueField(answer.reply, field) ? ParseHexByte(field) : std::nullopt;
  if (!value || field.size() != 2) {
    return Fail(command, Status::BoardError, "the reply \"" + ReadableReply(answer.reply) + "\" holds no port value");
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
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto interval = std::chrono::milliseconds(command.intervalMs);
  // Two slow exchanges in a row, not one: a single late sample is the
  // machine's scheduling, not the board.
  int slowInARow = 0;
  bool toldSlow = false;
  Status worst = Status::Ok;
  for (long sample = 0; command.count == 0 || sample < command.count; ++sample) {
    if (stop_ || reporter_.OutputFailed()) break;
    if (sample > 0 && command.intervalMs > 0) {
      const auto due = start + interval * sample;
      while (!stop_ && Clock::now() < due) {
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(50)));
      }
      if (stop_) break;
    }
    const Stamp at = reporter_.Now();
    const auto sampleStart = Clock::now();
    const Answer answer = Exchange(protocol::AdCommand(command.channel), true);
    if (answer.status != Status::Ok) return Worse(worst, Fail(command, answer.status, answer.detail));
    int value = -1;
    if (!protocol::AdValueField(answer.reply, value) || value < 0 || value > kAdMaximum) {
      return Worse(worst, Fail(command, Status::BoardError,
                               "the reply \"" + ReadableReply(answer.reply) + "\" holds no A/D value"));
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
  const Answer answer = Exchange(command.text, !options_.noReply);
  if (answer.status != Status::Ok) {
    return Fail(command, answer.status,
                answer.reply.empty() ? answer.detail : answer.detail + " (\"" + ReadableReply(answer.reply) + "\")");
  }
  Row row = MakeRow(command);
  row.value = ReadableReply(answer.reply);
  reporter_.Result(row, true);
  return Status::Ok;
}

Status BoardSession::SelfTest(const Command& command) {
  constexpr int kB = 1, kC = 2;
  const auto set = [this](const CString& text) { return Exchange(text, !options_.noReply); };
  // One direction: `from` drives, `to` listens; the readings of every pattern.
  const auto drive = [&](int from, int to, std::vector<LoopbackReading>& readings) -> Answer {
    for (const CString& text : {protocol::PortDirectionCommand(to, "FF"), protocol::PortDirectionCommand(from, "00")}) {
      if (Answer a = set(text); a.status != Status::Ok) return a;
    }
    for (const std::uint8_t pattern : WalkingPatterns()) {
      if (Answer a = set(protocol::PortOutputCommand(from, Hex2(pattern))); a.status != Status::Ok) return a;
      Answer a = Exchange(protocol::PortInputCommand(to), true);
      if (a.status != Status::Ok) return a;
      CString field;
      const auto value = protocol::PortValueField(a.reply, field) ? ParseHexByte(field) : std::nullopt;
      if (!value) return {Status::BoardError, a.reply, "the reply \"" + ReadableReply(a.reply) + "\" holds no port value"};
      readings.push_back({pattern, *value});
    }
    return {};
  };
  std::vector<LoopbackReading> bToC, cToB;
  Answer answer = drive(kB, kC, bToC);
  if (answer.status == Status::Ok) answer = drive(kC, kB, cToB);
  // Both ports back to inputs with their latches cleared, as at power-on;
  // the mode was never touched.
  for (const CString& text : {protocol::PortDirectionCommand(kB, "FF"), protocol::PortDirectionCommand(kC, "FF"),
                              protocol::PortOutputCommand(kB, "00"), protocol::PortOutputCommand(kC, "00")}) {
    if (answer.status != Status::Ok) break;
    answer = set(text);
  }
  if (answer.status != Status::Ok) return Fail(command, answer.status, answer.detail);

  const auto faults = MergeFaults(AnalyseLoopback(bToC), AnalyseLoopback(cToB));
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

Status BoardSession::Run(const Command& command) {
  commandStart_ = reporter_.Now();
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
