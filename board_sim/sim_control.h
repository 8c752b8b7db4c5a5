// Control interface of the simulated board's libmpusbapi.so, for tests,
// benchmarks and tools. Besides the seven entry points of the USB library
// the simulated library exports these C functions; reach them with dlsym on
// the library the console loaded. The same board can be prepared from the
// environment before the library loads (board_sim/sim_settings.h).
#pragma once

#include <cstdint>

extern "C" {
// Power-on board, plugged in, default outside world, no reply delay,
// reads that wait their time-out. Open pipes become invalid.
void quorvel_sim_reset(void);
// Input levels driven from outside on a port (port A always; B and C only
// while the loopback plug is off).
void quorvel_sim_set_input_levels(int port, unsigned levels);
// Loopback plug between ports B and C: 1 on (the default), 0 off.
void quorvel_sim_set_loopback(int wired);
// The 10-bit value an A/D channel converts.
void quorvel_sim_set_adc(int channel, unsigned value);
// Copies LCD line 0-3 (20 bytes, NUL-terminated) into out (at least 21 bytes).
void quorvel_sim_lcd_line(int line, char* out);
// The levels PI would read on a port, and its output latch.
unsigned quorvel_sim_port_levels(int port);
unsigned quorvel_sim_port_latch(int port);
// The board's mode (0 PIO, 1 ADC, 2 STN).
int quorvel_sim_mode(void);
// Unplugged: opens fail and pipes already open fail every transfer. Plugged
// back in: the board powers on again and needs new pipes.
void quorvel_sim_set_plugged(int plugged);
// A reply becomes readable this many milliseconds after its frame.
void quorvel_sim_set_reply_delay_ms(unsigned milliseconds);
// 0: a read without a reply returns 0 bytes at once instead of after its time-out.
void quorvel_sim_set_read_waits(int waits);
// 1: the board answers nothing at all (frames are still carried out); 0: normal.
void quorvel_sim_set_silent(int silent);
// Lines of a port held at a level from outside (see BoardModel::HoldLines).
void quorvel_sim_hold_lines(int port, unsigned mask, unsigned levels);
// 1: report each frame, reply and LCD write on standard error (the default
// unless QUORVEL_SIM_QUIET is set); 0: silent.
void quorvel_sim_set_report(int on);
// The calling thread's opens through a board server (connecting, the
// server's greeting and its answer to the open, together) take at most this
// many milliseconds: a program passes its own time-out, so that a frozen
// server costs an open no more than it costs a transfer. 0: the default, 2 s.
void quorvel_sim_set_open_timeout_ms(unsigned milliseconds);
}
