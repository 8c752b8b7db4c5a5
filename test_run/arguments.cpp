/*
 * Turns the words of a command line or script into checked values. The small parsers build on each
 * other: ParseNumber serves A/D ranges, board lists and unit keys, ParseReal the limits in real
 * numbers. Units take two steps: ParseUnits checks the arguments against each other before any
 * board comes into it, then AssignUnits matches its result to the chosen boards and returns the
 * serials in the boards' order. The unit functions and SplitScriptLine write `why` only when they
 * fail.
 */
#include "test_run/arguments.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "board_facts/board_facts.h"
#include "board_facts/commands.h"
#include "board_link/board_location.h"
#include "bytes/cp932.h"
#include "bytes/numbers.h"
#include "bytes/utf8.h"
#include "bytes/hex.h"

namespace test_run {

namespace {

std::string Lower(std::string text) {
  // The cast keeps bytes above 0x7F, as in UTF-8 text, from reaching tolower as negative values,
  // which it does not allow.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<int> ParsePort(const std::string& text) {
  if (text.size() != 1) return std::nullopt;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (c < 'A' || c > 'C') return std::nullopt;
  return c - 'A';
}

std::optional<std::uint8_t> ParseHexByte(const std::string& text) {
  std::string_view digits = text;
  // The prefix goes only when something follows it: "0x1F" is read as "1F", while a bare "0x" is
  // passed on whole.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  const auto value = bytes::ParseDigits(digits, bytes::Base::Hex, 2, 0xFF);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::optional<long> ParseNumber(const std::string& text, long low, long high) {
  // A negative bound would turn into a huge unsigned one in the cast below.
  if (high < 0) return std::nullopt;
  const auto value = bytes::ParseDigits(text, bytes::Base::Decimal, 9, static_cast<std::uint64_t>(high));
  if (!value || static_cast<long>(*value) < low) return std::nullopt;
  return static_cast<long>(*value);
}

std::optional<int> ParseMode(const std::string& text) { return board_facts::ModeNumber(text); }

std::optional<std::pair<int, int>> ParseRange(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  // The split is at the first colon, so a second one lands in the high part and fails there as no
  // digit.
  const auto low = ParseNumber(text.substr(0, colon), 0, board_facts::kAdMaximum);
  const auto high = ParseNumber(text.substr(colon + 1), 0, board_facts::kAdMaximum);
  if (!low || !high || *low > *high) return std::nullopt;
  return std::make_pair(static_cast<int>(*low), static_cast<int>(*high));
}

std::optional<double> ParseReal(const std::string& text) {
  if (text.empty() || text.size() > 64 || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  // Decimal only: no hex floats, no inf or nan, whatever strtod takes.
  if (text.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  // strtod leaves errno alone when it succeeds, so an old ERANGE would otherwise refuse a good
  // number.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The characters allowed above can still be no single number: for "2.3-1" strtod stops after
  // "2.3", and `end` short of the text's end refuses it.
  if (errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::pair<double, double>> ParseRealRange(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto low = ParseReal(text.substr(0, colon));
  const auto high = ParseReal(text.substr(colon + 1));
  if (!low || !high || *low > *high) return std::nullopt;
  return std::make_pair(*low, *high);
}

std::optional<std::vector<BoardChoice>> ParseBoardList(const std::string& text) {
  // An empty list can only mean "all": the loop below returns a list only after adding at least
  // one board.
  if (Lower(text) == "all") return std::vector<BoardChoice>{};
  std::vector<BoardChoice> boards;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    // After a trailing comma `start` equals the text's size, which substr allows; the last item is
    // then empty and is judged like the others.
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    BoardChoice choice;
    // The number is tried first, so "3" is an instance; "300" is out of range and goes on to the
    // location test.
    if (const auto number = ParseNumber(item, 0, 255)) {
      choice.instance = static_cast<int>(*number);
    } else if (board_link::IsLocationText(item)) {
      choice.location = item;
    } else {
      return std::nullopt;
    }
    if (std::find(boards.begin(), boards.end(), choice) != boards.end()) return std::nullopt;
    boards.push_back(choice);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return boards;
}

std::optional<std::vector<UnitFor>> ParseUnits(const std::vector<std::string>& given, std::string& why) {
  std::vector<UnitFor> units;
  for (const std::string& text : given) {
    UnitFor unit;
    unit.given = text;
    // Only the first '=' splits: "2=AB=1" is serial "AB=1" for instance 2.
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
      unit.serial = text;
    } else {
      unit.keyed = true;
      const std::string key = text.substr(0, equals);
      unit.serial = text.substr(equals + 1);
      if (key.empty()) {
        why = "'" + Echo(text) + "' names no board before '=' (LOCATION=SERIAL or INSTANCE=SERIAL)";
        return std::nullopt;
      }
      if (const auto number = ParseNumber(key, 0, 255)) {
        unit.instance = static_cast<int>(*number);
      } else {
        // The key is not checked as a location here; one that fits no board is refused in
        // AssignUnits.
        unit.location = key;
      }
    }
    if (unit.serial.empty()) {
      why = "'" + Echo(text) + "' names no serial";
      return std::nullopt;
    }
    for (const UnitFor& earlier : units) {
      // Checked against each earlier unit, so a plain serial passes only when it is the sole one
      // given.
      if (!earlier.keyed || !unit.keyed) {
        why = "'" + Echo(text) + "' and '" + Echo(earlier.given) +
              "': a plain SERIAL names the one board's unit; with several boards give LOCATION=SERIAL or "
              "INSTANCE=SERIAL for each";
        return std::nullopt;
      }
      // Both fields must agree: two location keys both lack an instance, so their locations
      // decide. An instance and a location that mean the same board pass here and are caught in
      // AssignUnits.
      if (earlier.instance == unit.instance && earlier.location == unit.location) {
        why = "'" + Echo(text) + "' and '" + Echo(earlier.given) + "' give two units for one board";
        return std::nullopt;
      }
    }
    units.push_back(unit);
  }
  return units;
}

std::optional<std::vector<std::string>> AssignUnits(const std::vector<UnitFor>& units,
                                                    const std::vector<ChosenBoard>& boards, std::string& why) {
  std::vector<std::string> assigned(boards.size());
  // The keyed unit that claimed each board, null while there is none; it shows both a second claim
  // and a board left out.
  std::vector<const UnitFor*> by(boards.size(), nullptr);
  // The boards as messages list them: "0 at 1-1.4, 1" when the second has no known location.
  const auto chosen = [&] {
    std::string list;
    for (const ChosenBoard& board : boards) {
      list += (list.empty() ? "" : ", ") + std::to_string(board.instance) +
              (board.location.empty() ? "" : " at " + board.location);
    }
    return list;
  };
  for (const UnitFor& unit : units) {
    if (!unit.keyed) {
      // Also refuses an empty board list, so assigned[0] below exists.
      if (boards.size() != 1) {
        why = "--unit " + Echo(unit.given) + ": the run is on " + std::to_string(boards.size()) +
              " boards (" + chosen() + "); name each board's unit as LOCATION=SERIAL or INSTANCE=SERIAL";
        return std::nullopt;
      }
      assigned[0] = unit.serial;
      continue;
    }
    // The size, one past the last index, stands for no match.
    std::size_t match = boards.size();
    for (std::size_t i = 0; i < boards.size(); ++i) {
      // A board whose location is unknown can be named by its instance only.
      const bool same = unit.instance ? boards[i].instance == *unit.instance
                                      : !boards[i].location.empty() && boards[i].location == unit.location;
      if (same) match = i;
    }
    if (match == boards.size()) {
      why = "--unit " + Echo(unit.given) + ": no board " +
            (unit.instance ? std::to_string(*unit.instance) : "at " + Echo(unit.location)) +
            " is in this run (boards: " + chosen() + ")";
      return std::nullopt;
    }
    // Reached when two different keys meet in one board, as "0=A" and "1-1.4=B" do if instance 0
    // is plugged in at 1-1.4.
    if (by[match]) {
      why = "--unit " + Echo(unit.given) + " and --unit " + Echo(by[match]->given) + " both name board " +
            std::to_string(boards[match].instance) +
            (boards[match].location.empty() ? "" : " at " + boards[match].location) + "; a board tests one unit";
      return std::nullopt;
    }
    by[match] = &unit;
    assigned[match] = unit.serial;
  }
  // A run that names units names every board's: a board without one would
  // be tested and recorded under no unit, unnoticed.
  if (!units.empty()) {
    for (std::size_t i = 0; i < boards.size(); ++i) {
      // A plain serial leaves by[0] null though its board has a unit, hence the exception. Looking
      // at the first unit is enough, since ParseUnits lets a plain serial stand only alone.
      if (by[i] || (!units.front().keyed && boards.size() == 1)) continue;
      why = "--unit: board " + std::to_string(boards[i].instance) +
            (boards[i].location.empty() ? "" : " at " + boards[i].location) +
            " has no unit; with --unit, name each board's unit (LOCATION=SERIAL or INSTANCE=SERIAL)";
      return std::nullopt;
    }
  }
  return assigned;
}

bool SplitScriptLine(const std::string& line, std::vector<std::string>& words, std::string& why) {
  words.clear();
  std::string word;
  // Kept apart from `word` being empty, so that '' or "" still counts as a word.
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // '\r' counts as a blank, so a line with a CRLF ending does not carry it into its last word.
    if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '#' && !inWord) {
      // Only outside a word: "a#b" stays one word, "a #b" gives just "a".
      break;
    } else if (c == '\'' || c == '"') {
      const auto end = line.find(c, i + 1);
      if (end == std::string::npos) {
        // `words` then holds the words before the quote; the line as a whole is refused.
        why = std::string("unterminated ") + (c == '\'' ? "single" : "double") + " quote";
        return false;
      }
      for (std::size_t j = i + 1; j < end; ++j) {
        if (c == '"' && line[j] == '\\' && j + 1 < end) ++j;
        word += line[j];
      }
      // The word stays open after the closing quote, so a'b c'd makes the one word "ab cd".
      inWord = true;
      i = end;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no blank after it to close it.
  if (inWord) words.push_back(word);
  return true;
}

}  // namespace test_run
