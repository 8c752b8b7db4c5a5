// No libmpusbapi.so anywhere the loader looks.
#include <gtest/gtest.h>

#include "board_link/board_link.h"
#include "platform/win32_api.h"

// A failed bind leaves the link's pointers null and OpenBoard returning false, while the reason
// stays readable in the loader's last error.
TEST(BoardLinkWithoutLibrary, BindFailsQuietlyAndOpenFails) {
  CBoardLink link;
  EXPECT_FALSE(link.BindLibrary());
  EXPECT_EQ(link.m_hLibrary, nullptr);
  EXPECT_EQ(link.MPUSBGetDLLVersion, nullptr);
  EXPECT_EQ(link.MPUSBClose, nullptr);
  EXPECT_FALSE(link.OpenBoard());
  EXPECT_NE(platform::LastLoaderError().find("libmpusbapi.so"), std::string::npos);
}
