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
// the board, holds the store's lock while it holds the board (a second
// program is told the board is busy, as with a panel), and saves each change.
// QUORVEL_SIM_PANEL=0 gives a board of this process alone: no panel, nothing
// loaded or kept.
//
// Pipes open only for instance 0, device vid_04d8&pid_ff33 and endpoint
// \MCHP_EP1. A write hands the frame to the board; each reply it makes waits
// for the next read. A read with no reply ready waits until one is due
// (within its time-out) and otherwise succeeds with 0 bytes.
//
// Pipe handles point into a table that lives as long as the process, so a
// handle is checked without a lock; the read and write paths on the board
// in-process take only the hosted board's own lock.
#include <time.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board_sim/board_model.h"
#include "board_sim/board_store.h"
#include "board_sim/hosted_board.h"
#include "board_sim/panel_client.h"
#include "board_sim/panel_wire.h"
#include "board_sim/sim_control.h"
#include "board_sim/sim_report.h"
#include "board_sim/sim_settings.h"
#include "board_link/mpusbapi.h"
#include "usb_trace/usb_trace.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace wire = board_sim::wire;
using board_sim::HostedBoard;

HANDLE const kInvalid = INVALID_HANDLE_VALUE;

// One slot of the pipe table. The fields are atomics because a handle is
// checked without a lock: a program that uses a pipe while closing it on
// another thread reads a stale but whole value.
struct Pipe {
  std::atomic<bool> open{false};
  std::atomic<unsigned> id{0};
  std::atomic<int> direction{0};  // 0 write, 1 read
  std::atomic<int> client{0};     // the hosted board's client number of this pipe's hold
  std::atomic<bool> remote{false};  // the board panel's
};

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t NowUs() { return NowNs() / 1000; }

usb_trace::Direction TraceDir(int direction) { return direction == 0 ? usb_trace::Direction::Out : usb_trace::Direction::In; }

void SleepUntilUs(std::int64_t deadlineUs) {
  const std::int64_t ns = deadlineUs * 1000;
  timespec at{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

bool PanelWanted() {
  const char* choice = std::getenv("QUORVEL_SIM_PANEL");
  return !(choice && std::strcmp(choice, "0") == 0);
}

// Kept for the life of the process (never destroyed): the console closes
// its pipes from an exit-time destructor that may run after ours would.
struct Simulator {
  static constexpr std::size_t kPipes = 64;

  std::mutex lock;  // opening and closing pipes, the panel connection
  std::array<Pipe, kPipes> pipes;
  unsigned nextPipeId = 1;
  HostedBoard board{0};
  int client = 0;      // this process's current hold on the board in-process
  int nextClient = 1;  // a new number for each hold, so pipes of an old hold stay dead
  board_sim::SimSettings settings;
  const bool isolated = !PanelWanted();  // a board of this process alone
  bool usedPanel = false;                // then the panel is the board for good
  bool saidPanelGone = false;
  // The kept state: the store while this process holds the board, and what
  // was last saved, so only changes are written. Guarded by `saveLock`.
  std::mutex saveLock;
  std::unique_ptr<board_sim::BoardStore> store;
  std::string saved;
  std::atomic<bool> readsWait{true};
  std::atomic<bool> report{std::getenv("QUORVEL_SIM_QUIET") == nullptr};
  std::shared_ptr<board_sim::PanelClient> panel;  // while a board panel is the board

  // The board as the environment prepares it (see sim_settings.h).
  Simulator() : settings(board_sim::ReadSimSettings([](const char* name) { return std::getenv(name); })) {
    for (const auto& problem : settings.problems) std::fprintf(stderr, "simulated board: %s\n", problem.c_str());
    PrepareFromEnvironment();
    board.SetDelayMs(static_cast<int>(settings.replyDelayMs));
    board.SetSilent(settings.silent);
  }

  // The outside world and plug as this program's environment sets them.
  void PrepareFromEnvironment() {
    board.UpdateModel([&](board_sim::BoardModel& model) { board_sim::ApplyOutsideWorld(settings, model); });
    if (settings.unplugged) board.SetPlugged(false);
  }

  // Takes the kept board for a new hold: false when another program holds
  // it. A store that cannot be used is said once; the board then lives in
  // this process only.
  bool TakeKeptBoard() {
    if (isolated) return true;
    std::lock_guard<std::mutex> guard(saveLock);
    std::string why;
    if (!store) {
      store = board_sim::BoardStore::ForInstance(0, why);
      if (!store) {
        std::fprintf(stderr, "simulated board: the board's state is not kept: %s\n", why.c_str());
        return true;
      }
    }
    bool busy = false;
    if (!store->Hold(busy, why)) {
      if (busy) return false;
      std::fprintf(stderr, "simulated board: the board's state is not kept: %s\n", why.c_str());
      store.reset();
      return true;
    }
    board_sim::StoredBoard kept;
    if (auto loaded = store->Load(why)) {
      kept = *loaded;
    } else if (!why.empty()) {
      std::fprintf(stderr, "simulated board: %s; the board starts from power-on\n", why.c_str());
    }
    // Plug first: plugging in powers the board on.
    board.SetPlugged(kept.plugged);
    board.UpdateModel([&](board_sim::BoardModel& model) { model = kept.model; });
    PrepareFromEnvironment();
    saved.clear();
    SaveIfChangedLocked();
    return true;
  }

  void SaveIfChangedLocked() {
    if (!store || !store->held()) return;
    const board_sim::StoredBoard now{board.Model(), board.plugged()};
    const std::string text = board_sim::StoredText(now);
    if (text == saved) return;
    std::string why;
    if (store->Save(now, why)) {
      saved = text;
    } else {
      std::fprintf(stderr, "simulated board: the board's state is not kept: %s\n", why.c_str());
    }
  }

  void SaveIfChanged() {
    if (isolated) return;
    std::lock_guard<std::mutex> guard(saveLock);
    SaveIfChangedLocked();
  }

  // The hold is over: the last changes are saved and the board let go.
  void ReleaseKeptBoard() {
    if (isolated) return;
    std::lock_guard<std::mutex> guard(saveLock);
    SaveIfChangedLocked();
    if (store) store->Release();
  }

  // A free slot, or null when every slot is in use.
  Pipe* NewPipe(int direction, int holdClient, bool onPanel) {
    for (Pipe& pipe : pipes) {
      if (pipe.open.load(std::memory_order_acquire)) continue;
      pipe.id.store(nextPipeId++, std::memory_order_relaxed);
      pipe.direction.store(direction, std::memory_order_relaxed);
      pipe.client.store(holdClient, std::memory_order_relaxed);
      pipe.remote.store(onPanel, std::memory_order_relaxed);
      pipe.open.store(true, std::memory_order_release);
      return &pipe;
    }
    std::fprintf(stderr, "simulated board: more than %zu pipes open at once\n", kPipes);
    return nullptr;
  }

  void Reset() {
    board.UpdateModel([](board_sim::BoardModel& model) { model = board_sim::BoardModel(); });
    board.SetPlugged(true);
    board.Disconnect(client);  // pipes opened before are gone
    client = 0;
    board.SetDelayMs(0);
    board.SetSilent(false);
    board.ClearError();
    board.SetGarble(board_sim::Garble::None);
    readsWait = true;
  }
};

Simulator& Sim() {
  static Simulator* sim = new Simulator;
  return *sim;
}

// The pipe behind a handle, when it is one of ours, open, and of that direction.
Pipe* Valid(HANDLE handle, int direction) {
  const auto& table = Sim().pipes;
  const auto address = reinterpret_cast<std::uintptr_t>(handle);
  const auto base = reinterpret_cast<std::uintptr_t>(table.data());
  if (address < base || address >= base + sizeof table || (address - base) % sizeof(Pipe) != 0) return nullptr;
  auto* pipe = static_cast<Pipe*>(handle);
  if (!pipe->open.load(std::memory_order_acquire) || pipe->direction.load(std::memory_order_relaxed) != direction) {
    return nullptr;
  }
  return pipe;
}

// Opens a pipe on the board panel. Returns true when the panel decided (the
// pipe, or INVALID after its refusal); false when no panel answers.
bool OpenOnPanel(Simulator& sim, DWORD instance, const char* device, const char* endpoint, DWORD direction,
                 HANDLE& result) {
  // The pipes of one program stay together: while one is open on the panel
  // (or in-process), its partner opens there too.
  bool remoteOpen = false, localOpen = false;
  for (const Pipe& pipe : sim.pipes) {
    if (pipe.open.load(std::memory_order_acquire)) (pipe.remote ? remoteOpen : localOpen) = true;
  }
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
    if (!remoteOpen && !sim.usedPanel) return false;
    // The board went with the panel; a board in-process answering instead
    // would be another board.
    if (!sim.saidPanelGone) {
      std::fprintf(stderr, "simulated board: the board panel has gone; the board is unplugged until a panel is back\n");
      sim.saidPanelGone = true;
    }
    usb_trace::Open(0, TraceDir(static_cast<int>(direction)), instance, device, endpoint, "unplugged (panel gone)");
    result = kInvalid;
    return true;
  }
  sim.usedPanel = true;
  sim.saidPanelGone = false;
  const auto traceDir = direction == 0 ? usb_trace::Direction::Out : usb_trace::Direction::In;
  switch (static_cast<wire::OpenStatus>(reply.a)) {
    case wire::OpenStatus::Ok: {
      Pipe* pipe = sim.NewPipe(static_cast<int>(direction), 0, true);
      if (!pipe) break;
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


}  // namespace

SIM_EXPORT DWORD _MPUSBGetDLLVersion(void) { return 0x01000000; }

SIM_EXPORT DWORD _MPUSBGetDeviceCount(const char* device) {
  return Sim().board.plugged() && EqualsIgnoringCase(device, "vid_04d8&pid_ff33") ? 1 : 0;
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
  const auto dir = TraceDir(static_cast<int>(direction));
  if (!matches) {
    usb_trace::Open(0, dir, instance, device, endpoint, "no such device");
    return kInvalid;
  }
  // A new hold unless this process still holds the board (its other pipe).
  const bool newHold = sim.client == 0 || sim.board.holder() != sim.client;
  if (newHold) {
    if (!sim.TakeKeptBoard()) {
      // Word for word what the real library says of a board another program holds.
      std::fprintf(stderr, "mpusbapi: the board 04D8:FF33 is held by another program; close it and try again\n");
      usb_trace::Open(0, dir, instance, device, endpoint, "busy");
      return kInvalid;
    }
    sim.client = sim.nextClient++;
  }
  const auto status = sim.board.Open(sim.client, static_cast<int>(direction), instance);
  if (status != wire::OpenStatus::Ok) {
    if (newHold) sim.ReleaseKeptBoard();
    usb_trace::Open(0, dir, instance, device, endpoint,
                    status == wire::OpenStatus::Unplugged ? "unplugged" : "no such device");
    return kInvalid;
  }
  Pipe* pipe = sim.NewPipe(static_cast<int>(direction), sim.client, false);
  if (!pipe) {
    sim.board.Close(sim.client, static_cast<int>(direction));
    usb_trace::Open(0, dir, instance, device, endpoint, "too many pipes");
    return kInvalid;
  }
  usb_trace::Open(pipe->id, dir, instance, device, endpoint, "ok");
  return pipe;
}

SIM_EXPORT DWORD _MPUSBWrite(HANDLE handle, const void* data, DWORD length, DWORD* transferred, DWORD /*timeout*/) {
  Simulator& sim = Sim();
  if (transferred) *transferred = 0;
  Pipe* pipe = Valid(handle, 0);
  if (!pipe || (!data && length)) {
    usb_trace::Transfer("write", pipe ? pipe->id.load() : 0, usb_trace::Direction::Out, data, length, "error");
    return 0;
  }
  const unsigned id = pipe->id;
  const std::string frame(static_cast<const char*>(data), length);
  bool ok = false;
  if (pipe->remote) {
    std::shared_ptr<board_sim::PanelClient> panel;
    {
      std::lock_guard<std::mutex> guard(sim.lock);
      panel = sim.panel;
    }
    wire::Message reply;
    ok = panel && panel->Call({wire::Type::Write, 0, 0, frame}, wire::Type::WriteReply, reply, 2000) && reply.a != 0;
  } else {
    std::vector<std::string> replies;
    ok = sim.board.Write(pipe->client, frame, NowUs(), &replies);
    if (ok && sim.report) {
      std::string all;
      for (const auto& reply : replies) all += reply;
      board_sim::ReportExchange(stderr, sim.board.Model(), frame, all);
    }
    if (ok) sim.SaveIfChanged();
  }
  if (ok && transferred) *transferred = length;
  usb_trace::Transfer("write", id, usb_trace::Direction::Out, data, length, ok ? "ok" : "error");
  return ok ? 1 : 0;
}

SIM_EXPORT DWORD _MPUSBRead(HANDLE handle, void* data, DWORD length, DWORD* transferred, DWORD timeout) {
  Simulator& sim = Sim();
  if (transferred) *transferred = 0;
  Pipe* pipe = Valid(handle, 1);
  if (!pipe || (!data && length)) {
    usb_trace::Transfer("read", pipe ? pipe->id.load() : 0, usb_trace::Direction::In, nullptr, 0, "error");
    return 0;
  }
  const unsigned id = pipe->id;
  if (pipe->remote) {
    std::shared_ptr<board_sim::PanelClient> panel;
    {
      std::lock_guard<std::mutex> guard(sim.lock);
      panel = sim.panel;
    }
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
  const int client = pipe->client;
  const std::int64_t deadline = NowUs() + static_cast<std::int64_t>(timeout) * 1000;
  while (true) {
    std::string bytes;
    std::int64_t due = -1;
    const auto state = sim.board.Read(client, length, NowUs(), bytes, &due);
    if (state == HostedBoard::ReadState::Failed) {  // unplugged, or this pipe's hold is over
      usb_trace::Transfer("read", id, usb_trace::Direction::In, nullptr, 0, "error");
      return 0;
    }
    if (state == HostedBoard::ReadState::Ready) {
      const auto count = static_cast<DWORD>(bytes.size());
      std::memcpy(data, bytes.data(), count);
      if (transferred) *transferred = count;
      usb_trace::Transfer("read", id, usb_trace::Direction::In, data, count, "ok");
      return 1;
    }
    if (due >= 0 && due <= deadline) {
      SleepUntilUs(due);
      continue;
    }
    // No reply due within the time-out: it is spent waiting (unless reads
    // are told not to wait), and the read succeeds with nothing.
    if (!sim.readsWait) break;
    SleepUntilUs(deadline);
    if (sim.board.holder() != client) {  // unplugged while waiting
      usb_trace::Transfer("read", id, usb_trace::Direction::In, nullptr, 0, "error");
      return 0;
    }
    break;
  }
  usb_trace::Transfer("read", id, usb_trace::Direction::In, nullptr, 0, "timeout");
  return 1;
}

SIM_EXPORT DWORD _MPUSBReadInt(HANDLE handle, void* data, DWORD length, DWORD* transferred, DWORD timeout) {
  return _MPUSBRead(handle, data, length, transferred, timeout);
}

SIM_EXPORT BOOL _MPUSBClose(HANDLE handle) {
  Simulator& sim = Sim();
  std::lock_guard<std::mutex> guard(sim.lock);
  Pipe* pipe = Valid(handle, 0);
  if (!pipe) pipe = Valid(handle, 1);
  if (!pipe) return 0;
  const int direction = pipe->direction;
  usb_trace::Close(pipe->id, TraceDir(direction), "ok");
  pipe->open.store(false, std::memory_order_release);
  if (pipe->remote) {
    if (sim.panel) {
      wire::Message reply;
      sim.panel->Call({wire::Type::Close, static_cast<std::uint32_t>(direction), 0, {}}, wire::Type::CloseReply,
                      reply, 1000);
    }
  } else {
    const int client = pipe->client;
    sim.board.Close(client, direction);
    if (client == sim.client && sim.board.holder() != client) sim.ReleaseKeptBoard();
  }
  return 1;
}

SIM_EXPORT void quorvel_sim_reset(void) {
  std::lock_guard<std::mutex> guard(Sim().lock);
  Sim().Reset();
}

SIM_EXPORT void quorvel_sim_set_input_levels(int port, unsigned levels) {
  Sim().board.SetInputLevels(port, static_cast<std::uint8_t>(levels));
}

SIM_EXPORT void quorvel_sim_set_loopback(int wired) { Sim().board.SetLoopback(wired != 0); }

SIM_EXPORT void quorvel_sim_set_adc(int channel, unsigned value) {
  Sim().board.SetAdc(channel, static_cast<int>(value & 0x3FF));
}

SIM_EXPORT void quorvel_sim_lcd_line(int line, char* out) {
  if (!out) return;
  out[0] = '\0';
  if (line < 0 || line >= board_sim::BoardModel::kLcdLines) return;
  const std::string text = Sim().board.Model().LcdLine(line);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

SIM_EXPORT unsigned quorvel_sim_port_levels(int port) {
  if (port < 0 || port > 2) return 0;
  return Sim().board.Model().Levels(port);
}

SIM_EXPORT unsigned quorvel_sim_port_latch(int port) {
  if (port < 0 || port > 2) return 0;
  return Sim().board.Model().latch(port);
}

SIM_EXPORT unsigned quorvel_sim_port_direction(int port) {
  if (port < 0 || port > 2) return 0;
  return Sim().board.Model().direction(port);
}

SIM_EXPORT int quorvel_sim_mode(void) { return static_cast<int>(Sim().board.Model().mode()); }

SIM_EXPORT void quorvel_sim_set_plugged(int plugged) {
  Simulator& sim = Sim();
  if (sim.board.plugged() == (plugged != 0)) return;
  sim.board.SetPlugged(plugged != 0);
  if (sim.report) std::fprintf(stderr, "[board] %s\n", plugged ? "plugged in (powered on)" : "unplugged");
}

SIM_EXPORT void quorvel_sim_set_reply_delay_ms(unsigned milliseconds) {
  Sim().board.SetDelayMs(milliseconds > 60000 ? 60000 : static_cast<int>(milliseconds));
}

SIM_EXPORT void quorvel_sim_set_read_waits(int waits) { Sim().readsWait = waits != 0; }

SIM_EXPORT void quorvel_sim_set_silent(int silent) { Sim().board.SetSilent(silent != 0); }

SIM_EXPORT void quorvel_sim_hold_lines(int port, unsigned mask, unsigned levels) {
  if (port < 0 || port > 2) return;
  Sim().board.UpdateModel([&](board_sim::BoardModel& model) {
    model.HoldLines(port, static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(levels));
  });
}

SIM_EXPORT void quorvel_sim_set_report(int on) { Sim().report = on != 0; }
