/*
 * Words a failure of the board client as the detail text of a result row. FailureDetail picks a
 * sentence by the failure's event and fills in the facts that event carries: the frame, the
 * time-out, the cause or the reply. Small helpers add the advice on options and the account of a
 * replugged board. Nothing here keeps state, so the text depends on the Failure alone.
 */
#include "test_run/failure_words.h"

#include "board_client/board_client.h"
#include "board_facts/commands.h"
#include "bytes/readable.h"

namespace test_run {

namespace {

using board_client::Event;
using board_client::Fix;

std::string Quoted(const CString& bytes) { return "\"" + bytes::EscapedText(bytes) + "\""; }

// The advice starts with a space and stands in parentheses, so a caller appends it straight to a
// finished sentence. Fix::None and Fix::RunAgain add nothing, which leaves that sentence as it
// was.
std::string FixWords(Fix fix) {
  switch (fix) {
    case Fix::None:
    case Fix::RunAgain: return "";
    case Fix::MatchChecksum:
      return " (the frame options must match the last `mode`: give --checksum exactly when that `mode` was given "
             "--checksum)";
    case Fix::DropChecksum:
      return " (--checksum was given, but the board is not in checksum mode and reads the checksum as part of the "
             "frame: send `mode` with --checksum first, or leave --checksum out)";
    case Fix::LeaveNoReply:
      return " (a board left in no-reply mode by a `mode` with --no-reply answers " +
             board_facts::UnansweredInNoReplyCodes() + " with nothing: give --no-reply, or send `mode` without it)";
  }
  return "";
}

// A place other than Elsewhere or Unlocatable is worded as "is gone"; only Elsewhere uses
// failure.now. With board 1, location A and now B it reads "the board opened as instance 1 is now
// at B, not at A".
std::string Replugged(const board_client::Failure& failure) {
  const std::string where = failure.place == board_client::Place::Elsewhere     ? "is now at " + failure.now
                            : failure.place == board_client::Place::Unlocatable ? "cannot be located"
                                                                               : "is gone";
  return "the boards were replugged: the board opened as instance " + std::to_string(failure.board) + " " + where +
         ", not at " + failure.location + "; nothing was sent to it (run again to find the board at " +
         failure.location + ")";
}

}  // namespace

// An empty result means there is nothing to add to the row, as for Event::None and
// Event::InterruptedBefore.
std::string FailureDetail(const board_client::Failure& failure) {
  const std::string board = "board " + std::to_string(failure.board);
  switch (failure.event) {
    case Event::None: return "";
    case Event::Said: return failure.cause;
    case Event::OpenFailed: return "cannot open " + board + ": " + failure.cause;
    case Event::Replugged: return "cannot open " + board + ": " + Replugged(failure);
    case Event::InterruptedOpening: return "while waiting for " + board + " to open: " + failure.cause;
    case Event::InterruptedBefore: return "";
    case Event::InterruptedWaiting: return "while waiting for the reply to " + bytes::EscapedText(failure.frame);
    case Event::InterruptedReadingAway: return "while replies left behind were read away";
    case Event::LinkBrokeReadingAway: return "the link broke while replies left behind were read away (board unplugged?)";
    case Event::OutOfStep:
      // Here failure.frame is the frame sent to bring the link back in step, while failure.next is
      // the one held back because of it. The last two parts appear only when next or cause is
      // filled.
      return "no reply within " + board_client::Duration(failure.timeoutMs) + " to " +
             bytes::EscapedText(failure.frame) +
             ", sent to bring the link back in step (a reply to an earlier frame may still come)" +
             (failure.next.empty() ? "" : "; " + bytes::EscapedText(failure.next) + " was not sent") +
             (failure.cause.empty() ? "" : "; meanwhile " + failure.cause);
    // A cause, when there is one, replaces the general sentence here and for LinkBroke; it is not
    // appended to it.
    case Event::NotWritten:
      return failure.cause.empty() ? "the frame could not be written; the link is closed (board unplugged?)"
                                   : failure.cause;
    case Event::LinkBroke:
      return failure.cause.empty() ? "the link broke while waiting for the reply (board unplugged?)" : failure.cause;
    case Event::NoReply: return "no reply within " + board_client::Duration(failure.timeoutMs) + FixWords(failure.fix);
    case Event::Refused: return failure.cause + FixWords(failure.fix);
    case Event::RefusedUnwaited:
      return failure.cause + " (to " + bytes::EscapedText(failure.frame) + ", sent without waiting for its reply)";
    case Event::WrongReply: return failure.cause;
    case Event::NotAValue: return "the reply " + Quoted(failure.reply) + " holds no " + failure.valueName;
  }
  // Reached only by an event value that no case names; the cause is then the best text there is.
  return failure.cause;
}

}  // namespace test_run
