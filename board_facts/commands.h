// The board's commands and modes, one row each: what the frame carries, what
// the reply adds, when the board answers and in which modes it works. The
// command texts (protocol), the reply check, the firmware model, quorvel's
// help and the Python package all read these rows, so a command is added
// here once and the rest follow (docs/board-protocol.md describes them).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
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

struct CommandFacts {
  const char* code;      // two letters
  const char* toolName;  // quorvel's subcommand and, unless a hand-written method sends it, Python's method
  const char* name;      // what it does, for help texts
  std::array<FieldKind, kMaxFields> fieldKinds;
  std::size_t fieldCount;
  bool text;                // the fields are followed by text (its length is the TextLength field); not echoed
  std::size_t valueLength;  // characters of value the reply adds after the echo
  bool unansweredInNoReply; // in no-reply mode the board sends nothing for it, not even an error
  ModeSet modes;            // the modes it works in (and, for a port field, PortModes of that port)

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
    {"PD", "dir", "set a port's line directions", {FieldKind::Port, FieldKind::Byte}, 2, false, 0, true, kAllModes},
    {"PO", "out", "write a port's output latch", {FieldKind::Port, FieldKind::Byte}, 2, false, 0, true, kAllModes},
    {"PI", "in", "read a port's levels", {FieldKind::Port}, 1, false, 2, false, kAllModes},
    {"MD", "mode", "set the mode and the frame options", {FieldKind::ModeByte}, 1, false, 0, true, kAllModes},
    {"AD", "adc", "sample an A/D channel", {FieldKind::Channel}, 1, false, 4, false, ModeBit(Mode::Adc)},
    {"LD", "lcd", "write text on the LCD", {FieldKind::Line, FieldKind::Column, FieldKind::TextLength}, 3, true, 0,
     true, ModeBit(Mode::Stn)},
};

// The row whose code begins `text` ("PI01" finds PI); nullptr when none does.
const CommandFacts* FindCommand(std::string_view text);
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
