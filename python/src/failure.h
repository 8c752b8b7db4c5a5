// What goes wrong on a board, as the Python package reports it: one kind per
// exception class of the package (quorvel.errors), each tied to the exit
// status `quorvel` gives the same failure.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvel_py {

enum class FailureKind {
  NoBoard,     // no library, no such board, or it cannot be opened (exit 3)
  NoReply,     // no reply in time, or the link broke (exit 4)
  BoardError,  // the board refused the frame with ERee (exit 5)
  BadReply,    // a reply that does not answer the frame sent (exit 5)
  Interrupted, // a signal's Python handler raised while a reply was awaited:
               // that exception (KeyboardInterrupt for Ctrl-C) is what Python sees
};

struct Failure : std::runtime_error {
  Failure(FailureKind kind, const std::string& message, int boardCode = -1, std::string reply = {})
      : std::runtime_error(message), kind(kind), boardCode(boardCode), reply(std::move(reply)) {}
  FailureKind kind;
  int boardCode;      // the ee of ERee, for BoardError
  std::string reply;  // the reply as received (code page bytes), when there was one
};

}  // namespace quorvel_py
