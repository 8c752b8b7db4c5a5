// The simulated board's outside world, reached through the control
// functions its library exports (board_sim/sim_control.h): for the package's
// test fixtures. Throws std::logic_error when the library is not the
// simulated board, std::invalid_argument for values out of range.
#pragma once

#include <string>

#include "python/src/board_library.h"

namespace quorvel_py {

class SimControl {
 public:
  explicit SimControl(BoardLibrary& library);

  void Reset();
  void SetInput(int port, int levels);
  void SetAdc(int channel, int value);
  void SetPlugged(bool plugged);
  void SetLoopback(bool wired);
  void SetSilent(bool silent);
  void SetReplyDelayMs(int milliseconds);
  void HoldLines(int port, int mask, int levels);
  std::string LcdLine(int line);

 private:
  template <class Fn>
  Fn Get(const char* name);
  BoardLibrary& library_;
};

}  // namespace quorvel_py
