// A scriptable libmpusbapi.so for the console's tests: every call is logged,
// opens, writes and reads fail or deliver what the test queued. When
// SUBSTITUTE_LOG names a file, each log line is also appended there, so a
// test can see what a process did up to its very end.
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>

#include "mpusbapi_abi/mpusbapi.h"
#include "substitute_control.h"


namespace {

// Stands in for the USB board library and answers from one process-wide State. The control
// functions set failure switches and queue read results there; the entry points consult them, keep
// track of the open handles and record each open, write, read and close through Log. A handle is a
// made-up value that counts as open while it is in the map. State has no lock, so calls must not
// overlap between threads.
HANDLE const kInvalid = INVALID_HANDLE_VALUE;

// One scripted read result. With ok false the data is ignored; claimed 0 means an honest count.
struct Read {
  bool ok;
  std::string data;
  DWORD claimed;  // the count reported; may exceed what was written
};

// Leaked on purpose: the console closes its pipes from an exit-time
// destructor, which may run after this library's own static destructors.
struct State {
  // -1 equals neither direction, so no open fails.
  int failOpenDirection = -1;
  bool failWrites = false;
  std::deque<Read> reads;
  std::string log;
  // The text handed out by substitute_log, kept apart from log so that lines added later do not
  // move it under the caller.
  std::string logCopy;
  int nextHandle = 1;
  std::map<HANDLE, int> open;  // handle -> number
};
// SUBSTITUTE_FAIL_OPEN=0|1 starts a process with the opens of that
// direction failing, for programs the tests run as separate processes.
State& S() {
  // The lambda runs once, on first use, so a later change of the variable has no effect. atoi
  // turns text that is no number into 0, which makes opens for writing fail.
  static State* state = [] {
    auto* s = new State;
    if (const char* direction = std::getenv("SUBSTITUTE_FAIL_OPEN"); direction && *direction) {
      s->failOpenDirection = std::atoi(direction);
    }
    return s;
  }();
  return *state;
}

void Log(const std::string& line) {
  S().log += line + "\n";
  // The file is opened and closed for each line, so lines already written survive however the
  // process ends.
  if (const char* path = std::getenv("SUBSTITUTE_LOG")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
}

// Looks the handle up among the open ones, so it must be called before the handle is erased.
std::string Name(HANDLE h) {
  if (h == kInvalid) return "INVALID";
  auto it = S().open.find(h);
  return it == S().open.end() ? "unknown" : "h" + std::to_string(it->second);
}

std::string Hex(const void* data, DWORD length) {
  std::string out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Room for a space, two digits and the closing zero. Bytes 0x50 and 0x44 give "50", then " 44";
  // length 0 gives an empty string.
  char cell[4];
  for (DWORD i = 0; i < length; ++i) {
    std::snprintf(cell, sizeof cell, "%s%02X", i ? " " : "", bytes[i]);
    out += cell;
  }
  return out;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) DWORD _MPUSBGetDLLVersion(void) { return 0x00010000; }

__attribute__((visibility("default"))) DWORD _MPUSBGetDeviceCount(const char*) { return 1; }

__attribute__((visibility("default"))) HANDLE _MPUSBOpen(DWORD instance, const char* device, const char* endpoint,
                                                         DWORD direction, DWORD reserved) {
  std::string line = "open " + std::to_string(instance) + " " + device + " " + endpoint +
                     " dir=" + std::to_string(direction);
  // Mentioned only when it is not 0, so the usual log lines stay short and an unexpected value
  // shows up in a comparison.
  if (reserved != 0) line += " reserved=" + std::to_string(reserved);
  // A failed open uses up no number: the next one that succeeds still gets the next h in sequence.
  if (static_cast<int>(direction) == S().failOpenDirection) {
    Log(line + " -> INVALID");
    return kInvalid;
  }
  const int number = S().nextHandle++;
  // The first handle is 0x1001. It is a key for the map and is never dereferenced.
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x1000 + number));
  S().open[h] = number;
  Log(line + " -> h" + std::to_string(number));
  return h;
}

__attribute__((visibility("default"))) DWORD _MPUSBWrite(HANDLE pipe, const void* data, DWORD length,
                                                         DWORD* transferred, DWORD timeout) {
  // Fails for a handle that is not open as well as on request; the bytes are logged either way.
  const bool ok = pipe != kInvalid && S().open.count(pipe) && !S().failWrites;
  if (transferred) *transferred = ok ? length : 0;
  Log("write " + Name(pipe) + " " + Hex(data, length) + " timeout=" + std::to_string(timeout) + " -> " +
      (ok ? "1" : "0"));
  return ok ? 1 : 0;
}

__attribute__((visibility("default"))) DWORD _MPUSBRead(HANDLE pipe, void* data, DWORD length, DWORD* transferred,
                                                        DWORD timeout) {
  std::string line = "read " + Name(pipe) + " size=" + std::to_string(length) + " timeout=" + std::to_string(timeout);
  // A bad handle fails before the queue is touched, so the scripted result remains for the next
  // valid read. On failure *transferred keeps the caller's value.
  if (pipe == kInvalid || !S().open.count(pipe)) {
    Log(line + " -> 0");
    return 0;
  }
  Read next{true, {}, 0};
  if (!S().reads.empty()) {
    next = S().reads.front();
    S().reads.pop_front();
  }
  if (!next.ok) {
    Log(line + " -> 0");
    return 0;
  }
  // Never writes past the caller's buffer. With 5 bytes queued and length 3, 3 are delivered and
  // the other 2 are lost, because the entry has already left the queue.
  const DWORD count = next.data.size() < length ? static_cast<DWORD>(next.data.size()) : length;
  for (DWORD i = 0; i < count; ++i) static_cast<char*>(data)[i] = next.data[i];
  // With 2 bytes written and 200 claimed, the caller is told 200 and the log says "count=200
  // wrote=2". A claim no larger than the real count is treated as an honest read.
  if (next.claimed > count) {
    if (transferred) *transferred = next.claimed;
    Log(line + " -> 1 count=" + std::to_string(next.claimed) + " wrote=" + std::to_string(count));
    return 1;
  }
  if (transferred) *transferred = count;
  Log(line + " -> 1 count=" + std::to_string(count));
  return 1;
}

#ifndef SUBSTITUTE_OMIT_READINT
// Takes from the same queue as _MPUSBRead and is logged as "read", so the log does not tell the
// two apart.
__attribute__((visibility("default"))) DWORD _MPUSBReadInt(HANDLE pipe, void* data, DWORD length, DWORD* transferred,
                                                           DWORD timeout) {
  return _MPUSBRead(pipe, data, length, transferred, timeout);
}
#endif

#ifndef SUBSTITUTE_OMIT_CLOSE
__attribute__((visibility("default"))) BOOL _MPUSBClose(HANDLE pipe) {
  // Log first: after the erase the name would be "unknown", which is also what a second close of
  // the same handle logs.
  Log("close " + Name(pipe));
  S().open.erase(pipe);
  return 1;
}
#endif

// Handles still open are forgotten, and the first new one has the same value as the old h1. The
// SUBSTITUTE_LOG file is left as it is, and failing opens go back to none, not to the
// environment's setting.
__attribute__((visibility("default"))) void substitute_reset(void) {
  State& s = S();
  s.failOpenDirection = -1;
  s.failWrites = false;
  s.reads.clear();
  s.log.clear();
  s.nextHandle = 1;
  s.open.clear();
}

__attribute__((visibility("default"))) void substitute_fail_open(int direction) { S().failOpenDirection = direction; }

__attribute__((visibility("default"))) void substitute_fail_writes(int fail) { S().failWrites = fail != 0; }

__attribute__((visibility("default"))) void substitute_queue_read(int ok, const void* data, std::uint32_t length) {
  // Null data queues an empty read whatever the length. The explicit length keeps zero bytes
  // inside the data.
  S().reads.push_back({ok != 0, std::string(static_cast<const char*>(data ? data : ""), data ? length : 0), 0});
}

__attribute__((visibility("default"))) void substitute_queue_lying_read(const void* data, std::uint32_t written,
                                                                        std::uint32_t claimed) {
  // data must point to at least written bytes, which are copied here.
  S().reads.push_back({true, std::string(static_cast<const char*>(data), written), claimed});
}

__attribute__((visibility("default"))) const char* substitute_log(void) {
  S().logCopy = S().log;
  return S().logCopy.c_str();
}

__attribute__((visibility("default"))) int substitute_open_handles(void) { return static_cast<int>(S().open.size()); }

}  // extern "C"
