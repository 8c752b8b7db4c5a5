// A library that loads but lacks _MPUSBClose, one of the four entry points
// the console calls: it is treated as no library at all.
#include <gtest/gtest.h>

#include "board_link/board_link.h"

TEST(BoardLinkWithIncompleteLibrary, BindsWhatThereIsAndNeverOpens) {
  CBoardLink link;
  EXPECT_FALSE(link.BindLibrary());
  EXPECT_NE(link.m_hLibrary, nullptr);
  EXPECT_NE(link.MPUSBOpen, nullptr);
  EXPECT_EQ(link.MPUSBClose, nullptr);
  EXPECT_FALSE(link.OpenBoard());
  EXPECT_EQ(link.m_hWritePipe[0], INVALID_HANDLE_VALUE);
  link.CloseBoard();
  link.CloseAll();
}
