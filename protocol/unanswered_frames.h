// The frames a board was sent without waiting (no-reply mode) whose reply,
// if the board sent one anyway, has not been read yet; so that such a reply
// is never taken as the answer to a later frame. Shared by every caller that
// runs a sequence of exchanges on one link (the console's tool, the Python
// package). Not thread-safe: one per link, used under the caller's lock.
//
// Use around each exchange:
//   frames.ReadAway(pipes);            // replies already waiting are dropped
//   frames.Guard(policy);              // late ones are read past
//   auto e = RunExchange(pipes, text, checksum, waitReply, policy);
//   frames.Record(text, e.outcome);    // Sent adds, Replied forgets all
#pragma once

#include <vector>

#include "platform/cstring.h"
#include "protocol/transaction.h"

namespace protocol {

class UnansweredFrames {
 public:
  // More frames than this are not remembered one by one: the oldest go.
  static constexpr std::size_t kMaxRemembered = 16;

  bool empty() const { return frames_.empty(); }
  // Reads away, on an open link, as many waiting replies as frames are
  // remembered, each read waiting 1 ms at most; all of them gone forgets
  // the frames.
  void ReadAway(BoardPipes& pipes);
  // Sets the policy's leftBehind so that a reply answering a remembered frame
  // (protocol::CheckReply) is read past and that frame forgotten. The policy
  // must not outlive this object.
  void Guard(ExchangePolicy& policy);
  void Record(const CString& text, Outcome outcome);

 private:
  std::vector<CString> frames_;
};

// The exchange's policy for a wait of `timeoutMs` in all (at least 1 ms),
// taken in steps of at most 40 ms read and 10 ms pause, so that a stop
// (`stopRequested`, when set) is seen within about 50 ms however long the
// wait. A failed read or write ends the exchange at once.
ExchangePolicy StepwisePolicy(long timeoutMs, std::function<bool()> stopRequested = {});

}  // namespace protocol
