/*
 * Ends the program with a message on standard error when the switch to the simulated board gives a
 * reason for failing.
 */
#include "cli/sim_library.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "board_link/sim_location.h"
#include "test_run/status.h"

namespace cli {

void UseSimulatedBoard(char** argv) {
  const std::string why = board_link::StartOnSimulatedBoard(argv);
  // Only an empty reason lets the caller carry on.
  if (why.empty()) return;
  std::fprintf(stderr, "quorvel: %s\n", why.c_str());
  std::exit(static_cast<int>(test_run::Status::CannotOpen));
}

}  // namespace cli
