// A failure of the board client thrown to the Python package's translator
// (module.cpp), which raises the package's exception for its outcome
// (quorvel.errors) with the message the package words (failure_words.h).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "board_client/failure.h"
#include "python/src/failure_words.h"

namespace quorvel_py {

struct Failure : std::runtime_error {
  explicit Failure(board_client::Failure failure)
      : std::runtime_error(FailureMessage(failure)), failure(std::move(failure)) {}
  // A failure found by the package itself (loading the library, its slots).
  Failure(board_client::Error error, const std::string& message) : Failure(Make(error, message)) {}

  board_client::Failure failure;

 private:
  static board_client::Failure Make(board_client::Error error, const std::string& message) {
    board_client::Failure made;
    made.error = error;
    made.event = board_client::Event::Said;
    made.cause = message;
    return made;
  }
};

}  // namespace quorvel_py
