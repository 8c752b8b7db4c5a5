#include "usb_trace/usb_trace.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "bytes/hex.h"
#include "bytes/numbers.h"
#include "bytes/readable.h"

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

// Opened once and never closed: the console closes its pipes from an
// exit-time destructor, and those closes belong in the trace too.
struct Sink {
  std::mutex lock;
  std::FILE* file = nullptr;
};

Sink& TheSink() {
  static Sink* sink = [] {
    auto* s = new Sink;
    if (const int fd = HandedDescriptor(); fd >= 0) {
      const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      s->file = own >= 0 ? fdopen(own, "a") : nullptr;
      if (!s->file) {
        if (own >= 0) close(own);
        std::fprintf(stderr, "mpusbapi: cannot write the trace on descriptor %d; tracing is off\n", fd);
      }
    } else if (const char* path = std::getenv("MPUSBAPI_TRACE"); path && *path) {
      s->file = std::fopen(path, "ae");
      if (!s->file) std::fprintf(stderr, "mpusbapi: cannot open trace file %s; tracing is off\n", path);
    }
    return s;
  }();
  return *sink;
}

void WriteLine(const std::string& line) {
  Sink& sink = TheSink();
  if (!sink.file) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const double ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  std::lock_guard<std::mutex> guard(sink.lock);
  std::fprintf(sink.file, "%.3f %s\n", ms, line.c_str());
  std::fflush(sink.file);
}

const char* DirName(Direction dir) { return dir == Direction::Out ? "out" : "in"; }

}  // namespace

bool Enabled() { return TheSink().file != nullptr; }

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
