#include "protocol/transaction.h"

#include <algorithm>

#include "protocol/frame.h"

namespace protocol {

Exchange RunExchange(BoardPipes& pipes, const CString& text, bool withChecksum, bool waitReply) {
  return RunExchange(pipes, text, withChecksum, waitReply, ExchangePolicy{});
}

Exchange RunExchange(BoardPipes& pipes, const CString& text, bool withChecksum, bool waitReply,
                     const ExchangePolicy& policy) {
  if (!pipes.IsOpen() && !pipes.Open()) return {Error::CannotOpen, false, false, {}, {}};

  using Clock = std::chrono::steady_clock;
  const auto now = [&policy] { return policy.now ? policy.now() : Clock::now(); };
  // Taken before the write: the wait a caller gives is the whole exchange's.
  const Clock::time_point deadline = policy.replyWait ? now() + *policy.replyWait : Clock::time_point{};
  // What is left of the wait in whole milliseconds (rounded up), at most `most`;
  // 0 once the deadline has passed.
  const auto left = [&](DWORD most) -> DWORD {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now()).count();
    return ms <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(ms, most));
  };

  Exchange exchange{Error::NoReply, false, false, FrameCommand(text, withChecksum), {}};
  exchange.written = pipes.Write(exchange.frame, kWriteTimeoutMs);
  if (!exchange.written) pipes.Close();
  if (!waitReply || (!exchange.written && policy.endOnBrokenLink)) {
    if (exchange.written) exchange.error = Error::None;
    return exchange;
  }

  const auto stopped = [&policy] { return policy.stopRequested && policy.stopRequested(); };
  // Zeroed, so a library that claims more bytes than it wrote shows NULs
  // (where the reply is cut) and never what the stack held before.
  std::uint8_t buffer[kReplyCapacity + 1] = {};
  for (int attempt = 0; policy.replyWait || attempt < policy.readAttempts; ++attempt) {
    if (stopped()) {
      exchange.error = Error::Interrupted;
      return exchange;
    }
    DWORD readMs = policy.readTimeoutMs;
    if (policy.replyWait) {
      readMs = left(policy.readTimeoutMs);
      if (readMs == 0) {
        if (attempt > 0) break;
        readMs = 1;  // one look for a reply however short the wait
      }
    }
    DWORD count = 0;
    if (!pipes.Read(buffer, kReplyCapacity, &count, readMs)) {
      pipes.Close();
      if (policy.endOnBrokenLink) return exchange;
    } else if (count > 0) {
      // Never trust a count beyond what was asked for.
      const CString reply = ReplyText(buffer, count < kReplyCapacity ? count : kReplyCapacity);
      if (policy.leftBehind && policy.leftBehind(reply)) continue;
      exchange.reply = reply;
      exchange.replied = true;
      exchange.error = Error::None;
      return exchange;
    }
    if (stopped()) {
      exchange.error = Error::Interrupted;
      return exchange;
    }
    DWORD pauseMs = policy.retryPauseMs;
    if (policy.replyWait) {
      pauseMs = left(policy.retryPauseMs);
      if (pauseMs == 0) break;
    }
    pipes.Pause(pauseMs);
  }
  return exchange;
}

}  // namespace protocol
