/*
 * Turns one text command into changes on a hosted board, and one snapshot of that board into text
 * or JSON. A command is split into a verb and its arguments, and each branch checks all of them
 * before its first call on the board, so a refused command leaves the board as it was. The state
 * goes the other way through one table of fields: a row makes a JSON value from the snapshot, and
 * that same value goes into the JSON object or becomes text lines, so both forms agree.
 */
#include "board_sim/board_control.h"

#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "board_facts/commands.h"
#include "board_facts/port_letters.h"
#include "board_sim/sim_settings.h"
#include "bytes/hex.h"
#include "bytes/lcd_rom.h"
#include "bytes/numbers.h"

namespace board_sim {

namespace {

// Only the exact words count: "ON" and "1" give no value, nor does an empty argument, so a bare
// "plug" is refused.
std::optional<bool> OnOff(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

// A whole number of up to four digits in `base` within [0, max].
std::optional<int> Whole(const std::string& text, bytes::Base base, int max) {
  // The result is at most `max`, itself an int, so the cast back loses nothing. `max` must not be
  // negative: made unsigned, it would become a huge limit.
  const auto value = bytes::ParseDigits(text, base, 4, static_cast<std::uint64_t>(max));
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

std::string Hex2(unsigned value) { return bytes::HexUpper(value & 0xFF, 2); }

}  // namespace

bool ApplyControl(const std::string& command, HostedBoard& board, std::string& why) {
  // "input A=C3" gives verb "input", key "A" and value "C3". Without a space the verb is the whole
  // command; without '=' the key is the whole rest and the value is empty. Only the first '='
  // splits, so "input A=C3=1" has the value "C3=1" and fails on its length.
  const std::size_t space = command.find(' ');
  const std::string verb = command.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : command.substr(space + 1);
  const std::size_t equals = rest.find('=');
  const std::string key = rest.substr(0, equals), value = equals == std::string::npos ? "" : rest.substr(equals + 1);
  if (verb == "input") {
    const int port = key.size() == 1 ? board_facts::PortOfLetter(key[0]) : -1;
    const auto levels = Whole(value, bytes::Base::Hex, 0xFF);
    // Whole takes one to four digits, so "C" or "0C3" would pass as numbers; the length check
    // insists on both digits of the byte.
    if (port < 0 || !levels || value.size() != 2) {
      why = "input takes a port and two hex digits, as in 'input A=C3'";
      return false;
    }
    board.SetInputLevels(port, static_cast<std::uint8_t>(*levels));
    return true;
  }
  if (verb == "adc") {
    const auto channel = Whole(key, bytes::Base::Decimal, board_facts::kAdChannels - 1);
    const auto level = Whole(value, bytes::Base::Decimal, board_facts::kAdMaximum);
    // The key's length is checked too, because "03" would otherwise pass as channel 3.
    if (!channel || !level || key.size() != 1) {
      why = "adc takes a channel 0-" + std::to_string(board_facts::kAdChannels - 1) + " and a value 0-" +
            std::to_string(board_facts::kAdMaximum) + ", as in 'adc 3=512'";
      return false;
    }
    board.SetAdc(*channel, *level);
    return true;
  }
  if (verb == "plug" || verb == "loopback") {
    // Uses the whole rest, not key and value, so "plug on=1" is refused.
    const auto on = OnOff(rest);
    if (!on) {
      why = verb + " takes on or off";
      return false;
    }
    if (verb == "plug") {
      board.SetPlugged(*on);
    } else {
      board.SetLoopback(*on);
    }
    return true;
  }
  if (verb == "fault") {
    // The whole list is parsed before the board is touched. ParseFaults gets `why` for the cause,
    // so none is written here.
    const auto faults = ParseFaults(rest, why);
    if (!faults) return false;
    ApplyFaults(*faults, board);
    return true;
  }
  // Compared with the whole command, not the verb: "power-cycle now" falls through to the error.
  if (command == "power-cycle") {
    // PowerOn leaves the outside levels, the A/D inputs and the loopback plug alone. A board that
    // was pulled out is put back as well.
    board.UpdateModel([](BoardModel& model) { model.PowerOn(); });
    board.SetPlugged(true);
    return true;
  }
  why = "not a command: input, adc, plug, loopback, fault or power-cycle";
  return false;
}

namespace {

using Json = nlohmann::ordered_json;

std::string OnOffWords(const Json& value) { return value.get<bool>() ? "on" : "off"; }

// One field of the board's state: its name in the text ("mode: ADC") and in
// the JSON object, and its value. The text is written from the same value:
// a number or a string as it is, a flag by `words` (on/off unless the row
// says otherwise), a list as its items joined by spaces; a field of several
// parts (an object or a list with `linePerItem`) gets one line per part,
// "name key: ..." in the text.
struct StateField {
  const char* text;
  const char* json;
  Json (*value)(const BoardSnapshot& board, std::uint32_t instance);
  // Gets the whole value, or one part at a time when `linePerItem` is set.
  std::string (*words)(const Json& value) = nullptr;
  bool linePerItem = false;
};

// nlohmann reads a list of name and value pairs as an object. The ordered type keeps them in this
// order, which is also the order of the words on a port's text line.
Json PortState(const BoardModel& model, int port) {
  return {{"direction", Hex2(model.Direction(port))},
          {"latch", Hex2(model.Latch(port))},
          {"levels", Hex2(model.Levels(port))},
          {"inputs", Hex2(model.InputLevels(port))}};
}

// The fields in the order they are said, and JSON's keys in the order
// scripts have always seen them. A new piece of state is one row here.
const StateField kStateFields[] = {
    {.text = "board", .json = "board", .value = [](const BoardSnapshot&, std::uint32_t instance) { return Json(instance); }},
    {.text = "mode",
     .json = "mode",
     .value = [](const BoardSnapshot& b, std::uint32_t) {
       return Json(board_facts::ModeName(static_cast<int>(b.model.CurrentMode())));
     }},
    {.text = "checksum",
     .json = "checksum",
     .value = [](const BoardSnapshot& b, std::uint32_t) { return Json(b.model.ChecksumMode()); }},
    {.text = "no-reply",
     .json = "no_reply",
     .value = [](const BoardSnapshot& b, std::uint32_t) { return Json(b.model.NoReplyMode()); }},
    {.text = "port",
     .json = "ports",
     .value =
         [](const BoardSnapshot& b, std::uint32_t) {
           Json ports = Json::object();
           for (int p = 0; p < board_facts::kPorts; ++p) {
             ports[std::string(1, board_facts::kPortLetters[p])] = PortState(b.model, p);
           }
           return ports;
         },
     .words =
         [](const Json& port) {
           std::string text;
           // Gives, for example, "direction FF latch 00 levels FF inputs FF".
           for (const auto& [name, value] : port.items()) {
             text += (text.empty() ? "" : " ") + name + " " + value.get<std::string>();
           }
           return text;
         },
     .linePerItem = true},
    {.text = "adc",
     .json = "adc",
     .value =
         [](const BoardSnapshot& b, std::uint32_t) {
           Json adc = Json::array();
           for (int k = 0; k < board_facts::kAdChannels; ++k) adc.push_back(b.model.AdcValue(k));
           return adc;
         }},
    {.text = "loopback", .json = "loopback", .value = [](const BoardSnapshot& b, std::uint32_t) { return Json(b.model.Loopback()); }},
    {.text = "plugged",
     .json = "plugged",
     .value = [](const BoardSnapshot& b, std::uint32_t) { return Json(b.faults.plugged); },
     .words = [](const Json& plugged) { return std::string(plugged.get<bool>() ? "yes" : "no"); }},
    {.text = "faults", .json = "faults", .value = [](const BoardSnapshot& b, std::uint32_t) { return Json(FaultList(b.faults)); }},
    {.text = "held by",
     .json = "holder",
     .value = [](const BoardSnapshot& b, std::uint32_t) { return Json(b.holder); },
     .words =
         [](const Json& holder) {
           // 0 means that nobody holds the board. JSON keeps the bare number, so a script sees 0
           // there.
           return holder.get<int>() ? "program " + std::to_string(holder.get<int>()) : std::string("nobody");
         }},
    {.text = "lcd",
     .json = "lcd",
     .value =
         [](const BoardSnapshot& b, std::uint32_t) {
           // As an array, its lines are numbered from 0 in the text, as in "lcd 0: |...|"; the
           // bars make blank cells at either end visible.
           Json lines = Json::array();
           for (int line = 0; line < board_facts::kLcdLines; ++line) {
             lines.push_back(bytes::LcdCellsText(b.model.LcdLine(line)));
           }
           return lines;
         },
     .words = [](const Json& line) { return "|" + line.get<std::string>() + "|"; },
     .linePerItem = true},
};

// The row's own `words` goes first and must cope with the value's type itself. Strings are taken
// before dump(), which would put quotes around them. A list calls this again for each item, so 0,
// 512 and 1023 become "0 512 1023".
std::string Words(const StateField& field, const Json& value) {
  if (field.words) return field.words(value);
  if (value.is_boolean()) return OnOffWords(value);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string text;
    for (const Json& item : value) text += (text.empty() ? "" : " ") + Words(field, item);
    return text;
  }
  return value.dump();
}

std::string TextLines(const StateField& field, const Json& value) {
  if (!field.linePerItem) return std::string(field.text) + ": " + Words(field, value) + "\n";
  std::string text;
  // An object's parts are named by key ("port A: ..."), a list's parts by position.
  if (value.is_object()) {
    for (const auto& [name, item] : value.items()) text += std::string(field.text) + " " + name + ": " + Words(field, item) + "\n";
  } else {
    for (std::size_t k = 0; k < value.size(); ++k) {
      text += std::string(field.text) + " " + std::to_string(k) + ": " + Words(field, value[k]) + "\n";
    }
  }
  return text;
}

}  // namespace

std::string StateText(const HostedBoard& board, bool json) {
  // One read of the board: the state said is one the board was in.
  const BoardSnapshot snapshot = board.Snapshot();
  std::string text;
  Json out;
  for (const StateField& field : kStateFields) {
    Json value = field.value(snapshot, board.instance());
    if (json) {
      // `out` starts as null and turns into an object at the first key.
      out[field.json] = std::move(value);
    } else {
      text += TextLines(field, value);
    }
  }
  if (!json) return text;
  // A byte that is not UTF-8 would make dump() throw; it becomes U+FFFD.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace board_sim
