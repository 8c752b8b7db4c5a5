/*
 * Judges from environment variables and the command line alone whether Qt has a display to open;
 * it does not try to connect.
 */
#include "platform/display.h"

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return value != nullptr && *value != '\0';
}

}  // namespace

std::string MissingDisplay(int argc, const char* const* argv) {
  if (Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return {};
  // Qt takes "-platform NAME" from any program's command line.
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return {};
  }
  return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
}

}  // namespace platform
