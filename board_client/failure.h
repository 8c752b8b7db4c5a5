// A failure of a board command as every front end receives it: facts, not
// sentences. Its code is the one vocabulary of failures (protocol/error.h),
// named here as the front ends know it: board_client::Error, ErrorName,
// ErrorSentence, and the outcome it stands for (OutcomeOf). What happened is
// an Event with the board, the frames and the reply it concerns, and what
// would fix it a Fix; each front end words them once (the tool in
// test_run/failure_words.cpp, the Python package in python/src/failure_words.cpp).
#pragma once

#include <optional>
#include <string>

#include "platform/cstring.h"
#include "protocol/error.h"
#include "test_record/outcome.h"

namespace board_client {

using protocol::Error;
using protocol::ErrorName;
using protocol::ErrorSentence;

// The outcome a failure's code stands for (test_record/outcome.h); nullopt
// for a code no row of the outcome table stands for.
inline std::optional<test_record::Outcome> OutcomeOf(Error error) {
  return test_record::OutcomeOfClientError(protocol::ErrorName(error));
}

// What happened. The fields each event fills are said beside it; `board` is
// always the instance.
enum class Event {
  None,
  Said,                    // `cause` says it whole (a failure found by a front end itself: loading the library)
  OpenFailed,              // the board cannot be opened: `cause` (the library's); `reopening` after the link was open
  Replugged,               // the board opened is not at `location`: it is at `now`, or `place` says why not
  InterruptedOpening,      // stopped while waiting for the board to open: `cause` (the library's last)
  InterruptedBefore,       // stopped before `frame` was sent
  InterruptedWaiting,      // stopped while waiting for the reply to `frame`
  InterruptedReadingAway,  // stopped while replies left behind were read away; `next` (if any) was not sent
  LinkBrokeReadingAway,    // the link broke while replies left behind were read away; `next` (if any) not sent
  OutOfStep,               // no reply within `timeoutMs` to the sync `frame`; `next` not sent; `cause`: a refusal meanwhile
  NotWritten,              // `frame` (as framed) could not be written; `cause`: the library's, when it says
  LinkBroke,               // the link broke while waiting for the reply to `frame`; `cause`: the library's
  NoReply,                 // no reply within `timeoutMs` to `frame`
  Refused,                 // the board answered `reply` (ERee, `boardCode`) to `frame`; `cause`: the reply check's
  RefusedUnwaited,         // the same, to `frame` sent without waiting for its reply
  WrongReply,              // `reply` does not answer `frame`; `cause`: the reply check's sentence
  NotAValue,               // `reply` to `frame` holds no value of `valueName`
};

// Where a replugged board is now.
enum class Place { Elsewhere, Unlocatable, Gone };

// What would fix it, as a person would do it.
enum class Fix {
  None,
  MatchChecksum,  // frame with a checksum exactly when the last `mode` announced one
  DropChecksum,   // the board is not in checksum mode: announce it by `mode`, or frame without a checksum
  LeaveNoReply,   // the board may be in no-reply mode: frame for it, or send `mode` without it
  RunAgain,       // the boards were replugged: look the board up again
};

struct Failure {
  Error error = Error::None;
  Event event = Event::None;
  Fix fix = Fix::None;
  int board = -1;        // the board's instance
  CString frame;         // the frame the failure concerns
  CString next;          // a frame that was not sent because of it
  CString reply;         // the reply as received, when there was one
  int boardCode = -1;    // the ee of ERee, for BoardError
  long timeoutMs = 0;    // the wait that ran out
  std::string cause;     // what a lower layer said of it (the library, the reply check), or ""
  bool reopening = false;  // OpenFailed: the link had been open before (an exchange opened it again)
  bool simulated = false;  // OpenFailed: the board is the simulated one
  std::string location;  // Replugged: where the board was looked for
  std::string now;       // Replugged: where it is now (Place::Elsewhere)
  Place place = Place::Elsewhere;
  const char* valueName = "";  // NotAValue: "port value", "A/D value"

  explicit operator bool() const { return error != Error::None; }
};

}  // namespace board_client
