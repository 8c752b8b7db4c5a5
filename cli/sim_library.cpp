#include "cli/sim_library.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_link/sim_location.h"
#include "cli/status.h"
#include "platform/win32_api.h"

namespace cli {

namespace {

constexpr const char* kMarker = "QUORVEL_ON_SIM";

// The simulated board's folder for this program: installed, beside its own
// prefix, wherever that was put.
std::string SimulatedBoardFolder() {
  const std::string self = platform::ExecutablePath();
  const std::string bin = self.substr(0, self.rfind('/'));
  return board_link::SimulatedBoardFolder(self, bin.substr(0, bin.rfind('/')));
}

}  // namespace

void UseSimulatedBoard(char** argv) {
  if (const char* marker = std::getenv(kMarker); marker && std::strcmp(marker, "1") == 0) return;
  const std::string folder = SimulatedBoardFolder();
  if (!board_link::HasSimulatedLibrary(folder)) {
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
