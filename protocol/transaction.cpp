#include "protocol/transaction.h"

#include "protocol/frame.h"

namespace protocol {

Exchange RunExchange(BoardPipes& pipes, const CString& text, bool withChecksum, bool waitReply) {
  if (!pipes.IsOpen() && !pipes.Open()) return {Outcome::OpenFailed, {}, {}};

  Exchange exchange{Outcome::TimedOut, FrameCommand(text, withChecksum), {}};
  const bool written = pipes.Write(exchange.frame, kWriteTimeoutMs);
  if (!written) pipes.Close();
  if (!waitReply) {
    exchange.outcome = written ? Outcome::Sent : Outcome::WriteFailed;
    return exchange;
  }

  // Zeroed, so a library that claims more bytes than it wrote shows NULs
  // (where the reply is cut) and never what the stack held before.
  std::uint8_t buffer[kReplyCapacity + 1] = {};
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    DWORD count = 0;
    if (!pipes.Read(buffer, kReplyCapacity, &count, kReadTimeoutMs)) {
      pipes.Close();
    } else if (count > 0) {
      // Never trust a count beyond what was asked for.
      exchange.reply = ReplyText(buffer, count < kReplyCapacity ? count : kReplyCapacity);
      exchange.outcome = Outcome::Replied;
      return exchange;
    }
    pipes.Pause(kRetryPauseMs);
  }
  return exchange;
}

}  // namespace protocol
