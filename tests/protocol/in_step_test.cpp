// Replies kept in step with their frames, and waits held as deadlines: the
// exchange and protocol::UnansweredFrames against a board on a virtual clock
// that answers each frame after a delay, in order, through a link whose
// every read costs a little more than its time-out (as through a server).
#include "protocol/unanswered_frames.h"

#include "exchange_ending.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>

namespace {

using protocol_test::Ending;
using protocol::UnansweredFrames;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Found = UnansweredFrames::Found;

class LateBoard : public protocol::BoardPipes {
 public:
  Clock::time_point now{};
  milliseconds delay{0};           // until a frame is answered
  bool silent = false;             // answers nothing
  milliseconds readOverhead{3};    // what each read costs beyond its wait
  std::map<std::string, std::string> answers;  // frame text -> reply text (else the frame echoed)
  std::deque<std::pair<Clock::time_point, std::string>> due;
  std::string lastWritten;

  Clock::time_point Now() const { return now; }
  long ElapsedMs() const { return static_cast<long>(std::chrono::duration_cast<milliseconds>(now - Clock::time_point{}).count()); }

  bool IsOpen() override { return true; }
  bool Open() override { return true; }
  void Close() override { ADD_FAILURE() << "the link is closed"; }
  bool Write(const CString& frame, DWORD) override {
    lastWritten = frame.substr(0, frame.size() - 1);  // without the carriage return
    if (silent) return true;
    // One frame at a time, in order: a reply is never due before the one
    // ahead of it.
    auto at = now + delay;
    if (!due.empty() && due.back().first > at) at = due.back().first;
    const auto answer = answers.find(lastWritten);
    due.emplace_back(at, (answer != answers.end() ? answer->second : lastWritten) + "\r");
    return true;
  }
  bool Read(std::uint8_t* buffer, DWORD, DWORD* count, DWORD timeoutMs) override {
    const auto limit = now + milliseconds(timeoutMs);
    *count = 0;
    if (!due.empty() && due.front().first <= limit) {
      if (due.front().first > now) now = due.front().first;
      const std::string reply = due.front().second;
      due.pop_front();
      std::copy(reply.begin(), reply.end(), buffer);
      *count = static_cast<DWORD>(reply.size());
    } else {
      now = limit;
    }
    now += readOverhead;
    return true;
  }
  void Pause(DWORD milliseconds) override { now += std::chrono::milliseconds(milliseconds); }
};

// The caller's loop around each exchange, as the tool and Python run it.
struct Link {
  LateBoard board;
  UnansweredFrames frames{[this] { return board.Now(); }};
  long timeoutMs = 100;
  std::function<bool()> stop;

  protocol::Exchange Run(const CString& text, bool waitReply = true) {
    const Found found = frames.BringInStep(board, timeoutMs, stop);
    EXPECT_EQ(found.kind, Found::Kind::InStep);
    protocol::ExchangePolicy policy = protocol::StepwisePolicy(timeoutMs, stop, [this] { return board.Now(); });
    frames.Guard(policy, text);
    const protocol::Exchange exchange = protocol::RunExchange(board, text, false, waitReply, policy);
    frames.Record(text, exchange, timeoutMs);
    return exchange;
  }
};

TEST(WaitDeadline, ASilentBoardTimesOutWithinTwoPerCentWhateverEachReadCosts) {
  for (const long timeout : {1L, 100L, 5000L, 70000L}) {
    for (const long overheadMs : {0L, 3L, 20L}) {
      LateBoard board;
      board.silent = true;
      board.readOverhead = milliseconds(overheadMs);
      const auto policy = protocol::StepwisePolicy(timeout, {}, [&board] { return board.Now(); });
      const auto exchange = protocol::RunExchange(board, "PI01", false, true, policy);
      const std::string what = std::to_string(timeout) + " ms, " + std::to_string(overheadMs) + " ms a read";
      EXPECT_EQ(Ending(exchange), "no-reply") << what;
      EXPECT_GE(board.ElapsedMs(), timeout) << what;
      // One read's cost past the deadline at most.
      EXPECT_LE(board.ElapsedMs(), timeout + overheadMs) << what;
      if (timeout >= 5000) {
        EXPECT_LE(board.ElapsedMs(), timeout * 102 / 100) << what;
      }
    }
  }
}

TEST(WaitDeadline, AStopIsSeenWithinAStepOfALongWait) {
  LateBoard board;
  board.silent = true;
  const auto policy =
      protocol::StepwisePolicy(600000, [&board] { return board.ElapsedMs() >= 300; }, [&board] { return board.Now(); });
  EXPECT_EQ(Ending(protocol::RunExchange(board, "PI01", false, true, policy)), "interrupted");
  EXPECT_LE(board.ElapsedMs(), 360);
}

// A board answering later than the time-out: every read fails as NoReply,
// none returns the answer to the frame before, and once the board answers
// in time again the next read has its own answer.
TEST(InStep, ALateBoardNeverAnswersTheNextFrameWithTheLastOnesReply) {
  for (const long lateMs : {130L, 190L}) {
    Link link;
    link.board.delay = milliseconds(lateMs);
    int value = 0;
    for (int i = 0; i < 20; ++i) {
      link.board.answers["PI01"] = "PI01" + std::to_string(10 + i);
      EXPECT_EQ(Ending(link.Run("PI01")), "no-reply") << lateMs << " ms late, read " << i;
      value = 10 + i;
    }
    link.board.delay = milliseconds(0);
    link.board.answers["PI01"] = "PI0177";
    const auto exchange = link.Run("PI01");
    EXPECT_EQ(Ending(exchange), "replied") << lateMs << " ms late";
    EXPECT_EQ(exchange.reply, "PI0177\r") << lateMs << " ms late, not the " << value << " of the read before";
  }
}

// Interrupted early in a long wait: a reply within the wait that follows is
// read away before the next frame; one later still is read past while a
// different frame is awaited.
TEST(InStep, AReplyToAnInterruptedWaitIsNotTakenAsTheNextOnes) {
  struct Case {
    long lateMs;
    const char* next;
    const char* reply;
  } const cases[] = {
      {900, "PI02", "PI0222\r"},
      {2500, "PI00", "PI0033\r"},
  };
  for (const Case& c : cases) {
    Link link;
    link.timeoutMs = 60000;
    link.board.delay = milliseconds(c.lateMs);
    link.board.answers["PI02"] = "PI0211";
    link.stop = [&link] { return link.board.ElapsedMs() >= 300; };
    EXPECT_EQ(Ending(link.Run("PI02")), "interrupted") << c.lateMs;
    EXPECT_TRUE(link.frames.outOfStep()) << c.lateMs;
    link.stop = {};

    link.board.delay = milliseconds(0);
    link.board.answers["PI02"] = "PI0222";
    link.board.answers["PI00"] = "PI0033";
    const auto exchange = link.Run(c.next);
    EXPECT_EQ(Ending(exchange), "replied") << c.lateMs;
    EXPECT_EQ(exchange.reply, c.reply) << c.lateMs;
    EXPECT_FALSE(link.frames.outOfStep()) << c.lateMs;
  }
}

// A board that lost the frame given up and answers again: the same frame
// sent again has its own answer, not a time-out.
TEST(InStep, AFrameSentAgainAfterOneTheBoardLostIsAnswered) {
  Link link;
  link.timeoutMs = 3000;
  link.board.silent = true;
  EXPECT_EQ(Ending(link.Run("PI02")), "no-reply");
  link.board.silent = false;
  link.board.answers["PI02"] = "PI02FF";
  const auto exchange = link.Run("PI02");
  EXPECT_EQ(Ending(exchange), "replied");
  EXPECT_EQ(exchange.reply, "PI02FF\r");
}

// A frame given up on a board that never answers it costs the next frame a
// bounded wait, not the whole time-out.
TEST(InStep, AFrameThatIsNeverAnsweredDelaysTheNextOneBoundedly) {
  Link link;
  link.timeoutMs = 60000;
  link.board.silent = true;
  link.stop = [&link] { return link.board.ElapsedMs() >= 300; };
  EXPECT_EQ(Ending(link.Run("PI02")), "interrupted");
  const long interruptedAt = link.board.ElapsedMs();
  link.stop = {};

  link.board.silent = false;
  link.board.answers["PI00"] = "PI0033";
  const auto exchange = link.Run("PI00");
  EXPECT_EQ(Ending(exchange), "replied");
  EXPECT_EQ(exchange.reply, "PI0033\r");
  EXPECT_LE(link.board.ElapsedMs() - interruptedAt,
            std::chrono::duration_cast<milliseconds>(UnansweredFrames::kLateReplyWait).count() + 50);
}

// A frame sent without waiting that the board refused: reading away before
// the next frame, or settling at the end, names the frame; a board in
// no-reply mode that sends nothing costs the settle its grace only.
TEST(LeftBehind, AnErrorToAFrameSentWithoutWaitingIsAFailureOfThatFrame) {
  for (const bool atTheEnd : {false, true}) {
    Link link;
    link.board.delay = milliseconds(atTheEnd ? 30 : 0);
    link.board.answers["PO0111"] = "ER03";
    link.board.answers["PO0122"] = "PO0122";
    EXPECT_EQ(Ending(link.Run("PO0122", false)), "sent");
    EXPECT_EQ(Ending(link.Run("PO0111", false)), "sent");
    link.board.now += milliseconds(atTheEnd ? 0 : 40);
    const Found found = atTheEnd ? link.frames.Settle(link.board, 100) : link.frames.BringInStep(link.board, 100);
    EXPECT_EQ(found.kind, Found::Kind::BoardError) << atTheEnd;
    EXPECT_EQ(found.frame, "PO0111") << atTheEnd;
    EXPECT_EQ(found.check.errorCode, 3) << atTheEnd;
    EXPECT_TRUE(link.frames.empty()) << atTheEnd;
  }

  Link quiet;
  quiet.board.silent = true;
  EXPECT_EQ(Ending(quiet.Run("PO0111", false)), "sent");
  const long sentAt = quiet.board.ElapsedMs();
  EXPECT_EQ(quiet.frames.Settle(quiet.board, 100).kind, Found::Kind::InStep);
  EXPECT_GE(quiet.board.ElapsedMs() - sentAt, 100);
  EXPECT_LE(quiet.board.ElapsedMs() - sentAt, 110);
}

TEST(LeftBehind, AnErrorToAFrameGivenUpIsNotReportedTwice) {
  Link link;
  link.board.delay = milliseconds(150);
  link.board.answers["PD0100"] = "ER03";
  EXPECT_EQ(Ending(link.Run("PD0100")), "no-reply");
  link.board.delay = milliseconds(0);
  const auto exchange = link.Run("PI01");  // expects InStep while reading away
  EXPECT_EQ(Ending(exchange), "replied");
  EXPECT_EQ(exchange.reply, "PI01\r");
}

TEST(LeftBehind, AStopEndsTheWaitForALateReply) {
  Link link;
  link.timeoutMs = 60000;
  link.board.silent = true;
  link.stop = [&link] { return link.board.ElapsedMs() >= 300; };
  EXPECT_EQ(Ending(link.Run("PI02")), "interrupted");
  EXPECT_EQ(link.frames.BringInStep(link.board, 60000, [] { return true; }).kind, Found::Kind::Interrupted);
}

}  // namespace
