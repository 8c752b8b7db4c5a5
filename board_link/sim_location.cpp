/*
 * Finds the folder of the simulated libmpusbapi.so and starts the program again with it first in
 * LD_LIBRARY_PATH. The loader reads that variable at program start, so changing it in the running
 * process is not enough. An inherited environment marker stops a second restart.
 */
#include "board_link/sim_location.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/win32_api.h"

namespace board_link {

bool InBuildTree(const std::string& path) {
  const std::string build = QUORVEL_BUILD_DIR;
  // The added slash keeps siblings out: for /a/build, /a/build2/x does not match.
  return path.rfind(build + "/", 0) == 0;
}

bool HasSimulatedLibrary(const std::string& folder) {
  return access((folder + "/libmpusbapi.so").c_str(), R_OK) == 0;
}

std::string SimulatedBoardFolder(const std::string& selfPath, const std::string& installPrefix) {
  if (const char* chosen = std::getenv("QUORVEL_SIM_DIR"); chosen && chosen[0] == '/') return chosen;
  if (InBuildTree(selfPath) && HasSimulatedLibrary(QUORVEL_BUILD_SIM_DIR)) return QUORVEL_BUILD_SIM_DIR;
  return installPrefix + "/" + QUORVEL_RELATIVE_SIM_DIR;
}

std::string StartOnSimulatedBoard(char** argv) {
  // Set in the program started again, so that it does not start itself once more.
  constexpr const char* kMarker = "QUORVEL_ON_SIM";
  if (const char* marker = std::getenv(kMarker); marker && std::strcmp(marker, "1") == 0) return {};
  const std::string self = platform::ExecutablePath();
  const std::string bin = self.substr(0, self.rfind('/'));
  // Two cuts give the prefix: /opt/q/bin/prog, then /opt/q/bin, then /opt/q.
  const std::string folder = SimulatedBoardFolder(self, bin.substr(0, bin.rfind('/')));
  if (!HasSimulatedLibrary(folder)) return "the simulated board is not installed (" + folder + "/libmpusbapi.so)";
  std::string path = folder;
  // An empty old value adds no colon, since the loader takes an empty entry as the current
  // directory.
  if (const char* old = std::getenv("LD_LIBRARY_PATH"); old && *old) path += std::string(":") + old;
  setenv("LD_LIBRARY_PATH", path.c_str(), 1);
  setenv(kMarker, "1", 1);
  // The final 0 keeps a value already set.
  setenv("QUORVEL_SIM_QUIET", "1", 0);
  platform::ExecuteSelfAgain(argv);
  return std::string("cannot start again on the simulated board: ") + std::strerror(errno);
}

}  // namespace board_link
