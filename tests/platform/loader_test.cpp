// The loader never takes a library from the current directory, even when
// LD_LIBRARY_PATH has an empty entry (which the dynamic loader reads as ".").
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/win32_api.h"

TEST(Loader, SkipsTheCurrentDirectory) {
  const char* substitute = std::getenv("SUBSTITUTE_LIBRARY");
  ASSERT_NE(substitute, nullptr) << "set SUBSTITUTE_LIBRARY to the substitute libmpusbapi.so";
  const auto dir = std::filesystem::temp_directory_path() / ("quorvel-loader-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(substitute, dir / "libmpusbapi.so",
                             std::filesystem::copy_options::overwrite_existing);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // LD_LIBRARY_PATH is ":/nonexistent" for this test: an empty entry first.
  EXPECT_EQ(LoadLibraryA("mpusbapi"), nullptr);
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}
