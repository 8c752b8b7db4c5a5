/*
 * Gives tests a typed C++ face on the control functions that the substitute library exports. The
 * first Get loads the library and looks up every function, and the methods then forward to them,
 * turning strings and flags into plain C arguments. The state lies in the library, so it lasts
 * from test to test until Reset.
 */
#include "support/substitute.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace testing_support {

namespace {
// Fn cannot be deduced from the arguments, so each caller names the signature, and a wrong one
// would go unnoticed until the call.
template <class Fn>
Fn Lookup(void* module, const char* name) {
  void* symbol = dlsym(module, name);
  if (!symbol) {
    std::fprintf(stderr, "the loaded libmpusbapi.so is not the test substitute (no %s)\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(symbol);
}
}  // namespace

Substitute& Substitute::Get() {
  static Substitute instance;
  return instance;
}

Substitute::Substitute() {
  void* module = dlopen("libmpusbapi.so", RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "cannot load the substitute libmpusbapi.so: %s\n", dlerror());
    std::abort();
  }
  reset_ = Lookup<void (*)()>(module, "substitute_reset");
  failOpen_ = Lookup<void (*)(int)>(module, "substitute_fail_open");
  failWrites_ = Lookup<void (*)(int)>(module, "substitute_fail_writes");
  queueRead_ = Lookup<void (*)(int, const void*, std::uint32_t)>(module, "substitute_queue_read");
  queueLyingRead_ =
      Lookup<void (*)(const void*, std::uint32_t, std::uint32_t)>(module, "substitute_queue_lying_read");
  log_ = Lookup<const char* (*)()>(module, "substitute_log");
  openHandles_ = Lookup<int (*)()>(module, "substitute_open_handles");
}

void Substitute::Reset() { reset_(); }
void Substitute::FailOpen(int direction) { failOpen_(direction); }
void Substitute::FailWrites(bool fail) { failWrites_(fail ? 1 : 0); }
void Substitute::QueueRead(bool ok, const std::string& data) {
  // The size goes along with the pointer, so data may contain zero bytes.
  queueRead_(ok ? 1 : 0, data.data(), static_cast<std::uint32_t>(data.size()));
}
void Substitute::QueueEmptyReads(int count) {
  for (int i = 0; i < count; ++i) QueueRead(true);
}
// The real size and the claimed one travel separately: "AB" with claimed 64 passes 2 and 64.
void Substitute::QueueLyingRead(const std::string& data, std::uint32_t claimed) {
  queueLyingRead_(data.data(), static_cast<std::uint32_t>(data.size()), claimed);
}
// The returned string is a copy, unaffected by later calls into the library.
std::string Substitute::Log() const { return log_(); }
std::vector<std::string> Substitute::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(Log());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
int Substitute::OpenHandles() const { return openHandles_(); }

}  // namespace testing_support
