// What goes wrong on a board, in one vocabulary for every front end: a code
// to branch on, its name and a sentence (as libusb's error enum with its name
// and text functions). The USB library's own MPUSB_ERROR_* codes stay what
// its binary interface fixes; the client turns them into these.
//
// The tool maps each code to an exit status and a row (cli/status.h), the
// Python package to an exception class (python/src/module.cpp); each of
// those mappings is one table.
#pragma once

#include <string>

#include "platform/cstring.h"

namespace board_client {

enum class Error {
  None,         // no failure
  CannotOpen,   // no library, no such board, or it cannot be opened
  NoReply,      // no reply in time, or the link broke
  BoardError,   // the board refused the frame with ERee
  BadReply,     // a reply that does not answer the frame sent
  Interrupted,  // a stop was asked for while the board was awaited
};

// "cannot-open", "no-reply", ...: stable, for logs and tests.
const char* ErrorName(Error error);
// A short sentence for the code alone ("the board did not answer in time").
const char* ErrorSentence(Error error);

// One failure of a board command: its code and what happened, said twice,
// once per front end's way of naming things: `detail` in the tool's words
// (its row already names the board and the command), `message` whole, with
// the board and the frame named, as the Python package raises it.
struct Failure {
  Error error = Error::None;
  std::string detail;
  std::string message;
  int boardCode = -1;  // the ee of ERee, for BoardError
  CString reply;       // the reply as received, when there was one

  explicit operator bool() const { return error != Error::None; }
};

}  // namespace board_client
