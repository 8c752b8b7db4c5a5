/*
 * Recognises and reads the "#:" lines at the head of a script, one line per call. IsHeaderLine
 * must have accepted a line before ReadHeaderLine gets it. The ScriptHeader passed in carries the
 * state between calls: the line numbers it holds show which keys were already given.
 */
#include "program/script_header.h"

#include "results/run_names.h"

namespace program {

namespace {

std::string_view Trimmed(std::string_view text) {
  // The '\r' lets a line from a file with CRLF endings end cleanly. The result is a view into the
  // caller's text.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

constexpr std::string_view kForm = "a header line is '#: program = NAME' or '#: revision = REV'";

// The header's keys: what each sets and how its value is checked.
struct HeaderKey {
  // The two member pointers say where the value and its line go, so one loop serves both keys.
  std::string_view key;
  results::NameKind kind;
  std::optional<std::string> ScriptHeader::*value;
  int ScriptHeader::*line;
};
constexpr HeaderKey kHeaderKeys[] = {
    {.key = "program", .kind = results::NameKind::Program, .value = &ScriptHeader::program,
     .line = &ScriptHeader::programLine},
    {.key = "revision", .kind = results::NameKind::Revision, .value = &ScriptHeader::revision,
     .line = &ScriptHeader::revisionLine},
};

}  // namespace

bool IsHeaderLine(std::string_view line) { return Trimmed(line).starts_with("#:"); }

std::string ReadHeaderLine(std::string_view line, int number, bool afterCommand, ScriptHeader& header) {
  if (afterCommand) {
    return "a header line ('#: KEY = VALUE') comes before the script's first command";
  }
  // Dropping two characters relies on the line starting with "#:" once trimmed.
  const std::string_view body = Trimmed(Trimmed(line).substr(2));
  // The first '=' splits the line; a later one stays in the value and is left to NameProblem.
  const auto equals = body.find('=');
  if (equals == std::string_view::npos) return "has no '='; " + std::string(kForm);
  const std::string_view key = Trimmed(body.substr(0, equals));
  const std::string_view value = Trimmed(body.substr(equals + 1));
  for (const HeaderKey& row : kHeaderKeys) {
    if (row.key != key) continue;
    // A line number other than 0 marks the key as given, so `number` must not be 0.
    if (header.*row.line != 0) {
      return "the header gives the " + std::string(key) + " again (first on line " +
             std::to_string(header.*row.line) + ")";
    }
    if (value.empty()) return "the header's " + std::string(key) + " is empty; " + std::string(kForm);
    if (std::string why = results::NameProblem(row.kind, value); !why.empty()) return "the header's " + why;
    // Stored after the last check, so a refused line leaves the header as it was.
    header.*row.value = std::string(value);
    header.*row.line = number;
    return {};
  }
  return "'" + std::string(key.substr(0, 40)) + "' is not a header key; " + std::string(kForm);
}

}  // namespace program
