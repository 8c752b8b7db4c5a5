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

// The texts of a command's arguments as written, before they are checked.
struct CommandArguments {
  std::string mode, port, hex, expect, mask, channel, count = "1", interval = "0", range, position = "0", text, file;
};

// Adds the commands as subcommands of `app`; the one that is parsed fills
// `out` (checked and converted, or a CLI::ValidationError naming the
// argument). `forScript` leaves out list and run, which a script cannot hold.
// `localeCodeset` is how TEXT arguments are encoded. `raw` holds the texts
// while parsing and must outlive `app`.
void AddCommands(CLI::App& app, Command& out, bool forScript, const std::string& localeCodeset,
                 CommandArguments& raw);

// Parses script lines with one set of definitions, built once.
class ScriptParser {
 public:
  explicit ScriptParser(const std::string& localeCodeset);
  // The command on one line's words; throws CLI::ParseError (with a message
  // naming the argument) when they are not one.
  Command Parse(const std::vector<std::string>& words);

 private:
  CommandArguments raw_;
  Command parsed_;
  CLI::App app_;
};

}  // namespace cli
