#include "protocol/unanswered_frames.h"

#include <algorithm>

#include "protocol/reply_check.h"

namespace protocol {

namespace {
constexpr DWORD kReadStepMs = 40;
constexpr DWORD kReadPauseMs = 10;
}  // namespace

void UnansweredFrames::ReadAway(BoardPipes& pipes) {
  if (frames_.empty() || !pipes.IsOpen()) return;
  const int count = static_cast<int>(frames_.size());
  if (DiscardWaitingReplies(pipes, 1, count) == count) frames_.clear();
}

void UnansweredFrames::Guard(ExchangePolicy& policy) {
  if (frames_.empty()) {
    policy.leftBehind = nullptr;
    return;
  }
  policy.leftBehind = [this](const CString& reply) {
    for (auto it = frames_.begin(); it != frames_.end(); ++it) {
      if (CheckReply(*it, reply).status == ReplyCheck::Status::Answers) {
        frames_.erase(it);
        return true;
      }
    }
    return false;
  };
}

void UnansweredFrames::Record(const CString& text, Outcome outcome) {
  if (outcome == Outcome::Sent) {
    frames_.push_back(text);
    if (frames_.size() > kMaxRemembered) frames_.erase(frames_.begin());
  } else if (outcome == Outcome::Replied) {
    // The board answers in order: a reply to this frame means none of the
    // earlier ones is still coming.
    frames_.clear();
  }
}

ExchangePolicy StepwisePolicy(long timeoutMs, std::function<bool()> stopRequested) {
  const long timeout = std::max(1L, timeoutMs);
  ExchangePolicy policy;
  policy.readTimeoutMs = static_cast<DWORD>(std::min<long>(kReadStepMs, timeout));
  policy.readAttempts = static_cast<int>((timeout + kReadStepMs + kReadPauseMs - 1) / (kReadStepMs + kReadPauseMs));
  policy.retryPauseMs = kReadPauseMs;
  policy.stopRequested = std::move(stopRequested);
  policy.endOnBrokenLink = true;
  return policy;
}

}  // namespace protocol
