// One command exchange with the board: open the link when it is closed,
// write the frame, and collect the reply when one is wanted.
//
// The exchange reaches the board only through BoardPipes, so it runs the same
// against the real board link and against a test's substitute.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/cstring.h"
#include "win_types/win_types.h"
#include "protocol/error.h"

namespace protocol {

inline constexpr DWORD kWriteTimeoutMs = 100;
inline constexpr DWORD kReadTimeoutMs = 50;
inline constexpr int kReadAttempts = 50;
inline constexpr DWORD kRetryPauseMs = 10;
inline constexpr DWORD kReplyCapacity = 128;

// What the exchange needs of the link. Contracts:
//  IsOpen  - both pipes are open.
//  Open    - opens both pipes; false on failure (the link is then not open).
//  Close   - closes whatever is open; harmless when nothing is.
//  Write   - writes the frame within the time-out; false on failure.
//  Read    - one read of up to `capacity` bytes; false on failure (a broken
//            link), true with *count 0 when the time-out passed without data.
//  Pause   - waits the given milliseconds.
class BoardPipes {
 public:
  virtual ~BoardPipes() = default;
  virtual bool IsOpen() = 0;
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool Write(const CString& frame, DWORD timeoutMs) = 0;
  virtual bool Read(std::uint8_t* buffer, DWORD capacity, DWORD* count, DWORD timeoutMs) = 0;
  virtual void Pause(DWORD milliseconds) = 0;
};

// How an exchange ended, in the one vocabulary of failures (error.h):
//  None         the frame was written and, when one was wanted, its reply read
//  CannotOpen   the link could not be opened: nothing was framed or sent
//  NoReply      the frame could not be written (written false; the link is
//               closed), or no reply came within the attempts or the link
//               broke while it was awaited (written true)
//  Interrupted  the policy's stop flag was raised while the reply was awaited
struct Exchange {
  Error error = Error::None;
  bool written = false;  // the frame went out (its reply may still come)
  bool replied = false;  // a reply was read: it is `reply`
  CString frame;         // as sent; empty after CannotOpen
  CString reply;         // the reply text when replied
};

// Runs one exchange. A failed write or read closes the link and the later
// attempts of the same exchange keep failing on it; the next exchange opens
// the link again. Up to kReadAttempts reads, a pause after each one that
// brought no data.
Exchange RunExchange(BoardPipes& pipes, const CString& text, bool withChecksum, bool waitReply);

// How a caller other than the console waits for the reply. The defaults are
// the console's exchange above.
struct ExchangePolicy {
  DWORD readTimeoutMs = kReadTimeoutMs;
  int readAttempts = kReadAttempts;
  DWORD retryPauseMs = kRetryPauseMs;
  // Asked before every read and pause, when set; once it says true the
  // exchange ends Interrupted, so a stop is seen within one read and one
  // pause. Called on the exchanging thread.
  std::function<bool()> stopRequested;
  // A failed write or read ends the exchange at once (NoReply): the closed
  // link is never called again.
  bool endOnBrokenLink = false;
  // A reply for which this says true was left behind by an earlier frame
  // that was sent without waiting; it is read past, not taken as the answer.
  std::function<bool(const CString& reply)> leftBehind;
  // When set, the reply is awaited until this much time has passed since the
  // exchange began (a deadline, however long each read takes beyond its own
  // time-out) and readAttempts is ignored: each read and pause is shortened
  // to what is left, and at least one read is made.
  std::optional<std::chrono::milliseconds> replyWait;
  // The clock of replyWait; steady_clock::now when empty (tests give a fake).
  std::function<std::chrono::steady_clock::time_point()> now;
};
Exchange RunExchange(BoardPipes& pipes, const CString& text, bool withChecksum, bool waitReply,
                     const ExchangePolicy& policy);

}  // namespace protocol
