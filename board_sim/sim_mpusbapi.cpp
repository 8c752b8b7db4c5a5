// The simulated board as a drop-in libmpusbapi.so: the firmware model runs
// in the caller's process behind the library's seven entry points; or, while
// this user runs a board panel (quorvel-board), the panel is the board and
// every open, write, read and close goes to it (board_sim/panel_wire.h).
// The choice is made per open: the panel when its socket answers, else the
// model in-process. QUORVEL_SIM_PANEL=0 keeps to the model in-process.
//
// Pipes open only for instance 0, device vid_04d8&pid_ff33 and endpoint
// \MCHP_EP1. A write hands the frame to the model; each reply it produces
// waits for the next read. A read with no reply ready waits until one is
// (within its time-out) and otherwise succeeds with 0 bytes.
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "board_sim/board_model.h"
#include "board_sim/panel_client.h"
#include "board_sim/panel_wire.h"
#include "board_sim/sim_control.h"
#include "board_sim/sim_report.h"
#include "board_sim/sim_settings.h"
#include "board_link/mpusbapi.h"
#include "usb_trace/usb_trace.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HANDLE const kInvalid = INVALID_HANDLE_VALUE;

struct Pipe {
  unsigned id;
  int direction;        // 0 write, 1 read
  unsigned generation;  // plug-in count when opened
  bool remote = false;  // the board panel's
};

struct Reply {
  std::int64_t readyAtNs;
  std::string bytes;
};

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SleepUntil(std::int64_t deadlineNs) {
  timespec at{static_cast<time_t>(deadlineNs / 1000000000), static_cast<long>(deadlineNs % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

// Kept for the life of the process (never destroyed): the console closes
// its pipes from an exit-time destructor that may run after ours would.
struct Simulator {
  std::mutex lock;
  board_sim::BoardModel board;
  std::deque<Reply> replies;
  std::set<Pipe*> pipes;
  unsigned nextPipeId = 1;
  unsigned generation = 1;
  bool plugged = true;
  std::int64_t replyDelayNs = 0;
  bool readsWait = true;
  bool silent = false;  // the board answers nothing
  bool report = std::getenv("QUORVEL_SIM_QUIET") == nullptr;
  std::shared_ptr<board_sim::PanelClient> panel;  // while a board panel is the board

  // The board as the environment prepares it (see sim_settings.h).
  Simulator() {
    const board_sim::SimSettings settings = board_sim::ReadSimSettings([](const char* name) { return std::getenv(name); });
    for (const auto& problem : settings.problems) std::fprintf(stderr, "simulated board: %s\n", problem.c_str());
    board_sim::ApplyOutsideWorld(settings, board);
    replyDelayNs = static_cast<std::int64_t>(settings.replyDelayMs) * 1000000;
    silent = settings.silent;
    plugged = !settings.unplugged;
  }

  void Reset() {
    board = board_sim::BoardModel();
    replies.clear();
    ++generation;  // pipes opened before are gone
    plugged = true;
    replyDelayNs = 0;
    readsWait = true;
    silent = false;
  }
};

Simulator& Sim() {
  static Simulator* sim = new Simulator;
  return *sim;
}

Pipe* Valid(HANDLE handle, int direction) {
  auto* pipe = static_cast<Pipe*>(handle);
  Simulator& sim = Sim();
  if (handle == kInvalid || !sim.pipes.count(pipe) || pipe->direction != direction) return nullptr;
  if (pipe->remote) return pipe;  // the panel decides
  if (!sim.plugged || pipe->generation != sim.generation) return nullptr;
  return pipe;
}

bool PanelWanted() {
  const char* choice = std::getenv("QUORVEL_SIM_PANEL");
  return !(choice && std::strcmp(choice, "0") == 0);
}

namespace wire = board_sim::wire;

// Opens a pipe on the board panel. Returns true when the panel decided (the
// pipe, or INVALID after its refusal); false when no panel answers.
bool OpenOnPanel(Simulator& sim, DWORD instance, const char* device, const char* endpoint, DWORD direction,
                 HANDLE& result) {
  // The pipes of one program stay together: while one is open on the panel
  // (or in-process), its partner opens there too.
  bool remoteOpen = false, localOpen = false;
  for (const Pipe* pipe : sim.pipes) (pipe->remote ? remoteOpen : localOpen) = true;
  if (localOpen) return false;
  wire::Message reply;
  const wire::Message open{wire::Type::Open, direction, instance, {}};
  bool answered = sim.panel && sim.panel->alive() && sim.panel->Call(open, wire::Type::OpenReply, reply, 2000);
  if (!answered && !remoteOpen) {
    // A connection to a panel that has since gone is no answer; a panel
    // started since may be.
    sim.panel = board_sim::PanelClient::Connect();
    answered = sim.panel && sim.panel->Call(open, wire::Type::OpenReply, reply, 2000);
  }
  if (!answered) {
    sim.panel.reset();
    if (!remoteOpen) return false;
    result = kInvalid;  // its partner's board is gone: so is this pipe's
    return true;
  }
  const auto traceDir = direction == 0 ? usb_trace::Direction::Out : usb_trace::Direction::In;
  switch (static_cast<wire::OpenStatus>(reply.a)) {
    case wire::OpenStatus::Ok: {
      auto* pipe = new Pipe{sim.nextPipeId++, static_cast<int>(direction), sim.generation, true};
      sim.pipes.insert(pipe);
      usb_trace::Open(pipe->id, traceDir, instance, device, endpoint, "ok (panel)");
      result = pipe;
      return true;
    }
    case wire::OpenStatus::Busy:
      // Word for word what the real library says of a board another program holds.
      std::fprintf(stderr, "mpusbapi: the board 04D8:FF33 is held by another program; close it and try again\n");
      usb_trace::Open(0, traceDir, instance, device, endpoint, "busy (panel)");
      break;
    case wire::OpenStatus::Unplugged:
      usb_trace::Open(0, traceDir, instance, device, endpoint, "unplugged (panel)");
      break;
    case wire::OpenStatus::NoSuchBoard:
    default:
      usb_trace::Open(0, traceDir, instance, device, endpoint, "no such device (panel)");
      break;
  }
  result = kInvalid;
  return true;
}

bool EqualsIgnoringCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// Splits the model's output into one reply per carriage return.
void QueueReplies(Simulator& sim, const std::string& out) {
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t cr = out.find('\r', start);
    const std::size_t end = cr == std::string::npos ? out.size() : cr + 1;
    sim.replies.push_back({NowNs() + sim.replyDelayNs, out.substr(start, end - start)});
    start = end;
  }
}

usb_trace::Direction TraceDir(int direction) { return direction == 0 ? usb_trace::Direction::Out : usb_trace::Direction::In; }

}  // namespace

SIM_EXPORT DWORD _MPUSBGetDLLVersion(void) { return 0x01000000; }

SIM_EXPORT DWORD _MPUSBGetDeviceCount(const char* device) {
  std::lock_guard<std::mutex> guard(Sim().lock);
  return Sim().plugged && EqualsIgnoringCase(device, "vid_04d8&pid_ff33") ? 1 : 0;
}

SIM_EXPORT HANDLE _MPUSBOpen(DWORD instance, const char* device, const char* endpoint, DWORD direction,
                             DWORD /*reserved*/) {
  Simulator& sim = Sim();
  std::lock_guard<std::mutex> guard(sim.lock);
  const bool matches = instance == 0 && EqualsIgnoringCase(device, "vid_04d8&pid_ff33") && endpoint &&
                       std::strcmp(endpoint, "\\MCHP_EP1") == 0 && direction <= 1;
  if (matches && PanelWanted()) {
    HANDLE onPanel = kInvalid;
    if (OpenOnPanel(sim, instance, device, endpoint, direction, onPanel)) return onPanel;
  }
  if (!matches || !sim.plugged) {
    usb_trace::Open(0, TraceDir(static_cast<int>(direction)), instance, device, endpoint,
                    sim.plugged ? "no such device" : "unplugged");
    return kInvalid;
  }
  auto* pipe = new Pipe{sim.nextPipeId++, static_cast<int>(direction), sim.generation};
  sim.pipes.insert(pipe);
  usb_trace::Open(pipe->id, TraceDir(pipe->direction), instance, device, endpoint, "ok");
  return pipe;
}

SIM_EXPORT DWORD _MPUSBWrite(HANDLE handle, const void* data, DWORD length, DWORD* transferred, DWORD /*timeout*/) {
  Simulator& sim = Sim();
  std::unique_lock<std::mutex> guard(sim.lock);
  if (transferred) *transferred = 0;
  Pipe* pipe = Valid(handle, 0);
  if (!pipe || (!data && length)) {
    usb_trace::Transfer("write", pipe ? pipe->id : 0, usb_trace::Direction::Out, data, length, "error");
    return 0;
  }
  const std::string frame(static_cast<const char*>(data), length);
  if (pipe->remote) {
    const unsigned id = pipe->id;
    const auto panel = sim.panel;
    guard.unlock();
    wire::Message reply;
    const bool ok = panel && panel->Call({wire::Type::Write, 0, 0, frame}, wire::Type::WriteReply, reply, 2000) &&
                    reply.a != 0;
    if (ok && transferred) *transferred = length;
    usb_trace::Transfer("write", id, usb_trace::Direction::Out, data, length, ok ? "ok" : "error");
    return ok ? 1 : 0;
  }
  const std::string out = sim.silent ? (sim.board.Receive(frame), std::string()) : sim.board.Receive(frame);
  QueueReplies(sim, out);
  if (transferred) *transferred = length;
  usb_trace::Transfer("write", pipe->id, usb_trace::Direction::Out, data, length, "ok");
  if (sim.report) board_sim::ReportExchange(stderr, sim.board, frame, out);
  return 1;
}

SIM_EXPORT DWORD _MPUSBRead(HANDLE handle, void* data, DWORD length, DWORD* transferred, DWORD timeout) {
  Simulator& sim = Sim();
  std::unique_lock<std::mutex> guard(sim.lock);
  if (transferred) *transferred = 0;
  Pipe* pipe = Valid(handle, 1);
  if (!pipe || (!data && length)) {
    usb_trace::Transfer("read", pipe ? pipe->id : 0, usb_trace::Direction::In, nullptr, 0, "error");
    return 0;
  }
  const unsigned id = pipe->id;
  if (pipe->remote) {
    const auto panel = sim.panel;
    guard.unlock();
    wire::Message reply;
    const bool ok = panel &&
                    panel->Call({wire::Type::Read, length, timeout, {}}, wire::Type::ReadReply, reply,
                                static_cast<int>(timeout) + 2000) &&
                    reply.a != 0 && reply.bytes.size() <= length;
    const DWORD count = ok ? static_cast<DWORD>(reply.bytes.size()) : 0;
    if (count) std::memcpy(data, reply.bytes.data(), count);
    if (transferred) *transferred = count;
    usb_trace::Transfer("read", id, usb_trace::Direction::In, data, count, ok ? (count ? "ok" : "timeout") : "error");
    return ok ? 1 : 0;
  }
  const std::int64_t deadline = NowNs() + static_cast<std::int64_t>(timeout) * 1000000;
  const bool ready = !sim.replies.empty() && sim.replies.front().readyAtNs <= deadline;
  if (!ready) {
    if (sim.readsWait) {
      guard.unlock();
      SleepUntil(deadline);
      guard.lock();
    }
    const bool stillThere = Valid(handle, 1) != nullptr;
    usb_trace::Transfer("read", id, usb_trace::Direction::In, nullptr, 0, stillThere ? "timeout" : "error");
    return stillThere ? 1 : 0;
  }
  const std::int64_t readyAt = sim.replies.front().readyAtNs;
  if (readyAt > NowNs()) {
    guard.unlock();
    SleepUntil(readyAt);
    guard.lock();
  }
  if (!Valid(handle, 1) || sim.replies.empty()) {  // unplugged while waiting
    usb_trace::Transfer("read", id, usb_trace::Direction::In, nullptr, 0, "error");
    return 0;
  }
  Reply reply = std::move(sim.replies.front());
  sim.replies.pop_front();
  const DWORD count = reply.bytes.size() < length ? static_cast<DWORD>(reply.bytes.size()) : length;
  std::memcpy(data, reply.bytes.data(), count);
  if (transferred) *transferred = count;
  usb_trace::Transfer("read", id, usb_trace::Direction::In, data, count, "ok");
  return 1;
}

SIM_EXPORT DWORD _MPUSBReadInt(HANDLE handle, void* data, DWORD length, DWORD* transferred, DWORD timeout) {
  return _MPUSBRead(handle, data, length, transferred, timeout);
}

SIM_EXPORT BOOL _MPUSBClose(HANDLE handle) {
  Simulator& sim = Sim();
  std::lock_guard<std::mutex> guard(sim.lock);
  auto* pipe = static_cast<Pipe*>(handle);
  if (handle == kInvalid || !sim.pipes.count(pipe)) return 0;
  usb_trace::Close(pipe->id, TraceDir(pipe->direction), "ok");
  sim.pipes.erase(pipe);
  if (pipe->remote && sim.panel) {
    wire::Message reply;
    sim.panel->Call({wire::Type::Close, static_cast<std::uint32_t>(pipe->direction), 0, {}}, wire::Type::CloseReply,
                    reply, 1000);
  }
  delete pipe;
  return 1;
}

SIM_EXPORT void quorvel_sim_reset(void) {
  std::lock_guard<std::mutex> guard(Sim().lock);
  Sim().Reset();
}

SIM_EXPORT void quorvel_sim_set_input_levels(int port, unsigned levels) {
  if (port < 0 || port > 2) return;
  std::lock_guard<std::mutex> guard(Sim().lock);
  Sim().board.SetInputLevels(port, static_cast<std::uint8_t>(levels));
}

SIM_EXPORT void quorvel_sim_set_loopback(int wired) {
  std::lock_guard<std::mutex> guard(Sim().lock);
  Sim().board.SetLoopback(wired != 0);
}

SIM_EXPORT void quorvel_sim_set_adc(int channel, unsigned value) {
  if (channel < 0 || channel >= board_sim::BoardModel::kChannels) return;
  std::lock_guard<std::mutex> guard(Sim().lock);
  Sim().board.SetAdcValue(channel, static_cast<std::uint16_t>(value));
}

SIM_EXPORT void quorvel_sim_lcd_line(int line, char* out) {
  if (!out) return;
  out[0] = '\0';
  if (line < 0 || line >= board_sim::BoardModel::kLcdLines) return;
  std::lock_guard<std::mutex> guard(Sim().lock);
  const std::string text = Sim().board.LcdLine(line);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

SIM_EXPORT unsigned quorvel_sim_port_levels(int port) {
  if (port < 0 || port > 2) return 0;
  std::lock_guard<std::mutex> guard(Sim().lock);
  return Sim().board.Levels(port);
}

SIM_EXPORT unsigned quorvel_sim_port_latch(int port) {
  if (port < 0 || port > 2) return 0;
  std::lock_guard<std::mutex> guard(Sim().lock);
  return Sim().board.latch(port);
}

SIM_EXPORT unsigned quorvel_sim_port_direction(int port) {
  if (port < 0 || port > 2) return 0;
  std::lock_guard<std::mutex> guard(Sim().lock);
  return Sim().board.direction(port);
}

SIM_EXPORT int quorvel_sim_mode(void) {
  std::lock_guard<std::mutex> guard(Sim().lock);
  return static_cast<int>(Sim().board.mode());
}

SIM_EXPORT void quorvel_sim_set_plugged(int plugged) {
  Simulator& sim = Sim();
  std::lock_guard<std::mutex> guard(sim.lock);
  if (sim.plugged == (plugged != 0)) return;
  sim.plugged = plugged != 0;
  sim.replies.clear();
  if (sim.plugged) {
    ++sim.generation;
    sim.board.PowerOn();
  }
  if (sim.report) std::fprintf(stderr, "[board] %s\n", sim.plugged ? "plugged in (powered on)" : "unplugged");
}

SIM_EXPORT void quorvel_sim_set_reply_delay_ms(unsigned milliseconds) {
  std::lock_guard<std::mutex> guard(Sim().lock);
  Sim().replyDelayNs = static_cast<std::int64_t>(milliseconds) * 1000000;
}

SIM_EXPORT void quorvel_sim_set_read_waits(int waits) {
  std::lock_guard<std::mutex> guard(Sim().lock);
  Sim().readsWait = waits != 0;
}

SIM_EXPORT void quorvel_sim_set_silent(int silent) {
  std::lock_guard<std::mutex> guard(Sim().lock);
  Sim().silent = silent != 0;
}

SIM_EXPORT void quorvel_sim_hold_lines(int port, unsigned mask, unsigned levels) {
  if (port < 0 || port > 2) return;
  std::lock_guard<std::mutex> guard(Sim().lock);
  Sim().board.HoldLines(port, static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(levels));
}

SIM_EXPORT void quorvel_sim_set_report(int on) {
  std::lock_guard<std::mutex> guard(Sim().lock);
  Sim().report = on != 0;
}

