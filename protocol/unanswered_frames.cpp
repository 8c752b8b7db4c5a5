#include "protocol/unanswered_frames.h"

#include <algorithm>

#include "protocol/frame.h"

namespace protocol {

namespace {

using Clock = UnansweredFrames::Clock;
using std::chrono::milliseconds;

constexpr DWORD kReadStepMs = 40;
constexpr DWORD kReadPauseMs = 10;

// Whole milliseconds from `now` to `until`, rounded up, at least 1 and at
// most `most`.
DWORD StepTowards(Clock::time_point now, Clock::time_point until, DWORD most) {
  const auto left = std::chrono::ceil<milliseconds>(until - now).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 1, most));
}

}  // namespace

UnansweredFrames::UnansweredFrames(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

bool UnansweredFrames::outOfStep() const {
  const auto now = now_();
  return std::any_of(frames_.begin(), frames_.end(), [&](const Frame& f) { return f.givenUp && now < f.waitUntil; });
}

UnansweredFrames::Found UnansweredFrames::BringInStep(BoardPipes& pipes, long limitMs,
                                                      const std::function<bool()>& stop) {
  return ReadAway(pipes, now_() + milliseconds(std::max(0L, limitMs)), false, stop);
}

UnansweredFrames::Found UnansweredFrames::Settle(BoardPipes& pipes, long graceMs, const std::function<bool()>& stop) {
  return ReadAway(pipes, now_() + milliseconds(std::max(0L, graceMs)), true, stop);
}

UnansweredFrames::Found UnansweredFrames::ReadAway(BoardPipes& pipes, Clock::time_point limit, bool waitForSent,
                                                   const std::function<bool()>& stop) {
  Found found;
  std::uint8_t buffer[kReplyCapacity + 1] = {};
  while (pipes.IsOpen()) {
    const auto now = now_();
    Forget(now);
    if (frames_.empty()) break;
    // The earliest moment worth waiting until: a frame given up is awaited
    // until its own wait is over, one sent without waiting only by Settle.
    Clock::time_point waitUntil = now;
    for (const Frame& frame : frames_) {
      const auto until = frame.givenUp ? std::min(frame.waitUntil, limit) : (waitForSent ? limit : now);
      waitUntil = std::max(waitUntil, until);
    }
    const bool waiting = waitUntil > now;
    if (stop && stop()) {
      found.kind = Found::Kind::Interrupted;
      return found;
    }
    DWORD count = 0;
    if (!pipes.Read(buffer, kReplyCapacity, &count, waiting ? StepTowards(now, waitUntil, kReadStepMs) : 1)) {
      pipes.Close();
      found.kind = Found::Kind::LinkBroke;
      return found;
    }
    if (count == 0) {
      if (!waiting) break;
      continue;
    }
    Attribute(ReplyText(buffer, std::min<DWORD>(count, kReplyCapacity)), found);
    if (found.kind == Found::Kind::BoardError) return found;
  }
  return found;
}

void UnansweredFrames::Attribute(const CString& reply, Found& found) {
  auto answered = std::find_if(frames_.begin(), frames_.end(), [&](const Frame& frame) {
    return CheckReply(frame.text, reply).error == Error::None;
  });
  if (answered == frames_.end()) {
    // An error, or a reply cut short: it answers the oldest frame still
    // awaited, as the board answers in order.
    answered = frames_.begin();
    const ReplyCheck check = CheckReply(answered->text, reply);
    // A frame given up has had its failure reported already.
    if (check.error == Error::BoardError && !answered->givenUp) {
      found.kind = Found::Kind::BoardError;
      found.frame = answered->text;
      found.reply = reply;
      found.check = check;
    }
  }
  frames_.erase(frames_.begin(), answered + 1);
}

void UnansweredFrames::Forget(Clock::time_point now) {
  std::erase_if(frames_, [&](const Frame& frame) { return frame.givenUp && now >= frame.guardUntil; });
}

void UnansweredFrames::Guard(ExchangePolicy& policy, const CString& nextText) {
  Forget(now_());
  if (frames_.empty()) {
    policy.leftBehind = nullptr;
    return;
  }
  policy.leftBehind = [this, nextText](const CString& reply) {
    for (auto it = frames_.begin(); it != frames_.end(); ++it) {
      if (CheckReply(it->text, reply).error != Error::None) continue;
      // Its wait is over: a reply that answers the frame being sent is
      // taken as that frame's own.
      if (it->givenUp && CheckReply(nextText, reply).error == Error::None) return false;
      frames_.erase(frames_.begin(), it + 1);
      return true;
    }
    return false;
  };
}

void UnansweredFrames::Record(const CString& text, const Exchange& exchange, long timeoutMs) {
  // A frame that never went out has no reply to come.
  if (!exchange.written) return;
  if (exchange.replied) {
    // The board answers in order: a reply to this frame means none of the
    // earlier ones is still coming.
    frames_.clear();
  } else if (exchange.error == Error::None) {
    Remember({text, false, {}, {}});  // sent without waiting
  } else {
    // Given up (no reply in time, the link broke, or a stop): as long again
    // as the time-out is waited for before the next frame (bounded), and read
    // past for a whole time-out (at least as long) when it does not answer the
    // frame then sent.
    const auto now = now_();
    const milliseconds timeout(std::max(1L, timeoutMs));
    Remember({text, true, now + std::min(timeout, kLateReplyWait), now + std::max(timeout, kLateReplyWait)});
  }
}

void UnansweredFrames::Remember(Frame frame) {
  frames_.push_back(std::move(frame));
  if (frames_.size() > kMaxRemembered) frames_.erase(frames_.begin());
}

ExchangePolicy StepwisePolicy(long timeoutMs, std::function<bool()> stopRequested,
                              std::function<std::chrono::steady_clock::time_point()> now) {
  const long timeout = std::max(1L, timeoutMs);
  ExchangePolicy policy;
  policy.readTimeoutMs = static_cast<DWORD>(std::min<long>(kReadStepMs, timeout));
  policy.retryPauseMs = kReadPauseMs;
  policy.replyWait = milliseconds(timeout);
  policy.now = std::move(now);
  policy.stopRequested = std::move(stopRequested);
  policy.endOnBrokenLink = true;
  return policy;
}

}  // namespace protocol
