/*
 * Checks that the reported executable path is absolute and names the very file that is running, by
 * comparing it with what /proc/self/exe leads to.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/win32_api.h"

namespace {

TEST(OwnExecutable, IsTheRunningFileByItsFullPath) {
  const std::string path = platform::ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/') << path;
  struct stat named{}, running{};
  ASSERT_EQ(stat(path.c_str(), &named), 0) << path;
  ASSERT_EQ(stat("/proc/self/exe", &running), 0);
  // An inode number is unique only within one device, so both are compared.
  EXPECT_EQ(named.st_ino, running.st_ino) << path;
  EXPECT_EQ(named.st_dev, running.st_dev) << path;
  EXPECT_EQ(platform::ExecutableName(), "platform_tests");
  EXPECT_EQ(path.substr(path.size() - std::string("/platform_tests").size()), "/platform_tests");
}

}  // namespace
