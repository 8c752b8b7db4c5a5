// The commands of quorvel as values, and their definition on a CLI11 app:
// the same definition parses the command line and each line of a script.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "board_facts/commands.h"
#include "platform/cstring.h"
#include "program/limits.h"

namespace test_run {

// Row: one of the board's commands, made from its row of the command table.
enum class Verb { None, List, Raw, Selftest, Wait, Run, Row };

struct Command {
  Verb verb = Verb::None;
  std::string label;  // how results name it: "in B", "adc 3", "raw PI01"
  // Row: the board's command and the fields a person gives, in the row's
  // order (BoardClient::Command's arguments; a mode by its number).
  const board_facts::CommandFacts* row = nullptr;
  std::vector<int> fields;
  CString text;  // code page bytes (or the LCD's cells) for a row that takes text, and raw's text
  // What the extras the tool attaches to a row add (in --expect, adc --count).
  std::optional<std::uint8_t> expect;
  std::uint8_t mask = 0xFF;
  long count = 1;  // samples; 0: until interrupted
  long intervalMs = 0;
  // adc: the limits every sample is held to (either may be missing), in
  // counts, or in the scale's units when it has one.
  std::optional<double> low;
  std::optional<double> high;
  std::optional<program::LinearScale> scale;  // adc --scale: counts in a unit
  long waitMs = 0;   // wait: the settling time
  std::string file;  // run: a path, or "-" for standard input
  int line = 0;      // the script line it came from, 0 on the command line
  // Its identity in rows, reports and the store: the script line's own name
  // ("loopback-B: in B"), else "line N: label"; on the command line, the label.
  std::string name;

  // Whether it is a row whose result is `kind`.
  bool Reads(board_facts::ResultKind kind) const { return row && row->result == kind; }
  // Its name, or "line N: label" when it has none (program/step_name.h).
  std::string StepName() const;
};

// The texts of a command's arguments as written, before they are checked.
struct CommandArguments {
  std::string expect, mask, count = "1", interval = "0", range, scale, offset, units, position = "0", text, file,
      waitMs;
  // The positionals of the subcommands made from rows, one each (a deque,
  // so that CLI11's references to them stay put).
  std::deque<std::string> fields;
  // Back to the texts as before a parse; the fields keep their places.
  void Clear();
};

// Which of the commands AddCommands makes. A parse can only choose a
// subcommand whose name is one of the command line's words, so a command
// line needs only those (a fraction of the start-up); --help, the completion
// (which reads it) and the messages that list the commands need all.
class CommandChoice {
 public:
  static CommandChoice All() { return CommandChoice(true, {}); }
  // The commands named by any of `words` (a value that happens to be a
  // command's name only adds that command).
  static CommandChoice NamedIn(std::vector<std::string> words) { return CommandChoice(false, std::move(words)); }
  bool Wants(std::string_view name) const;
  bool IsAll() const { return all_; }

 private:
  CommandChoice(bool all, std::vector<std::string> words) : all_(all), words_(std::move(words)) {}
  bool all_;
  std::vector<std::string> words_;
};

// Adds the commands as subcommands of `app` (those `choice` wants); the one that is parsed fills
// `out` (checked and converted, or a CLI::ValidationError naming the
// argument). Every row of `rows` is a subcommand made from the row: its tool
// name, a positional per field a person gives (PORT, HEX, CHANNEL, ...; TEXT
// when it takes text), its name, code and help line as help; the options the
// tool attaches to a row by its tool name (in --expect, adc --count, lcd --at)
// are added to it. Then raw and selftest. `forScript` leaves out list and
// run, which a script cannot hold, and adds wait, which only a script holds.
// TEXT arguments are UTF-8 whatever the locale. `checksum` (read when a
// command is checked, so it may be set by the same parse) says whether
// frames carry a checksum, which counts towards the board's frame limit.
// `raw` holds the texts while parsing; both must outlive `app`.
void AddCommands(CLI::App& app, Command& out, bool forScript, const bool& checksum, CommandArguments& raw,
                 std::span<const board_facts::CommandFacts> rows = board_facts::kCommands,
                 const CommandChoice& choice = CommandChoice::All());

// "mode, dir, out, ...": the subcommands of `app`, for messages.
std::string CommandNames(const CLI::App& app);

// What `quorvel lcd --help` says about the text the LCD takes.
inline constexpr const char* kLcdTextHelp =
    "TEXT is UTF-8 (whatever the locale) and must be what the LCD shows: ASCII from space to '}' and\n"
    "half-width katakana. Full-width katakana become half-width (a voiced one takes two cells: ガ -> ｶﾞ),\n"
    "full-width ASCII and the ideographic space become ASCII, 。「」、・ー their half-width forms, and\n"
    "the yen sign 0x5C. Anything else (kanji, hiragana, '~', control characters, emoji) is refused\n"
    "with exit 2 before anything is sent, naming the character and its position; so is text that\n"
    "does not fit in the cells from POS on.";

// Parses script lines with one set of definitions, built once.
class ScriptParser {
 public:
  explicit ScriptParser(bool checksum, std::span<const board_facts::CommandFacts> rows = board_facts::kCommands);
  // The command on one line's words; throws CLI::ParseError (with a message
  // naming the argument, and saying that help is not a script command for
  // --help) when they are not one.
  Command Parse(const std::vector<std::string>& words);

 private:
  bool checksum_;
  CommandArguments raw_;
  Command parsed_;
  CLI::App app_;
};

}  // namespace test_run
