// Traffic trace shared by the USB libraries (the real one and the simulated
// board). When the environment variable MPUSBAPI_TRACE names a file, every
// open, write, read and close appends one line to it:
//
//   <ms since boot, monotonic> <op> pipe=<id> dir=<out|in> <n> bytes [<hex>] |<ascii>| -> <result>
//
// for example
//   1234567.890 write pipe=1 dir=out 7 bytes [50 44 30 30 46 46 0D] |PD00FF.| -> ok
//   1234567.941 read pipe=2 dir=in 0 bytes [] || -> timeout
// Non-printable bytes show as '.' in the ASCII column (bytes::AsciiColumn).
// The first line a library writes ties the monotonic times to the wall
// clock (ISO 8601, local, as results rows show it):
//   1234560.125 begin trace pid=4242 wall-clock=2026-12-16T01:27:06.123+00:00 Tracing never
// changes what the library returns; a file that cannot be opened disables it.
//
// MPUSBAPI_TRACE_FD, when it names an open descriptor (a decimal number),
// takes precedence: the lines are written on a duplicate of it. A program
// that opened the trace itself (and so knows it can be written, with the
// system's reason when not) hands it over this way, standard error (2)
// included, without the library opening the path a second time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace usb_trace {

enum class Direction { Out, In };

bool Enabled();
void Open(unsigned pipe, Direction dir, std::uint32_t instance, const char* device, const char* endpoint,
          const std::string& result);
void Transfer(const char* op, unsigned pipe, Direction dir, const void* data, std::uint32_t count,
              const std::string& result);
void Close(unsigned pipe, Direction dir, const std::string& result);

// The first line's text (without its monotonic time).
std::string BeginLine(std::chrono::system_clock::time_point wallClock, long pid);

// One line as written, without the timestamp; exposed for tests.
std::string FormatTransfer(const char* op, unsigned pipe, Direction dir, const void* data, std::uint32_t count,
                           const std::string& result);

}  // namespace usb_trace
