#include "python/src/sim_control.h"

#include <stdexcept>

namespace quorvel_py {

namespace {

void Require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

}  // namespace

SimControl::SimControl(BoardLibrary& library) : library_(library) {
  if (!library_.Symbol("quorvel_sim_reset")) {
    throw std::logic_error("the board's library is not the simulated board: it has no control functions");
  }
}

template <class Fn>
Fn SimControl::Get(const char* name) {
  auto* function = reinterpret_cast<Fn>(library_.Symbol(name));
  if (!function) throw std::logic_error(std::string("the simulated board's library lacks ") + name);
  return function;
}

void SimControl::Reset() {
  Get<void (*)()>("quorvel_sim_reset")();
  Get<void (*)(int)>("quorvel_sim_set_report")(0);
}

void SimControl::SetInput(int port, int levels) {
  Require(port >= 0 && port <= 2, "port must be 'A', 'B' or 'C' (or 0-2)");
  Require(levels >= 0 && levels <= 0xFF, "levels must be one byte, 0x00-0xFF");
  Get<void (*)(int, unsigned)>("quorvel_sim_set_input_levels")(port, static_cast<unsigned>(levels));
}

void SimControl::SetAdc(int channel, int value) {
  Require(channel >= 0 && channel <= 7, "channel must be 0-7");
  Require(value >= 0 && value <= 1023, "an A/D input is 0-1023");
  Get<void (*)(int, unsigned)>("quorvel_sim_set_adc")(channel, static_cast<unsigned>(value));
}

void SimControl::SetPlugged(bool plugged) { Get<void (*)(int)>("quorvel_sim_set_plugged")(plugged ? 1 : 0); }
void SimControl::SetLoopback(bool wired) { Get<void (*)(int)>("quorvel_sim_set_loopback")(wired ? 1 : 0); }
void SimControl::SetSilent(bool silent) { Get<void (*)(int)>("quorvel_sim_set_silent")(silent ? 1 : 0); }

void SimControl::SetReplyDelayMs(int milliseconds) {
  Require(milliseconds >= 0 && milliseconds <= 60000, "a reply delay is 0-60000 ms");
  Get<void (*)(unsigned)>("quorvel_sim_set_reply_delay_ms")(static_cast<unsigned>(milliseconds));
}

void SimControl::HoldLines(int port, int mask, int levels) {
  Require(port >= 0 && port <= 2, "port must be 'A', 'B' or 'C' (or 0-2)");
  Require(mask >= 0 && mask <= 0xFF && levels >= 0 && levels <= 0xFF, "mask and levels are one byte each");
  Get<void (*)(int, unsigned, unsigned)>("quorvel_sim_hold_lines")(port, static_cast<unsigned>(mask),
                                                                    static_cast<unsigned>(levels));
}

std::string SimControl::LcdLine(int line) {
  Require(line >= 0 && line <= 3, "the LCD has lines 0-3");
  char text[32] = {};
  Get<void (*)(int, char*)>("quorvel_sim_lcd_line")(line, text);
  return text;
}

}  // namespace quorvel_py
