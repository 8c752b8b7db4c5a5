// Replies kept in step with their frames without any time window, and waits
// held as deadlines: the exchange and protocol::UnansweredFrames against a
// scripted board on a virtual clock that answers each frame (or loses it)
// after a delay, in order, through a link whose every read costs a little
// more than its time-out (as through a server).
#include "protocol/unanswered_frames.h"

#include "exchange_ending.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using protocol_test::Ending;
using protocol::UnansweredFrames;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Found = UnansweredFrames::Found;
using Kind = Found::Kind;

class ScriptedBoard : public protocol::BoardPipes {
 public:
  Clock::time_point now{};
  milliseconds delay{0};           // until a frame is answered
  bool silent = false;             // answers nothing
  std::set<std::string> lost;      // frames it never answers
  milliseconds readOverhead{3};    // what each read costs beyond its wait
  std::map<std::string, std::string> answers;  // frame text -> reply text (else echoed, PI reading FF)
  std::deque<std::pair<Clock::time_point, std::string>> due;
  std::vector<std::string> written;

  Clock::time_point Now() const { return now; }
  long ElapsedMs() const { return static_cast<long>(std::chrono::duration_cast<milliseconds>(now - Clock::time_point{}).count()); }
  // A reply due now, whatever was written (one that comes out of nowhere).
  void Queue(const std::string& reply) { due.emplace_back(now, reply + "\r"); }

  bool IsOpen() override { return true; }
  bool Open() override { return true; }
  void Close() override { ADD_FAILURE() << "the link is closed"; }
  bool Write(const CString& frame, DWORD) override {
    const std::string text = frame.substr(0, frame.size() - 1);  // without the carriage return
    written.push_back(text);
    if (silent || lost.count(text)) return true;
    // One frame at a time, in order: a reply is never due before the one
    // ahead of it.
    auto at = now + delay;
    if (!due.empty() && due.back().first > at) at = due.back().first;
    const auto answer = answers.find(text);
    const std::string echoed = text.rfind("PI", 0) == 0 ? text + "FF" : text;
    due.emplace_back(at, (answer != answers.end() ? answer->second : echoed) + "\r");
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

// The caller's loop around each exchange, as the board client runs it.
struct Link {
  ScriptedBoard board;
  UnansweredFrames frames{[this] { return board.Now(); }};
  long timeoutMs = 100;
  std::function<bool()> stop;
  Found found;  // what bringing the link in step found before the last frame

  // The exchange, or nullopt when the link could not be brought in step.
  std::optional<protocol::Exchange> Run(const CString& text, bool waitReply = true) {
    found = frames.BringInStep(board, text, waitReply, false, timeoutMs, stop);
    if (found.kind != Kind::InStep) return std::nullopt;
    protocol::ExchangePolicy policy = protocol::StepwisePolicy(timeoutMs, stop, [this] { return board.Now(); });
    frames.Guard(policy, text);
    const protocol::Exchange exchange = protocol::RunExchange(board, text, false, waitReply, policy);
    const Found late = frames.Record(text, exchange);
    if (late.kind != Kind::InStep) found = late;
    return exchange;
  }
  // A frame written whose wait timed out.
  void GiveUp(const CString& text) {
    board.written.push_back(text);
    frames.Record(text, protocol::Exchange{protocol::Error::NoReply, true, false, text + "\r", {}});
  }
  // "PI0022", "no-reply", "out-of-step", ...: how one read of `text` ended.
  std::string Read(const CString& text) {
    const auto exchange = Run(text);
    if (!exchange) return found.kind == Kind::OutOfStep ? "out-of-step" : "found " + std::to_string(static_cast<int>(found.kind));
    if (found.kind != Kind::InStep) return "left-behind";
    return exchange->replied ? exchange->reply.substr(0, exchange->reply.size() - 1) : Ending(*exchange);
  }
};

TEST(WaitDeadline, ASilentBoardTimesOutWithinTwoPerCentWhateverEachReadCosts) {
  for (const long timeout : {1L, 100L, 5000L, 70000L}) {
    for (const long overheadMs : {0L, 3L, 20L}) {
      ScriptedBoard board;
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
  ScriptedBoard board;
  board.silent = true;
  const auto policy =
      protocol::StepwisePolicy(600000, [&board] { return board.ElapsedMs() >= 300; }, [&board] { return board.Now(); });
  EXPECT_EQ(Ending(protocol::RunExchange(board, "PI01", false, true, policy)), "interrupted");
  EXPECT_LE(board.ElapsedMs(), 360);
}

TEST(MayShareReply, OnlyFramesWithTheSameEchoShareAReply) {
  struct Case {
    const char* a;
    const char* b;
    bool shared;
  } const cases[] = {
      {"PI00", "PI00", true},   {"PI01", "pi01", false},  {"PI0a", "PI0A", true},     {"PI00", "PI01", false},
      {"PO0111", "PO0111", true}, {"PO0111", "PO0112", false}, {"PD01FF", "PO01FF", false}, {"XY12", "XY", true},
      {"XY12", "PI01", false},  {"PI", "PI", false},      {"LD000003abc", "LD000003xyz", true}, {"", "PI01", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(protocol::MayShareReply(c.a, c.b), c.shared) << c.a << " / " << c.b;
    EXPECT_EQ(protocol::MayShareReply(c.b, c.a), c.shared) << c.b << " / " << c.a;
  }
}

// Frames given up, then the replies the board sends (late ones, or none for
// a frame it lost), then the next read: the sync frames written, and what the
// read returned. A reply is never the answer to a later frame: where the
// sync frame cannot be settled within the time-out, the read fails.
TEST(InStep, ALinkOutOfStepIsBroughtBackBySyncFramesWhoseReplyCanOnlyBeTheirOwn) {
  struct Case {
    const char* what;
    std::vector<std::string> givenUp;  // read and timed out, in order
    std::vector<std::string> late;     // replies queued before the next read
    std::set<std::string> lost;        // frames the board never answers from then on
    std::vector<std::string> syncs;    // the frames written before the read's own
    std::string read;                  // what the next read of PI00 returns
  } const cases[] = {
      {"a late reply to the same frame settles it", {"PI00"}, {"PI0011"}, {}, {}, "PI0022"},
      {"the frame given up was lost", {"PI00"}, {}, {}, {"PI01"}, "PI0022"},
      {"port B given up: the sync is C's", {"PI01"}, {}, {}, {"PI02"}, "PI0022"},
      {"B and C both lost: syncs until one can only be its own", {"PI01", "PI02"}, {}, {}, {"PI02", "PI01"}, "PI0022"},
      {"B lost, C answered late", {"PI01", "PI02"}, {"PI0266"}, {}, {}, "PI0022"},
      {"B answered late, C lost", {"PI01", "PI02"}, {"PI0155"}, {}, {"PI01"}, "PI0022"},
      {"an error to a frame given up settles it", {"PD0100"}, {"ER03"}, {}, {}, "PI0022"},
      {"a reply cut short settles the first frame only", {"PI00", "PI01"}, {"PI0"}, {}, {"PI02"}, "PI0022"},
      {"the sync frame is never answered", {"PI00"}, {}, {"PI01", "PI02"}, {"PI01"}, "out-of-step"},
      {"the sync frame's reply settles an earlier frame of its echo", {"PI01", "PI00", "PI02"}, {}, {}, {"PI02", "PI01"},
       "PI0022"},
  };
  for (const Case& c : cases) {
    Link link;
    for (const std::string& frame : c.givenUp) link.GiveUp(frame);
    EXPECT_TRUE(link.frames.outOfStep()) << c.what;
    link.board.written.clear();
    link.board.lost = c.lost;
    for (const std::string& reply : c.late) link.board.Queue(reply);
    link.board.answers["PI00"] = "PI0022";
    const long before = link.board.ElapsedMs();
    EXPECT_EQ(link.Read("PI00"), c.read) << c.what;
    std::vector<std::string> syncs = link.board.written;
    if (c.read != "out-of-step") {
      ASSERT_FALSE(syncs.empty()) << c.what;
      EXPECT_EQ(syncs.back(), "PI00") << c.what;
      syncs.pop_back();
      EXPECT_FALSE(link.frames.outOfStep()) << c.what;
    } else {
      EXPECT_TRUE(link.frames.outOfStep()) << c.what;
      // One time-out for the line, the frame itself not sent.
      EXPECT_GE(link.board.ElapsedMs() - before, link.timeoutMs) << c.what;
      EXPECT_LE(link.board.ElapsedMs() - before, link.timeoutMs * 102 / 100 + 3) << c.what;
    }
    EXPECT_EQ(syncs, c.syncs) << c.what;
  }
}

// A board answering later than the time-out, its port changing before every
// read: each read returns the value of its own frame or fails, never the
// value of an earlier one; once the board answers in time again, reads come
// back in step.
TEST(InStep, ALateBoardNeverAnswersAReadWithAnEarlierReadsValue) {
  for (const long lateMs : {130L, 190L, 450L, 2500L}) {
    Link link;
    link.board.delay = milliseconds(lateMs);
    std::map<std::string, std::string> sent;  // reply -> the value the port had when its frame went out
    int answered = 0;
    for (int i = 0; i < 30; ++i) {
      const std::string value = "PI00" + std::to_string(10 + i);
      link.board.answers["PI00"] = value;
      const std::string read = link.Read("PI00");
      if (read.rfind("PI00", 0) == 0) {
        EXPECT_EQ(read, value) << lateMs << " ms late, read " << i;
        ++answered;
      } else {
        EXPECT_TRUE(read == "no-reply" || read == "out-of-step") << lateMs << " ms late, read " << i << ": " << read;
      }
    }
    EXPECT_EQ(answered, 0) << lateMs << " ms late: no reply is in time";
    link.board.delay = milliseconds(0);
    link.board.answers["PI00"] = "PI0077";
    // The syncs still on their way are read past; within a few reads the link is in step.
    std::string read;
    for (int i = 0; i < 3 && read != "PI0077"; ++i) {
      link.board.now += milliseconds(lateMs);  // the board's own late replies have all come by now
      read = link.Read("PI00");
      EXPECT_TRUE(read == "PI0077" || read == "out-of-step") << lateMs << ": " << read;
    }
    EXPECT_EQ(read, "PI0077") << lateMs << " ms late";
  }
}

// Interrupted early in a long wait: the interrupted frame's reply, later or
// sooner, is never the next read's answer.
TEST(InStep, AReplyToAnInterruptedWaitIsNotTakenAsTheNextOnes) {
  for (const long lateMs : {900L, 2500L, 70000L}) {
    Link link;
    link.timeoutMs = 60000;
    link.board.delay = milliseconds(lateMs);
    link.board.answers["PI02"] = "PI0211";
    link.stop = [&link] { return link.board.ElapsedMs() >= 300; };
    EXPECT_EQ(link.Read("PI02"), "interrupted") << lateMs;
    EXPECT_TRUE(link.frames.outOfStep()) << lateMs;
    link.stop = {};
    link.board.delay = milliseconds(0);
    link.board.answers["PI02"] = "PI0222";
    const std::string read = link.Read("PI02");
    if (lateMs < link.timeoutMs) {
      EXPECT_EQ(read, "PI0222") << lateMs;
      EXPECT_FALSE(link.frames.outOfStep()) << lateMs;
    } else {
      EXPECT_EQ(read, "out-of-step") << lateMs << ": its reply is still due, so the sync's cannot come first";
    }
  }
}

// A frame sent without waiting that shares its echo with the frame awaited
// next: a sync frame goes first, so that its reply is not taken.
TEST(InStep, AFrameSentWithoutWaitingWithTheSameEchoIsNotTakenAsTheNextOnesReply) {
  Link link;
  link.board.delay = milliseconds(150);
  link.board.answers["PI00"] = "PI0011";
  ASSERT_EQ(Ending(*link.Run("PI00", false)), "sent");
  link.board.answers["PI00"] = "PI0022";
  link.timeoutMs = 1000;
  EXPECT_EQ(link.Read("PI00"), "PI0022");
  EXPECT_EQ(link.board.written, (std::vector<std::string>{"PI00", "PI01", "PI00"}));
}

// A frame sent without waiting that the board refused: reading away before
// the next frame, or settling at the end, or reading past while the next
// frame is awaited, names the frame; a board in no-reply mode that sends
// nothing costs the settle its grace only.
TEST(LeftBehind, AnErrorToAFrameSentWithoutWaitingIsAFailureOfThatFrame) {
  enum class When { Before, AtTheEnd, WhileAwaited };
  for (const When when : {When::Before, When::AtTheEnd, When::WhileAwaited}) {
    const int what = static_cast<int>(when);
    Link link;
    link.board.delay = milliseconds(when == When::Before ? 0 : 30);
    link.board.answers["PO0111"] = "ER03";
    link.board.answers["PO0122"] = "PO0122";
    EXPECT_EQ(Ending(*link.Run("PO0122", false)), "sent");
    EXPECT_EQ(Ending(*link.Run("PO0111", false)), "sent");
    Found found;
    if (when == When::WhileAwaited) {
      EXPECT_EQ(link.Read("PI00"), "left-behind");
      found = link.found;
    } else {
      link.board.now += milliseconds(when == When::Before ? 40 : 0);
      found = when == When::AtTheEnd ? link.frames.Settle(link.board, 100)
                                     : link.frames.BringInStep(link.board, "PI00", true, false, 100);
    }
    EXPECT_EQ(found.kind, Kind::BoardError) << what;
    EXPECT_EQ(found.frame, "PO0111") << what;
    EXPECT_EQ(found.check.errorCode, 3) << what;
    EXPECT_FALSE(link.frames.outOfStep()) << what;
  }

  Link quiet;
  quiet.board.silent = true;
  EXPECT_EQ(Ending(*quiet.Run("PO0111", false)), "sent");
  const long sentAt = quiet.board.ElapsedMs();
  EXPECT_EQ(quiet.frames.Settle(quiet.board, 100).kind, Kind::InStep);
  EXPECT_GE(quiet.board.ElapsedMs() - sentAt, 100);
  EXPECT_LE(quiet.board.ElapsedMs() - sentAt, 110);
}

// An ERee while the link is brought in step (the frame options are not the
// board's: it refuses everything) is said with the failure.
TEST(LeftBehind, ARefusalOfTheSyncFrameIsSaidWhenTheLinkStaysOutOfStep) {
  Link link;
  link.board.silent = true;
  EXPECT_EQ(link.Read("PI00"), "no-reply");
  link.board.silent = false;
  link.board.answers["PI01"] = "ER02";
  link.board.answers["PI02"] = "ER02";
  EXPECT_EQ(link.Read("PI00"), "out-of-step");
  EXPECT_EQ(link.found.check.errorCode, 2);
}

TEST(LeftBehind, AStopEndsTheWaitForALateReply) {
  Link link;
  link.timeoutMs = 60000;
  link.board.silent = true;
  link.stop = [&link] { return link.board.ElapsedMs() >= 300; };
  EXPECT_EQ(link.Read("PI02"), "interrupted");
  EXPECT_EQ(link.frames.BringInStep(link.board, "PI02", true, false, 60000, [] { return true; }).kind, Kind::Interrupted);
}

// However many frames a dead board left unanswered, what is remembered stays
// bounded, and the link comes back in step once the board answers.
TEST(InStep, ADeadBoardThatComesBackIsBroughtInStepWithBoundedMemory) {
  Link link;
  link.timeoutMs = 50;
  link.board.silent = true;
  for (int i = 0; i < 400; ++i) link.Read(i % 3 == 0 ? "PI00" : i % 3 == 1 ? "PI01" : "PI02");
  EXPECT_LE(link.frames.size(), UnansweredFrames::kMaxRemembered);
  link.board.silent = false;
  link.board.answers["PI00"] = "PI0044";
  link.timeoutMs = 5000;
  EXPECT_EQ(link.Read("PI00"), "PI0044");
}

}  // namespace
