/*
 * Defines the tool's commands on a CLI11 app and turns the parsed words into a Command value.
 * AddCommands binds the options to strings in one CommandArguments; a subcommand's callback then
 * converts and checks those strings and fills the one shared Command, or throws a
 * CLI::ValidationError naming the argument. Table rows without a hand-made subcommand get theirs
 * from AddRowCommand. ScriptParser builds such an app once and uses it for line after line, so
 * Parse resets the app, the strings and the Command before it parses. Options and callbacks keep
 * addresses of these objects, which must therefore stay in place as long as the app parses.
 */
#include "cli/command.h"
#include "cli/script.h"

#include <algorithm>
#include <cctype>

#include "board_facts/board_facts.h"
#include "board_facts/commands.h"
#include "cli/arguments.h"
#include "protocol/frame.h"
#include "protocol/lcd_text.h"

namespace cli {

namespace {

// Indexed by the port number, so a label names the port from its value and not from the text
// typed: 1 gives "B".
const char* const kPortNames = "ABC";

// The parsers report a bad text as an empty optional; here that becomes the exception that ends
// the parse. It leaves the callback at once, so `out` may be only partly filled and must not be
// used afterwards.
template <class T>
T Require(const std::optional<T>& value, const std::string& argument, const std::string& text,
          const std::string& expected) {
  if (!value) throw CLI::ValidationError(argument, "'" + Echo(text) + "' is not " + expected);
  return *value;
}

// "pio, adc or stn": the modes MODE takes, as the board's table names them.
std::string ModeChoices() {
  // The separator goes before a name, and the last one gets " or ": with three modes, index 1 adds
  // ", " and index 2, where 2 + 1 equals the count, adds " or ".
  std::string choices;
  for (int mode = 0; mode < board_facts::kModeCount; ++mode) {
    if (mode > 0) choices += mode + 1 == board_facts::kModeCount ? " or " : ", ";
    // The cast to unsigned char matters because std::tolower is undefined for a negative char.
    for (const char* c = board_facts::ModeName(mode); *c; ++c) {
      choices += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
  }
  return choices;
}

// "Read a port's levels (PI)": a subcommand's description naming the board's command it sends.
std::string Sends(const char* description, const board_facts::CommandFacts& command, const char* more = "") {
  return std::string(description) + " (" + command.code + ")" + more;
}

// A field's value as a person wrote it, by its kind's way of writing it.
std::optional<int> ParseField(const board_facts::FieldKindFacts& kind, const std::string& text) {
  // Stays empty until a parser accepts the text, so a wrong length, a wrong character and a field
  // that is not typed all end in the same refusal below.
  std::optional<long> value;
  switch (kind.entry) {
    case board_facts::FieldEntry::Letter:
      if (text.size() == 1 && std::isalpha(static_cast<unsigned char>(text[0]))) {
        // Either case is taken: "b" becomes 'B' - 'A' = 1.
        value = std::toupper(static_cast<unsigned char>(text[0])) - 'A';
      }
      break;
    case board_facts::FieldEntry::Hex:
      if (const auto byte = ParseHexByte(text)) value = *byte;
      break;
    case board_facts::FieldEntry::Decimal:
      value = ParseNumber(text, 0, kind.values - 1);
      break;
    case board_facts::FieldEntry::ModeName:
      value = ParseMode(text);
      break;
    case board_facts::FieldEntry::FromText:
      break;
  }
  // The last bound for all kinds of entry. It is what limits letters: for a kind with 3 values "C"
  // gives 2 and passes, while "D" gives 3 and is refused.
  if (!value || *value < 0 || *value >= kind.values) return std::nullopt;
  return static_cast<int>(*value);
}

// What a refusal says a field should have been: "a port (A, B or C)", "a channel 0-7".
std::string FieldExpected(const board_facts::FieldKindFacts& kind) {
  // Only letter, hex and decimal fields put the kind's own description before the choices; the
  // others leave the switch and give the choices alone.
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
  // Letters and decimals are rebuilt from the parsed value, so "b" is labelled "B"; other kinds
  // keep the text as typed.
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

// The text is converted before its length is checked, because the limits count the bytes sent and
// not the UTF-8 bytes typed. A text that cannot be converted is refused with the converter's own
// reason.
CString Cp932Argument(const std::string& text) {
  CString bytes;
  std::string why;
  if (!Utf8ToCp932(text, bytes, why)) throw CLI::ValidationError("TEXT", why);
  return bytes;
}

// The refusal of a text that makes a frame longer than the board takes.
void CheckFrameLength(std::size_t textLength, bool checksum) {
  // A checksum adds two bytes to the frame, so a 10-byte text counts as 12. The carriage return is
  // not counted, and a frame of exactly the limit passes.
  const std::size_t frame = textLength + (checksum ? 2 : 0);
  if (frame > board_facts::kMaxFrameBeforeCr) {
    throw CLI::ValidationError("TEXT", "makes a frame of " + std::to_string(frame) +
                                           " bytes before its carriage return; the board takes at most " +
                                           std::to_string(board_facts::kMaxFrameBeforeCr));
  }
}

// A subcommand made from a row: a positional per field a person gives, TEXT
// when the row takes text, checked by the fields' kinds.
void AddRowCommand(CLI::App& app, Command& out, const bool& checksum, CommandArguments& arguments,
                   const board_facts::CommandFacts& row) {
  // The callback made here keeps a reference to `row`, so the table the rows come from must
  // outlive the app.
  auto* sub = app.add_subcommand(row.toolName, Sends(Sentence(row.name).c_str(), row));
  struct Field {
    const board_facts::FieldKindFacts* kind;
    std::string argument;  // PORT, or HEX2 for a row's second byte
    std::string* text;
  };
  std::vector<Field> fields;
  for (std::size_t i = 0; i < row.fieldCount; ++i) {
    const board_facts::FieldKindFacts& kind = board_facts::FieldKindOf(row.fieldKinds[i]);
    // Such a field gets no positional and no entry in out.fields, so positions in out.fields can
    // differ from those in row.fieldKinds.
    if (kind.entry == board_facts::FieldEntry::FromText) continue;
    std::string argument = kind.argument;
    // Kinds are compared by address, which relies on FieldKindOf giving the same object for the
    // same kind. The first HEX finds none before it and keeps its name; the second finds one and
    // becomes HEX2.
    const auto same = std::count_if(fields.begin(), fields.end(), [&](const Field& f) { return f.kind == &kind; });
    if (same > 0) argument += std::to_string(same + 1);
    // CLI11 keeps a reference to the string it fills. Appending to a deque leaves the earlier
    // strings where they are; a vector could move them and leave those references dangling.
    arguments.fields.emplace_back();
    sub->add_option(argument, arguments.fields.back(), board_facts::FieldChoices(kind.kind))->required();
    fields.push_back({&kind, argument, &arguments.fields.back()});
  }
  // Stays null for a row without text, which is how the callback knows that there is nothing to
  // convert.
  std::string* text = nullptr;
  if (row.text) {
    arguments.fields.emplace_back();
    text = &arguments.fields.back();
    sub->add_option("TEXT", *text, "the text, UTF-8, sent in the board's code page")->required();
  }
  // `fields` and `text` are locals of this function and are captured by value, since the callback
  // runs after it has returned. The checksum flag is captured by reference, so its value is read
  // when the callback runs and not when the app is built.
  sub->callback([&out, &checksum, &row, fields, text] {
    out.verb = Verb::Row;
    out.row = &row;
    // Values are appended below, so what an earlier parse left must go first.
    out.fields.clear();
    out.label = row.toolName;
    for (const Field& field : fields) {
      const auto value = ParseField(*field.kind, *field.text);
      if (!value) {
        throw CLI::ValidationError(field.argument, "'" + Echo(*field.text) + "' is not " + FieldExpected(*field.kind));
      }
      out.fields.push_back(*value);
      if (field.kind->inLabel) out.label += " " + FieldLabel(*field.kind, *value, *field.text);
    }
    out.text.clear();
    if (text) {
      out.text = Cp932Argument(*text);
      // The text shares the frame with the part the row itself takes up, so both lengths count
      // towards the limit.
      CheckFrameLength(row.EchoLength() + out.text.size(), checksum);
    }
  });
}

}  // namespace

// Puts the texts back to their defaults between two script lines. CLI11 writes only the options a
// line holds, so without this a --mask or --count from one line would still stand on the next.
void CommandArguments::Clear() {
  // Swapping keeps every field's string where CLI11 holds it.
  std::deque<std::string> kept;
  // Swapping deques exchanges their storage and moves no string, so the assignment below replaces
  // only an empty deque.
  kept.swap(fields);
  *this = CommandArguments{};
  fields.swap(kept);
  // The strings are emptied and not removed, because the row subcommands' options are still bound
  // to them.
  for (std::string& field : fields) field.clear();
}

// The empty filter makes CLI11 return all subcommands defined; called without an argument,
// get_subcommands returns only those that were parsed.
std::string CommandNames(const CLI::App& app) {
  std::string names;
  for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
  return names;
}

// Subcommands share strings here: dir, out and in all read raw->port. That works because only one
// subcommand is accepted in a parse. Hand-made subcommands are added before the rows, so that they
// take precedence over a row of the same name.
void AddCommands(CLI::App& app, Command& out, bool forScript, const bool& checksum, CommandArguments& arguments,
                 std::span<const board_facts::CommandFacts> rows) {
  CommandArguments* raw = &arguments;
  const auto hexExpected = "one byte in hexadecimal (00-FF)";
  const auto portExpected = "a port (A, B or C)";

  if (!forScript) {
    app.add_subcommand("list", "List the boards present and whether each can be opened")->callback([&out] {
      out.verb = Verb::List;
      out.label = "list";
    });
  }

  auto* mode = app.add_subcommand(
      "mode", Sends("Set the board's mode", board_facts::Command("MD"), ", announcing --checksum and --no-reply"));
  mode->add_option("MODE", raw->mode, ModeChoices())->required();
  mode->callback([&out, raw] {
    out.verb = Verb::Mode;
    out.mode = Require(ParseMode(raw->mode), "MODE", raw->mode, ModeChoices());
    out.label = "mode " + raw->mode;
  });

  // dir and out: a port and one byte.
  const auto portAndByte = [&](const char* name, const std::string& description, const char* byte, Verb verb) {
    // The outer lambda runs only while the app is being built, so it may capture by reference. The
    // callback inside runs later and copies what it needs; `name` is copied as a pointer, so it
    // must be a string literal or live as long as the app.
    auto* command = app.add_subcommand(name, description);
    command->add_option("PORT", raw->port, "A, B or C")->required();
    command->add_option("HEX", raw->hex, byte)->required();
    command->callback([&out, raw, hexExpected, portExpected, name, verb] {
      out.verb = verb;
      out.port = Require(ParsePort(raw->port), "PORT", raw->port, portExpected);
      out.value = Require(ParseHexByte(raw->hex), "HEX", raw->hex, hexExpected);
      out.label = std::string(name) + " " + kPortNames[out.port];
    });
  };
  portAndByte("dir", Sends("Set a port's line directions", board_facts::Command("PD"), ": bit 1 input, bit 0 output"),
              "direction byte, 00-FF", Verb::Dir);
  portAndByte("out", Sends("Write a port's output latch", board_facts::Command("PO")), "output byte, 00-FF", Verb::Out);

  auto* input = app.add_subcommand("in", Sends("Read a port's levels", board_facts::Command("PI")));
  input->add_option("PORT", raw->port, "A, B or C")->required();
  input->add_option("--expect", raw->expect, "fail (exit 1) unless the value is HEX under the mask");
  input->add_option("--mask", raw->mask, "the lines --expect compares (default FF)");
  input->callback([&out, raw, hexExpected, portExpected] {
    out.verb = Verb::In;
    out.port = Require(ParsePort(raw->port), "PORT", raw->port, portExpected);
    // out.expect stays empty when the option is missing, which differs from expecting 00.
    if (!raw->expect.empty()) out.expect = Require(ParseHexByte(raw->expect), "--expect", raw->expect, hexExpected);
    out.mask = raw->mask.empty() ? 0xFF : Require(ParseHexByte(raw->mask), "--mask", raw->mask, hexExpected);
    // Checked after both conversions, so a malformed mask is reported as such before its missing
    // --expect is.
    if (!raw->mask.empty() && !out.expect) throw CLI::ValidationError("--mask", "only means something with --expect");
    out.label = std::string("in ") + kPortNames[out.port];
  });

  auto* adc = app.add_subcommand("adc", Sends("Sample an A/D channel", board_facts::Command("AD"), ", once or repeatedly"));
  adc->add_option("CHANNEL", raw->channel, "0-7")->required();
  adc->add_option("--count", raw->count, "samples to take; 0 samples until interrupted (default 1)");
  adc->add_option("--interval", raw->interval, "milliseconds from one sample's start to the next (default 0)");
  adc->add_option("--expect-range", raw->range,
                  "LO:HI, fail (exit 1) on any sample outside it (0-1023; with --scale, in its units)");
  adc->add_option("--scale", raw->scale,
                  "the value of one count in --units: each sample is also given as count * FACTOR + --offset");
  adc->add_option("--offset", raw->offset, "with --scale: the value of a count of 0 (default 0)");
  adc->add_option("--units", raw->units, "with --scale: the unit of the scaled value and the limits (V, mA, degC)");
  adc->callback([&out, raw] {
    out.verb = Verb::Adc;
    out.channel = static_cast<int>(Require(ParseNumber(raw->channel, 0, 7), "CHANNEL", raw->channel, "a channel 0-7"));
    // The text is parsed even when the option is missing, since its default is "1". A count of 0
    // is allowed and means sampling until interrupted.
    out.count = Require(ParseNumber(raw->count, 0, 100000000), "--count", raw->count, "a count of samples");
    out.intervalMs =
        Require(ParseNumber(raw->interval, 0, 3600000), "--interval", raw->interval, "milliseconds (0-3600000)");
    if (!raw->scale.empty()) {
      program::LinearScale scale;
      scale.scale = Require(ParseReal(raw->scale), "--scale", raw->scale, "a number");
      if (!raw->offset.empty()) scale.offset = Require(ParseReal(raw->offset), "--offset", raw->offset, "a number");
      scale.units = raw->units;
      // ScaleProblem gives an empty string for a usable scale. Otherwise its sentence decides
      // which option is blamed: --units only when units were given and the sentence mentions them,
      // else --scale.
      if (const std::string why = program::ScaleProblem(scale); !why.empty()) {
        throw CLI::ValidationError(raw->units.empty() || why.find("units") == std::string::npos ? "--scale" : "--units",
                                   why);
      }
      out.scale = scale;
    } else if (!raw->offset.empty() || !raw->units.empty()) {
      // When both --offset and --units are given without --scale, --units is the one named.
      throw CLI::ValidationError(raw->units.empty() ? "--offset" : "--units", "only means something with --scale");
    }
    // Must come after the scale is settled, because the scale decides how the limits are read: as
    // real numbers in the scaled units with it, as counts from 0 to 1023 without it.
    if (!raw->range.empty() && out.scale) {
      std::tie(out.low, out.high) =
          Require(ParseRealRange(raw->range), "--expect-range", raw->range, "LO:HI in the units, LO <= HI");
    } else if (!raw->range.empty()) {
      std::tie(out.low, out.high) =
          Require(ParseRange(raw->range), "--expect-range", raw->range, "LO:HI with 0 <= LO <= HI <= 1023");
    }
    out.label = "adc " + std::to_string(out.channel);
  });

  auto* lcd = app.add_subcommand("lcd", Sends("Write text on the LCD", board_facts::Command("LD"), ", 4 lines of 20 from position POS"));
  lcd->add_option("--at", raw->position, "start position 0-79 (line * 20 + column; default 0)");
  lcd->add_option("TEXT", raw->text, "the text, UTF-8; what the LCD cannot show is refused (below)")->required();
  lcd->footer(kLcdTextHelp);
  lcd->callback([&out, raw] {
    out.verb = Verb::Lcd;
    out.position = static_cast<int>(
        Require(ParseNumber(raw->position, 0, board_facts::kLcdCells - 1), "--at", raw->position, "a position 0-79"));
    const protocol::LcdCells cells = protocol::LcdCellsFromUtf8(raw->text);
    if (!cells.ok) {
      throw CLI::ValidationError("TEXT", cells.Refusal() +
                                             " (it shows ASCII from space to '}' and half-width katakana)");
    }
    out.text = cells.cells;
    const auto room = static_cast<std::size_t>(board_facts::kLcdCells - out.position);
    // The position is at most the last cell, so the room is at least 1 and the cast never sees a
    // negative number. From position 75 of 80 there is room for 5 cells; a text of 6 is refused
    // and not wrapped.
    if (out.text.size() > room) {
      throw CLI::ValidationError("TEXT", std::to_string(out.text.size()) + " cells do not fit in the " +
                                             std::to_string(room) + " from position " +
                                             std::to_string(out.position));
    }
    out.label = "lcd " + std::to_string(out.position);
  });

  auto* rawCommand = app.add_subcommand("raw", "Send a command text framed with the options; print the reply");
  rawCommand->add_option("TEXT", raw->text, "the command text, for example PI01")->required();
  rawCommand->callback([&out, raw, &checksum] {
    out.verb = Verb::Raw;
    out.text = Cp932Argument(raw->text);
    // Tested after the conversion, so it is the bytes to be sent that must not be empty. CLI11's
    // required() only asks for an argument, and "" is one.
    if (out.text.empty()) throw CLI::ValidationError("TEXT", "is empty");
    CheckFrameLength(out.text.size(), checksum);
    out.label = "raw " + Echo(raw->text);
  });

  app.add_subcommand("selftest",
                     "Loopback self-test of ports B and C (test plug fitted): walking one and walking zero, "
                     "B drives C and C drives B; leaves B and C as inputs and the mode as found")
      ->callback([&out] {
        out.verb = Verb::Selftest;
        out.label = "selftest";
      });

  // Every row without a hand-made subcommand gets one made from the row.
  for (const board_facts::CommandFacts& row : rows) {
    // Asked anew for every row, so a name already taken by an earlier row also counts; CLI11
    // throws when a subcommand name is added twice.
    const auto subcommands = app.get_subcommands({});
    const bool handMade = std::any_of(subcommands.begin(), subcommands.end(),
                                      [&row](const CLI::App* sub) { return sub->get_name() == row.toolName; });
    if (!handMade) AddRowCommand(app, out, checksum, arguments, row);
  }

  if (forScript) {
    // Built from the same constants as the check in the callback, so the help, the refusal and the
    // accepted range agree.
    const std::string bounds =
        std::to_string(kScriptBounds.waitMinMs) + "-" + std::to_string(kScriptBounds.waitMaxMs);
    auto* wait = app.add_subcommand("wait", "Wait MS milliseconds before the next line (settling time); an "
                                            "interrupt ends it at once");
    wait->add_option("MS", raw->waitMs, "milliseconds, " + bounds)->required();
    wait->callback([&out, raw, bounds] {
      out.verb = Verb::Wait;
      out.waitMs = Require(ParseNumber(raw->waitMs, kScriptBounds.waitMinMs, kScriptBounds.waitMaxMs), "MS",
                           raw->waitMs, "milliseconds (" + bounds + ")");
      out.label = "wait " + std::to_string(out.waitMs);
    });
  }

  if (!forScript) {
    auto* run = app.add_subcommand(
        "run", "Run the commands of FILE (- for standard input), one per line, '#' comments, at most " +
                   std::to_string(kScriptMaxLines) + " lines and " + std::to_string(kScriptMaxBytes / 1024) +
                   " KiB, every line checked before anything is sent; stops at the first failure");
    run->add_option("FILE", raw->file, "the script, or - for standard input")->required();
    run->callback([&out, raw] {
      out.verb = Verb::Run;
      out.file = raw->file;
      out.label = "run " + raw->file;
    });
  }
  // Exactly one subcommand per parse: the callbacks all fill the same Command, so a second one
  // would overwrite the first.
  app.require_subcommand(1, 1);
}

}  // namespace cli

namespace cli {

// AddCommands is given the member checksum_ and not the parameter, because the callbacks keep a
// reference to it and the parameter is gone when the constructor returns.
ScriptParser::ScriptParser(bool checksum, std::span<const board_facts::CommandFacts> rows) : checksum_(checksum) {
  AddCommands(app_, parsed_, true, checksum_, raw_, rows);
}

// `words` must hold at least the command's name; for an empty list at(0) throws std::out_of_range,
// which is not a CLI::ParseError. The name is looked up first, so that an unknown one is answered
// with the list of commands a script can hold.
Command ScriptParser::Parse(const std::vector<std::string>& words) {
  for (const CLI::App* sub : app_.get_subcommands({})) {
    if (sub->get_name() == words.at(0)) {
      // These three are reset together: the app's parse state, the texts its options write to, and
      // the Command its callbacks fill. An optional value such as `expect` would otherwise pass
      // from one line to the next.
      app_.clear();
      raw_.Clear();
      parsed_ = Command{};
      // CLI11's parse of a vector takes the words from the back, so "in B" must be handed over as
      // {"B", "in"}.
      std::vector<std::string> reversed(words.rbegin(), words.rend());
      try {
        // The subcommand's callback runs inside this call. A ValidationError it throws is a
        // CLI::ParseError and goes straight to the caller; only CLI::Success is caught here.
        app_.parse(reversed);
      } catch (const CLI::Success&) {
        // --help and the like: CLI11 hands them to the program to print.
        throw CLI::ParseError("help is not a script command; run quorvel " + words.at(0) + " --help in a shell",
                              CLI::ExitCodes::ExtrasError);
      }
      // Returned as a copy, so the caller's Command is not touched when the next line resets
      // parsed_.
      return parsed_;
    }
  }
  throw CLI::ParseError("'" + Echo(words.at(0)) + "' is not a command a script can hold (" + CommandNames(app_) + ")",
                        CLI::ExitCodes::ExtrasError);
}

}  // namespace cli
