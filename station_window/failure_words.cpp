/*
 * Turns a board client's Failure into one phrase for the operator. FailureWords picks the wording
 * by the event, with help from Replugged for where a moved board went and from FixWords for a hint
 * about framing. An event with no wording of its own falls back on the failure's cause.
 */
#include "station_window/failure_words.h"

#include "board_client/board_client.h"
#include "bytes/readable.h"

namespace station_window {

namespace {

using board_client::Event;
using board_client::Fix;

// The station frames every command by its program's own mode lines, so a
// framing mismatch is the program's: say so, in the board's terms.
std::string FixWords(Fix fix) {
  // A hint starts with a space and sits in brackets, so callers append it as it is; an empty one
  // leaves their text unchanged.
  switch (fix) {
    case Fix::None:
    case Fix::RunAgain: return "";
    case Fix::MatchChecksum: return " (the program's frame options do not match the board's mode)";
    case Fix::DropChecksum: return " (the board is not in checksum mode)";
    case Fix::LeaveNoReply: return " (the board may be left in no-reply mode)";
  }
  return "";
}

std::string Replugged(const board_client::Failure& failure) {
  switch (failure.place) {
    case board_client::Place::Elsewhere: return "the board was replugged: it is now at " + failure.now;
    case board_client::Place::Unlocatable: return "the board was replugged and cannot be located";
    case board_client::Place::Gone: return "the board is gone (unplugged?)";
  }
  // Reached for a place outside the cases above, so the phrase is never empty.
  return "the board was replugged";
}

}  // namespace

std::string FailureWords(const board_client::Failure& failure) {
  switch (failure.event) {
    case Event::None: return "";
    case Event::Said: return failure.cause;
    case Event::OpenFailed: return "cannot open the board: " + failure.cause;
    // A board at Place::Gone gives "the board is gone (unplugged?); nothing was sent to it".
    case Event::Replugged: return Replugged(failure) + "; nothing was sent to it";
    case Event::InterruptedOpening: return "stopped while waiting for the board to open";
    case Event::InterruptedBefore: return "stopped before " + bytes::EscapedText(failure.frame) + " was sent";
    case Event::InterruptedWaiting: return "stopped while waiting for the reply to " + bytes::EscapedText(failure.frame);
    case Event::InterruptedReadingAway: return "stopped while late replies were read away";
    case Event::LinkBrokeReadingAway:
    case Event::LinkBroke:
    case Event::NotWritten:
      // The stock phrase stands in when the failure carries no cause, so the operator is not shown
      // an empty reason.
      return failure.cause.empty() ? "the link to the board broke (unplugged?)" : failure.cause;
    case Event::OutOfStep:
      return "no reply within " + board_client::Duration(failure.timeoutMs) + " to " +
             bytes::EscapedText(failure.frame) + ", sent to bring the link back in step";
    case Event::NoReply: return "no reply within " + board_client::Duration(failure.timeoutMs) + FixWords(failure.fix);
    case Event::Refused:
    case Event::RefusedUnwaited:
    case Event::WrongReply: return failure.cause + FixWords(failure.fix);
    case Event::NotAValue:
      return "the reply \"" + bytes::EscapedText(failure.reply) + "\" holds no " + failure.valueName;
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point at a
  // new Event.
  return failure.cause;
}

}  // namespace station_window
