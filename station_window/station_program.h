// The station's test program: its script and limits file read once at
// start, as `quorvel run --limits` reads them (test_run/script.h): the steps
// with their names and limits, and the test program they are (its name,
// revision and hashes). Every line `run` takes is a step here.
#pragma once

#include <string>
#include <vector>

#include "program/test_program.h"
#include "test_run/command.h"

namespace station_window {

struct Program {
  std::vector<test_run::Command> steps;
  program::TestProgram testProgram;  // its name (the header's, else the script's file name), revision, hashes
  std::string error;  // "FILE:LINE: why" when refused (several joined by "; ")
};

// Reads the script at `path` and, unless `limitsPath` is empty, the limits
// file there, into the script's steps. `checksum`: frames carry one.
Program ReadProgram(const std::string& path, const std::string& limitsPath, bool checksum);

}  // namespace station_window
