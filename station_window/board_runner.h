// The station's runs on the boards: the FixtureRunner of the window, on the
// board client and the shared run engine, exactly as `quorvel run` runs the
// same program for one unit on one board (the same rows, the same record in
// the store or the spool, a JUnit file per run when the station asks).
#pragma once

#include <memory>
#include <string>

#include "station_window/fixture_run.h"
#include "station_window/station_setup.h"

namespace station_window {

struct RunnerSetup {
  std::unique_ptr<FixtureRunner> runner;
  std::string error;  // why there is none: the program refused, no board, no library
  int exitStatus = 0;  // for `error`: 2 a program or set-up that cannot be used, 3 no board
};

// Loads the USB library, reads the program and finds the fixtures.
RunnerSetup MakeBoardRunner(const StationSetup& setup);

}  // namespace station_window
