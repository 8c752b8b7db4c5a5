// A failure of a board command as every front end receives it. Its code is
// the one vocabulary of failures (protocol/error.h), named here as the front
// ends know it: board_client::Error, ErrorName, ErrorSentence.
#pragma once

#include <optional>
#include <string>

#include "platform/cstring.h"
#include "protocol/error.h"
#include "test_record/outcome.h"

namespace board_client {

using protocol::Error;

// The outcome a failure's code stands for (test_record/outcome.h); nullopt
// for a code no row of the outcome table stands for.
inline std::optional<test_record::Outcome> OutcomeOf(Error error) {
  return test_record::OutcomeOfClientError(protocol::ErrorName(error));
}
using protocol::ErrorName;
using protocol::ErrorSentence;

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
