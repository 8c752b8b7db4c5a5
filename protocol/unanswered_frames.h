// The frames whose reply has not been read, so that a reply is never taken
// as the answer to a later frame, however late it comes. Shared by every
// caller that runs a sequence of exchanges on one link (the tool, the Python
// package). Not thread-safe: one per link, used under the caller's lock.
//
// The rule rests on what the board promises: it answers frames in order, at
// most one reply per frame, and a reply other than ERee echoes its frame's
// code and fields. No time window is assumed: a reply may come at any time.
//
// Two kinds of frame are remembered until they are settled (answered, or
// known never to be answered):
//  - sent without waiting (no-reply): a board not in no-reply mode answers
//    it anyway. An ERee among such replies is a failure of that frame.
//  - awaited: a frame given up (its wait timed out or was interrupted) and
//    each sync frame (below) not yet settled. While one is remembered the
//    link is out of step: its reply may still come, and no value is taken.
// A reply read settles the earliest frame it can answer (the first whose
// echo it carries; the first of all for an ERee or a reply no frame
// explains) and every frame before it: whichever frame it really answers,
// it is that one or a later one, and replies come in order.
//
// Coming back in step: a sync frame S (PI01 or PI02: ports B and C are
// readable in every mode, and PI is answered even in no-reply mode) is sent
// and replies are read until S itself is settled. When no remembered frame
// shares S's echo, the first reply echoing S settles S; otherwise S is the
// one whose echo first appears latest among the frames remembered, and
// another S follows each reply of that echo that settled an earlier frame
// (it may have been S's own: each such round settles at least one frame
// more than it adds). Then
// everything older than S is settled too: the link is in step.
//
// Use around each exchange, on an open link:
//   auto found = frames.BringInStep(pipes, text, waits, checksum, limitMs, stop);
//   frames.Guard(policy, text);          // replies of frames sent without waiting are read past
//   auto e = RunExchange(pipes, text, checksum, waitReply, policy);
//   auto late = frames.Record(text, e);  // an ERee read past meanwhile
// and, where a run ends, frames.Settle(pipes, graceMs, stop) to hear an
// error the last frames sent without waiting were refused with.
#pragma once

#include <chrono>
#include <deque>
#include <functional>

#include "platform/cstring.h"
#include "protocol/reply_check.h"
#include "protocol/transaction.h"

namespace protocol {

// Whether one reply could answer both frames (the same echo of code and
// fields, letter case aside). Frames too short for their fields share
// nothing: they can only be refused.
bool MayShareReply(const CString& a, const CString& b);

class UnansweredFrames {
 public:
  using Clock = std::chrono::steady_clock;
  // More frames than this are not remembered: the oldest goes. A board keeps
  // fewer replies unread than this (the simulated board 256, a real one a
  // USB buffer's worth), so a frame that old can no longer be answered.
  static constexpr std::size_t kMaxRemembered = 256;

  // `now` is the clock (tests give a fake one).
  explicit UnansweredFrames(std::function<Clock::time_point()> now = Clock::now);

  // What reading away, or bringing the link in step, found.
  struct Found {
    enum class Kind {
      InStep,       // the next frame's reply can only be its own
      BoardError,   // a frame sent without waiting was answered ERee
      LinkBroke,    // a read or write failed: the link is closed
      Interrupted,  // `stop` said true
      OutOfStep,    // the sync frame was not settled within the limit
    };
    Kind kind = Kind::InStep;
    CString frame;      // BoardError: the frame the error answered; OutOfStep: the last sync frame sent
    CString reply;      // BoardError: the reply as read
    ReplyCheck check;   // BoardError: the error decoded; OutOfStep: an ERee read meanwhile, if any
  };

  bool empty() const { return frames_.empty(); }
  std::size_t size() const { return frames_.size(); }
  // Whether a frame that was awaited may still be answered.
  bool outOfStep() const;

  // Before frame `next` (its text; `nextWaits` when its reply will be
  // awaited): reads away the replies already waiting; then, when the link is
  // out of step, or `next` waits and a remembered frame may share its reply,
  // sends sync frames (with a checksum when `withChecksum`) until the link is
  // in step, within `limitMs` from now. `stop` (optional) is asked before
  // every read.
  Found BringInStep(BoardPipes& pipes, const CString& next, bool nextWaits, bool withChecksum, long limitMs,
                    const std::function<bool()>& stop = {});
  // Where a run ends: waits up to `graceMs` for replies to the frames sent
  // without waiting. A board in no-reply mode sends none: the whole grace is
  // then waited.
  Found Settle(BoardPipes& pipes, long graceMs, const std::function<bool()>& stop = {});
  // Sets the policy's leftBehind so that a reply that may answer a
  // remembered frame is read past and settles it; the next frame's own reply
  // (its echo, or anything once nothing is remembered) is taken. The policy
  // must not outlive this object. Call only when BringInStep found InStep.
  void Guard(ExchangePolicy& policy, const CString& nextText);
  // After the exchange: a frame sent without waiting is remembered; one whose
  // wait ended without its reply (NoReply, Interrupted) is remembered as
  // awaited (the link is out of step); a reply taken settles all; a frame
  // never written is not remembered. Returns what the guard found meanwhile
  // (BoardError: an ERee that the earliest frame sent without waiting was
  // answered with), else InStep.
  Found Record(const CString& text, const Exchange& exchange);

 private:
  struct Frame {
    CString text;
    bool awaited = false;
  };
  // A reply read: settles the earliest frame it can answer and every one
  // before it; an ERee settling a frame sent without waiting makes `found` a
  // BoardError, one settling an awaited frame is kept in `refusal`.
  void Take(const CString& reply, Found& found, ReplyCheck* refusal = nullptr);
  Found Sync(BoardPipes& pipes, bool withChecksum, Clock::time_point deadline, const std::function<bool()>& stop);
  CString ChooseSync() const;
  void Remember(Frame frame);

  std::function<Clock::time_point()> now_;
  std::deque<Frame> frames_;
  Found guardFound_;
};

// The exchange's policy for a wait of `timeoutMs` in all (at least 1 ms),
// held as a deadline from the start of the exchange, taken in steps of at
// most 40 ms read and 10 ms pause, so that a stop (`stopRequested`, when set)
// is seen within about 50 ms however long the wait. A failed read or write
// ends the exchange at once. `now` is the clock (tests give a fake one).
ExchangePolicy StepwisePolicy(long timeoutMs, std::function<bool()> stopRequested = {},
                              std::function<std::chrono::steady_clock::time_point()> now = {});

}  // namespace protocol
