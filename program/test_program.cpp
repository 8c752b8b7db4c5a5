/*
 * Settles what a run's test program is called, from the script's path or the nearest source that
 * is set.
 */
#include "program/test_program.h"

namespace program {

std::string DefaultProgramName(const std::string& scriptPath) {
  if (scriptPath.empty() || scriptPath == "-") return kCommandLineProgram;
  std::string name = scriptPath;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // The size test leaves a bare "/" whole instead of cutting it to nothing.
  if (const auto slash = name.rfind('/'); slash != std::string::npos && slash + 1 < name.size()) {
    name = name.substr(slash + 1);
  }
  return name;
}

std::optional<std::string> Nearest(const ProgramSources& sources) {
  if (sources.commandLine) return sources.commandLine;
  if (sources.header) return sources.header;
  return sources.stationFile;
}

}  // namespace program
