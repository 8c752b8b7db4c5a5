// What goes wrong on a board, in one vocabulary from the exchange up to every
// front end: a code to branch on, its name and a sentence (as libusb's error
// enum with its name and text functions). The USB library's own
// MPUSB_ERROR_* codes stay what its binary interface fixes; the board client
// turns them into these.
//
// The exchange ends with one of these (transaction.h), the reply check says
// one (reply_check.h); the board client carries it in its Failure, the tool
// maps it to an exit status (test_run/status.h), the Python package to an
// exception class (python/src/module.cpp), each mapping one table.
#pragma once

namespace protocol {

enum class Error {
  None,         // no failure
  CannotOpen,   // no library, no such board, or it cannot be opened
  NoReply,      // no reply in time, the frame could not be written, or the link broke
  BoardError,   // the board refused the frame with ERee
  BadReply,     // a reply that does not answer the frame sent
  Interrupted,  // a stop was asked for while the board was awaited
};

// "cannot-open", "no-reply", ...: stable, for logs and tests.
const char* ErrorName(Error error);
// A short sentence for the code alone ("no reply in time, or the link broke").
const char* ErrorSentence(Error error);

}  // namespace protocol
