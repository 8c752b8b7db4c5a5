// A rack of boards as a libmpusbapi.so, for running the built quorvel on
// several boards at once through the real loader. Unlike the scripted
// substitute it is safe from any number of threads: each board has its own
// reply queue, and every call may come from another board's thread.
//
// Each board answers as the firmware does in outline: PD, PO, MD and LD echo
// their code and fields, PI adds "FF", AD adds "0123", any other code is
// ER01; every reply ends with a carriage return. Prepared from the
// environment:
//   SUBSTITUTE_RACK_BOARDS=N        boards in the rack (default 8)
//   SUBSTITUTE_RACK_REPLIES=FILE    lines "FRAME<TAB>REPLY": the reply (with \r
//                                   and \xNN escapes, no carriage return added)
//                                   for a frame text (without its carriage return);
//                                   an empty reply is no reply at all
//   SUBSTITUTE_RACK_ATTACHED=FILE   the boards are attached only while FILE exists
//   SUBSTITUTE_RACK_BLOCK_OPEN=K    opening board K blocks until every other
//                                   board has been opened and closed again, and
//                                   then fails as busy (after 60 s it gives up
//                                   and says so instead)
//   SUBSTITUTE_LOG=FILE             a line per open, write and close, and per call
//                                   on a handle that is not open ("read INVALID")
//   SUBSTITUTE_RACK_LOCATIONS=L,L,...  board K's location is the K-th entry
//                                   (default "1-<K+1>", a port of bus 1)
//   SUBSTITUTE_RACK_REPLUG_AT_OPEN=1  the boards are replugged the moment the
//                                   first pipe is opened: from then on board
//                                   K is at the location of board N-1-K (the
//                                   instances renumbered, as after a replug
//                                   between a look-up and an open)
//   SUBSTITUTE_RACK_MEET=K          the first K reads (of any boards) each wait
//                                   until all K are waiting at the same time,
//                                   then all go on; a read that waited 10 s for
//                                   the others fails instead (and ends the
//                                   meeting: later reads go free). It proves
//                                   that K callers were inside the library at
//                                   once: a caller that holds a lock across its
//                                   transfer (an interpreter's global lock, one
//                                   library-wide mutex) keeps the others out,
//                                   and the reads fail instead of hanging.
// Built with RACK_FIRMWARE_MODEL, each board is the firmware model
// (board_sim::BoardModel) instead of the outline, for tests that need the
// board's real answers (the Python package's threading tests).
// It exports the optional _MPUSBGetLastError as the real library does, unless
// built with RACK_OMIT_LAST_ERROR (a library that gives no reasons), and the
// optional _MPUSBGetDeviceLocation unless built with RACK_OMIT_LOCATION (an
// older library, which cannot say where a board is plugged in).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "mpusbapi_abi/mpusbapi.h"
#include "mpusbapi_abi/mpusbapi_location.h"
#ifdef RACK_FIRMWARE_MODEL
#include "board_sim/board_model.h"
#endif


namespace {

HANDLE const kInvalid = INVALID_HANDLE_VALUE;

struct Pipe {
  int board;
  DWORD direction;
};

// Leaked on purpose: pipes are closed from exit-time destructors.
struct Rack {
  std::mutex lock;
  std::condition_variable changed;
  int boards = 8;
  int blocked = -1;
  std::map<std::string, std::string> replies;
  std::map<int, std::deque<std::string>> pending;  // board -> replies not yet read
  std::map<HANDLE, Pipe> pipes;
  std::set<int> released;  // boards opened and closed again
  std::intptr_t nextHandle = 0x1000;
#ifdef RACK_FIRMWARE_MODEL
  std::map<int, board_sim::BoardModel> models;
#endif
  // SUBSTITUTE_RACK_MEET: its own lock, never held with the rack's.
  std::mutex meetLock;
  std::condition_variable met;
  int meetLeft = 0;  // reads still to meet
  int waiting = 0;
};

std::string Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'r') {
      out += '\r';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

Rack& R() {
  static Rack* rack = [] {
    auto* r = new Rack;
    if (const char* boards = std::getenv("SUBSTITUTE_RACK_BOARDS")) r->boards = std::atoi(boards);
    if (const char* blocked = std::getenv("SUBSTITUTE_RACK_BLOCK_OPEN")) r->blocked = std::atoi(blocked);
    if (const char* meet = std::getenv("SUBSTITUTE_RACK_MEET")) r->meetLeft = std::clamp(std::atoi(meet), 0, 16);
    if (const char* file = std::getenv("SUBSTITUTE_RACK_REPLIES")) {
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) r->replies[line.substr(0, tab)] = Unescaped(line.substr(tab + 1));
      }
    }
    return r;
  }();
  return *rack;
}

// Set by the first open under SUBSTITUTE_RACK_REPLUG_AT_OPEN.
std::atomic<bool> g_replugged{false};

thread_local DWORD t_errorCode = 0;
thread_local std::string t_errorSentence;

void SetError(DWORD code, const std::string& sentence) {
  t_errorCode = code;
  t_errorSentence = sentence;
}

void Log(const std::string& line) {
  static std::mutex logLock;
  const char* path = std::getenv("SUBSTITUTE_LOG");
  if (!path) return;
  std::lock_guard<std::mutex> guard(logLock);
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// False when the others did not come within 10 s.
bool Meet(Rack& rack) {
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

#ifdef RACK_FIRMWARE_MODEL
// The firmware's replies to the bytes written, as they come.
std::vector<std::string> Answers(Rack& rack, int board, const std::string& bytes) {
  return rack.models[board].Receive(bytes);
}
#else
std::string Answer(Rack& rack, const std::string& frame) {
  const auto scripted = rack.replies.find(frame);
  if (scripted != rack.replies.end()) return scripted->second;
  const std::string code = frame.substr(0, 2);
  const auto echo = [&](std::size_t length) { return frame.substr(0, length); };
  if (code == "PD" || code == "PO") return echo(6) + "\r";
  if (code == "MD") return echo(4) + "\r";
  if (code == "LD") return echo(8) + "\r";
  if (code == "PI") return echo(4) + "FF\r";
  if (code == "AD") return echo(4) + "0123\r";
  return "ER01\r";
}

// The outline's reply to each frame written (the frame without its
// carriage return): none for an empty scripted reply.
std::vector<std::string> Answers(Rack& rack, int, const std::string& bytes) {
  std::string frame = bytes;
  if (!frame.empty() && frame.back() == '\r') frame.pop_back();
  std::string reply = Answer(rack, frame);
  if (reply.empty()) return {};
  return {reply};
}
#endif

// The pipe behind a handle, or nullptr (with the error set) for a handle the
// rack never gave out or has closed.
const Pipe* Find(Rack& rack, HANDLE handle, const char* call) {
  const auto it = rack.pipes.find(handle);
  if (it != rack.pipes.end()) return &it->second;
  Log(std::string(call) + (handle == kInvalid ? " INVALID" : " unknown"));
  SetError(MPUSB_ERROR_ARGUMENT, "not a pipe of this library");
  return nullptr;
}

bool Attached() {
  const char* file = std::getenv("SUBSTITUTE_RACK_ATTACHED");
  return !file || access(file, F_OK) == 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) DWORD _MPUSBGetDLLVersion(void) { return 0x00010000; }

__attribute__((visibility("default"))) DWORD _MPUSBGetDeviceCount(const char*) {
  return Attached() ? static_cast<DWORD>(R().boards) : 0;
}

__attribute__((visibility("default"))) HANDLE _MPUSBOpen(DWORD instance, const char*, const char*, DWORD direction,
                                                         DWORD) {
  Rack& rack = R();
  std::unique_lock<std::mutex> guard(rack.lock);
  const int board = static_cast<int>(instance);
  if (const char* replug = std::getenv("SUBSTITUTE_RACK_REPLUG_AT_OPEN"); replug && std::strcmp(replug, "1") == 0) {
    g_replugged = true;
  }
  if (!Attached()) {
    SetError(MPUSB_ERROR_NO_DEVICE, "no board attached");
    Log("open " + std::to_string(board) + " failed");
    return kInvalid;
  }
  if (board >= rack.boards) {
    SetError(MPUSB_ERROR_NO_DEVICE, "no board " + std::to_string(board) + " in the rack");
    Log("open " + std::to_string(board) + " failed");
    return kInvalid;
  }
  if (board == rack.blocked) {
    Log("open " + std::to_string(board) + " blocks");
    const bool othersDone = rack.changed.wait_for(guard, std::chrono::seconds(60), [&rack] {
      return static_cast<int>(rack.released.size()) >= rack.boards - 1;
    });
    SetError(MPUSB_ERROR_BUSY, othersDone ? "board " + std::to_string(board) + " is held by another program"
                                    : "gave up: the other boards never finished");
    Log("open " + std::to_string(board) + " failed");
    return kInvalid;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(rack.nextHandle++);
  rack.pipes[handle] = {board, direction};
  if (direction == 0) rack.pending[board].clear();
  SetError(0, "");
  Log("open " + std::to_string(board) + " dir=" + std::to_string(direction));
  return handle;
}

__attribute__((visibility("default"))) DWORD _MPUSBWrite(HANDLE handle, const void* data, DWORD length,
                                                         DWORD* transferred, DWORD) {
  Rack& rack = R();
  std::lock_guard<std::mutex> guard(rack.lock);
  const Pipe* pipe = Find(rack, handle, "write");
  if (!pipe) return 0;
  if (pipe->direction != 0) return 0;
  const std::string bytes(static_cast<const char*>(data), length);
  Log("write " + std::to_string(pipe->board) + " " + bytes.substr(0, bytes.size() - (bytes.ends_with('\r') ? 1 : 0)));
  for (std::string& reply : Answers(rack, pipe->board, bytes)) rack.pending[pipe->board].push_back(std::move(reply));
  if (transferred) *transferred = length;
  rack.changed.notify_all();
  return 1;
}

__attribute__((visibility("default"))) DWORD _MPUSBRead(HANDLE handle, void* data, DWORD length, DWORD* transferred,
                                                        DWORD timeout) {
  Rack& rack = R();
  if (transferred) *transferred = 0;
  if (!Meet(rack)) return 0;
  std::unique_lock<std::mutex> guard(rack.lock);
  const Pipe* found = Find(rack, handle, "read");
  if (!found || found->direction != 1) return 0;
  const int board = found->board;
  auto& queue = rack.pending[board];
  rack.changed.wait_for(guard, std::chrono::milliseconds(timeout), [&queue] { return !queue.empty(); });
  DWORD count = 0;
  if (!queue.empty()) {
    const std::string reply = queue.front();
    queue.pop_front();
    count = static_cast<DWORD>(std::min<std::size_t>(reply.size(), length));
    std::memcpy(data, reply.data(), count);
  }
  if (transferred) *transferred = count;
  return 1;
}

__attribute__((visibility("default"))) DWORD _MPUSBReadInt(HANDLE handle, void* data, DWORD length,
                                                           DWORD* transferred, DWORD timeout) {
  return _MPUSBRead(handle, data, length, transferred, timeout);
}

__attribute__((visibility("default"))) BOOL _MPUSBClose(HANDLE handle) {
  Rack& rack = R();
  std::lock_guard<std::mutex> guard(rack.lock);
  const Pipe* pipe = Find(rack, handle, "close");
  if (!pipe) return 0;
  const int board = pipe->board;
  rack.pipes.erase(handle);
  bool stillOpen = false;
  for (const auto& [h, other] : rack.pipes) stillOpen = stillOpen || other.board == board;
  if (!stillOpen) rack.released.insert(board);
  Log("close " + std::to_string(board));
  rack.changed.notify_all();
  return 1;
}

#ifndef RACK_OMIT_LOCATION
__attribute__((visibility("default"))) DWORD _MPUSBGetDeviceLocation(DWORD instance, char* buffer, DWORD size) {
  std::string location;
  const DWORD count = _MPUSBGetDeviceCount(nullptr);
  if (instance < count && g_replugged) instance = count - 1 - instance;
  if (instance < count) {
    location = "1-" + std::to_string(instance + 1);
    if (const char* list = std::getenv("SUBSTITUTE_RACK_LOCATIONS"); list && *list) {
      std::string entries = list;
      for (DWORD k = 0; k < instance && entries.find(',') != std::string::npos; ++k) entries.erase(0, entries.find(',') + 1);
      location = entries.substr(0, entries.find(','));
    }
  }
  return mpusbapi::ReportLocation(location, buffer, size);
}
#endif

#ifndef RACK_OMIT_LAST_ERROR
__attribute__((visibility("default"))) DWORD _MPUSBGetLastError(char* sentence, DWORD capacity) {
  if (sentence && capacity > 0) {
    const std::size_t n = std::min<std::size_t>(t_errorSentence.size(), capacity - 1);
    std::memcpy(sentence, t_errorSentence.data(), n);
    sentence[n] = '\0';
  }
  return t_errorCode;
}
#endif

}  // extern "C"
