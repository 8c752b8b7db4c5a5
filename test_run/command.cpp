/*
 * Declares the tool's commands as CLI11 subcommands and turns the words a person wrote into a
 * checked Command. AddCommands registers a subcommand for each chosen board row and for the
 * commands that have no row. Parsing then works in two steps: CLI11 stores the words as strings in
 * CommandArguments, and the subcommand's callback checks them and fills the Command, throwing
 * CLI::ValidationError for a value it refuses. The callbacks keep references to both objects,
 * which must therefore stay in place as long as the app is used. ScriptParser builds one such app
 * and resets it before each script line.
 */
#include "test_run/command.h"
#include "test_run/script.h"

#include <algorithm>
#include <cctype>

#include "board_facts/board_facts.h"
#include "board_facts/commands.h"
#include "test_run/arguments.h"
#include "protocol/frame.h"
#include "protocol/lcd_text.h"
#include "program/step_name.h"

namespace test_run {

std::string Command::StepName() const { return name.empty() ? program::UnnamedStepName(line, label) : name; }

namespace {

// The parsers report a refusal as an empty optional; this turns it into an exception under the
// argument's name, with a text such as "'GG' is not one byte in hexadecimal (00-FF)".
template <class T>
T Require(const std::optional<T>& value, const std::string& argument, const std::string& text,
          const std::string& expected) {
  if (!value) throw CLI::ValidationError(argument, "'" + Echo(text) + "' is not " + expected);
  return *value;
}

// "Read a port's levels (PI)": a subcommand's description naming the board's command it sends.
std::string Sends(const std::string& description, const board_facts::CommandFacts& command, const char* more = "") {
  return description + " (" + command.code + ")" + more;
}

// A field's value as a person wrote it, by its kind's way of writing it.
std::optional<int> ParseField(const board_facts::FieldKindFacts& kind, const std::string& text) {
  std::optional<long> value;
  switch (kind.entry) {
    case board_facts::FieldEntry::Letter:
      // Upper and lower case count alike: "b" and "B" both give 1. The cast to unsigned char is
      // needed because isalpha and toupper are undefined for negative values, which a UTF-8 byte
      // can be.
      if (text.size() == 1 && std::isalpha(static_cast<unsigned char>(text[0]))) {
        value = std::toupper(static_cast<unsigned char>(text[0])) - 'A';
      }
      break;
    case board_facts::FieldEntry::Hex:
      if (const auto byte = ParseHexByte(text)) value = *byte;
      break;
    case board_facts::FieldEntry::Decimal:
      // The upper bound is inclusive, hence the minus 1: a kind with 8 values takes 0 to 7.
      value = ParseNumber(text, 0, kind.values - 1);
      break;
    case board_facts::FieldEntry::ModeName:
      value = ParseMode(text);
      break;
    case board_facts::FieldEntry::FromText:
      break;
  }
  // This check covers every way of entry. A letter is bounded only here: "D" gives 3, which a kind
  // with three values refuses.
  if (!value || *value < 0 || *value >= kind.values) return std::nullopt;
  return static_cast<int>(*value);
}

// What a refusal says a field should have been: "a port (A, B or C)", "a channel 0-7".
std::string FieldExpected(const board_facts::FieldKindFacts& kind) {
  switch (kind.entry) {
    case board_facts::FieldEntry::Letter:
    case board_facts::FieldEntry::Hex: return std::string(kind.what) + " (" + board_facts::FieldChoices(kind.kind) + ")";
    case board_facts::FieldEntry::Decimal: return std::string(kind.what) + " " + board_facts::FieldChoices(kind.kind);
    case board_facts::FieldEntry::ModeName:
    case board_facts::FieldEntry::FromText: break;
  }
  return board_facts::FieldChoices(kind.kind);
}

// A field in a result's label: "B", "3", the mode as written.
std::string FieldLabel(const board_facts::FieldKindFacts& kind, int value, const std::string& written) {
  // Letters and numbers are rebuilt from the value, so "b" is labelled "B"; hexadecimal bytes and
  // mode names keep the spelling the person used.
  switch (kind.entry) {
    case board_facts::FieldEntry::Letter: return std::string(1, static_cast<char>('A' + value));
    case board_facts::FieldEntry::Decimal: return std::to_string(value);
    default: return written;
  }
}

// "Set a port's line directions": a row's name as a sentence.
std::string Sentence(const char* name) {
  std::string sentence = name;
  if (!sentence.empty()) sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  return sentence;
}

// Text that has no form in the board's code page is refused here, while the arguments are checked,
// with the converter's reason as the message.
CString Cp932Argument(const std::string& text) {
  CString bytes;
  std::string why;
  if (!Utf8ToCp932(text, bytes, why)) throw CLI::ValidationError("TEXT", why);
  return bytes;
}

// The LCD's cells for a text, which must fit from `start` on.
CString LcdArgument(const std::string& text, int start) {
  const protocol::LcdCells cells = protocol::LcdCellsFromUtf8(text);
  if (!cells.ok) {
    throw CLI::ValidationError("TEXT", cells.Refusal() + " (it shows ASCII from space to '}' and half-width katakana)");
  }
  // Room is counted in cells, not in UTF-8 bytes: one half-width katakana is three bytes but one
  // cell. From position 75 of the 80 cells five are left. `start` must not exceed kLcdCells, or
  // the cast would turn a negative difference into a huge room.
  const auto room = static_cast<std::size_t>(board_facts::kLcdCells - start);
  if (cells.cells.size() > room) {
    throw CLI::ValidationError("TEXT", std::to_string(cells.cells.size()) + " cells do not fit in the " +
                                           std::to_string(room) + " from position " + std::to_string(start));
  }
  return cells.cells;
}

// The refusal of a text that makes a frame longer than the board takes.
void CheckFrameLength(std::size_t textLength, bool checksum) {
  // The checksum adds two characters and the carriage return is not counted: a text of 10 with a
  // checksum makes 12. A frame of exactly the maximum is accepted.
  const std::size_t frame = textLength + (checksum ? 2 : 0);
  if (frame > board_facts::kMaxFrameBeforeCr) {
    throw CLI::ValidationError("TEXT", "makes a frame of " + std::to_string(frame) +
                                           " bytes before its carriage return; the board takes at most " +
                                           std::to_string(board_facts::kMaxFrameBeforeCr));
  }
}

// What the tool attaches to a row's subcommand, by the row's tool name:
// options that check its value, repeat it, or give its fields another way.
// `check` runs after the positionals and before the text; it may set the
// fields in `fieldsGiven` and the label.
struct RowExtra {
  const char* toolName;
  const char* more;  // said after the row's description
  unsigned fieldsGiven = 0;  // bit k: the k-th field a person gives comes from an option, not a positional
  // Either function may be null, as both are for `mode`, which adds only words to the description.
  void (*add)(CLI::App& sub, CommandArguments& raw) = nullptr;
  void (*check)(Command& out, const CommandArguments& raw) = nullptr;
};

const std::string kHexExpected = "one byte in hexadecimal (00-FF)";

void AddExpect(CLI::App& sub, CommandArguments& raw) {
  sub.add_option("--expect", raw.expect, "fail (exit 1) unless the value is HEX under the mask");
  sub.add_option("--mask", raw.mask, "the lines --expect compares (default FF)");
}

void CheckExpect(Command& out, const CommandArguments& raw) {
  if (!raw.expect.empty()) out.expect = Require(ParseHexByte(raw.expect), "--expect", raw.expect, kHexExpected);
  // The mask is set even without the option, so the comparison in BoardSession::Input can apply it
  // without asking whether it was given.
  out.mask = raw.mask.empty() ? 0xFF : Require(ParseHexByte(raw.mask), "--mask", raw.mask, kHexExpected);
  // The mask is used only in a comparison with an expected value, so on its own it would have no
  // effect; it is refused instead of ignored.
  if (!raw.mask.empty() && !out.expect) throw CLI::ValidationError("--mask", "only means something with --expect");
}

const std::string kAdRange = "0-" + std::to_string(board_facts::kAdMaximum);

void AddSampling(CLI::App& sub, CommandArguments& raw) {
  sub.add_option("--count", raw.count, "samples to take; 0 samples until interrupted (default 1)");
  sub.add_option("--interval", raw.interval, "milliseconds from one sample's start to the next (default 0)");
  sub.add_option("--expect-range", raw.range,
                 "LO:HI, fail (exit 1) on any sample outside it (" + kAdRange + "; with --scale, in its units)");
  sub.add_option("--scale", raw.scale,
                 "the value of one count in --units: each sample is also given as count * FACTOR + --offset");
  sub.add_option("--offset", raw.offset, "with --scale: the value of a count of 0 (default 0)");
  sub.add_option("--units", raw.units, "with --scale: the unit of the scaled value and the limits (V, mA, degC)");
}

// The scale is settled first because it decides how the range is read: as real numbers in its
// units, or as whole counts.
void CheckSampling(Command& out, const CommandArguments& raw) {
  // Count and interval are parsed even when their options are absent, so CommandArguments has to
  // start out with strings that hold valid numbers.
  out.count = Require(ParseNumber(raw.count, 0, 100000000), "--count", raw.count, "a count of samples");
  out.intervalMs = Require(ParseNumber(raw.interval, 0, 3600000), "--interval", raw.interval, "milliseconds (0-3600000)");
  if (!raw.scale.empty()) {
    program::LinearScale scale;
    scale.scale = Require(ParseReal(raw.scale), "--scale", raw.scale, "a number");
    if (!raw.offset.empty()) scale.offset = Require(ParseReal(raw.offset), "--offset", raw.offset, "a number");
    scale.units = raw.units;
    if (const std::string why = program::ScaleProblem(scale); !why.empty()) {
      // ScaleProblem gives just a sentence, and the word "units" in it decides which option is
      // blamed. Rewording that sentence can move the blame to the other option.
      throw CLI::ValidationError(why.find("units") != std::string::npos ? "--units" : "--scale", why);
    }
    out.scale = scale;
  } else if (!raw.offset.empty() || !raw.units.empty()) {
    // When both are given without a scale, --units is the one named.
    throw CLI::ValidationError(raw.units.empty() ? "--offset" : "--units", "only means something with --scale");
  }
  // With a scale the limits are in its units; without, counts.
  if (!raw.range.empty() && out.scale) {
    // Both limits are set together. With a factor of 0.02, a range of 1.5:2.5 is held against the
    // scaled value, so a count of 100, which scales to 2, passes.
    std::tie(out.low, out.high) =
        Require(ParseRealRange(raw.range), "--expect-range", raw.range, "LO:HI in the units, LO <= HI");
  } else if (!raw.range.empty()) {
    std::tie(out.low, out.high) = Require(ParseRange(raw.range), "--expect-range", raw.range,
                                          "LO:HI with 0 <= LO <= HI <= " + std::to_string(board_facts::kAdMaximum));
  }
}

const std::string kPositions = "0-" + std::to_string(board_facts::kLcdCells - 1);

void AddPosition(CLI::App& sub, CommandArguments& raw) {
  sub.add_option("--at", raw.position, "start position " + kPositions + " (line * " +
                                           std::to_string(board_facts::kLcdColumns) + " + column; default 0)");
}

void CheckPosition(Command& out, const CommandArguments& raw) {
  const long position =
      Require(ParseNumber(raw.position, 0, board_facts::kLcdCells - 1), "--at", raw.position, "a position " + kPositions);
  out.fields.at(0) = static_cast<int>(position / board_facts::kLcdColumns);
  out.fields.at(1) = static_cast<int>(position % board_facts::kLcdColumns);
  out.label = std::string(out.row->toolName) + " " + std::to_string(position);
}

// Entries are matched to rows by toolName; a row without an entry gets a plain subcommand. For
// `lcd` the bits 0b11 take fields 0 and 1 away from the positionals, because --at supplies both.
const RowExtra kRowExtras[] = {
    {.toolName = "mode", .more = ", announcing --checksum and --no-reply"},
    {.toolName = "in", .more = "", .add = AddExpect, .check = CheckExpect},
    {.toolName = "adc", .more = ", once or repeatedly", .add = AddSampling, .check = CheckSampling},
    {.toolName = "lcd", .more = ", 4 lines of 20 from position POS", .fieldsGiven = 0b11, .add = AddPosition,
     .check = CheckPosition},
};

const RowExtra* ExtraOf(const board_facts::CommandFacts& row) {
  for (const RowExtra& extra : kRowExtras) {
    // One side is made a string_view so that the characters are compared and not the two pointers.
    if (std::string_view(extra.toolName) == row.toolName) return &extra;
  }
  return nullptr;
}

// A subcommand made from a row: a positional per field a person gives
// (unless an extra gives it), TEXT when the row takes text, checked by the
// fields' kinds; the row's extras, if it has any.
void AddRowCommand(CLI::App& app, Command& out, const bool& checksum, CommandArguments& arguments,
                   const board_facts::CommandFacts& row) {
  const RowExtra* extra = ExtraOf(row);
  auto* sub = app.add_subcommand(row.toolName,
                                 Sends(Sentence(row.name), row, row.help) + (extra ? extra->more : ""));
  struct Field {
    const board_facts::FieldKindFacts* kind;
    std::size_t index;     // among the fields a person gives
    std::string argument;  // PORT, or HEX2 for a row's second byte
    std::string* text;
  };
  std::vector<Field> fields;
  std::size_t given = 0;
  for (std::size_t i = 0; i < row.fieldCount; ++i) {
    const board_facts::FieldKindFacts& kind = board_facts::FieldKindOf(row.fieldKinds[i]);
    // A field derived from the text is not asked for and takes no index, so `index` matches the
    // positions in Command::fields.
    if (kind.entry == board_facts::FieldEntry::FromText) continue;
    const std::size_t index = given++;
    // The index has already advanced here, so a field that an option supplies still keeps its
    // place and later positionals land in the right one.
    if (extra && (extra->fieldsGiven >> index) & 1u) continue;
    std::string argument = kind.argument;
    // Kinds are compared by address, which relies on FieldKindOf returning the same object for the
    // same kind. The first field keeps the bare name; the second finds one like it and becomes,
    // for example, HEX2.
    const auto same = std::count_if(fields.begin(), fields.end(), [&](const Field& f) { return f.kind == &kind; });
    if (same > 0) argument += std::to_string(same + 1);
    // CLI11 and the callback keep the address of this string. A deque leaves its elements in place
    // when it grows at the end; a vector could move them.
    arguments.fields.emplace_back();
    sub->add_option(argument, arguments.fields.back(), board_facts::FieldChoices(kind.kind))->required();
    fields.push_back({&kind, index, argument, &arguments.fields.back()});
  }
  if (extra && extra->add) extra->add(*sub, arguments);
  std::string* text = nullptr;
  if (row.TakesText()) {
    arguments.fields.emplace_back();
    text = &arguments.fields.back();
    sub->add_option("TEXT", *text,
                    row.TextIsLcdCells() ? "the text, UTF-8; what the LCD cannot show is refused (below)"
                                   : "the text, UTF-8, sent in the board's code page")
        ->required();
    if (row.TextIsLcdCells()) sub->footer(kLcdTextHelp);
  }
  CommandArguments* raw = &arguments;
  // Runs when CLI11 has parsed the words, long after this function has returned. So the local
  // `fields` is copied, while the row, the Command and the checksum flag are referred to and must
  // still exist.
  sub->callback([&out, &checksum, &row, fields, text, extra, raw] {
    out.verb = Verb::Row;
    out.row = &row;
    // Filled with zeros so that each argument has a place, including those an extra sets
    // afterwards with at().
    out.fields.assign(row.ArgumentCount(), 0);
    out.label = row.toolName;
    for (const Field& field : fields) {
      const auto value = ParseField(*field.kind, *field.text);
      if (!value) {
        throw CLI::ValidationError(field.argument, "'" + Echo(*field.text) + "' is not " + FieldExpected(*field.kind));
      }
      out.fields[field.index] = *value;
      if (field.kind->inLabel) out.label += " " + FieldLabel(*field.kind, *value, *field.text);
    }
    if (extra && extra->check) extra->check(out, *raw);
    out.text.clear();
    if (text) {
      // The start cell is worked out from the fields, so this has to follow the extra's check,
      // which for `lcd` writes the line and column.
      out.text = row.TextIsLcdCells() ? LcdArgument(*text, board_facts::TextStartCell(row, out.fields)) : Cp932Argument(*text);
      // Measured after conversion, because the limit applies to the bytes sent and not to the
      // UTF-8 text typed.
      CheckFrameLength(row.EchoLength() + out.text.size(), checksum);
    }
  });
}

}  // namespace

void CommandArguments::Clear() {
  // Swapping keeps every field's string where CLI11 holds it.
  std::deque<std::string> kept;
  kept.swap(fields);
  *this = CommandArguments{};
  fields.swap(kept);
  // The strings are emptied but not removed: the subcommands were bound to them once, when they
  // were built, and expect the same number at the same addresses.
  for (std::string& field : fields) field.clear();
}

std::string CommandNames(const CLI::App& app) {
  std::string names;
  // An empty filter makes CLI11 return the registered subcommands; the call without an argument
  // would return the ones just parsed.
  for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
  return names;
}

bool CommandChoice::Wants(std::string_view name) const {
  return all_ || std::find(words_.begin(), words_.end(), name) != words_.end();
}

// `forScript` splits the set: `list` and `run` exist only on the command line, `wait` only in
// scripts, the others in both, as far as `choice` wants them. `checksum` is a reference because
// the callbacks read it when they run, not when the commands are added.
void AddCommands(CLI::App& app, Command& out, bool forScript, const bool& checksum, CommandArguments& arguments,
                 std::span<const board_facts::CommandFacts> rows, const CommandChoice& choice) {
  CommandArguments* raw = &arguments;
  if (!forScript && choice.Wants("list")) {
    app.add_subcommand("list", "List the boards present and whether each can be opened")->callback([&out] {
      out.verb = Verb::List;
      out.label = "list";
    });
  }

  for (const board_facts::CommandFacts& row : rows) {
    if (choice.Wants(row.toolName)) AddRowCommand(app, out, checksum, arguments, row);
  }

  if (choice.Wants("raw")) {
    auto* rawCommand = app.add_subcommand("raw", "Send a command text framed with the options; print the reply");
    rawCommand->add_option("TEXT", raw->text, "the command text, for example PI01")->required();
    rawCommand->callback([&out, raw, &checksum] {
      out.verb = Verb::Raw;
      out.text = Cp932Argument(raw->text);
      // Tested after conversion and before the length, so an empty text gets its own message.
      if (out.text.empty()) throw CLI::ValidationError("TEXT", "is empty");
      CheckFrameLength(out.text.size(), checksum);
      out.label = "raw " + Echo(raw->text);
    });
  }

  if (choice.Wants("selftest")) {
    app.add_subcommand("selftest",
                       "Loopback self-test of ports B and C (test plug fitted): walking one and walking zero, "
                       "B drives C and C drives B; leaves B and C as inputs and the mode as found")
        ->callback([&out] {
          out.verb = Verb::Selftest;
          out.label = "selftest";
        });
  }

  if (forScript && choice.Wants("wait")) {
    const std::string bounds =
        std::to_string(kScriptBounds.waitMinMs) + "-" + std::to_string(kScriptBounds.waitMaxMs);
    auto* wait = app.add_subcommand("wait", "Wait MS milliseconds before the next line (settling time); an "
                                            "interrupt ends it at once");
    wait->add_option("MS", raw->waitMs, "milliseconds, " + bounds)->required();
    // `bounds` is a local string and is copied into the callback, which needs it later for the
    // refusal.
    wait->callback([&out, raw, bounds] {
      out.verb = Verb::Wait;
      out.waitMs = Require(ParseNumber(raw->waitMs, kScriptBounds.waitMinMs, kScriptBounds.waitMaxMs), "MS",
                           raw->waitMs, "milliseconds (" + bounds + ")");
      out.label = "wait " + std::to_string(out.waitMs);
    });
  }

  if (!forScript && choice.Wants("run")) {
    auto* run = app.add_subcommand(
        "run", "Run the commands of FILE (- for standard input), one per line, '#' comments, at most " +
                   std::to_string(kScriptMaxLines) + " lines and " + std::to_string(kScriptMaxBytes / 1024) +
                   " KiB, every line checked before anything is sent; stops at the first failure");
    run->add_option("FILE", raw->file, "the script, or - for standard input")->required();
    run->callback([&out, raw] {
      // Only the name is stored; the callback does not open the file.
      out.verb = Verb::Run;
      out.file = raw->file;
      out.label = "run " + raw->file;
    });
  }
  // Exactly one subcommand per parse, so CLI11 itself refuses a line with none or with two.
  app.require_subcommand(1, 1);
}

}  // namespace test_run

namespace test_run {

// The callbacks are bound to this object's own members, so it must stay at its address once built.
// The checksum setting counts here because it lengthens each frame that is checked.
ScriptParser::ScriptParser(bool checksum, std::span<const board_facts::CommandFacts> rows) : checksum_(checksum) {
  AddCommands(app_, parsed_, true, checksum_, raw_, rows);
}

// `words` must hold at least one word; at(0) throws std::out_of_range otherwise. The name is
// looked up before CLI11 sees the line so that an unknown one is answered with the list of
// commands a script can hold.
Command ScriptParser::Parse(const std::vector<std::string>& words) {
  for (const CLI::App* sub : app_.get_subcommands({})) {
    if (sub->get_name() == words.at(0)) {
      // All three are reset because clearing the app forgets what was parsed but leaves the bound
      // strings as they are. Without the other two, a --mask from one line would still be there
      // for the next.
      app_.clear();
      raw_.Clear();
      parsed_ = Command{};
      // CLI11 takes a vector of arguments last word first, so "wait 100" is passed as "100",
      // "wait".
      std::vector<std::string> reversed(words.rbegin(), words.rend());
      try {
        app_.parse(reversed);
      } catch (const CLI::Success&) {
        // --help and the like: CLI11 hands them to the program to print.
        throw CLI::ParseError("help is not a script command; run quorvel " + words.at(0) + " --help in a shell",
                              CLI::ExitCodes::ExtrasError);
      }
      // The callback has filled parsed_ during the parse. The caller gets a copy, as the next call
      // overwrites the member.
      return parsed_;
    }
  }
  throw CLI::ParseError("'" + Echo(words.at(0)) + "' is not a command a script can hold (" + CommandNames(app_) + ")",
                        CLI::ExitCodes::ExtrasError);
}

}  // namespace test_run
