/*
 * Runs commands one at a time on one board and turns what the board client answers into rows for
 * the listeners and a status for the caller. Run records the start time, the command and the flags
 * that later steps read, then picks a handler by verb. A handler talks to the board through
 * client_, builds its row with MakeRow and hands it on through Report, or leaves through Fail or
 * Interrupted. Finish and PutBack come after Run: one reports on the command Run stored last, the
 * other acts only if Run noted a port that may have been set.
 */
#include "test_run/board_session.h"

#include "program/limits.h"

#include <array>
#include <chrono>
#include <string>

#include "board_client/selftest.h"
#include "board_facts/board_facts.h"
#include "bytes/cp932.h"
#include "test_run/failure_words.h"
#include "bytes/readable.h"
#include "protocol/commands.h"
#include "protocol/frame.h"
#include "protocol/lcd_text.h"

namespace test_run {

namespace {

// One byte as two upper-case hex digits, as the board writes them.
std::string Hex2(unsigned value) { return protocol::Hex02(static_cast<int>(value & 0xFF)); }

// What a command made from a row wrote, for its result: the bytes given (as
// `dir` and `out` say theirs), else its text.
std::string Written(const board_facts::CommandFacts& row, const Command& command) {
  std::string written;
  std::size_t given = 0;
  for (std::size_t i = 0; i < row.fieldCount; ++i) {
    const board_facts::FieldKind kind = row.fieldKinds[i];
    // The length is not in command.fields, so it is skipped without advancing `given`. With the
    // kinds Byte, TextLength, Byte the loop reads fields 0 and 1.
    if (kind == board_facts::FieldKind::TextLength) continue;
    if (kind == board_facts::FieldKind::Byte) written += (written.empty() ? "" : " ") + Hex2(static_cast<unsigned>(command.fields.at(given)));
    ++given;
  }
  // Bytes win over text: a row that has both shows its bytes. A row with neither gives an empty
  // string, and its result then has no value unless the board answers one.
  if (!written.empty() || !row.TakesText()) return written;
  return row.TextIsLcdCells() ? protocol::Utf8FromLcdCells(command.text) : bytes::Utf8FromCp932(command.text);
}

}  // namespace

// Both stop_ and the lambda given to the client refer to the caller's flag, so the flag and the
// listeners must outlive the session.
BoardSession::BoardSession(CBoardLink& link, int slot, int instance, FrameOptions options, RunListeners& listeners,
                           const std::atomic<bool>& stop)
    : instance_(instance),
      options_(options),
      listeners_(listeners),
      stop_(stop),
      client_(link, slot, instance, options, [&stop] { return stop.load(); }) {}

// lastCommand_ is a copy, so the caller's Command may be gone by now. If Settle finds no failure,
// Fail returns Ok and hands on no row.
Status BoardSession::Finish() {
  if (!lastCommand_) return Status::Ok;
  return Fail(*lastCommand_, client_.Settle());
}

// setPorts_ is raised by Run and not lowered again, so one port-setting command early in the
// session is enough, whatever ran after it.
void BoardSession::PutBack() {
  // Only over a link still open: a stop that came while the board was being
  // opened (or waited for) has driven nothing, and opening it again now
  // would wait out the very time the stop ended.
  if (!setPorts_ || !client_.LinkOpen()) return;
  for (const CString& frame : board_client::LoopbackRestoreFrames()) {
    if (client_.Exchange(frame, !options_.noReply, true).failure) return;
  }
}

// The times come from commandStart_, so Run must have stamped it first. Fail and Sample later
// overwrite started and startedMs with their own moment, while beganMs keeps the start of the
// command.
Row BoardSession::MakeRow(const Command& command) const {
  Row row;
  row.board = instance_;
  row.location = options_.location;
  row.step.line = command.line;
  row.step.command = command.label;
  row.step.name = command.StepName();
  row.step.started = commandStart_.wallClock;
  row.step.startedMs = commandStart_.elapsedMs;
  row.step.beganMs = commandStart_.elapsedMs;
  return row;
}

void BoardSession::Report(Row row, Status status) {
  row.step.outcome = OutcomeOf(status);
  listeners_.Result(std::move(row));
}

Status BoardSession::Fail(const Command& command, Status status, const std::string& detail) {
  // An interrupt is no failure of the command: it records where it stopped and hands on no row.
  if (status == Status::Interrupted) return Interrupted(detail);
  Row row = MakeRow(command);
  row.step.detail = detail;
  // When it was seen (after a time-out, late in a series of samples), so
  // that a log's times never go back.
  const Stamp seen = listeners_.Now();
  row.step.started = seen.wallClock;
  row.step.startedMs = seen.elapsedMs;
  Report(std::move(row), status);
  return status;
}

// An empty Failure counts as false and gives Ok without a row, which is why Finish can pass on
// Settle's result unchecked.
Status BoardSession::Fail(const Command& command, const board_client::Failure& failure) {
  return failure ? Fail(command, StatusOf(failure.error), FailureDetail(failure)) : Status::Ok;
}

// Sample calls this inside Worse, so the flag is set even when an earlier failed sample decides
// the status that is returned.
Status BoardSession::Interrupted(const std::string& where) {
  stopPoint_ = where;
  interrupted_ = true;
  return Status::Interrupted;
}

Status BoardSession::Simple(const Command& command, const board_facts::CommandFacts& row,
                            std::span<const int> arguments, const CString& text, const std::string& written) {
  const board_client::BoardClient::Answer answer = client_.Command(row, arguments, text);
  board_client::Failure failure = answer.failure;
  // The run's last frame sent without waiting: its refusal, if one comes, is
  // heard before the command is reported done.
  if (!failure && options_.noReply && lastOfRun_) failure = client_.Settle();
  // A failure from the command itself and one heard by Settle end alike, in one failure row that
  // takes the place of the result row.
  if (failure) return Fail(command, failure);
  Row result = MakeRow(command);
  result.step.value = answer.value.empty() ? written : bytes::EscapedText(answer.value);
  Report(std::move(result));
  return Status::Ok;
}

Status BoardSession::Input(const Command& command) {
  const board_client::BoardClient::Answer answer = client_.Command(*command.row, command.fields);
  if (answer.failure) return Fail(command, answer.failure);
  const int value = answer.number;
  Row row = MakeRow(command);
  row.kind = RowKind::Finding;
  row.step.value = Hex2(value);
  if (command.expect) {
    row.step.expected = Hex2(*command.expect);
    row.step.mask = Hex2(command.mask);
  }
  Status status = Status::Ok;
  // XOR leaves the bits that differ and the mask keeps those that matter. Reading 35 against an
  // expected 31 leaves 04: under mask 0F that fails, under mask F0 nothing is left and it passes.
  if (command.expect && ((value ^ *command.expect) & command.mask) != 0) {
    status = Status::ExpectationFailed;
    row.step.detail = "read " + Hex2(value) + ", expected " + Hex2(*command.expect) +
                      (command.mask != 0xFF ? " under mask " + Hex2(command.mask) : "");
  }
  Report(std::move(row), status);
  return status;
}

// A sample outside its limits does not end the series; a failed exchange, a stop or halted
// listeners do. The worst status met so far is what comes back.
Status BoardSession::Sample(const Command& command) {
  using Clock = board_client::BoardClient::Clock;
  const auto start = Clock::now();
  const auto interval = std::chrono::milliseconds(command.intervalMs);
  // Two slow exchanges in a row, not one: a single late sample is the
  // machine's scheduling, not the board.
  int slowInARow = 0;
  bool toldSlow = false;
  Status worst = Status::Ok;
  long sample = 0;
  // `sample` is captured by reference, so the text gives the count at the moment of the stop:
  // "after 4 of 100 samples", or "after 4 samples" when the count is 0 and the series has no end
  // of its own.
  const auto where = [&] {
    return "after " + std::to_string(sample) +
           (command.count ? " of " + std::to_string(command.count) : std::string()) + " samples";
  };
  for (; command.count == 0 || sample < command.count; ++sample) {
    // Samples that failed before the interrupt stay the status.
    if (stop_) return Worse(worst, Interrupted(where()));
    // Unlike a stop, a halt leaves interrupted_ unset and returns just what the samples so far
    // have earned.
    if (listeners_.Halted()) break;
    if (sample > 0 && command.intervalMs > 0) {
      // The due time is counted from the start of the series, not from the sample before, so
      // delays do not add up. With an interval of 100 ms sample 3 is due at 300 ms even if sample
      // 2 began at 215 ms.
      const auto due = start + interval * sample;
      client_.PauseUnlessStopped(due - Clock::now());
      if (stop_) return Worse(worst, Interrupted(where()));
    }
    const Stamp at = listeners_.Now();
    const auto sampleStart = Clock::now();
    const board_client::BoardClient::Answer answer = client_.Command(*command.row, command.fields);
    const board_client::Failure& failure = answer.failure;
    const int value = answer.number;
    // Tested before the general failure so that the stop point tells how many samples were taken.
    if (failure.error == board_client::Error::Interrupted) return Worse(worst, Interrupted(where()));
    if (failure) return Worse(worst, Fail(command, failure));
    sampled_ = true;
    const auto took = Clock::now() - sampleStart;
    // A single sample or an interval of 0 has no pace to miss. At an interval of 100 ms, exchanges
    // of 120 and 130 ms give the note, once per command; 120, 80 and 130 ms do not, since the 80
    // resets the counter.
    if (command.intervalMs > 0 && command.count != 1 && !toldSlow) {
      slowInARow = took > interval ? slowInARow + 1 : 0;
      if (slowInARow == 2) {
        toldSlow = true;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        listeners_.Note(MakeRow(command), "the board takes " + std::to_string(ms) + " ms per sample, longer than " +
                                             "--interval " + std::to_string(command.intervalMs) +
                                             "; samples follow one another as fast as it answers");
      }
    }
    Row row = MakeRow(command);
    row.kind = RowKind::Finding;
    StepRecord& step = row.step;
    step.value = std::to_string(value);
    step.numeric = true;
    step.started = at.wallClock;
    step.startedMs = at.elapsedMs;
    // With a scale the sample is held to its limits in units; the row keeps the count too.
    double measured = value;
    std::string shown = step.value;
    if (command.scale) {
      // With a factor of 0.02, an offset of 1 and the unit V, a count of 100 measures 3, and a
      // refusal shows it as 3 V with the count in brackets.
      measured = program::Scaled(*command.scale, value);
      step.scaled = measured;
      step.units = command.scale->units;
      shown = program::NumberText(measured) + (step.units->empty() ? "" : " " + *step.units) + " (count " +
              step.value + ")";
    }
    step.low = command.low;
    step.high = command.high;
    Status status = Status::Ok;
    if (!program::WithinLimits(measured, command.low, command.high)) {
      status = Status::ExpectationFailed;
      step.detail = shown + " outside " + (command.low ? program::NumberText(*command.low) : "-inf") + ":" +
                    (command.high ? program::NumberText(*command.high) : "+inf");
    }
    Report(std::move(row), status);
    worst = Worse(worst, status);
  }
  return worst;
}

// The row shows the whole reply, escaped, where Simple shows just the value taken from it.
Status BoardSession::RawCommand(const Command& command) {
  const board_client::BoardClient::Answer answer = client_.Send(command.text);
  board_client::Failure failure = answer.failure;
  if (!failure && options_.noReply && lastOfRun_) failure = client_.Settle();
  if (failure) return Fail(command, failure);
  Row row = MakeRow(command);
  row.step.value = bytes::EscapedText(answer.reply);
  Report(std::move(row));
  return Status::Ok;
}

Status BoardSession::SelfTest(const Command& command) {
  std::vector<board_client::LineFault> faults;
  const board_client::Failure failure = client_.SelfTest(faults);
  // An interrupt is caught before the general failure so that the stop point names the self-test.
  if (failure.error == board_client::Error::Interrupted) return Interrupted("during the self-test");
  if (failure) return Fail(command, failure);
  if (faults.empty()) {
    Row row = MakeRow(command);
    row.step.value = "pass";
    row.step.detail = "B drives C and C drives B, walking one and walking zero";
    Report(std::move(row));
    return Status::Ok;
  }
  // One record of the failed self-test, naming every faulty line; the
  // tool's CSV and JSON show them line by line.
  Row row = MakeRow(command);
  row.kind = RowKind::SelfTest;
  row.step.detail = std::to_string(faults.size()) + (faults.size() == 1 ? " faulty line: " : " faulty lines: ");
  for (std::size_t i = 0; i < faults.size(); ++i) {
    row.step.detail += (i ? "; " : "") + faults[i].Name() + " " + faults[i].Description();
  }
  row.faults = faults;
  Report(std::move(row), Status::ExpectationFailed);
  // The hint follows the row it explains, as a message for the board and not as part of the
  // record.
  if (const std::string hint = board_client::SelfTestHint(faults); !hint.empty()) listeners_.Message(instance_, hint);
  return Status::ExpectationFailed;
}

Status BoardSession::Wait(const Command& command) {
  const auto start = board_client::BoardClient::Clock::now();
  client_.PauseUnlessStopped(std::chrono::milliseconds(command.waitMs));
  // The flag decides, not the time waited: a stop that arrives just as the wait runs out still
  // counts as an interrupt.
  if (stop_) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            board_client::BoardClient::Clock::now() - start)
                            .count();
    return Interrupted("after " + std::to_string(waited) + " of " + std::to_string(command.waitMs) + " ms");
  }
  Report(MakeRow(command));
  return Status::Ok;
}

// State of a single command is reset here before anything is sent, while setPorts_ and sampled_
// carry over from command to command.
Status BoardSession::Run(const Command& command, bool lastOfRun) {
  lastOfRun_ = lastOfRun;
  client_.BeginCommand();
  stopPoint_.clear();
  interrupted_ = false;
  commandStart_ = listeners_.Now();
  lastCommand_ = command;
  // Worked out before the command is sent, so a command that fails or is stopped halfway still
  // counts as having set the port. The check for empty fields guards front().
  const bool setsPort = command.row && (command.row->flags & board_facts::kSetsPort) && !command.fields.empty() &&
                        board_client::RestoredPort(command.fields.front());
  setPorts_ = setPorts_ || setsPort || command.verb == Verb::Raw;
  switch (command.verb) {
    case Verb::Row:
      // What the row's reply holds picks the handler: port levels may be compared with an expected
      // byte, A/D samples may repeat, and other rows are sent once.
      if (command.Reads(board_facts::ResultKind::PortLevels)) return Input(command);
      if (command.Reads(board_facts::ResultKind::AdSample)) return Sample(command);
      return Simple(command, *command.row, command.fields, command.text, Written(*command.row, command));
    case Verb::Raw:
      return RawCommand(command);
    case Verb::Selftest:
      return SelfTest(command);
    case Verb::Wait:
      return Wait(command);
    case Verb::None:
    case Verb::List:
    case Verb::Run:
      break;
  }
  return Fail(command, Status::Usage, "cannot run here");
}

}  // namespace test_run
