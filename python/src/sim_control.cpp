/*
 * Looks up the delay function in the bound library once, at construction, and calls it through the
 * kept pointer.
 */
#include "python/src/sim_control.h"

#include <stdexcept>

namespace quorvel_py {

SimControl::SimControl(BoardLibrary& library)
    : setDelay_(reinterpret_cast<SetDelay>(library.Symbol("quorvel_sim_set_reply_delay_ms"))) {
  if (!setDelay_) {
    throw std::logic_error("the board's library is not the simulated board: it has no control functions");
  }
}

void SimControl::SetReplyDelayMs(int milliseconds) {
  // Negative values must be refused before the cast, which would turn -1 into a huge unsigned
  // delay.
  if (milliseconds < 0 || milliseconds > 60000) throw std::invalid_argument("a reply delay is 0-60000 ms");
  setDelay_(static_cast<unsigned>(milliseconds));
}

}  // namespace quorvel_py
