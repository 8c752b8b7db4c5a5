// The exchange against scripted pipes, with a virtual clock: the pauses
// are counted, never slept.
#include "protocol/transaction.h"

#include "exchange_ending.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

using protocol_test::Ending;

// One scripted outcome of a read: ok false is a failed read, ok true with empty data is a read
// that found nothing yet. The exchange closes the link after the first but keeps it open after the
// second.
struct ScriptedRead {
  bool ok;
  std::string data;
};

// Stands in for the link and counts the calls made on it. It starts closed, so an exchange has to
// open it first unless the test sets open.
class ScriptedPipes : public protocol::BoardPipes {
 public:
  bool open = false;
  bool openFails = false;
  bool writeFails = false;
  std::deque<ScriptedRead> reads;  // then: success without data
  int opens = 0, closes = 0, writes = 0, readCalls = 0, pauses = 0;
  std::string written;
  DWORD writeTimeout = 0, readTimeout = 0, readCapacity = 0;

  bool IsOpen() override { return open; }
  bool Open() override {
    ++opens;
    open = !openFails;
    return open;
  }
  void Close() override {
    ++closes;
    open = false;
  }
  bool Write(const CString& frame, DWORD timeoutMs) override {
    ++writes;
    written = frame;
    writeTimeout = timeoutMs;
    // The frame and time-out are recorded before the outcome is decided, so a failed write can be
    // inspected too.
    return open && !writeFails;
  }
  bool Read(std::uint8_t* buffer, DWORD capacity, DWORD* count, DWORD timeoutMs) override {
    ++readCalls;
    readTimeout = timeoutMs;
    readCapacity = capacity;
    // This comes before the script is touched, so a closed link uses up no scripted read.
    if (!open) return false;  // a closed link fails every read
    ScriptedRead next{true, {}};
    if (!reads.empty()) {
      next = reads.front();
      reads.pop_front();
    }
    if (!next.ok) return false;
    for (size_t i = 0; i < next.data.size(); ++i) buffer[i] = static_cast<std::uint8_t>(next.data[i]);
    *count = static_cast<DWORD>(next.data.size());
    return true;
  }
  void Pause(DWORD milliseconds) override {
    // With 50 attempts these pauses would add half a second to each timed-out exchange if they
    // were real.
    EXPECT_EQ(milliseconds, 10u);
    ++pauses;
  }
};

// "cannot-open" also requires that the exchange reports no frame.
TEST(Exchange, OpenFailureSendsNothing) {
  ScriptedPipes pipes;
  pipes.openFails = true;
  const auto exchange = protocol::RunExchange(pipes, "PI00", false, true);
  EXPECT_EQ(Ending(exchange), "cannot-open");
  EXPECT_EQ(pipes.writes, 0);
  EXPECT_EQ(pipes.readCalls, 0);
}

TEST(Exchange, OpenLinkIsNotReopened) {
  ScriptedPipes pipes;
  pipes.open = true;
  pipes.reads = {{true, "MD00\r"}};
  protocol::RunExchange(pipes, "MD00", false, true);
  EXPECT_EQ(pipes.opens, 0);
}

// The reply "X" neither echoes the command nor ends in a carriage return, yet it is taken: the
// exchange hands over what it read without judging it.
TEST(Exchange, ReplyOnFirstAttemptNeedsNoPause) {
  ScriptedPipes pipes;
  pipes.reads = {{true, "X"}};
  const auto exchange = protocol::RunExchange(pipes, "PD00FF", true, true);
  EXPECT_EQ(Ending(exchange), "replied");
  EXPECT_EQ(exchange.reply, "X");
  EXPECT_EQ(exchange.frame, "PD00FF80\r");
  EXPECT_EQ(pipes.written, "PD00FF80\r");
  EXPECT_EQ(pipes.writeTimeout, 100u);
  EXPECT_EQ(pipes.readTimeout, 50u);
  EXPECT_EQ(pipes.readCapacity, 128u);
  EXPECT_EQ(pipes.pauses, 0);
}

// A pause follows each empty read but not the one that brings data, hence 49 pauses for 50 reads.
TEST(Exchange, ReplyAtTheFiftiethAttemptIsTaken) {
  ScriptedPipes pipes;
  pipes.reads.assign(49, {true, ""});
  pipes.reads.push_back({true, "late"});
  const auto exchange = protocol::RunExchange(pipes, "PI00", false, true);
  EXPECT_EQ(Ending(exchange), "replied");
  EXPECT_EQ(exchange.reply, "late");
  EXPECT_EQ(pipes.readCalls, 50);
  EXPECT_EQ(pipes.pauses, 49);
}

// The last empty read is followed by a pause as well. Reads that find nothing are no link failure,
// so the link stays open.
TEST(Exchange, FiftyEmptyReadsTimeOutAfterFiftyPauses) {
  ScriptedPipes pipes;
  const auto exchange = protocol::RunExchange(pipes, "PI00", false, true);
  EXPECT_EQ(Ending(exchange), "no-reply");
  EXPECT_EQ(pipes.readCalls, 50);
  EXPECT_EQ(pipes.pauses, 50);
  EXPECT_EQ(pipes.closes, 0);
}

TEST(Exchange, ReadFailureAtAttemptKClosesAndTimesOut) {
  for (int k : {1, 7, 50}) {
    ScriptedPipes pipes;
    pipes.reads.assign(k - 1, {true, ""});
    pipes.reads.push_back({false, ""});
    pipes.reads.push_back({true, "too late"});  // never read: the link is closed
    const auto exchange = protocol::RunExchange(pipes, "PI00", false, true);
    EXPECT_EQ(Ending(exchange), "no-reply") << k;
    EXPECT_EQ(pipes.readCalls, 50) << k;
    EXPECT_EQ(pipes.pauses, 50) << k;
    // With k = 7, six reads come back empty, the seventh fails and closes the link, and attempts 8
    // to 50 each fail and close again: 50 - 7 + 1 = 44.
    EXPECT_EQ(pipes.closes, 50 - k + 1) << k;  // every later attempt fails on the closed link
    EXPECT_FALSE(pipes.open) << k;
  }
}

// A failed write does not end the exchange early when a reply is wanted: all 50 reads are still
// tried. The error is then the same NoReply as for a silent board, and only the written flag tells
// the two apart.
TEST(Exchange, WriteFailureWithReplyWantedWaitsOutTheAttempts) {
  ScriptedPipes pipes;
  pipes.writeFails = true;
  const auto exchange = protocol::RunExchange(pipes, "PI00", false, true);
  EXPECT_EQ(Ending(exchange), "write-failed");
  EXPECT_EQ(exchange.frame, "PI00\r");
  EXPECT_EQ(pipes.readCalls, 50);
  EXPECT_FALSE(pipes.open);
}

// Without a reply to wait for, the exchange ends right after the write: success leaves the link
// open for the next frame, failure closes it once.
TEST(Exchange, NoReplyWantedReportsTheWriteOutcome) {
  ScriptedPipes sent;
  EXPECT_EQ(Ending(protocol::RunExchange(sent, "PO0100", false, false)), "sent");
  EXPECT_EQ(sent.readCalls, 0);
  EXPECT_TRUE(sent.open);

  ScriptedPipes failed;
  failed.writeFails = true;
  EXPECT_EQ(Ending(protocol::RunExchange(failed, "PO0100", false, false)), "write-failed");
  EXPECT_EQ(failed.readCalls, 0);
  EXPECT_EQ(failed.closes, 1);
  EXPECT_FALSE(failed.open);
}

}  // namespace
