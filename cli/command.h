// The commands of quorvel as values, and their definition on a CLI11 app:
// the same definition parses the command line and each line of a script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "platform/cstring.h"

namespace cli {

enum class Verb { None, List, Mode, Dir, Out, In, Adc, Lcd, Raw, Selftest, Run };

struct Command {
  Verb verb = Verb::None;
  std::string label;  // how results name it: "in B", "adc 3", "raw PI01"
  int mode = 0;
  int port = 0;
  std::uint8_t value = 0;
  std::optional<std::uint8_t> expect;
  std::uint8_t mask = 0xFF;
  int channel = 0;
  long count = 1;  // 0: until interrupted
  long intervalMs = 0;
  std::optional<std::pair<int, int>> range;
  int position = 0;
  CString text;      // code page bytes for lcd and raw
  std::string file;  // run: a path, or "-" for standard input
  int line = 0;      // the script line it came from, 0 on the command line
};

// Adds the commands as subcommands of `app`; the one that is parsed fills
// `out` (checked and converted, or a CLI::ValidationError naming the
// argument). `forScript` leaves out list and run, which a script cannot hold.
// `localeCodeset` is how TEXT arguments are encoded.
void AddCommands(CLI::App& app, Command& out, bool forScript, const std::string& localeCodeset);

}  // namespace cli
