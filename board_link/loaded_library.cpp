#include "board_link/loaded_library.h"

#include "platform/win32_api.h"

namespace board_link {

namespace {
// Exported by the simulated board's library only.
constexpr const char* kSimulatedBoardMark = "quorvel_sim_reset";
}  // namespace

// An empty path falls back to the plain library name.
std::string LoadedLibrary::Sentence() const {
  if (!loaded) return "none loaded";
  return (path.empty() ? std::string("libmpusbapi.so") : path) + " (" + Kind() + ")";
}

// Describes the link's bound library, telling the simulated one by looking up an export by name
// without calling it.
LoadedLibrary DescribeLibrary(const CBoardLink& link) {
  LoadedLibrary library;
  if (!link.m_hLibrary) return library;
  library.loaded = true;
  library.path = platform::LoadedLibraryPath(link.m_hLibrary);
  library.simulated = GetProcAddress(link.m_hLibrary, kSimulatedBoardMark) != nullptr;
  return library;
}

}  // namespace board_link
