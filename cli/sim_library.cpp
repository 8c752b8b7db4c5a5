#include "cli/sim_library.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/status.h"
#include "platform/win32_api.h"

namespace cli {

namespace {

constexpr const char* kMarker = "QUORVEL_ON_SIM";

bool HasLibrary(const std::string& folder) { return access((folder + "/libmpusbapi.so").c_str(), R_OK) == 0; }

std::string SimulatedBoardFolder() {
  if (const char* chosen = std::getenv("QUORVEL_SIM_DIR"); chosen && chosen[0] == '/') return chosen;
  const std::string self = platform::ExecutablePath();
  const std::string build = QUORVEL_BUILD_DIR;
  if (self.rfind(build + "/", 0) == 0 && HasLibrary(QUORVEL_BUILD_SIM_DIR)) return QUORVEL_BUILD_SIM_DIR;
  // Installed: beside this program's own prefix, wherever that was put.
  const std::string bin = self.substr(0, self.rfind('/'));
  return bin.substr(0, bin.rfind('/')) + "/" + QUORVEL_RELATIVE_SIM_DIR;
}

}  // namespace

void UseSimulatedBoard(char** argv) {
  if (const char* marker = std::getenv(kMarker); marker && std::strcmp(marker, "1") == 0) return;
  const std::string folder = SimulatedBoardFolder();
  if (!HasLibrary(folder)) {
    std::fprintf(stderr, "quorvel: the simulated board is not installed (%s/libmpusbapi.so)\n", folder.c_str());
    std::exit(static_cast<int>(Status::CannotOpen));
  }
  std::string path = folder;
  if (const char* old = std::getenv("LD_LIBRARY_PATH"); old && *old) path += std::string(":") + old;
  setenv("LD_LIBRARY_PATH", path.c_str(), 1);
  setenv(kMarker, "1", 1);
  setenv("QUORVEL_SIM_QUIET", "1", 0);
  platform::ExecuteSelfAgain(argv);
  std::fprintf(stderr, "quorvel: cannot start again on the simulated board: %s\n", std::strerror(errno));
  std::exit(static_cast<int>(Status::CannotOpen));
}

}  // namespace cli
