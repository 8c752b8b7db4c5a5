#include "protocol/transaction.h"

#include "protocol/frame.h"

namespace protocol {

Exchange RunExchange(BoardPipes& pipes, const CString& text, bool withChecksum, bool waitReply) {
  return RunExchange(pipes, text, withChecksum, waitReply, ExchangePolicy{});
}

Exchange RunExchange(BoardPipes& pipes, const CString& text, bool withChecksum, bool waitReply,
                     const ExchangePolicy& policy) {
  if (!pipes.IsOpen() && !pipes.Open()) return {Outcome::OpenFailed, {}, {}};

  Exchange exchange{Outcome::TimedOut, FrameCommand(text, withChecksum), {}};
  const bool written = pipes.Write(exchange.frame, kWriteTimeoutMs);
  if (!written) pipes.Close();
  if (!waitReply || (!written && policy.endOnBrokenLink)) {
    exchange.outcome = written ? Outcome::Sent : Outcome::WriteFailed;
    return exchange;
  }

  const auto stopped = [&policy] { return policy.stopRequested && policy.stopRequested(); };
  // Zeroed, so a library that claims more bytes than it wrote shows NULs
  // (where the reply is cut) and never what the stack held before.
  std::uint8_t buffer[kReplyCapacity + 1] = {};
  for (int attempt = 0; attempt < policy.readAttempts; ++attempt) {
    if (stopped()) {
      exchange.outcome = Outcome::Interrupted;
      return exchange;
    }
    DWORD count = 0;
    if (!pipes.Read(buffer, kReplyCapacity, &count, policy.readTimeoutMs)) {
      pipes.Close();
      if (policy.endOnBrokenLink) return exchange;
    } else if (count > 0) {
      // Never trust a count beyond what was asked for.
      const CString reply = ReplyText(buffer, count < kReplyCapacity ? count : kReplyCapacity);
      if (policy.leftBehind && policy.leftBehind(reply)) continue;
      exchange.reply = reply;
      exchange.outcome = Outcome::Replied;
      return exchange;
    }
    if (stopped()) {
      exchange.outcome = Outcome::Interrupted;
      return exchange;
    }
    pipes.Pause(policy.retryPauseMs);
  }
  return exchange;
}

int DiscardWaitingReplies(BoardPipes& pipes, DWORD readTimeoutMs, int maxReads) {
  int discarded = 0;
  std::uint8_t buffer[kReplyCapacity];
  for (int read = 0; read < maxReads && pipes.IsOpen(); ++read) {
    DWORD count = 0;
    if (!pipes.Read(buffer, kReplyCapacity, &count, readTimeoutMs)) {
      pipes.Close();
      break;
    }
    if (count == 0) break;
    ++discarded;
  }
  return discarded;
}

}  // namespace protocol
