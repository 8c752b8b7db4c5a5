// One board driven through one slot of the board link, for every front end
// (the tool's board sessions, the Python package's boards): it runs command
// exchanges, checks each reply against its frame, keeps the link in step,
// runs the self-test and says why a board cannot be opened. Every failure is
// one board_client::Failure.
//
// Contract:
//  - Not thread-safe: one client per board, used by one thread at a time
//    (the caller serialises, as the Python package does under its lock).
//  - The link is opened by the first exchange, and again after it broke (as
//    the console does); under Options::openWaitMs a board that cannot be
//    opened is tried again until that wait is over; so does Open(), which
//    opens now.
//  - Every reply is checked against its frame (protocol::CheckReply): one
//    that answers another command or is cut short is BadReply, an ERee is
//    BoardError. A reply is never taken as the answer to a later frame,
//    however late (protocol::UnansweredFrames): after a wait that timed out
//    or was interrupted the link is out of step, and the next command first
//    brings it back in step with a sync frame (PI01 or PI02) within its own
//    time-out; when that fails the command fails (NoReply) without sending
//    its frame. Replies of frames sent without waiting are read away or read
//    past; an ERee among them is BoardError naming the frame it answered.
//    Settle() listens for such a refusal where a run ends.
//  - An open that fails while a stop is asked for is Interrupted.
//  - `stop`, when set, is asked before each exchange and every ~50 ms of a
//    wait; once it says true the command ends Interrupted. A stop seen is
//    kept until the next BeginCommand(), so a stop function that answers
//    once (Python's signal check) still ends the whole command.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "board_client/failure.h"
#include "board_client/selftest.h"
#include "board_facts/commands.h"
#include "board_link/board_link.h"
#include "platform/cstring.h"
#include "protocol/transaction.h"
#include "protocol/unanswered_frames.h"

namespace board_client {

// The console's wait for a reply: 50 reads of 50 ms, each followed by 10 ms.
inline constexpr long kDefaultReplyTimeoutMs =
    protocol::kReadAttempts * static_cast<long>(protocol::kReadTimeoutMs + protocol::kRetryPauseMs);

struct Options {
  bool checksum = false;  // frames carry a checksum
  bool noReply = false;   // PD, PO, MD and LD wait for no reply
  long replyTimeoutMs = kDefaultReplyTimeoutMs;  // how long a reply is waited for
  long openWaitMs = 0;    // how long a board that cannot be opened is tried again (--wait)
  bool simulated = false; // the library is the simulated board (said when it cannot be opened)
  // Where the board is plugged in (board_link/board_location.h). When set,
  // every open checks that the instance opened is still there: boards
  // replugged since the look-up renumber, and another board is never driven
  // in its place. "" checks nothing.
  std::string location;
};

// "3 s", "200 ms": a wait as the messages word it.
std::string Duration(long ms);

// Why the library's last open on this thread failed, from its optional
// _MPUSBGetLastError; a generic sentence for a library without it.
std::string OpenFailureSentence(CBoardLink& link);

class BoardClient {
 public:
  BoardClient(CBoardLink& link, int slot, int instance, Options options, std::function<bool()> stop = {});

  int instance() const { return instance_; }
  const Options& options() const { return options_; }

  // Opens both pipes now, trying again until Options::openWaitMs is over;
  // CannotOpen with the library's cause, Interrupted when stopped meanwhile.
  Failure Open();

  // Whether the board's link is open now (a clean-up can reach the board
  // without opening it again).
  bool LinkOpen();

  // Begins a command: forgets a stop seen by the one before.
  void BeginCommand() { stopSeen_ = false; }
  // Whether a stop has been asked for (asked of `stop` until it says yes).
  bool Stopped();

  struct Answer {
    Failure failure;
    CString reply;  // as read
    CString value;  // the reply's value (PI, AD, or a raw text's rest)
    // The value as a number, for a row whose result kind has a maximum
    // (a port's levels, a sample): checked to be hex digits within it; -1 otherwise.
    int number = -1;
  };
  // One exchange of the command text, the reply checked against it.
  // `cleanUp` lets the clean-up after a fault or an interrupt still reach
  // the board: it ignores the stop, and once stopped waits only briefly.
  Answer Exchange(const CString& text, bool waitReply, bool cleanUp = false);
  // Exchange with a reply waited for unless the options ask for none.
  Answer Send(const CString& text) { return Exchange(text, !options_.noReply); }
  // Any row's command: `arguments` are the fields a person gives, in the
  // row's order (a ModeByte as the mode number, to which the options' frame
  // options are added; a TextLength is the text's and is not given), `text`
  // follows them when the row takes text. The reply is waited for unless the
  // options ask for none and the row goes unanswered then; the answer's value
  // is the reply's value characters, and its number for a result kind that
  // has one (BadReply when the value is not one). The caller checks the
  // arguments' ranges; a count that does not match the row throws
  // std::invalid_argument.
  Answer Command(const board_facts::CommandFacts& command, std::span<const int> arguments, const CString& text = {});
  // The value of port 0-2, or the failure.
  Failure ReadPort(int port, int& value);
  // A/D channel 0-7, or the failure.
  Failure ReadAdc(int channel, int& value);
  // Listens a short grace for a refusal of the frames sent without waiting
  // (where a run ends).
  Failure Settle();

  // The loopback self-test of ports B and C; B and C are left as inputs with
  // latches cleared on every way out while the link works. `faults` empty
  // after no failure: a pass.
  Failure SelfTest(std::vector<LineFault>& faults);

  using Clock = std::chrono::steady_clock;
  // Sleeps `pause`, ended early (within a few milliseconds) by a stop unless
  // `ignoreStop`.
  void PauseUnlessStopped(Clock::duration pause, bool ignoreStop = false);

 private:
  // A failure of this board: its code, what happened, the frame it concerns.
  Failure Fail(Error error, Event event, CString frame = {}) const;
  // CannotOpen with the library's cause; `reopening` when an exchange opened
  // a link that had been open before.
  Failure OpenFailure(bool reopening);
  Failure LeftBehind(const protocol::UnansweredFrames::Found& found, const CString& next, long timeoutMs) const;
  // Opens the slot, trying again until Options::openWaitMs is over (a stop
  // ends the tries unless `ignoreStop`), and checks the board's place.
  Failure OpenTryingAgain(bool reopening, bool ignoreStop);
  // The failure an exchange that did not end well ended with.
  Failure ExchangeFailure(const CString& text, const protocol::Exchange& exchange, bool linkOpen, long timeoutMs);
  // Holds the opens that follow on this thread through a board server (a
  // frozen one) to timeoutMs, as a board that does not answer is held; only
  // the simulated library has such opens and the bound.
  void BoundServerOpens(long timeoutMs);
  // Interrupted, while waiting for the board to open, with the library's cause.
  Failure InterruptedOpen();
  // Whether the board may be in no-reply mode, from the exchange of `text`.
  void NoteNoReplyMode(const CString& text, const protocol::Exchange& exchange);
  // Checks a reply against its frame's text; fills answer's reply and value.
  Failure CheckedReply(const CString& text, const CString& reply, Answer& answer) const;
  Failure NotAValue(const CString& text, const CString& reply, const char* what) const;
  // After an open: CannotOpen (the slot closed again) when the board opened
  // is not at options_.location.
  Failure CheckLocation();

  CBoardLink& link_;
  int slot_;
  int instance_;
  Options options_;
  std::function<bool()> stop_;
  bool stopSeen_ = false;
  // False once the board answered a frame that no-reply mode leaves
  // unanswered (it is not in that mode); true again after an unanswered MD
  // or a new open. The "give --no-reply" hint is given only while true.
  bool mayBeInNoReplyMode_ = true;
  protocol::UnansweredFrames unanswered_;
};

}  // namespace board_client
