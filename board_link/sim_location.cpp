#include "board_link/sim_location.h"

#include <unistd.h>

#include <cstdlib>

namespace board_link {

bool InBuildTree(const std::string& path) {
  const std::string build = QUORVEL_BUILD_DIR;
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

}  // namespace board_link
