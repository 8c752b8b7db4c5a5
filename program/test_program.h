// Which test program a run is: its name, its revision and the SHA-256 of
// the bytes it was held to (the script's, the limits file's). Every record
// of a run carries it. Pure.
#pragma once

#include <optional>
#include <string>

namespace program {

// The program of a run from the command line alone, with no script.
inline constexpr const char* kCommandLineProgram = "-";

struct TestProgram {
  std::string name = kCommandLineProgram;
  std::optional<std::string> revision;       // none unless given
  std::optional<std::string> scriptSha256;   // none for the command line alone
  std::optional<std::string> limitsFile;     // the limits file as given
  std::optional<std::string> limitsSha256;
};

// The name a script's program has when nothing names it: the script's file
// name without its folders ("station-walk.qv"); "-" for standard input.
std::string DefaultProgramName(const std::string& scriptPath);

// Where a program's name and revision come from, nearest to the run first:
// the command line, the script's header, the station's file, then the
// default (DefaultProgramName; no revision).
struct ProgramSources {
  std::optional<std::string> commandLine;
  std::optional<std::string> header;
  std::optional<std::string> stationFile;
};
std::optional<std::string> Nearest(const ProgramSources& sources);

}  // namespace program
