// The frames whose reply has not been read yet, so that such a reply is never
// taken as the answer to a later frame. Shared by every caller that runs a
// sequence of exchanges on one link (the console's tool, the Python
// package). Not thread-safe: one per link, used under the caller's lock.
//
// Two kinds of frame are remembered:
//  - sent without waiting (no-reply): a board not in no-reply mode answers
//    it anyway. Such replies are read away before the next frame, or read
//    past when they come late; an ERee among them is a failure of that frame.
//  - given up (the wait timed out or was interrupted): the board may still
//    answer it. The link is out of step until that reply has been read away:
//    before the next frame it is waited for as long again as the time-out,
//    at most kLateReplyWait. One that comes later still, while the next
//    frames are awaited, is read past for one more time-out, unless it also
//    answers the frame then sent: a board that never answered the frame
//    given up (it lost it, or was unplugged) must not cost the next one its
//    answer. So a reply later than the wait to a frame sent again unchanged
//    cannot be told from that frame's own; the wait bounds what a board
//    that does not answer costs.
// Replies come in the order of the frames: a reply that answers a frame
// means no earlier frame will be answered.
//
// Use around each exchange, on an open link:
//   auto found = frames.BringInStep(pipes, limitMs, stop);  // before writing
//   frames.Guard(policy, text);                             // late ones are read past
//   auto e = RunExchange(pipes, text, checksum, waitReply, policy);
//   frames.Record(text, e.outcome, timeoutMs);
// and, where a run ends, frames.Settle(pipes, graceMs, stop) to hear an
// error the last frames sent without waiting were refused with.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "platform/cstring.h"
#include "protocol/reply_check.h"
#include "protocol/transaction.h"

namespace protocol {

class UnansweredFrames {
 public:
  using Clock = std::chrono::steady_clock;
  // More frames than this are not remembered one by one: the oldest go.
  static constexpr std::size_t kMaxRemembered = 16;
  // The longest a reply to a frame given up is waited for before the next
  // frame: a board that answers later than this (past its time-out) is
  // treated as one that does not answer.
  static constexpr std::chrono::milliseconds kLateReplyWait{1000};

  // `now` is the clock (tests give a fake one).
  explicit UnansweredFrames(std::function<Clock::time_point()> now = Clock::now);

  // What reading away found.
  struct Found {
    enum class Kind {
      InStep,       // nothing left behind that matters (or the link is not open)
      BoardError,   // a frame sent without waiting was answered ERee
      LinkBroke,    // a read failed: the link is closed
      Interrupted,  // `stop` said true
    };
    Kind kind = Kind::InStep;
    CString frame;      // BoardError: the frame the error answered
    CString reply;      // BoardError: the reply as read
    ReplyCheck check;   // BoardError: the error decoded
  };

  bool empty() const { return frames_.empty(); }
  // Whether a frame given up is still awaited before the next frame.
  bool outOfStep() const;

  // Before the next frame: reads away the replies already waiting, and waits
  // for those of frames given up (until their wait is over, at most
  // `limitMs` from now). `stop` (optional) is asked before every read.
  Found BringInStep(BoardPipes& pipes, long limitMs, const std::function<bool()>& stop = {});
  // Where a run ends: waits up to `graceMs` for a reply to each frame sent
  // without waiting, as BringInStep does for frames given up. A board in
  // no-reply mode sends none: the whole grace is then waited.
  Found Settle(BoardPipes& pipes, long graceMs, const std::function<bool()>& stop = {});
  // Sets the policy's leftBehind so that a reply answering a remembered frame
  // (protocol::CheckReply) is read past and that frame forgotten; for a frame
  // given up, only when it does not answer `nextText`, the frame about to be
  // sent. The policy must not outlive this object.
  void Guard(ExchangePolicy& policy, const CString& nextText);
  // After the exchange: a frame sent without waiting is remembered; one whose
  // wait ended without its reply (NoReply, Interrupted) is remembered as given
  // up, `timeoutMs` being the wait it had; a reply read forgets all; a frame
  // never written is not remembered.
  void Record(const CString& text, const Exchange& exchange, long timeoutMs);

 private:
  struct Frame {
    CString text;
    bool givenUp = false;
    Clock::time_point waitUntil;   // given up: awaited before the next frame until then
    Clock::time_point guardUntil;  // given up: read past until then
  };
  Found ReadAway(BoardPipes& pipes, Clock::time_point limit, bool waitForSent, const std::function<bool()>& stop);
  // The reply read away: forgets the frame it answers and every older one
  // (the oldest when it answers none); a frame sent without waiting that
  // was refused makes `found` a BoardError.
  void Attribute(const CString& reply, Found& found);
  void Forget(Clock::time_point now);
  void Remember(Frame frame);

  std::function<Clock::time_point()> now_;
  std::vector<Frame> frames_;
};

// The exchange's policy for a wait of `timeoutMs` in all (at least 1 ms),
// held as a deadline from the start of the exchange, taken in steps of at
// most 40 ms read and 10 ms pause, so that a stop (`stopRequested`, when set)
// is seen within about 50 ms however long the wait. A failed read or write
// ends the exchange at once. `now` is the clock (tests give a fake one).
ExchangePolicy StepwisePolicy(long timeoutMs, std::function<bool()> stopRequested = {},
                              std::function<std::chrono::steady_clock::time_point()> now = {});

}  // namespace protocol
