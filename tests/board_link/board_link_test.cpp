// The board link against the substitute library, loaded through the real loader.
#include "board_link/board_link.h"

#include <gtest/gtest.h>

#include "support/substitute.h"

namespace {

using testing_support::Substitute;
using Lines = std::vector<std::string>;

// Drives CBoardLink against a recording substitute library and checks both what is left in slot 0
// and the exact order of library calls. The substitute is one object shared by the tests, so SetUp
// binds the link and then resets it, which lets each test count on an empty log and on handles
// numbered from h1.
class BoardLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(link.BindLibrary()) << "all seven entry points should bind";
    sub.Reset();
  }
  // Looks at the handles as well as the flag, because a half-open slot has a clear flag yet still
  // holds a write pipe.
  bool SlotClosed() const {
    return link.m_hWritePipe[0] == INVALID_HANDLE_VALUE && link.m_hReadPipe[0] == INVALID_HANDLE_VALUE &&
           !link.m_bOpen[0];
  }
  CBoardLink link;
  Substitute& sub = Substitute::Get();
};

TEST_F(BoardLinkTest, ConstructedClosedWithoutTouchingTheLibrary) {
  CBoardLink fresh;
  EXPECT_EQ(fresh.m_hLibrary, nullptr);
  EXPECT_EQ(fresh.MPUSBOpen, nullptr);
  for (int i = 0; i < MAX_BOARDS; ++i) {
    EXPECT_EQ(fresh.m_hReadPipe[i], INVALID_HANDLE_VALUE);
    EXPECT_EQ(fresh.m_hWritePipe[i], INVALID_HANDLE_VALUE);
    EXPECT_FALSE(fresh.m_bOpen[i]);
  }
}

TEST_F(BoardLinkTest, OpenBoardOpensWritePipeThenReadPipe) {
  EXPECT_TRUE(link.OpenBoard());
  EXPECT_TRUE(link.m_bOpen[0]);
  EXPECT_EQ(sub.LogLines(), (Lines{"open 0 vid_04d8&pid_ff33 \\MCHP_EP1 dir=0 -> h1",
                                   "open 0 vid_04d8&pid_ff33 \\MCHP_EP1 dir=1 -> h2"}));
}

TEST_F(BoardLinkTest, FailedWriteOpenLeavesSlotClosed) {
  // Open calls are counted from zero, so this fails the write pipe; the single log line shows that
  // the read pipe was not tried.
  sub.FailOpen(0);
  EXPECT_FALSE(link.OpenBoard());
  EXPECT_TRUE(SlotClosed());
  EXPECT_EQ(sub.LogLines().size(), 1u);
}

TEST_F(BoardLinkTest, HalfOpenSlotClosesItsWritePipeOnceAndCloseAllSkipsIt) {
  sub.FailOpen(1);
  EXPECT_FALSE(link.OpenBoard());
  EXPECT_FALSE(link.m_bOpen[0]);
  // CloseBoard can release h1 later only because the failed open keeps it in the slot.
  EXPECT_NE(link.m_hWritePipe[0], INVALID_HANDLE_VALUE);
  EXPECT_EQ(link.m_hReadPipe[0], INVALID_HANDLE_VALUE);

  link.CloseAll();  // skips a slot whose flag is clear
  EXPECT_EQ(sub.OpenHandles(), 1);

  link.CloseBoard();
  EXPECT_TRUE(SlotClosed());
  EXPECT_EQ(sub.LogLines().back(), "close h1");
  EXPECT_EQ(sub.OpenHandles(), 0);
}

TEST_F(BoardLinkTest, ReopeningAHalfOpenSlotReleasesTheLeftoverWritePipe) {
  sub.FailOpen(1);
  EXPECT_FALSE(link.OpenBoard());
  // -1 matches no call, which turns the failure off.
  sub.FailOpen(-1);
  EXPECT_TRUE(link.OpenBoard());
  const Lines lines = sub.LogLines();
  // The five lines are open h1, failed read open, close h1 and the two new opens.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "close h1");
  EXPECT_EQ(sub.OpenHandles(), 2);
}

TEST_F(BoardLinkTest, CloseBoardClosesWriteThenReadAndOnlyOnce) {
  ASSERT_TRUE(link.OpenBoard());
  link.CloseBoard();
  link.CloseBoard();
  const Lines lines = sub.LogLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "close h1");
  EXPECT_EQ(lines[3], "close h2");
  EXPECT_TRUE(SlotClosed());
}

TEST_F(BoardLinkTest, CloseBoardOnClosedSlotMakesNoCall) {
  link.CloseBoard();
  EXPECT_TRUE(sub.Log().empty());
  EXPECT_TRUE(SlotClosed());
}

TEST_F(BoardLinkTest, DestructorClosesAnOpenSlotWriteFirst) {
  {
    // The inner block ends this link's life before the log is read.
    CBoardLink scoped;
    ASSERT_TRUE(scoped.BindLibrary());
    ASSERT_TRUE(scoped.OpenBoard());
  }
  const Lines lines = sub.LogLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "close h1");
  EXPECT_EQ(lines[3], "close h2");
}

}  // namespace
