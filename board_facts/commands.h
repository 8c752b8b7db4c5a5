// The board's commands and modes, one row each: what the frame carries, what
// the reply adds, when the board answers and in which modes it works. The
// command texts (protocol), the reply check, the firmware model, quorvel's
// help and the Python package all read these rows, so a command is added
// here once and the rest follow (docs/board-protocol.md describes them).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board_facts/board_facts.h"

namespace board_facts {

// The board's modes, numbered as the low six bits of MD's mode byte.
enum class Mode : int { Pio = 0, Adc = 1, Stn = 2 };

struct ModeFacts {
  Mode mode;
  const char* name;  // as the console, the panel and the board's state show it; quorvel takes it in either case
};

inline constexpr ModeFacts kModes[] = {
    {Mode::Pio, "PIO"},
    {Mode::Adc, "ADC"},
    {Mode::Stn, "STN"},
};
inline constexpr int kModeCount = static_cast<int>(std::size(kModes));

// The name of a mode number 0..kModeCount-1 ("PIO"); nullptr for any other.
const char* ModeName(int mode);
// The number of a mode named in either case ("adc", "ADC"); nullopt otherwise.
std::optional<int> ModeNumber(std::string_view name);

// MD's mode byte: the mode in its low six bits and two frame options.
inline constexpr int kModeNumberMask = 0x3F;
inline constexpr int kModeChecksum = 0x80;  // frames carry a checksum
inline constexpr int kModeNoReply = 0x40;   // the commands marked unanswered below get no reply

// A set of modes, bit k for mode number k.
using ModeSet = unsigned;
inline constexpr ModeSet ModeBit(Mode mode) { return 1u << static_cast<int>(mode); }
inline constexpr ModeSet kAllModes = (1u << kModeCount) - 1;

// Port A belongs to the A/D converter in ADC mode and to the LCD bus in STN
// mode: commands on port A work in PIO mode only. Ports B and C work in all.
inline constexpr ModeSet PortModes(int port) { return port == 0 ? ModeBit(Mode::Pio) : kAllModes; }

// What a field of a frame holds; each is two hex digits. The range a field
// accepts follows from its kind (FieldAccepts).
enum class FieldKind { Port, Byte, ModeByte, Channel, Line, Column, TextLength };
inline constexpr std::size_t kFieldDigits = 2;

// How a person writes a field's value, in the tool and in Python.
enum class FieldEntry {
  Letter,    // a letter from A (either case): 0, 1, ...; Python also takes the number
  Hex,       // hexadecimal, 00 up
  Decimal,   // a decimal number from 0
  ModeName,  // a mode's name (kModes); the frame options are added to it when sent
  FromText,  // not written: the length of the command's text
};

// What the front ends need of each kind of field: one row per FieldKind.
struct FieldKindFacts {
  FieldKind kind;
  const char* name;      // "port": Python's argument name
  const char* argument;  // "PORT": the tool's positional argument
  FieldEntry entry;
  int values;            // it takes 0..values-1 (a ModeName: the mode number)
  const char* what;      // "a port": what a refusal says was expected
  bool inLabel;          // a result's label names it ("dir B" names the port, not the byte written)
};

inline constexpr FieldKindFacts kFieldKinds[] = {
    {FieldKind::Port, "port", "PORT", FieldEntry::Letter, kPorts, "a port", true},
    {FieldKind::Byte, "value", "HEX", FieldEntry::Hex, 0x100, "one byte in hexadecimal", false},
    {FieldKind::ModeByte, "mode", "MODE", FieldEntry::ModeName, kModeCount, "a mode", true},
    {FieldKind::Channel, "channel", "CHANNEL", FieldEntry::Decimal, kAdChannels, "a channel", true},
    {FieldKind::Line, "line", "LINE", FieldEntry::Decimal, kLcdLines, "an LCD line", true},
    {FieldKind::Column, "column", "COLUMN", FieldEntry::Decimal, kLcdColumns, "an LCD column", true},
    {FieldKind::TextLength, "length", "LENGTH", FieldEntry::FromText, 0x100, "the text's length", false},
};

// The row of a field kind.
const FieldKindFacts& FieldKindOf(FieldKind kind);
// How its values are written, for help texts: "A, B or C", "00-FF", "0-7",
// "pio, adc or stn"; empty for a length taken from the text.
std::string FieldChoices(FieldKind kind);

// Whether a field's value is in range (a TextLength is checked against the text).
bool FieldAccepts(FieldKind kind, int value);

inline constexpr std::size_t kMaxFields = 3;

// What a command's reply carries after its echo, for the front ends: how a
// result is shown, checked and returned.
enum class ResultKind {
  None,        // nothing: the result is what the command wrote
  PortLevels,  // a port's levels, two hex digits 00-FF
  AdSample,    // an A/D sample, four hex digits 0-kAdMaximum
  Text,        // characters as the board sends them
};

// What the front ends need of each kind of result: one row per ResultKind.
struct ResultKindFacts {
  ResultKind kind;
  const char* name;  // "port": how the Python package names the kind
  const char* what;  // "port value": what a reply that holds none is said to lack
  int maximum;       // the largest value a reply may hold (hex digits read as a number); -1 for text or none
};

inline constexpr ResultKindFacts kResultKinds[] = {
    {ResultKind::None, "none", "", -1},
    {ResultKind::PortLevels, "port", "port value", 0xFF},
    {ResultKind::AdSample, "sample", "A/D value", kAdMaximum},
    {ResultKind::Text, "text", "value", -1},
};

// The row of a result kind.
const ResultKindFacts& ResultKindOf(ResultKind kind);

// What a command's frame and reply do besides its fields, as bits of
// CommandFacts::flags.
enum CommandFlag : unsigned {
  kTakesText = 1u << 0,             // the fields are followed by text (its length is the TextLength field); not echoed
  kUnansweredInNoReply = 1u << 1,   // in no-reply mode the board sends nothing for it, not even an error
  kTextIsLcdCells = 1u << 2,             // its text is the LCD's cells (protocol::LcdCellsFromUtf8), not code-page text
  kSetsPort = 1u << 3,              // it changes what the port in its first field drives (directions, latch)
};

struct CommandFacts {
  const char* code;        // two letters
  const char* toolName;    // quorvel's subcommand
  const char* pythonName;  // the Python package's Board method
  const char* name;        // what it does, for help texts ("set a port's line directions")
  const char* help = "";   // what help texts add after the name and code (": bit 1 input, bit 0 output")
  std::array<FieldKind, kMaxFields> fieldKinds{};
  std::size_t fieldCount = 0;
  unsigned flags = 0;  // CommandFlag bits
  ResultKind result = ResultKind::None;
  std::size_t valueLength = 0;  // characters of value the reply adds after the echo
  ModeSet modes = kAllModes;    // the modes it works in (and, for a port field, PortModes of that port)

  constexpr bool TakesText() const { return (flags & kTakesText) != 0; }
  constexpr bool UnansweredInNoReply() const { return (flags & kUnansweredInNoReply) != 0; }
  constexpr bool TextIsLcdCells() const { return (flags & kTextIsLcdCells) != 0; }
  constexpr std::size_t EchoLength() const { return 2 + fieldCount * kFieldDigits; }
  // The fields a person gives (all but a length taken from the text).
  constexpr std::size_t ArgumentCount() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < fieldCount; ++i) count += fieldKinds[i] != FieldKind::TextLength;
    return count;
  }
  constexpr std::size_t ReplyLength() const { return EchoLength() + valueLength; }
};

// In no-reply mode the console still waits for PI and AD, so those are
// always answered.
inline constexpr CommandFacts kCommands[] = {
    {.code = "PD", .toolName = "dir", .pythonName = "direction", .name = "set a port's line directions",
     .help = ": bit 1 input, bit 0 output", .fieldKinds = {FieldKind::Port, FieldKind::Byte}, .fieldCount = 2,
     .flags = kUnansweredInNoReply | kSetsPort},
    {.code = "PO", .toolName = "out", .pythonName = "write", .name = "write a port's output latch",
     .fieldKinds = {FieldKind::Port, FieldKind::Byte}, .fieldCount = 2, .flags = kUnansweredInNoReply | kSetsPort},
    {.code = "PI", .toolName = "in", .pythonName = "read", .name = "read a port's levels",
     .fieldKinds = {FieldKind::Port}, .fieldCount = 1, .result = ResultKind::PortLevels, .valueLength = 2},
    {.code = "MD", .toolName = "mode", .pythonName = "mode", .name = "set the board's mode",
     .fieldKinds = {FieldKind::ModeByte}, .fieldCount = 1, .flags = kUnansweredInNoReply},
    {.code = "AD", .toolName = "adc", .pythonName = "adc", .name = "sample an A/D channel",
     .fieldKinds = {FieldKind::Channel}, .fieldCount = 1, .result = ResultKind::AdSample, .valueLength = 4,
     .modes = ModeBit(Mode::Adc)},
    {.code = "LD", .toolName = "lcd", .pythonName = "lcd", .name = "write text on the LCD",
     .fieldKinds = {FieldKind::Line, FieldKind::Column, FieldKind::TextLength}, .fieldCount = 3,
     .flags = kTakesText | kUnansweredInNoReply | kTextIsLcdCells, .modes = ModeBit(Mode::Stn)},
};

// Whether rows are sound together: codes of two letters, each code, tool
// name and Python name once, a value exactly where a result kind says so.
// A second row with a code would make a frame the board refuses and no
// method; checked when the table compiles.
consteval bool RowsAreSound(std::span<const CommandFacts> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CommandFacts& row = rows[i];
    if (std::string_view(row.code).size() != 2 || row.fieldCount > kMaxFields) return false;
    if ((row.result == ResultKind::None) != (row.valueLength == 0)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (std::string_view(row.code) == rows[j].code || std::string_view(row.toolName) == rows[j].toolName ||
          std::string_view(row.pythonName) == rows[j].pythonName) {
        return false;
      }
    }
  }
  return true;
}
static_assert(RowsAreSound(kCommands), "two rows share a code or a name, or a row's result and value disagree");

// The row whose code begins `text` ("PI01" finds PI); nullptr when none does.
const CommandFacts* FindCommand(std::string_view text);
// The row of a tool name ("dir"); nullptr when no row has it.
const CommandFacts* FindToolCommand(std::string_view toolName);
// The LCD cell a row's text starts at (line * kLcdColumns + column), from
// its Line and Column fields among `arguments` (the fields a person gives,
// in the row's order); a field it lacks counts 0.
int TextStartCell(const CommandFacts& command, std::span<const int> arguments);
// "PD, PO, MD and LD": the codes no-reply mode leaves unanswered, in the
// table's order, for messages and help texts.
std::string UnansweredInNoReplyCodes();
// The row of a code the table holds; a code it does not hold does not compile.
consteval const CommandFacts& Command(std::string_view code) {
  for (const CommandFacts& command : kCommands) {
    if (code == command.code) return command;
  }
  throw "not a command of the board";
}

}  // namespace board_facts
