// The simulated board's reply delay, reached through the control function
// its library exports (board_sim/sim_control.h): what the read benchmark
// (bench/python_read_bench.py) needs. Throws std::logic_error when the
// library is not the simulated board, std::invalid_argument for a delay out
// of range.
#pragma once

#include "python/src/board_library.h"

namespace quorvel_py {

class SimControl {
 public:
  explicit SimControl(BoardLibrary& library);

  void SetReplyDelayMs(int milliseconds);

 private:
  using SetDelay = void (*)(unsigned);
  SetDelay setDelay_;
};

}  // namespace quorvel_py
