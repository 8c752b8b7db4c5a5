// The tests' handle on the substitute USB library loaded by the console
// (found through LD_LIBRARY_PATH, as the console finds it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class Substitute {
 public:
  // Loads the library the console's loader would load; aborts the test run
  // with a clear message when it is not the substitute.
  static Substitute& Get();

  void Reset();
  void FailOpen(int direction);
  void FailWrites(bool fail);
  void QueueRead(bool ok, const std::string& data = {});
  void QueueEmptyReads(int count);
  // A read that writes `data` but reports `claimed` bytes.
  void QueueLyingRead(const std::string& data, std::uint32_t claimed);
  std::string Log() const;
  std::vector<std::string> LogLines() const;
  int OpenHandles() const;

 private:
  Substitute();
  void (*reset_)();
  void (*failOpen_)(int);
  void (*failWrites_)(int);
  void (*queueRead_)(int, const void*, std::uint32_t);
  void (*queueLyingRead_)(const void*, std::uint32_t, std::uint32_t);
  const char* (*log_)();
  int (*openHandles_)();
};

}  // namespace testing_support
