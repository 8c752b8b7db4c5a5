// The tests' handle on the simulated board's control interface, taken from
// the libmpusbapi.so the console loaded.
#pragma once

#include <string>

namespace testing_support {

class SimBoard {
 public:
  static SimBoard& Get();
  void (*reset)();
  void (*setInputLevels)(int, unsigned);
  void (*setLoopback)(int);
  void (*setAdc)(int, unsigned);
  unsigned (*portLevels)(int);
  unsigned (*portLatch)(int);
  int (*mode)();
  void (*setPlugged)(int);
  void (*setReplyDelayMs)(unsigned);
  void (*setReadWaits)(int);
  void (*setReport)(int);
  std::string LcdLine(int line) const;

 private:
  SimBoard();
  void (*lcdLine_)(int, char*);
};

}  // namespace testing_support
