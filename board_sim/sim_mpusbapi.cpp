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
// The two places a board can be are two BoardHosts: ServerHost (the panel's
// socket) and InProcessHost (the hosted board here, with its kept state).
// An open asks them in that order; the pipe remembers its host, and writes,
// reads and closes go to it.
//
// QUORVEL_SIM_BOARDS=N makes a rack of N boards, instances 0 to N-1, each
// with its own state and, when served, its own panel. Pipes open only for
// those instances, device vid_04d8&pid_ff33 and endpoint \MCHP_EP1. A write hands the frame to the board; each reply it makes waits
// for the next read. A read with no reply ready waits until one is due
// (within its time-out) and otherwise succeeds with 0 bytes.
//
// Pipe handles point into a table that lives as long as the process, so a
// handle is checked without a lock; the read and write paths on the board
// in-process take only the hosted board's own lock.
//
// Locks: each board of the rack has its own (its panel connection and this
// process's hold on it), never held across a call to a panel: opening or
// closing a pipe on one board never waits for another board's panel, nor
// for its own panel's answer. A short lock hands out pipe slots and hold
// numbers. Order: a board's lock, then its store's, then the table's.
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_sim/board_model.h"
#include "board_sim/board_store.h"
#include "board_sim/host_lock.h"
#include "board_sim/hosted_board.h"
#include "board_sim/panel_client.h"
#include "board_sim/panel_wire.h"
#include "board_sim/sim_control.h"
#include "board_sim/sim_report.h"
#include "board_sim/sim_settings.h"
#include "mpusbapi_abi/mpusbapi.h"
#include "mpusbapi_abi/mpusbapi_last_error.h"
#include "mpusbapi_abi/mpusbapi_location.h"
#include "locking/annotated_mutex.h"
#include "usb_trace/usb_trace.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace wire = board_sim::wire;
using board_sim::HostedBoard;

HANDLE const kInvalid = INVALID_HANDLE_VALUE;
constexpr DWORD kMaxReadTimeoutMs = 60000;
// A board server's answer to a transfer is awaited this much longer than the
// transfer may take (its wake-up and the socket); a write's confirmation at
// most kWriteConfirmMs; a close on a server already behind kBehindCloseMs.
constexpr int kServerLatencyMs = 2;
constexpr DWORD kWriteConfirmMs = 20;
constexpr int kBehindCloseMs = 100;

class BoardHost;

// One slot of the pipe table. The fields are atomics because a handle is
// checked without a lock: a program that uses a pipe while closing it on
// another thread reads a stale but whole value.
struct Pipe {
  std::atomic<bool> open{false};
  std::atomic<unsigned> id{0};
  std::atomic<int> direction{0};  // 0 write, 1 read
  std::atomic<std::uint32_t> instance{0};  // the board of the rack
  std::atomic<int> client{0};     // the hosted board's client number of this pipe's hold
  std::atomic<BoardHost*> host{nullptr};  // where its board is, chosen at its open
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

// One board of the rack as this process sees it: the board in-process with
// its kept state, or the connection to the panel that serves it.
struct Slot {
  explicit Slot(std::uint32_t number) : instance(number), board(number) {}

  const std::uint32_t instance;
  HostedBoard board;

  // Opening and closing this board's pipes.
  locking::Mutex lock;
  int client GUARDED_BY(lock) = 0;  // this process's current hold on the board in-process
  bool usedPanel GUARDED_BY(lock) = false;  // then the panel is the board for good
  std::string said GUARDED_BY(lock);        // the last cause told for a panel that misbehaves
  std::shared_ptr<board_sim::PanelClient> panel GUARDED_BY(lock);  // while a board panel is the board

  // The kept state: the store while this process holds the board, and what
  // was last saved, so only changes are written.
  locking::Mutex saveLock;
  std::unique_ptr<board_sim::BoardStore> store GUARDED_BY(saveLock);
  board_sim::StoredBoard kept GUARDED_BY(saveLock);  // as loaded when this hold began
  std::string saved GUARDED_BY(saveLock);
  board_sim::StoredBoard savedBoard GUARDED_BY(saveLock);

  // The outside world and plug as this program's environment sets them.
  void PrepareFromEnvironment(const board_sim::SimSettings& settings) {
    board.UpdateModel([&](board_sim::BoardModel& model) { board_sim::ApplyOutsideWorld(settings, model); });
    if (board_sim::WantsUnplugged(settings)) board.SetPlugged(false);
  }

  // What taking the kept board for a new hold came to.
  struct Take {
    enum Result { Taken, Busy, Refused } result = Taken;
    std::string why;  // Refused: the cause, for the open's failure
  };

  // Takes the kept board for a new hold: Busy when another program holds
  // it; Refused when a board server hosts it (one this process could not
  // reach) or the state cannot be written. A store that cannot be used at
  // all (no safe folder) is said; the board then lives in this process only.
  Take TakeKeptBoard(const board_sim::SimSettings& settings) EXCLUDES(saveLock) {
    locking::MutexLock guard(saveLock);
    std::string why;
    if (!store) {
      store = board_sim::BoardStore::ForInstance(instance, why);
      if (!store) {
        std::fprintf(stderr, "simulated board: the board's state is not kept: %s\n", why.c_str());
        return {};
      }
    }
    board_sim::HostLock::Holder holder{};
    if (!store->Hold(false, holder, why)) {
      if (holder == board_sim::HostLock::Holder::Program) return {Take::Busy, {}};
      // A live server this program could not reach (or a name taken by
      // someone else): no other board may stand in for it.
      return {Take::Refused, holder == board_sim::HostLock::Holder::Server
                                 ? why + ", but its socket cannot be reached; board " + std::to_string(instance) +
                                       " is unplugged"
                                 : why};
    }
    kept = board_sim::StoredBoard{};
    if (auto loaded = store->Load(why)) {
      kept = *loaded;
    } else if (!why.empty()) {
      std::fprintf(stderr, "simulated board: %s; the board starts from power-on\n", why.c_str());
    }
    // Plug first: plugging in powers the board on.
    board.SetPlugged(kept.plugged);
    const board_sim::BoardModel start = kept.model;
    board.UpdateModel([&start](board_sim::BoardModel& model) { model = start; });
    // What is on disk needs no writing.
    savedBoard = kept;
    saved = store->StillKept() ? board_sim::StoredText(kept) : std::string();
    PrepareFromEnvironment(settings);
    if (!SaveIfChangedLocked(why)) {
      store->Release();
      return {Take::Refused, "the board's state cannot be kept: " + why};
    }
    return {};
  }

  // What is kept of the board as it stands: its own state (mode, options,
  // ports, LCD). The outside world and the plug stay as they were kept, since
  // only this program's environment changes them here, and that lasts for
  // this program alone.
  board_sim::StoredBoard ToKeep() REQUIRES(saveLock) {
    board_sim::StoredBoard now{board.Model(), kept.plugged};
    now.model.TakeOutsideWorldOf(kept.model);
    return now;
  }

  // False with the cause when a change could not be written.
  bool SaveIfChangedLocked(std::string& why) REQUIRES(saveLock) {
    if (!store || !store->held()) return true;
    const board_sim::StoredBoard now = ToKeep();
    const std::string text = board_sim::StoredText(now);
    if (text == saved) return true;
    if (!store->Save(now, why)) return false;
    saved = text;
    savedBoard = now;
    return true;
  }

  // Why the board in-process is unplugged and how to plug it back in.
  std::string UnpluggedCause(const board_sim::SimSettings& settings) EXCLUDES(saveLock) {
    if (!settings.unpluggedBy.empty()) return settings.unpluggedBy;
    locking::MutexLock guard(saveLock);
    if (store && !kept.plugged) return "it was kept unplugged; quorvel-board --power-cycle plugs it back in";
    return "unplugged through the simulator's control interface (quorvel_sim_set_plugged)";
  }

  // Keeps what a frame changed. A change that cannot be kept did not
  // happen: the board goes back to what is kept, and the program's hold on
  // it ends (its pipes fail, its waiting replies are gone), so that no
  // program reads a board other than the kept one. False with the cause.
  bool KeepChange(int client, std::string& why) EXCLUDES(saveLock) {
    locking::MutexLock guard(saveLock);
    if (SaveIfChangedLocked(why)) return true;
    const board_sim::BoardModel keptModel = savedBoard.model;
    board.UpdateModel([&keptModel](board_sim::BoardModel& model) { model = keptModel; });
    board.Disconnect(client);
    return false;
  }

  // The hold is over: the last changes are saved (the whole state again when
  // its file was deleted meanwhile) and the board let go. A state that
  // cannot be written is said: the next program starts from what was kept.
  void ReleaseKeptBoard() EXCLUDES(saveLock) {
    locking::MutexLock guard(saveLock);
    if (!store) return;
    if (store->held() && !store->StillKept()) saved.clear();
    std::string why;
    if (!SaveIfChangedLocked(why)) {
      std::fprintf(stderr, "simulated board: the board's last changes are lost: %s\n", why.c_str());
    }
    store->Release();
  }
};

// What an open asks for, as the program gave it (for the trace and the causes).
struct OpenRequest {
  const char* device;
  const char* endpoint;
  DWORD direction;
};

// Where a board of the rack is for this process: the board in-process or the
// server (panel or headless board) that serves it. Each pipe has one host,
// chosen when it opens; the entry points check handles and arguments, write
// the trace and leave the board to the pipe's host.
class BoardHost {
 public:
  // How a read went: failed (the pipe is dead, the board gone), `count`
  // bytes of a reply, or no reply within the time-out (a success).
  struct ReadResult {
    enum Outcome { Failed, Data, TimedOut } outcome = Failed;
    DWORD count = 0;
  };

  virtual ~BoardHost() = default;
  // Opens a pipe on the slot's board, the slot's lock held (a host lets it go
  // while a server answers, and holds it again on return). nullopt when this
  // host does not have the board: the next host is asked. Otherwise the pipe,
  // or INVALID with the cause kept for _MPUSBGetLastError.
  virtual std::optional<HANDLE> Open(Slot& slot, const OpenRequest& request) REQUIRES(slot.lock) = 0;
  // A frame to the board; false when the board did not take it.
  virtual bool Write(const Pipe& pipe, const std::string& frame, DWORD timeoutMs) = 0;
  // Up to `length` bytes of the next reply, waiting at most `timeoutMs`.
  virtual ReadResult Read(const Pipe& pipe, void* data, DWORD length, DWORD timeoutMs) = 0;
  // A pipe of the slot's board has closed (already out of the table), the
  // slot's lock held as for Open.
  virtual void Close(Slot& slot, int direction, int client) REQUIRES(slot.lock) = 0;
};

// Kept for the life of the process (never destroyed): the console closes
// its pipes from an exit-time destructor that may run after ours would.
struct Simulator {
  // Every board of the largest rack open at once (two pipes each), twice over
  // for programs that hold a board more than once.
  static constexpr std::size_t kPipes = 4 * board_sim::kMaxBoards;

  std::array<Pipe, kPipes> pipes;
  locking::Mutex tableLock;  // handing out pipe slots and hold numbers
  unsigned nextPipeId GUARDED_BY(tableLock) = 1;
  int nextClient GUARDED_BY(tableLock) = 1;  // a new number for each hold, so pipes of an old hold stay dead
  const board_sim::SimSettings settings;
  const bool isolated = !PanelWanted();  // boards of this process alone
  std::atomic<bool> readsWait{true};
  std::atomic<bool> report{std::getenv("QUORVEL_SIM_QUIET") == nullptr};
  std::vector<std::unique_ptr<Slot>> slots;  // the rack, instance by instance

  // The boards as the environment prepares them (see sim_settings.h).
  Simulator() : settings(board_sim::ReadSimSettings([](const char* name) { return std::getenv(name); })) {
    for (const auto& problem : settings.problems) std::fprintf(stderr, "simulated board: %s\n", problem.c_str());
    for (std::uint32_t k = 0; k < settings.boards; ++k) {
      slots.push_back(std::make_unique<Slot>(k));
      board_sim::PrepareBoard(settings, slots.back()->board);
    }
  }

  Slot& First() { return *slots.front(); }

  Slot::Take TakeKeptBoard(Slot& slot) { return isolated ? Slot::Take{} : slot.TakeKeptBoard(settings); }
  bool KeepChange(Slot& slot, int client, std::string& why) { return isolated || slot.KeepChange(client, why); }
  void ReleaseKeptBoard(Slot& slot) {
    if (!isolated) slot.ReleaseKeptBoard();
  }

  // A number for a new hold on a board in-process.
  int NewClient() EXCLUDES(tableLock) {
    locking::MutexLock guard(tableLock);
    return nextClient++;
  }

  // A free slot of the pipe table, or null when every one is in use.
  Pipe* NewPipe(int direction, std::uint32_t instance, int holdClient, BoardHost* host) EXCLUDES(tableLock) {
    locking::MutexLock guard(tableLock);
    for (Pipe& pipe : pipes) {
      if (pipe.open.load(std::memory_order_acquire)) continue;
      pipe.id.store(nextPipeId++, std::memory_order_relaxed);
      pipe.direction.store(direction, std::memory_order_relaxed);
      pipe.instance.store(instance, std::memory_order_relaxed);
      pipe.client.store(holdClient, std::memory_order_relaxed);
      pipe.host.store(host, std::memory_order_relaxed);
      pipe.open.store(true, std::memory_order_release);
      return &pipe;
    }
    std::fprintf(stderr, "simulated board: more than %zu pipes open at once\n", kPipes);
    return nullptr;
  }

  // Board 0 as after a fresh start (the control interface's reset).
  void Reset() {
    Slot& slot = First();
    locking::MutexLock guard(slot.lock);
    slot.board.UpdateModel([](board_sim::BoardModel& model) { model = board_sim::BoardModel(); });
    slot.board.SetPlugged(true);
    slot.board.Disconnect(slot.client);  // pipes opened before are gone
    slot.client = 0;
    slot.board.UpdateFaults([](board_sim::Faults& faults) { faults = board_sim::Faults(); });
    readsWait = true;
  }
};

Simulator& Sim() {
  static Simulator* sim = new Simulator;
  return *sim;
}

// Why each thread's last open failed (see _MPUSBGetLastError).
mpusbapi::LastOpenError& LastError() { return mpusbapi::LastOpenError::OfThisLibrary(); }

void Opened() { LastError().Record(MPUSB_ERROR_NONE, ""); }

// Returns INVALID after keeping the cause; `say` also prints it, as the real
// library does, unless the program reads causes itself (MPUSBAPI_QUIET=1).
HANDLE OpenFailed(DWORD code, const std::string& sentence, bool say = false) {
  LastError().Record(code, sentence);
  const char* quiet = std::getenv("MPUSBAPI_QUIET");
  if (say && !(quiet && std::strcmp(quiet, "1") == 0)) std::fprintf(stderr, "mpusbapi: %s\n", sentence.c_str());
  return kInvalid;
}

// Word for word what the real library says of a board another program holds.
constexpr const char* kBusy = "the board 04D8:FF33 is held by another program; close it and try again";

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

Slot& SlotOf(const Pipe& pipe) { return *Sim().slots[pipe.instance.load(std::memory_order_relaxed)]; }

bool EqualsIgnoringCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// The board of a server (a board panel or a headless board) that this
// user runs: every open, write, read and close goes over its socket, never
// under the board's lock.
class ServerHost final : public BoardHost {
 public:
  std::optional<HANDLE> Open(Slot& slot, const OpenRequest& request) override REQUIRES(slot.lock) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Connecting can take up to its time-out (a panel that does not
      // accept or greet): never under the board's lock.
      board_sim::PanelClient::Connection fresh;
      fresh.noPanel = true;
      if (attempt > 0 || !(slot.panel && slot.panel->alive())) {
        slot.lock.Unlock();
        fresh = board_sim::PanelClient::Connect(slot.instance);
        slot.lock.Lock();
      }
      HANDLE result = kInvalid;
      bool retry = false;
      if (OpenOnPanel(slot, fresh, request, result, retry)) {
        if (retry) continue;
        return result;
      }
      break;
    }
    return std::nullopt;
  }

  // A transfer's answer is awaited as long as the transfer may take (a
  // write's confirmation at most kWriteConfirmMs) and kServerLatencyMs more;
  // a server that answers later (busy, or frozen) owes the answer, which a
  // later transfer takes in its turn. So a frozen server is a board that
  // does not answer, noticed when the caller's own time-out is over.
  bool Write(const Pipe& pipe, const std::string& frame, DWORD timeoutMs) override {
    const auto panel = PanelOf(pipe);
    if (!panel || panel->TakeLateFailure()) return false;
    wire::Message reply;
    const int wait = static_cast<int>(std::min<DWORD>(timeoutMs, kWriteConfirmMs)) + kServerLatencyMs;
    switch (panel->Transfer({.type = wire::Type::Write, .bytes = frame}, wire::Type::WriteReply, reply, wait)) {
      case board_sim::PanelClient::Outcome::Answered:
        return reply.ok != 0;
      case board_sim::PanelClient::Outcome::Owed:
        return true;  // taken for sending; a refusal fails the next transfer
      case board_sim::PanelClient::Outcome::Failed:
        break;
    }
    return false;
  }

  ReadResult Read(const Pipe& pipe, void* data, DWORD length, DWORD timeoutMs) override {
    // The panel waits at most this long for a reply anyway; a longer
    // time-out would only overflow the wait for its answer.
    const DWORD clamped = timeoutMs > kMaxReadTimeoutMs ? kMaxReadTimeoutMs : timeoutMs;
    const auto panel = PanelOf(pipe);
    if (!panel) return {};
    const auto late = [&]() -> std::optional<ReadResult> {
      std::string bytes;
      if (panel->TakeLateBytes(bytes)) {
        const auto count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), length));
        std::memcpy(data, bytes.data(), count);
        return ReadResult{ReadResult::Data, count};
      }
      if (panel->TakeLateFailure()) return ReadResult{};
      return std::nullopt;
    };
    if (auto taken = late()) return *taken;
    const std::int64_t start = NowUs();
    if (panel->readOwed()) {
      // The server still waits on an earlier read: its answer is this read's.
      if (!panel->CatchUp(static_cast<int>(clamped) + kServerLatencyMs)) return {};
      if (auto taken = late()) return *taken;
      if (panel->readOwed()) return {ReadResult::TimedOut};
    }
    const auto spentMs = static_cast<DWORD>((NowUs() - start) / 1000);
    if (spentMs >= clamped) return {ReadResult::TimedOut};
    const DWORD left = clamped - spentMs;
    wire::Message reply;
    switch (panel->Transfer({.type = wire::Type::Read, .capacity = length, .timeoutMs = left}, wire::Type::ReadReply,
                            reply, static_cast<int>(left) + kServerLatencyMs)) {
      case board_sim::PanelClient::Outcome::Answered:
        break;
      case board_sim::PanelClient::Outcome::Owed:
        return {ReadResult::TimedOut};
      case board_sim::PanelClient::Outcome::Failed:
        return {};
    }
    if (reply.ok == 0 || reply.bytes.size() > length) return {};
    const auto count = static_cast<DWORD>(reply.bytes.size());
    if (count) std::memcpy(data, reply.bytes.data(), count);
    return {count ? ReadResult::Data : ReadResult::TimedOut, count};
  }

  void Close(Slot& slot, int direction, int /*client*/) override REQUIRES(slot.lock) {
    const std::shared_ptr<board_sim::PanelClient> panel = slot.panel;
    slot.lock.Unlock();  // the panel's answer is awaited without the board's lock
    if (panel) {
      // A server already behind (answers owed) is not waited for long: going
      // away lets it release the board all the same.
      wire::Message reply;
      panel->Call({.type = wire::Type::Close, .direction = static_cast<std::uint32_t>(direction)},
                  wire::Type::CloseReply, reply, panel->behind() ? kBehindCloseMs : 1000);
    }
    slot.lock.Lock();
  }

 private:
  // The panel connection of a pipe's board, taken under the board's lock.
  static std::shared_ptr<board_sim::PanelClient> PanelOf(const Pipe& pipe) {
    Slot& slot = SlotOf(pipe);
    locking::MutexLock guard(slot.lock);
    return slot.panel;
  }

  // Says once that a slot's panel misbehaves: its board is unplugged.
  // Returns INVALID after keeping the cause.
  static HANDLE PanelUnplugged(Slot& slot, const std::string& why, const char* trace, const OpenRequest& request)
      REQUIRES(slot.lock) {
    if (slot.said != why) {
      std::fprintf(stderr, "simulated board: %s; board %u is unplugged\n", why.c_str(), slot.instance);
      slot.said = why;
    }
    usb_trace::Open(0, TraceDir(static_cast<int>(request.direction)), slot.instance, request.device, request.endpoint,
                    trace);
    return OpenFailed(MPUSB_ERROR_NO_DEVICE, why + "; board " + std::to_string(slot.instance) + " is unplugged");
  }

  // Opens a pipe on the panel of the slot's board. `fresh` is a connection
  // made before (outside the board's lock) when the slot had none alive.
  // Returns true when the panel decided (the pipe, or INVALID after its
  // refusal, or a panel that misbehaves: an unplugged board); false when
  // there is no panel and the board in-process may answer. Sets `retry` when
  // the slot's old connection turned out dead and a fresh one is needed. The
  // board's lock is let go while the panel answers and held again on return.
  bool OpenOnPanel(Slot& slot, board_sim::PanelClient::Connection& fresh, const OpenRequest& request, HANDLE& result,
                   bool& retry) REQUIRES(slot.lock) {
    Simulator& sim = Sim();
    const std::uint32_t instance = slot.instance;
    const DWORD direction = request.direction;
    const char* const device = request.device;
    const char* const endpoint = request.endpoint;
    const auto traceDir = TraceDir(static_cast<int>(direction));
    retry = false;
    // The pipes of one program stay together: while one is open on the panel
    // (or in-process), its partner opens there too.
    bool remoteOpen = false, localOpen = false;
    for (const Pipe& pipe : sim.pipes) {
      if (pipe.open.load(std::memory_order_acquire) && pipe.instance == instance) {
        (pipe.host.load(std::memory_order_relaxed) == this ? remoteOpen : localOpen) = true;
      }
    }
    if (localOpen) return false;
    if (!(slot.panel && slot.panel->alive())) {
      if (remoteOpen) {
        slot.panel.reset();
        result = PanelUnplugged(slot, "the board panel has gone", "unplugged (panel gone)", request);
        return true;
      }
      if (fresh.client) {
        slot.panel = std::move(fresh.client);
      } else if (!fresh.noPanel) {
        // A socket is there but its panel is frozen, answers garbage or does
        // not greet: the board is not there, and no other board may stand in
        // for it.
        result = PanelUnplugged(slot, fresh.why, "unplugged (panel does not answer)", request);
        return true;
      } else if (slot.usedPanel) {
        // The board went with the panel; a board in-process answering instead
        // would be another board.
        result = PanelUnplugged(slot, "the board panel has gone and no panel is back", "unplugged (panel gone)",
                                request);
        return true;
      } else {
        return false;
      }
    }
    const std::shared_ptr<board_sim::PanelClient> panel = slot.panel;
    wire::Message reply;
    const wire::Message open{.type = wire::Type::Open, .direction = direction, .instance = instance};
    slot.lock.Unlock();
    const bool answered = panel->Call(open, wire::Type::OpenReply, reply, 2000);
    slot.lock.Lock();
    if (!answered) {
      if (slot.panel == panel) slot.panel.reset();
      if (!remoteOpen && !fresh.client && fresh.noPanel && fresh.why.empty()) {
        retry = true;  // an old connection to a panel since restarted: connect again
        return true;
      }
      result = PanelUnplugged(slot, "the board panel stopped answering", "unplugged (panel does not answer)", request);
      return true;
    }
    slot.usedPanel = true;
    slot.said.clear();
    switch (static_cast<wire::OpenStatus>(reply.status)) {
      case wire::OpenStatus::Ok: {
        Pipe* pipe = sim.NewPipe(static_cast<int>(direction), instance, 0, this);
        if (!pipe) break;
        usb_trace::Open(pipe->id, traceDir, instance, device, endpoint, "ok (panel)");
        Opened();
        result = pipe;
        return true;
      }
      case wire::OpenStatus::Busy:
        usb_trace::Open(0, traceDir, instance, device, endpoint, "busy (panel)");
        result = OpenFailed(MPUSB_ERROR_BUSY, kBusy, true);
        return true;
      case wire::OpenStatus::Unplugged:
        usb_trace::Open(0, traceDir, instance, device, endpoint, "unplugged (panel)");
        result = OpenFailed(MPUSB_ERROR_NO_DEVICE, "board " + std::to_string(instance) +
                                                        " is unplugged on its panel; plug it in there, or with "
                                                        "quorvel-board --instance " + std::to_string(instance) +
                                                        " set plug on");
        return true;
      case wire::OpenStatus::NoSuchBoard:
      default:
        usb_trace::Open(0, traceDir, instance, device, endpoint, "no such device (panel)");
        result = OpenFailed(MPUSB_ERROR_NO_DEVICE, "the board panel has no board " + std::to_string(instance));
        return true;
    }
    result = OpenFailed(MPUSB_ERROR_OTHER, "too many pipes open at once");
    return true;
  }
};

// The board in this process: the hosted board of the slot, its state kept
// between programs (unless the simulator is isolated) and each change saved.
class InProcessHost final : public BoardHost {
 public:
  std::optional<HANDLE> Open(Slot& slot, const OpenRequest& request) override REQUIRES(slot.lock) {
    Simulator& sim = Sim();
    const std::uint32_t instance = slot.instance;
    const auto direction = static_cast<int>(request.direction);
    const auto dir = TraceDir(direction);
    // A new hold unless this process still holds the board (its other pipe).
    const bool newHold = slot.client == 0 || slot.board.holder() != slot.client;
    if (newHold) {
      const Slot::Take take = sim.TakeKeptBoard(slot);
      if (take.result == Slot::Take::Busy) {
        usb_trace::Open(0, dir, instance, request.device, request.endpoint, "busy");
        return OpenFailed(MPUSB_ERROR_BUSY, kBusy, true);
      }
      if (take.result == Slot::Take::Refused) {
        usb_trace::Open(0, dir, instance, request.device, request.endpoint, "refused");
        return OpenFailed(MPUSB_ERROR_OTHER, take.why);
      }
      slot.client = sim.NewClient();
    }
    const auto status = slot.board.Open(slot.client, direction, instance);
    if (status != wire::OpenStatus::Ok) {
      const bool unplugged = status == wire::OpenStatus::Unplugged;
      const std::string sentence = unplugged ? "board " + std::to_string(instance) + " is unplugged: " +
                                                   slot.UnpluggedCause(sim.settings)
                                             : "no board " + std::to_string(instance);
      if (newHold) sim.ReleaseKeptBoard(slot);
      usb_trace::Open(0, dir, instance, request.device, request.endpoint, unplugged ? "unplugged" : "no such device");
      return OpenFailed(MPUSB_ERROR_NO_DEVICE, sentence);
    }
    Pipe* pipe = sim.NewPipe(direction, instance, slot.client, this);
    if (!pipe) {
      slot.board.Close(slot.client, direction);
      usb_trace::Open(0, dir, instance, request.device, request.endpoint, "too many pipes");
      return OpenFailed(MPUSB_ERROR_OTHER, "too many pipes open at once");
    }
    usb_trace::Open(pipe->id, dir, instance, request.device, request.endpoint, "ok");
    Opened();
    return pipe;
  }

  bool Write(const Pipe& pipe, const std::string& frame, DWORD /*timeoutMs*/) override {
    Simulator& sim = Sim();
    Slot& slot = SlotOf(pipe);
    std::vector<std::string> replies;
    bool ok = slot.board.Write(pipe.client, frame, NowUs(), &replies);
    if (ok && sim.report) {
      std::string all;
      for (const auto& reply : replies) all += reply;
      board_sim::ReportExchange(stderr, slot.board.Model(), frame, all);
    }
    std::string why;
    if (ok && !sim.KeepChange(slot, pipe.client, why)) {
      ok = false;
      LastError().Record(MPUSB_ERROR_OTHER, "the change is not kept, so the board did not take it: " + why);
    }
    return ok;
  }

  ReadResult Read(const Pipe& pipe, void* data, DWORD length, DWORD timeoutMs) override {
    const int client = pipe.client;
    HostedBoard& board = SlotOf(pipe).board;
    const std::int64_t deadline = NowUs() + static_cast<std::int64_t>(timeoutMs) * 1000;
    while (true) {
      std::string bytes;
      std::int64_t due = -1;
      const auto state = board.Read(client, length, NowUs(), bytes, &due);
      if (state == HostedBoard::ReadState::Failed) return {};  // unplugged, or this pipe's hold is over
      if (state == HostedBoard::ReadState::Ready) {
        const auto count = static_cast<DWORD>(bytes.size());
        std::memcpy(data, bytes.data(), count);
        return {ReadResult::Data, count};
      }
      if (due >= 0 && due <= deadline) {
        SleepUntilUs(due);
        continue;
      }
      // No reply due within the time-out: it is spent waiting (unless reads
      // are told not to wait), and the read succeeds with nothing.
      if (!Sim().readsWait) return {ReadResult::TimedOut};
      SleepUntilUs(deadline);
      if (board.holder() != client) return {};  // unplugged while waiting
      return {ReadResult::TimedOut};
    }
  }

  void Close(Slot& slot, int direction, int client) override REQUIRES(slot.lock) {
    slot.board.Close(client, direction);
    if (client == slot.client && slot.board.holder() != client) Sim().ReleaseKeptBoard(slot);
  }
};

// Never destroyed: pipes are closed from exit-time destructors.
ServerHost& TheServerHost() {
  static auto* host = new ServerHost;
  return *host;
}

InProcessHost& TheInProcessHost() {
  static auto* host = new InProcessHost;
  return *host;
}

}  // namespace

SIM_EXPORT DWORD _MPUSBGetDLLVersion(void) { return 0x01000000; }

SIM_EXPORT DWORD _MPUSBGetDeviceCount(const char* device) {
  if (!EqualsIgnoringCase(device, "vid_04d8&pid_ff33")) return 0;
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
  const bool matches = instance < sim.slots.size() && EqualsIgnoringCase(device, "vid_04d8&pid_ff33") &&
                       endpoint && std::strcmp(endpoint, "\\MCHP_EP1") == 0 && direction <= 1;
  if (!matches) {
    usb_trace::Open(0, TraceDir(static_cast<int>(direction)), instance, device, endpoint, "no such device");
    if (instance >= sim.slots.size()) {
      return OpenFailed(MPUSB_ERROR_NO_DEVICE, "no board " + std::to_string(instance) + " (the simulated rack has " +
                                                   std::to_string(sim.slots.size()) +
                                                   "; QUORVEL_SIM_BOARDS=N makes N)");
    }
    return OpenFailed(MPUSB_ERROR_ARGUMENT,
                      "the simulated board is vid_04d8&pid_ff33, endpoint \\MCHP_EP1, direction 0 or 1");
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
  Sim().First().board.SetAdc(channel, static_cast<int>(value & 0x3FF));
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
  if (port < 0 || port > 2) return 0;
  return Sim().First().board.Model().Levels(port);
}

SIM_EXPORT unsigned quorvel_sim_port_latch(int port) {
  if (port < 0 || port > 2) return 0;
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
  const int ms = milliseconds > 60000 ? 60000 : static_cast<int>(milliseconds);
  Sim().First().board.UpdateFaults([ms](board_sim::Faults& faults) { faults.delayMs = ms; });
}

SIM_EXPORT void quorvel_sim_set_read_waits(int waits) { Sim().readsWait = waits != 0; }

SIM_EXPORT void quorvel_sim_set_silent(int silent) {
  Sim().First().board.UpdateFaults([silent](board_sim::Faults& faults) { faults.silent = silent != 0; });
}

SIM_EXPORT void quorvel_sim_hold_lines(int port, unsigned mask, unsigned levels) {
  if (port < 0 || port > 2) return;
  Sim().First().board.UpdateModel([&](board_sim::BoardModel& model) {
    model.HoldLines(port, static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(levels));
  });
}

SIM_EXPORT void quorvel_sim_set_report(int on) { Sim().report = on != 0; }
