// A script's head may say which test program it is, in lines of their own
// before its first command:
//
//   #: program = station-walk
//   #: revision = 2026.12-b
//
// A header line begins with "#:" (blanks before it allowed); to any reader
// that does not know the header it is a comment. Its key is `program` or
// `revision`, each at most once; its value is the rest of the line, blanks
// around it trimmed, with no quoting (a '#' in it is part of the value).
// Comments and blank lines may stand among and before the header lines; a
// header line after the first command is refused, as is an unknown key, a
// line without '=' and an empty value. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace program {

struct ScriptHeader {
  std::optional<std::string> program;
  std::optional<std::string> revision;
  int programLine = 0;  // where each was given, 0 for nowhere
  int revisionLine = 0;
};

// Whether `line` is a header line (whether or not it is a good one).
bool IsHeaderLine(std::string_view line);

// Reads the header line `line` (IsHeaderLine) at `number` into `header`.
// `afterCommand`: a command stood on an earlier line. Empty when it was
// read; else why it is refused (the caller names the script and line).
std::string ReadHeaderLine(std::string_view line, int number, bool afterCommand, ScriptHeader& header);

}  // namespace program
