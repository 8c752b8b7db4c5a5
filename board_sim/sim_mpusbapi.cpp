// The simulated board as a drop-in libmpusbapi.so: the hosted board
// (board_sim/hosted_board.h) runs in the caller's process behind the
// library's seven entry points; or, while this user runs a board panel
// (quorvel-board), the panel is the board and every open, write, read and
// close goes to it (board_sim/panel_wire.h). The choice is made per open:
// the panel when its socket answers, else the board in-process. A program
// that has used a panel stays with it: once the panel is gone, its board is
// unplugged until a panel is back.
//
// The board in-process keeps its state between programs like a powered board
// on the desk (board_sim/board_store.h): a program loads it when it takes
// the board, holds the board's host lock while it holds the board (a second
// program is told the board is busy, as with a panel), and saves each change;
// a change that cannot be saved fails the write that made it and is undone.
// A board server that holds the host lock is the board even when this
// program cannot reach it: the board is then unplugged, never answered here.
// What this program's QUORVEL_SIM_* variables prepare (outside world, plug,
// faults) is for this program only: it is laid over the kept board and never
// saved with it.
// QUORVEL_SIM_PANEL=0 gives a board of this process alone: no panel, nothing
// loaded or kept.
//
// The library is in four parts: these entry points, which check handles and
// arguments and write the trace; the process-wide pipe table and rack
// (sim_library.h); the kept board of each slot of the rack
// (sim_kept_board.h); and the two hosts a board can be on, a server's socket
// or this process (sim_hosts.h).
//
// QUORVEL_SIM_BOARDS=N makes a rack of N boards, instances 0 to N-1, each
// with its own state and, when served, its own panel. Pipes open only for
// those instances, the device kBoardDevice and endpoint kBoardEndpoint (mpusbapi.h). A write hands the
// frame to the board; each reply it makes waits
// for the next read. A read with no reply ready waits until one is due
// (within its time-out) and otherwise succeeds with 0 bytes.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "board_facts/board_facts.h"
#include "board_sim/sim_control.h"
#include "board_sim/sim_hosts.h"
#include "board_sim/sim_library.h"
#include "mpusbapi_abi/mpusbapi.h"
#include "mpusbapi_abi/mpusbapi_location.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

using namespace board_sim::library;
using board_sim::HostedBoard;

SIM_EXPORT DWORD _MPUSBGetDLLVersion(void) { return 0x01000000; }

SIM_EXPORT DWORD _MPUSBGetDeviceCount(const char* device) {
  if (!EqualsIgnoringCase(device, kBoardDevice)) return 0;
  // Boards keep their numbers in the rack: one unplugged in the middle is
  // still counted (and fails to open); the count ends at the last plugged one.
  DWORD count = 0;
  for (const auto& slot : Sim().slots) {
    if (slot->board.plugged()) count = slot->instance + 1;
  }
  return count;
}

SIM_EXPORT HANDLE _MPUSBOpen(DWORD instance, const char* device, const char* endpoint, DWORD direction,
                             DWORD /*reserved*/) {
  Simulator& sim = Sim();
  const bool matches = instance < sim.slots.size() && EqualsIgnoringCase(device, kBoardDevice) &&
                       endpoint && std::strcmp(endpoint, kBoardEndpoint) == 0 && direction <= 1;
  if (!matches) {
    usb_trace::Open(0, TraceDir(static_cast<int>(direction)), instance, device, endpoint, "no such device");
    if (instance >= sim.slots.size()) {
      return OpenFailed(MPUSB_ERROR_NO_DEVICE, "no board " + std::to_string(instance) + " (the simulated rack has " +
                                                   std::to_string(sim.slots.size()) +
                                                   "; QUORVEL_SIM_BOARDS=N makes N)");
    }
    return OpenFailed(MPUSB_ERROR_ARGUMENT,
                      std::string("the simulated board is ") + kBoardDevice + ", endpoint " + kBoardEndpoint +
                          ", direction 0 or 1");
  }
  Slot& slot = *sim.slots[instance];
  const OpenRequest request{device, endpoint, direction};
  locking::MutexLock guard(slot.lock);
  // A server that serves the board is the board; else this process hosts it.
  if (!sim.isolated) {
    if (const auto served = TheServerHost().Open(slot, request)) return *served;
  }
  return *TheInProcessHost().Open(slot, request);
}

SIM_EXPORT DWORD _MPUSBWrite(HANDLE handle, const void* data, DWORD length, DWORD* transferred, DWORD timeout) {
  if (transferred) *transferred = 0;
  Pipe* pipe = Valid(handle, 0);
  if (!pipe || (!data && length)) {
    usb_trace::Transfer("write", pipe ? pipe->id.load() : 0, usb_trace::Direction::Out, data, length, "error");
    return 0;
  }
  const unsigned id = pipe->id;
  const bool ok = pipe->host.load()->Write(*pipe, std::string(static_cast<const char*>(data), length), timeout);
  if (ok && transferred) *transferred = length;
  usb_trace::Transfer("write", id, usb_trace::Direction::Out, data, length, ok ? "ok" : "error");
  return ok ? 1 : 0;
}

SIM_EXPORT DWORD _MPUSBRead(HANDLE handle, void* data, DWORD length, DWORD* transferred, DWORD timeout) {
  if (transferred) *transferred = 0;
  Pipe* pipe = Valid(handle, 1);
  if (!pipe || (!data && length)) {
    usb_trace::Transfer("read", pipe ? pipe->id.load() : 0, usb_trace::Direction::In, nullptr, 0, "error");
    return 0;
  }
  const unsigned id = pipe->id;
  const BoardHost::ReadResult read = pipe->host.load()->Read(*pipe, data, length, timeout);
  switch (read.outcome) {
    case BoardHost::ReadResult::Data:
      if (transferred) *transferred = read.count;
      usb_trace::Transfer("read", id, usb_trace::Direction::In, data, read.count, "ok");
      return 1;
    case BoardHost::ReadResult::TimedOut:
      usb_trace::Transfer("read", id, usb_trace::Direction::In, nullptr, 0, "timeout");
      return 1;
    case BoardHost::ReadResult::Failed:
    default:
      usb_trace::Transfer("read", id, usb_trace::Direction::In, nullptr, 0, "error");
      return 0;
  }
}

SIM_EXPORT DWORD _MPUSBGetLastError(char* sentence, DWORD capacity) {
  return LastError().Report(sentence, capacity);
}

// Board K of the rack is "sim-K" wherever its board is hosted, for every
// instance the device count covers.
SIM_EXPORT DWORD _MPUSBGetDeviceLocation(DWORD instance, char* buffer, DWORD size) {
  const bool counted = instance < _MPUSBGetDeviceCount(kBoardDevice);
  return mpusbapi::ReportLocation(counted ? "sim-" + std::to_string(instance) : "", buffer, size);
}

SIM_EXPORT DWORD _MPUSBReadInt(HANDLE handle, void* data, DWORD length, DWORD* transferred, DWORD timeout) {
  return _MPUSBRead(handle, data, length, transferred, timeout);
}

SIM_EXPORT BOOL _MPUSBClose(HANDLE handle) {
  Pipe* pipe = Valid(handle, 0);
  if (!pipe) pipe = Valid(handle, 1);
  if (!pipe) return 0;
  Slot& slot = SlotOf(*pipe);
  locking::MutexLock guard(slot.lock);
  // Closed (or taken for another board) by another thread meanwhile.
  if (pipe->instance != slot.instance) return 0;
  // Read before the slot is let go: once it is free, an open of another
  // board (which does not take this board's lock) may fill it at once.
  const unsigned id = pipe->id;
  const int direction = pipe->direction;
  const int client = pipe->client;
  BoardHost* const host = pipe->host;
  if (!pipe->open.exchange(false, std::memory_order_acq_rel)) return 0;
  usb_trace::Close(id, TraceDir(direction), "ok");
  host->Close(slot, direction, client);
  return 1;
}

SIM_EXPORT void quorvel_sim_reset(void) { Sim().Reset(); }

SIM_EXPORT void quorvel_sim_set_input_levels(int port, unsigned levels) {
  Sim().First().board.SetInputLevels(port, static_cast<std::uint8_t>(levels));
}

SIM_EXPORT void quorvel_sim_set_loopback(int wired) { Sim().First().board.SetLoopback(wired != 0); }

SIM_EXPORT void quorvel_sim_set_adc(int channel, unsigned value) {
  Sim().First().board.SetAdc(channel, static_cast<int>(value & board_facts::kAdMaximum));
}

SIM_EXPORT void quorvel_sim_lcd_line(int line, char* out) {
  if (!out) return;
  out[0] = '\0';
  if (line < 0 || line >= board_facts::kLcdLines) return;
  const std::string text = Sim().First().board.Model().LcdLine(line);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

SIM_EXPORT unsigned quorvel_sim_port_levels(int port) {
  if (port < 0 || port >= board_facts::kPorts) return 0;
  return Sim().First().board.Model().Levels(port);
}

SIM_EXPORT unsigned quorvel_sim_port_latch(int port) {
  if (port < 0 || port >= board_facts::kPorts) return 0;
  return Sim().First().board.Model().Latch(port);
}

SIM_EXPORT int quorvel_sim_mode(void) { return static_cast<int>(Sim().First().board.Model().CurrentMode()); }

SIM_EXPORT void quorvel_sim_set_plugged(int plugged) {
  Simulator& sim = Sim();
  HostedBoard& board = sim.First().board;
  if (board.plugged() == (plugged != 0)) return;
  board.SetPlugged(plugged != 0);
  if (sim.report) std::fprintf(stderr, "[board] %s\n", plugged ? "plugged in (powered on)" : "unplugged");
}

SIM_EXPORT void quorvel_sim_set_reply_delay_ms(unsigned milliseconds) {
  const int ms = static_cast<int>(std::min<unsigned>(milliseconds, board_sim::kMaxReplyDelayMs));
  Sim().First().board.UpdateFaults([ms](board_sim::Faults& faults) { faults.delayMs = ms; });
}

SIM_EXPORT void quorvel_sim_set_read_waits(int waits) { Sim().readsWait = waits != 0; }

SIM_EXPORT void quorvel_sim_set_open_timeout_ms(unsigned milliseconds) { SetServerOpenTimeoutMs(milliseconds); }

SIM_EXPORT void quorvel_sim_set_silent(int silent) {
  Sim().First().board.UpdateFaults([silent](board_sim::Faults& faults) { faults.silent = silent != 0; });
}

SIM_EXPORT void quorvel_sim_hold_lines(int port, unsigned mask, unsigned levels) {
  if (port < 0 || port >= board_facts::kPorts) return;
  Sim().First().board.UpdateModel([&](board_sim::BoardModel& model) {
    model.HoldLines(port, static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(levels));
  });
}

SIM_EXPORT void quorvel_sim_set_report(int on) { Sim().report = on != 0; }
