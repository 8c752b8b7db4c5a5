/*
 * Turns a failure into the one sentence its exception carries, chosen by the event and filled from
 * the fields that event uses. It only reads the failure and touches no lock or board. Failure's
 * constructor calls it for its base class, before the failure is moved into the member, and that
 * order must stay or the words would be made from emptied strings. Frames and replies quoted in a
 * message are escaped first, so a carriage return in them cannot break the line.
 */
#include "python/src/failure_words.h"

#include "board_client/board_client.h"
#include "bytes/readable.h"
#include "protocol/commands.h"

namespace quorvel_py {

namespace {

using board_client::Event;

std::string Quoted(const CString& bytes) { return "\"" + bytes::EscapedText(bytes) + "\""; }

// What the board's refusal means: its code's meaning, else what the reply check said.
std::string Meaning(const board_client::Failure& failure) {
  // The parse gives nothing when the reply is not an error it can read, and the cause stands in
  // for the meaning.
  const auto error = protocol::ParseBoardError(failure.reply);
  return error ? error->meaning : failure.cause;
}

}  // namespace

std::string FailureMessage(const board_client::Failure& failure) {
  const std::string board = "board " + std::to_string(failure.board);
  // Empty when no frame was waiting to go out. With PI01 next it reads ` before "PI01" was sent`,
  // its leading space included, so it can be appended as it is.
  const std::string notSent = failure.next.empty() ? "" : " before " + Quoted(failure.next) + " was sent";
  switch (failure.event) {
    case Event::None: return "";
    // The message was worded where the failure was found and may concern no board, such as a
    // library that does not load, so no board number is put in front.
    case Event::Said: return failure.cause;
    case Event::OpenFailed:
      // Reopening wins over simulated: a simulated board 3 whose link is opened a second time
      // reads "cannot open board 3 again: " and the cause.
      return "cannot open " + board + (failure.reopening ? " again" : failure.simulated ? " of the simulated board" : "") +
             ": " + failure.cause;
    case Event::Replugged: {
      const std::string where = failure.place == board_client::Place::Elsewhere     ? "is now at " + failure.now
                                : failure.place == board_client::Place::Unlocatable ? "cannot be located"
                                                                                   : "is gone";
      return "cannot open " + board + ": the boards were replugged: the board opened as instance " +
             std::to_string(failure.board) + " " + where + ", not at " + failure.location +
             "; nothing was sent to it (run again to find the board at " + failure.location + ")";
    }
    case Event::InterruptedOpening:
      return board + ": interrupted while waiting for " + board + " to open: " + failure.cause;
    case Event::InterruptedBefore: return board + ": interrupted before " + Quoted(failure.frame) + " was sent";
    case Event::InterruptedWaiting:
      return board + ": interrupted while waiting for the reply to " + Quoted(failure.frame);
    case Event::InterruptedReadingAway:
      return board + ": interrupted" + notSent + ", while the replies left behind were read away";
    case Event::LinkBrokeReadingAway:
      // One phrase or the other: a waiting frame is named if there is one, else the sentence says
      // what was going on.
      return board + ": the link broke" + (failure.next.empty() ? " while replies left behind were read away" : notSent) +
             " (board unplugged?)";
    case Event::OutOfStep:
      // The optional parts bring their own separators, so with neither a next frame nor a cause
      // the sentence ends at the closing bracket.
      return board + ": no reply within " + board_client::Duration(failure.timeoutMs) + " to " + Quoted(failure.frame) +
             ", sent to bring the link back in step (a reply to an earlier frame may still come)" +
             (failure.next.empty() ? "" : "; " + Quoted(failure.next) + " was not sent") +
             (failure.cause.empty() ? "" : "; meanwhile " + failure.cause);
    case Event::NotWritten:
      return board + ": the frame " + Quoted(failure.frame) + " could not be written; the link is closed (board unplugged?)";
    case Event::LinkBroke:
      return board + ": the link broke while waiting for the reply to " + Quoted(failure.frame) + " (board unplugged?)";
    case Event::NoReply:
      return board + ": no reply to " + Quoted(failure.frame) + " within " + board_client::Duration(failure.timeoutMs);
    case Event::Refused:
      // Four characters hold the ER and its two-character code, so "ER05" and a carriage return
      // shows as ER05. A shorter reply is shown whole, as substr takes what there is.
      return board + " answered " + failure.reply.substr(0, 4) + " to " + Quoted(failure.frame) + ": " + Meaning(failure);
    case Event::RefusedUnwaited:
      return board + " answered " + failure.reply.substr(0, 4) + " to " + Quoted(failure.frame) +
             " (sent without waiting for its reply): " + Meaning(failure);
    case Event::WrongReply: return board + ": " + failure.cause;
    case Event::NotAValue: return board + ": the reply " + Quoted(failure.reply) + " does not answer " + failure.frame;
  }
  // Reached only by a value with no case above. The switch has no default, so a compiler that
  // warns of unhandled enumerators can point out a new Event that still needs words.
  return failure.cause;
}

}  // namespace quorvel_py
