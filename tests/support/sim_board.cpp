/*
 * Loads the simulated board's library once and fills the public function pointers from its
 * exported symbols, so tests call the simulation directly through them. A missing library or
 * symbol aborts the process, so no pointer is left null.
 */
#include "support/sim_board.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

namespace {
void* g_module = nullptr;

// The slot's own type decides the cast, so its declaration must match the exported function's
// signature; dlsym cannot check it.
template <class Fn>
void Bind(Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(dlsym(g_module, name));
  if (!slot) {
    std::fprintf(stderr, "the loaded libmpusbapi.so is not the simulated board (no %s)\n", name);
    std::abort();
  }
}
}  // namespace

SimBoard& SimBoard::Get() {
  static SimBoard board;
  return board;
}

SimBoard::SimBoard() {
  g_module = dlopen("libmpusbapi.so", RTLD_NOW | RTLD_LOCAL);
  if (!g_module) {
    std::fprintf(stderr, "cannot load the simulated board's libmpusbapi.so: %s\n", dlerror());
    std::abort();
  }
  Bind(reset, "quorvel_sim_reset");
  Bind(setInputLevels, "quorvel_sim_set_input_levels");
  Bind(setLoopback, "quorvel_sim_set_loopback");
  Bind(setAdc, "quorvel_sim_set_adc");
  Bind(portLevels, "quorvel_sim_port_levels");
  Bind(portLatch, "quorvel_sim_port_latch");
  Bind(mode, "quorvel_sim_mode");
  Bind(setPlugged, "quorvel_sim_set_plugged");
  Bind(setReplyDelayMs, "quorvel_sim_set_reply_delay_ms");
  Bind(setReadWaits, "quorvel_sim_set_read_waits");
  Bind(setReport, "quorvel_sim_set_report");
  Bind(lcdLine_, "quorvel_sim_lcd_line");
}

std::string SimBoard::LcdLine(int line) const {
  // The callee is given no size, so a line must fit in 31 characters and its terminator.
  char text[32] = {};
  lcdLine_(line, text);
  return text;
}

}  // namespace testing_support
