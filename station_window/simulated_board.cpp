#include "station_window/simulated_board.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "board_link/sim_location.h"
#include "platform/win32_api.h"

namespace station_window {

namespace {

constexpr const char* kMarker = "QUORVEL_ON_SIM";

}  // namespace

std::string UseSimulatedBoard(char** argv) {
  if (const char* marker = std::getenv(kMarker); marker && std::strcmp(marker, "1") == 0) return {};
  const std::string self = platform::ExecutablePath();
  const std::string bin = self.substr(0, self.rfind('/'));
  const std::string folder = board_link::SimulatedBoardFolder(self, bin.substr(0, bin.rfind('/')));
  if (!board_link::HasSimulatedLibrary(folder)) {
    return "the simulated board is not installed (" + folder + "/libmpusbapi.so)";
  }
  std::string path = folder;
  if (const char* old = std::getenv("LD_LIBRARY_PATH"); old && *old) path += std::string(":") + old;
  setenv("LD_LIBRARY_PATH", path.c_str(), 1);
  setenv(kMarker, "1", 1);
  setenv("QUORVEL_SIM_QUIET", "1", 0);
  platform::ExecuteSelfAgain(argv);
  return std::string("cannot start again on the simulated board: ") + std::strerror(errno);
}

}  // namespace station_window
