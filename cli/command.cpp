#include "cli/command.h"
#include "cli/script.h"

#include <cctype>

#include "board_facts/board_facts.h"
#include "board_facts/commands.h"
#include "cli/arguments.h"
#include "protocol/frame.h"
#include "protocol/lcd_text.h"

namespace cli {

namespace {

const char* const kPortNames = "ABC";

template <class T>
T Require(const std::optional<T>& value, const std::string& argument, const std::string& text,
          const std::string& expected) {
  if (!value) throw CLI::ValidationError(argument, "'" + Echo(text) + "' is not " + expected);
  return *value;
}

// "pio, adc or stn": the modes MODE takes, as the board's table names them.
std::string ModeChoices() {
  std::string choices;
  for (int mode = 0; mode < board_facts::kModeCount; ++mode) {
    if (mode > 0) choices += mode + 1 == board_facts::kModeCount ? " or " : ", ";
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

CString Cp932Argument(const std::string& text) {
  CString bytes;
  std::string why;
  if (!Utf8ToCp932(text, bytes, why)) throw CLI::ValidationError("TEXT", why);
  return bytes;
}

}  // namespace

void AddCommands(CLI::App& app, Command& out, bool forScript, const bool& checksum, CommandArguments& arguments) {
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
    if (!raw->expect.empty()) out.expect = Require(ParseHexByte(raw->expect), "--expect", raw->expect, hexExpected);
    out.mask = raw->mask.empty() ? 0xFF : Require(ParseHexByte(raw->mask), "--mask", raw->mask, hexExpected);
    if (!raw->mask.empty() && !out.expect) throw CLI::ValidationError("--mask", "only means something with --expect");
    out.label = std::string("in ") + kPortNames[out.port];
  });

  auto* adc = app.add_subcommand("adc", Sends("Sample an A/D channel", board_facts::Command("AD"), ", once or repeatedly"));
  adc->add_option("CHANNEL", raw->channel, "0-7")->required();
  adc->add_option("--count", raw->count, "samples to take; 0 samples until interrupted (default 1)");
  adc->add_option("--interval", raw->interval, "milliseconds from one sample's start to the next (default 0)");
  adc->add_option("--expect-range", raw->range, "LO:HI, fail (exit 1) on any sample outside it (0-1023)");
  adc->callback([&out, raw] {
    out.verb = Verb::Adc;
    out.channel = static_cast<int>(Require(ParseNumber(raw->channel, 0, 7), "CHANNEL", raw->channel, "a channel 0-7"));
    out.count = Require(ParseNumber(raw->count, 0, 100000000), "--count", raw->count, "a count of samples");
    out.intervalMs =
        Require(ParseNumber(raw->interval, 0, 3600000), "--interval", raw->interval, "milliseconds (0-3600000)");
    if (!raw->range.empty()) {
      out.range = Require(ParseRange(raw->range), "--expect-range", raw->range, "LO:HI with 0 <= LO <= HI <= 1023");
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
    if (out.text.empty()) throw CLI::ValidationError("TEXT", "is empty");
    const std::size_t frame = out.text.size() + (checksum ? 2 : 0);
    if (frame > board_facts::kMaxFrameBeforeCr) {
      throw CLI::ValidationError("TEXT", "makes a frame of " + std::to_string(frame) +
                                             " bytes before its carriage return; the board takes at most " +
                                             std::to_string(board_facts::kMaxFrameBeforeCr));
    }
    out.label = "raw " + Echo(raw->text);
  });

  app.add_subcommand("selftest",
                     "Loopback self-test of ports B and C (test plug fitted): walking one and walking zero, "
                     "B drives C and C drives B; leaves B and C as inputs and the mode as found")
      ->callback([&out] {
        out.verb = Verb::Selftest;
        out.label = "selftest";
      });

  if (forScript) {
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
  app.require_subcommand(1, 1);
}

}  // namespace cli

namespace cli {

ScriptParser::ScriptParser(bool checksum) : checksum_(checksum) {
  AddCommands(app_, parsed_, true, checksum_, raw_);
}

Command ScriptParser::Parse(const std::vector<std::string>& words) {
  for (const CLI::App* sub : app_.get_subcommands({})) {
    if (sub->get_name() == words.at(0)) {
      app_.clear();
      raw_ = CommandArguments{};
      parsed_ = Command{};
      std::vector<std::string> reversed(words.rbegin(), words.rend());
      try {
        app_.parse(reversed);
      } catch (const CLI::Success&) {
        // --help and the like: CLI11 hands them to the program to print.
        throw CLI::ParseError("help is not a script command; run quorvel " + words.at(0) + " --help in a shell",
                              CLI::ExitCodes::ExtrasError);
      }
      return parsed_;
    }
  }
  throw CLI::ParseError("'" + Echo(words.at(0)) +
                            "' is not a command a script can hold (mode, dir, out, in, adc, lcd, raw, selftest, wait)",
                        CLI::ExitCodes::ExtrasError);
}

}  // namespace cli
