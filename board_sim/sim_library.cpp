/*
 * Builds the process's one simulator from the environment at first use and gives out its pipes. A
 * pipe's handle is the address of its table slot, which Valid checks without a lock and SlotOf
 * turns into a board. Calls about kept state go on to the board's slot unless the process is
 * isolated, when they succeed without touching a store.
 */
#include "board_sim/sim_library.h"

#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace board_sim::library {

namespace {

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

std::int64_t NowUs() { return NowNs() / 1000; }

usb_trace::Direction TraceDir(int direction) { return direction == 0 ? usb_trace::Direction::Out : usb_trace::Direction::In; }

// The deadline is absolute, so a sleep cut short by a signal resumes without growing longer. For
// example, 1500000 becomes 1 s and 500000000 ns.
void SleepUntilUs(std::int64_t deadlineUs) {
  const std::int64_t ns = deadlineUs * 1000;
  timespec at{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

namespace {

// Only the exact text 0 turns panels off; unset or empty leaves them wanted.
bool PanelWanted() {
  const char* choice = std::getenv("QUORVEL_SIM_PANEL");
  return !(choice && std::strcmp(choice, "0") == 0);
}

}  // namespace

Simulator::Simulator()
    : settings(board_sim::ReadSimSettings([](const char* name) { return std::getenv(name); })), isolated(!PanelWanted()) {
  for (const auto& problem : settings.problems) std::fprintf(stderr, "simulated board: %s\n", problem.c_str());
  for (std::uint32_t k = 0; k < settings.boards; ++k) {
    // A board's place in the vector equals its instance number, which SlotOf relies on when it
    // indexes by instance.
    slots.push_back(std::make_unique<Slot>(k));
    board_sim::PrepareBoard(settings, slots.back()->board);
  }
}

Slot::Take Simulator::TakeKeptBoard(Slot& slot) { return isolated ? Slot::Take{} : slot.TakeKeptBoard(settings); }

bool Simulator::KeepChange(Slot& slot, int client, std::string& why) { return isolated || slot.KeepChange(client, why); }

void Simulator::ReleaseKeptBoard(Slot& slot) {
  if (!isolated) slot.ReleaseKeptBoard();
}

int Simulator::NewClient() {
  locking::MutexLock guard(tableLock);
  return nextClient++;
}

Pipe* Simulator::NewPipe(int direction, std::uint32_t instance, int holdClient, BoardHost* host) {
  locking::MutexLock guard(tableLock);
  for (Pipe& pipe : pipes) {
    if (pipe.open.load(std::memory_order_acquire)) continue;
    pipe.id.store(nextPipeId++, std::memory_order_relaxed);
    pipe.direction.store(direction, std::memory_order_relaxed);
    pipe.instance.store(instance, std::memory_order_relaxed);
    pipe.client.store(holdClient, std::memory_order_relaxed);
    pipe.host.store(host, std::memory_order_relaxed);
    // Set last, with release order: a thread that sees open as true in Valid also sees the fields
    // stored above.
    pipe.open.store(true, std::memory_order_release);
    return &pipe;
  }
  std::fprintf(stderr, "simulated board: more than %zu pipes open at once\n", kPipes);
  return nullptr;
}

// Resets board 0 alone, except that readsWait applies to the whole rack. The table slots of its
// old pipes are not freed here.
void Simulator::Reset() {
  Slot& slot = First();
  locking::MutexLock guard(slot.lock);
  slot.board.UpdateModel([](board_sim::BoardModel& model) { model = board_sim::BoardModel(); });
  slot.board.SetPlugged(true);
  slot.board.Disconnect(slot.client);  // pipes opened before are gone
  slot.client = 0;
  slot.board.UpdateFaults([](board_sim::Faults& faults) { faults = board_sim::Faults(); });
  readsWait = true;
}

Simulator& Sim() {
  static Simulator* sim = new Simulator;
  return *sim;
}

mpusbapi::LastOpenError& LastError() { return mpusbapi::LastOpenError::OfThisLibrary(); }

void Opened() { LastError().Record(MPUSB_ERROR_NONE, ""); }

HANDLE OpenFailed(DWORD code, const std::string& sentence, bool say) {
  LastError().Record(code, sentence);
  const char* quiet = std::getenv("MPUSBAPI_QUIET");
  if (say && !(quiet && std::strcmp(quiet, "1") == 0)) std::fprintf(stderr, "mpusbapi: %s\n", sentence.c_str());
  return kInvalid;
}

Pipe* Valid(HANDLE handle, int direction) {
  const auto& table = Sim().pipes;
  const auto address = reinterpret_cast<std::uintptr_t>(handle);
  const auto base = reinterpret_cast<std::uintptr_t>(table.data());
  // Range and alignment are checked as integers before the handle is dereferenced. If a Pipe took
  // 32 bytes, base + 32 would be the second slot and base + 40 would be refused; null lies below
  // the table.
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
  // The loop stops at the end of the shorter name, so this holds only when both ended: "ab"
  // against "abc" compares the terminator with c and fails.
  return *a == *b;
}

}  // namespace board_sim::library
