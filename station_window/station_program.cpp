/*
 * Reads the station's script and optional limits file into one program. A problem in either fills
 * `error` and returns before the steps are handed over, so a refused program has none.
 */
#include "station_window/station_program.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "test_run/script.h"

namespace station_window {

namespace {

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += (all.empty() ? "" : "; ") + text;
  return all;
}

}  // namespace

Program ReadProgram(const std::string& path, const std::string& limitsPath, bool checksum) {
  Program program;
  std::ifstream file(path);
  if (!file) {
    // errno may still be 0 after a failed open; EACCES then gives the message a reason.
    program.error = "cannot open " + path + ": " + std::strerror(errno ? errno : EACCES);
    return program;
  }
  test_run::ScriptReading script = test_run::ReadScript(file, path, checksum);
  if (!script.errors.empty()) {
    program.error = Joined(script.errors);
    return program;
  }
  if (!limitsPath.empty()) {
    std::ifstream limitsFile(limitsPath);
    if (!limitsFile) {
      program.error = "limits: cannot open " + limitsPath + ": " + std::strerror(errno ? errno : EACCES);
      return program;
    }
    // Works on the script's own steps, so it has to come before they are moved out below.
    if (const auto refusals = test_run::ReadLimitsInto(limitsFile, limitsPath, "limits", script.steps,
                                                       program.testProgram);
        !refusals.empty()) {
      program.error = Joined(refusals);
      return program;
    }
  }
  program.testProgram.name = script.header.program.value_or(program::DefaultProgramName(path));
  program.testProgram.revision = script.header.revision;
  program.testProgram.scriptSha256 = script.sha256;
  // Moved last: `script.steps` is not to be used after this.
  program.steps = std::move(script.steps);
  return program;
}

}  // namespace station_window
