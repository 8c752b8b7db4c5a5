#include "usb_trace/usb_trace.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bytes/hex.h"
#include "bytes/iso_time.h"
#include "bytes/numbers.h"
#include "bytes/readable.h"
#include "locking/annotated_mutex.h"

namespace usb_trace {

namespace {

// MPUSBAPI_TRACE_FD as an open descriptor, or -1.
int HandedDescriptor() {
  const char* text = std::getenv("MPUSBAPI_TRACE_FD");
  if (!text || !*text) return -1;
  const auto fd = bytes::ParseDigits(text, bytes::Base::Decimal, 7, 1 << 20);
  if (!fd || fcntl(static_cast<int>(*fd), F_GETFD) < 0) return -1;
  return static_cast<int>(*fd);
}

// Where the trace goes: MPUSBAPI_TRACE_FD, else MPUSBAPI_TRACE, else nowhere.
std::FILE* OpenTraceFile() {
  if (const int fd = HandedDescriptor(); fd >= 0) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    std::FILE* file = own >= 0 ? fdopen(own, "a") : nullptr;
    if (!file) {
      if (own >= 0) close(own);
      std::fprintf(stderr, "mpusbapi: cannot write the trace on descriptor %d; tracing is off\n", fd);
    }
    return file;
  }
  if (const char* path = std::getenv("MPUSBAPI_TRACE"); path && *path) {
    std::FILE* file = std::fopen(path, "ae");
    if (!file) std::fprintf(stderr, "mpusbapi: cannot open trace file %s; tracing is off\n", path);
    return file;
  }
  return nullptr;
}

// Opened once and never closed: the console closes its pipes from an
// exit-time destructor, and those closes belong in the trace too. Threads
// write whole lines: one at a time holds the stream.
class Sink {
 public:
  explicit Sink(std::FILE* file) : enabled_(file != nullptr), file_(file) {}

  bool enabled() const { return enabled_; }

  void WriteLine(double ms, const std::string& line) EXCLUDES(lock_) {
    locking::MutexLock guard(lock_);
    if (!file_) return;
    // Times with a '.' whatever the locale: the console runs under the user's.
    std::fprintf(file_, "%s %s\n", bytes::FixedText(ms, 3).c_str(), line.c_str());
    std::fflush(file_);
  }

 private:
  const bool enabled_;
  locking::Mutex lock_;
  std::FILE* const file_ GUARDED_BY(lock_);
};

double MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

Sink& TheSink() {
  static Sink* sink = [] {
    auto* opened = new Sink(OpenTraceFile());
    // The lines' times are the monotonic clock's (they never jump); this
    // first line ties that clock to the wall clock, so that a trace can be
    // matched with the time stamps of results.
    if (opened->enabled()) opened->WriteLine(MonotonicMs(), BeginLine(std::chrono::system_clock::now(), getpid()));
    return opened;
  }();
  return *sink;
}

void WriteLine(const std::string& line) {
  Sink& sink = TheSink();
  if (!sink.enabled()) return;
  sink.WriteLine(MonotonicMs(), line);
}

const char* DirName(Direction dir) { return dir == Direction::Out ? "out" : "in"; }

}  // namespace

bool Enabled() { return TheSink().enabled(); }

std::string BeginLine(std::chrono::system_clock::time_point wallClock, long pid) {
  return "begin trace pid=" + std::to_string(pid) + " wall-clock=" + bytes::IsoTimestamp(wallClock);
}

std::string FormatTransfer(const char* op, unsigned pipe, Direction dir, const void* data, std::uint32_t count,
                           const std::string& result) {
  const std::string_view transferred = data ? std::string_view(static_cast<const char*>(data), count) : std::string_view();
  const std::string hex = bytes::HexBytes(transferred), ascii = bytes::AsciiColumn(transferred);
  return std::string(op) + " pipe=" + std::to_string(pipe) + " dir=" + DirName(dir) + " " + std::to_string(count) +
         " bytes [" + hex + "] |" + ascii + "| -> " + result;
}

void Open(unsigned pipe, Direction dir, std::uint32_t instance, const char* device, const char* endpoint,
          const std::string& result) {
  if (!Enabled()) return;
  WriteLine("open pipe=" + std::to_string(pipe) + " dir=" + DirName(dir) + " instance=" + std::to_string(instance) +
            " device=" + (device ? device : "(null)") + " endpoint=" + (endpoint ? endpoint : "(null)") + " -> " +
            result);
}

void Transfer(const char* op, unsigned pipe, Direction dir, const void* data, std::uint32_t count,
              const std::string& result) {
  if (!Enabled()) return;
  WriteLine(FormatTransfer(op, pipe, dir, data, count, result));
}

void Close(unsigned pipe, Direction dir, const std::string& result) {
  if (!Enabled()) return;
  WriteLine("close pipe=" + std::to_string(pipe) + " dir=" + DirName(dir) + " -> " + result);
}

}  // namespace usb_trace
