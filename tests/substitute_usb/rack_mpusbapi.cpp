// A rack of boards as a libmpusbapi.so, for tests of programs that drive
// several boards from several threads at once: RACK_BOARDS boards (default
// 4, at most 16), each the firmware model with a lock of its own, every
// reply ready at once.
//
// RACK_MEET=K: the first K reads (of any boards) each wait until all K are
// waiting at the same time, then all go on; a read that waited 10 s for the
// others fails instead (and ends the meeting: later reads go free). It proves that K callers were inside the library at
// once: a caller that holds a lock across its transfer (an interpreter's
// global lock, one library-wide mutex) keeps the others out, and the reads
// fail instead of hanging.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mpusbapi_abi/mpusbapi.h"
#include "board_sim/board_model.h"


namespace {

HANDLE const kInvalid = INVALID_HANDLE_VALUE;

struct RackBoard {
  std::mutex lock;
  board_sim::BoardModel model;
  std::deque<std::string> replies;
};

struct Pipe {
  RackBoard* board;
  DWORD direction;
};

int EnvNumber(const char* name, int fallback, int low, int high) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::clamp(std::atoi(text), low, high);
}

// Leaked on purpose: pipes may be closed from exit-time destructors.
struct Rack {
  std::vector<std::unique_ptr<RackBoard>> boards;
  std::mutex meetLock;
  std::condition_variable met;
  int meetLeft = EnvNumber("RACK_MEET", 0, 0, 16);  // reads still to meet
  int waiting = 0;
  Rack() {
    for (int i = EnvNumber("RACK_BOARDS", 4, 1, 16); i > 0; --i) boards.push_back(std::make_unique<RackBoard>());
  }
};

Rack& TheRack() {
  static Rack* rack = new Rack;
  return *rack;
}

// False when the others did not come within 10 s.
bool Meet() {
  Rack& rack = TheRack();
  std::unique_lock<std::mutex> guard(rack.meetLock);
  if (rack.meetLeft == 0) return true;
  ++rack.waiting;
  if (rack.waiting == rack.meetLeft) {
    rack.meetLeft = 0;
    rack.met.notify_all();
    return true;
  }
  if (rack.met.wait_for(guard, std::chrono::seconds(10), [&] { return rack.meetLeft == 0; })) return true;
  // The meeting failed for good: this read fails, later ones go free.
  --rack.waiting;
  rack.meetLeft = 0;
  rack.met.notify_all();
  return false;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) DWORD _MPUSBGetDLLVersion(void) { return 0x00010000; }

__attribute__((visibility("default"))) DWORD _MPUSBGetDeviceCount(const char*) {
  return static_cast<DWORD>(TheRack().boards.size());
}

__attribute__((visibility("default"))) HANDLE _MPUSBOpen(DWORD instance, const char*, const char*, DWORD direction,
                                                         DWORD) {
  Rack& rack = TheRack();
  if (instance >= rack.boards.size() || direction > 1) return kInvalid;
  return new Pipe{rack.boards[instance].get(), direction};
}

__attribute__((visibility("default"))) DWORD _MPUSBWrite(HANDLE handle, const void* data, DWORD length,
                                                         DWORD* transferred, DWORD) {
  auto* pipe = static_cast<Pipe*>(handle);
  if (transferred) *transferred = 0;
  if (handle == kInvalid || !pipe || pipe->direction != 0) return 0;
  std::lock_guard<std::mutex> guard(pipe->board->lock);
  for (std::string& reply : pipe->board->model.Receive(std::string(static_cast<const char*>(data), length))) {
    pipe->board->replies.push_back(std::move(reply));
  }
  if (transferred) *transferred = length;
  return 1;
}

__attribute__((visibility("default"))) DWORD _MPUSBRead(HANDLE handle, void* data, DWORD length, DWORD* transferred,
                                                        DWORD) {
  auto* pipe = static_cast<Pipe*>(handle);
  if (transferred) *transferred = 0;
  if (handle == kInvalid || !pipe || pipe->direction != 1) return 0;
  if (!Meet()) return 0;
  std::lock_guard<std::mutex> guard(pipe->board->lock);
  if (pipe->board->replies.empty()) return 1;
  const std::string reply = pipe->board->replies.front();
  pipe->board->replies.pop_front();
  const DWORD count = std::min<DWORD>(length, static_cast<DWORD>(reply.size()));
  std::memcpy(data, reply.data(), count);
  if (transferred) *transferred = count;
  return 1;
}

__attribute__((visibility("default"))) DWORD _MPUSBReadInt(HANDLE handle, void* data, DWORD length,
                                                           DWORD* transferred, DWORD timeout) {
  return _MPUSBRead(handle, data, length, transferred, timeout);
}

__attribute__((visibility("default"))) BOOL _MPUSBClose(HANDLE handle) {
  if (handle == kInvalid || !handle) return 0;
  delete static_cast<Pipe*>(handle);
  return 1;
}

}  // extern "C"
