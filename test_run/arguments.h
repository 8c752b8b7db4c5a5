// The command-line tool's arguments as values: each parser takes the text a
// person wrote and returns the value, or nothing (the caller names the
// argument in its usage message). Pure, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bytes/readable.h"
#include "platform/cstring.h"

namespace test_run {

// "A", "B" or "C", either case: 0, 1 or 2.
std::optional<int> ParsePort(const std::string& text);
// One byte in hexadecimal: one or two digits, either case, an optional "0x".
std::optional<std::uint8_t> ParseHexByte(const std::string& text);
// A decimal whole number in [low, high], nothing else around it.
std::optional<long> ParseNumber(const std::string& text, long low, long high);
// "pio", "adc" or "stn", either case: 0, 1 or 2.
std::optional<int> ParseMode(const std::string& text);
// "LO:HI", two A/D values with LO <= HI.
std::optional<std::pair<int, int>> ParseRange(const std::string& text);
// A finite decimal number ("2.3", "-0.5", "1e-3"), nothing else around it.
std::optional<double> ParseReal(const std::string& text);
// "LO:HI", two finite numbers with LO <= HI: limits in a unit of measure.
std::optional<std::pair<double, double>> ParseRealRange(const std::string& text);

// One board of --board: an instance number, or the place it is plugged in
// (a USB port path such as "1-1.4", or "sim-2" for a simulated board).
struct BoardChoice {
  std::optional<int> instance;  // set for a number
  std::string location;         // set for a location
  bool operator==(const BoardChoice&) const = default;
  // How the person wrote it, for messages.
  std::string Text() const { return instance ? std::to_string(*instance) : location; }
};

// --board: "all" (returned as an empty list), or instance numbers 0-255 and
// locations (board_link::IsLocationText) separated by commas, each at most once.
std::optional<std::vector<BoardChoice>> ParseBoardList(const std::string& text);

// --unit: the unit under test, for one board ("SERIAL") or for each of
// several ("LOCATION=SERIAL" or "INSTANCE=SERIAL", repeated). A key of
// digits is an instance, any other a location ("1-1.4", "sim-2").
struct UnitFor {
  std::optional<int> instance;  // keyed by instance
  std::string location;         // keyed by location
  bool keyed = false;           // false: the one board's unit
  std::string serial;
  std::string given;  // the argument as written, for messages
};
// Nothing, with the reason in `why`, for an empty serial or key, a plain
// serial beside others, or one key given twice.
std::optional<std::vector<UnitFor>> ParseUnits(const std::vector<std::string>& given, std::string& why);

// A board chosen for the run, as the unit assignment sees it.
struct ChosenBoard {
  int instance = 0;
  std::string location;  // "" when the library cannot say
};
// Each chosen board's unit (in their order; "" for a board without one), or
// nothing with the reason in `why`: a plain serial with several boards, a
// unit for a board that is not chosen, two units for one board, a board
// without a unit when units are given.
std::optional<std::vector<std::string>> AssignUnits(const std::vector<UnitFor>& units,
                                                    const std::vector<ChosenBoard>& boards, std::string& why);

// Texts for frames and for a terminal: the byte toolkit's, shared with the
// Python package.
using bytes::Echo;
using bytes::kEchoLimit;
using bytes::Utf8ToCp932;

// One line of a script, split into words like a shell does for plain words:
// blanks separate, '...' and "..." quote, a backslash escapes the next
// character (outside single quotes). A '#' starting a word begins a comment.
// False with the reason in `why` for an unterminated quote.
bool SplitScriptLine(const std::string& line, std::vector<std::string>& words, std::string& why);

}  // namespace test_run
