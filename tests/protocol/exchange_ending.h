// How an exchange ended, as one word a test compares: the error with whether
// the frame went out and whether a reply was read. A combination the
// exchange must never produce (a reply with an error, a reply to a frame not
// written, a failed open that wrote) reads "inconsistent".
#pragma once

#include <string>

#include "protocol/transaction.h"

namespace protocol_test {

inline std::string Ending(const protocol::Exchange& exchange) {
  using protocol::Error;
  const bool clean = !exchange.replied || (exchange.error == Error::None && exchange.written);
  if (!clean || (!exchange.replied && !exchange.reply.empty())) return "inconsistent";
  switch (exchange.error) {
    case Error::None:
      if (!exchange.written) return "inconsistent";
      return exchange.replied ? "replied" : "sent";
    case Error::CannotOpen:
      return exchange.written || !exchange.frame.empty() ? "inconsistent" : "cannot-open";
    case Error::NoReply:
      return exchange.written ? "no-reply" : "write-failed";
    case Error::Interrupted:
      return exchange.written ? "interrupted" : "inconsistent";
    case Error::BoardError:
    case Error::BadReply:
      break;  // said of replies, never of an exchange
  }
  return "inconsistent";
}

}  // namespace protocol_test
