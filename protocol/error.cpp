/*
 * Gives each Error its name and sentence from one table, which both accessors search through
 * TextOf.
 */
#include "protocol/error.h"

namespace protocol {

namespace {

struct ErrorText {
  Error error;
  const char* name;
  const char* sentence;
};
// Rows are matched by value, so their order is free, except that the first doubles as the
// fallback.
constexpr ErrorText kErrors[] = {
    {Error::None, "ok", "no failure"},
    {Error::CannotOpen, "cannot-open", "no board, or it cannot be opened"},
    {Error::NoReply, "no-reply", "no reply in time, or the link broke"},
    {Error::BoardError, "board-error", "the board refused the frame (ERee)"},
    {Error::BadReply, "bad-reply", "a reply that does not answer the frame sent"},
    {Error::Interrupted, "interrupted", "stopped while the board was awaited"},
};

const ErrorText& TextOf(Error error) {
  for (const ErrorText& text : kErrors) {
    if (text.error == error) return text;
  }
  // An Error without a row would read as "ok", so every new enumerator needs one.
  return kErrors[0];
}

}  // namespace

const char* ErrorName(Error error) { return TextOf(error).name; }
const char* ErrorSentence(Error error) { return TextOf(error).sentence; }

}  // namespace protocol
