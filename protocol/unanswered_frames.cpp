#include "protocol/unanswered_frames.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "board_facts/commands.h"
#include "protocol/commands.h"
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

// What a reply to the frame must begin with: the code and, for a command of
// the board, its fields raised to upper case. nullopt: no reply echoes it.
std::optional<CString> EchoOf(const CString& frame) {
  const board_facts::CommandFacts* shape = board_facts::FindCommand(frame);
  if (!shape) {
    // A code the board does not have: any reply echoing its two letters.
    if (frame.size() < 2) return std::nullopt;
    return frame.substr(0, 2);
  }
  if (frame.size() < shape->EchoLength()) return std::nullopt;
  CString echo = frame.substr(0, shape->EchoLength());
  for (std::size_t i = 2; i < echo.size(); ++i) echo[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(echo[i])));
  return echo;
}

// The frames that bring the link back in step, in order of preference.
const CString& SyncFrame(int index) {
  static const CString frames[] = {PortInputCommand(1), PortInputCommand(2)};
  return frames[index];
}

}  // namespace

bool MayShareReply(const CString& a, const CString& b) {
  const auto echoA = EchoOf(a);
  const auto echoB = EchoOf(b);
  if (!echoA || !echoB) return false;
  // A board command's echo against an unknown code's two letters: the letters
  // decide; two board commands: the whole echo (its length goes with the code).
  const std::size_t common = std::min(echoA->size(), echoB->size());
  return echoA->compare(0, common, *echoB, 0, common) == 0 &&
         (echoA->size() == echoB->size() || common == 2);
}

UnansweredFrames::UnansweredFrames(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

bool UnansweredFrames::outOfStep() const {
  return std::any_of(frames_.begin(), frames_.end(), [](const Frame& f) { return f.awaited; });
}

void UnansweredFrames::Take(const CString& reply, Found& found, ReplyCheck* refusal) {
  if (frames_.empty()) return;
  auto settled = std::find_if(frames_.begin(), frames_.end(), [&](const Frame& frame) {
    return CheckReply(frame.text, reply).error == Error::None;
  });
  // An ERee echoes nothing, and a reply cut short or garbled no frame
  // explains: either may answer the first frame remembered.
  if (settled == frames_.end()) settled = frames_.begin();
  const ReplyCheck check = CheckReply(settled->text, reply);
  if (check.error == Error::BoardError) {
    if (!settled->awaited) {
      found.kind = Found::Kind::BoardError;
      found.frame = settled->text;
      found.reply = reply;
      found.check = check;
    } else if (refusal) {
      *refusal = check;  // a frame given up has had its failure said already
    }
  }
  frames_.erase(frames_.begin(), settled + 1);
}

CString UnansweredFrames::ChooseSync() const {
  // The sync frame whose echo first appears latest among the frames
  // remembered (not at all: its first reply settles it).
  int best = 0;
  std::size_t bestFirst = 0;
  for (int candidate = 0; candidate < 2; ++candidate) {
    const auto shares = [&](const Frame& frame) { return MayShareReply(frame.text, SyncFrame(candidate)); };
    const auto first = static_cast<std::size_t>(std::find_if(frames_.begin(), frames_.end(), shares) - frames_.begin());
    if (first == frames_.size()) return SyncFrame(candidate);
    if (candidate == 0 || first > bestFirst) {
      best = candidate;
      bestFirst = first;
    }
  }
  return SyncFrame(best);
}

UnansweredFrames::Found UnansweredFrames::BringInStep(BoardPipes& pipes, const CString& next, bool nextWaits,
                                                      bool withChecksum, long limitMs,
                                                      const std::function<bool()>& stop) {
  Found found;
  if (!pipes.IsOpen()) return found;
  const auto deadline = now_() + milliseconds(std::max(0L, limitMs));
  // The replies already waiting, without waiting for more.
  std::uint8_t buffer[kReplyCapacity + 1] = {};
  while (!frames_.empty()) {
    if (stop && stop()) {
      found.kind = Found::Kind::Interrupted;
      return found;
    }
    DWORD count = 0;
    if (!pipes.Read(buffer, kReplyCapacity, &count, 1)) {
      pipes.Close();
      found.kind = Found::Kind::LinkBroke;
      return found;
    }
    if (count == 0) break;
    Take(ReplyText(buffer, std::min<DWORD>(count, kReplyCapacity)), found);
    if (found.kind == Found::Kind::BoardError) return found;
  }
  const bool shared = nextWaits && std::any_of(frames_.begin(), frames_.end(), [&](const Frame& frame) {
                        return MayShareReply(frame.text, next);
                      });
  if (!outOfStep() && !shared) return found;
  return Sync(pipes, withChecksum, deadline, stop);
}

UnansweredFrames::Found UnansweredFrames::Sync(BoardPipes& pipes, bool withChecksum, Clock::time_point deadline,
                                               const std::function<bool()>& stop) {
  Found found;
  ReplyCheck refusal;
  refusal.error = Error::None;
  std::uint8_t buffer[kReplyCapacity + 1] = {};
  while (true) {
    const CString sync = ChooseSync();
    if (!pipes.Write(FrameCommand(sync, withChecksum), kWriteTimeoutMs)) {
      pipes.Close();
      found.kind = Found::Kind::LinkBroke;
      return found;
    }
    Remember({sync, true});
    bool again = false;
    while (!again) {
      const auto now = now_();
      if (now >= deadline) {
        found.kind = Found::Kind::OutOfStep;
        found.frame = sync;
        found.check = refusal;
        return found;
      }
      if (stop && stop()) {
        found.kind = Found::Kind::Interrupted;
        return found;
      }
      DWORD count = 0;
      if (!pipes.Read(buffer, kReplyCapacity, &count, StepTowards(now, deadline, kReadStepMs))) {
        pipes.Close();
        found.kind = Found::Kind::LinkBroke;
        return found;
      }
      if (count == 0) continue;
      const CString reply = ReplyText(buffer, std::min<DWORD>(count, kReplyCapacity));
      Take(reply, found, &refusal);
      if (found.kind == Found::Kind::BoardError) return found;
      if (frames_.empty()) return found;  // the sync frame is settled, and all before it
      // A reply of the sync frame's echo that settled an earlier frame may
      // have been the sync frame's own (the earlier one lost): a new sync
      // frame is chosen. Each such round settles more than it adds.
      again = CheckReply(sync, reply).error == Error::None;
    }
  }
}

UnansweredFrames::Found UnansweredFrames::Settle(BoardPipes& pipes, long graceMs, const std::function<bool()>& stop) {
  Found found;
  const auto limit = now_() + milliseconds(std::max(0L, graceMs));
  std::uint8_t buffer[kReplyCapacity + 1] = {};
  const auto sentWithoutWaiting = [this] {
    return std::any_of(frames_.begin(), frames_.end(), [](const Frame& f) { return !f.awaited; });
  };
  while (pipes.IsOpen() && sentWithoutWaiting()) {
    const auto now = now_();
    if (now >= limit) break;
    if (stop && stop()) {
      found.kind = Found::Kind::Interrupted;
      return found;
    }
    DWORD count = 0;
    if (!pipes.Read(buffer, kReplyCapacity, &count, StepTowards(now, limit, kReadStepMs))) {
      pipes.Close();
      found.kind = Found::Kind::LinkBroke;
      return found;
    }
    if (count == 0) continue;
    Take(ReplyText(buffer, std::min<DWORD>(count, kReplyCapacity)), found);
    if (found.kind == Found::Kind::BoardError) return found;
  }
  return found;
}

void UnansweredFrames::Guard(ExchangePolicy& policy, const CString& nextText) {
  guardFound_ = Found{};
  if (frames_.empty()) {
    policy.leftBehind = nullptr;
    return;
  }
  policy.leftBehind = [this, nextText](const CString& reply) {
    if (frames_.empty()) return false;
    const bool remembered = std::any_of(frames_.begin(), frames_.end(), [&](const Frame& frame) {
      return CheckReply(frame.text, reply).error == Error::None;
    });
    // Its own echo: no remembered frame shares it (BringInStep saw to that).
    if (!remembered && CheckReply(nextText, reply).error == Error::None) return false;
    Found found;
    Take(reply, found);
    if (found.kind == Found::Kind::BoardError && guardFound_.kind == Found::Kind::InStep) guardFound_ = found;
    return true;
  };
}

UnansweredFrames::Found UnansweredFrames::Record(const CString& text, const Exchange& exchange) {
  Found found = guardFound_;
  guardFound_ = Found{};
  if (!exchange.written) return found;  // a frame that never went out has no reply to come
  if (exchange.replied) {
    // Its own reply: every earlier frame is settled.
    frames_.clear();
  } else {
    // Sent without waiting, or given up: its reply may still come.
    Remember({text, exchange.error != Error::None});
  }
  return found;
}

void UnansweredFrames::Remember(Frame frame) {
  frames_.push_back(std::move(frame));
  if (frames_.size() > kMaxRemembered) frames_.pop_front();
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
