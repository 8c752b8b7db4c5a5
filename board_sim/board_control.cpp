/*
 * Turns one-line text commands into calls on a hosted board, and a snapshot of that board into
 * text or JSON. ApplyControl splits a command into verb, key and value, checks them completely and
 * only then calls the board, so a refused command changes nothing and leaves its cause in `why`.
 * StateText works the other way: it takes a single snapshot and writes the same facts in one of
 * two layouts, so a new piece of state has to be added to both.
 */
#include "board_sim/board_control.h"

#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "board_facts/commands.h"
#include "board_sim/sim_settings.h"
#include "bytes/hex.h"
#include "bytes/lcd_rom.h"
#include "bytes/numbers.h"

namespace board_sim {

namespace {

std::optional<bool> OnOff(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

// A whole number of up to four digits in `base` within [0, max].
std::optional<int> Whole(const std::string& text, bytes::Base base, int max) {
  const auto value = bytes::ParseDigits(text, base, 4, static_cast<std::uint64_t>(max));
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

std::string Hex2(unsigned value) { return bytes::HexUpper(value & 0xFF, 2); }

// Indexed by port number: 0 is A, 1 is B, 2 is C.
const char kPorts[] = {'A', 'B', 'C'};

}  // namespace

bool ApplyControl(const std::string& command, HostedBoard& board, std::string& why) {
  // Splits at the first space and then at the first '=': "input A=C3" gives verb "input", key "A"
  // and value "C3". Without a space `rest` is empty, and without '=' the value is empty, which the
  // checks below refuse.
  const std::size_t space = command.find(' ');
  const std::string verb = command.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : command.substr(space + 1);
  const std::size_t equals = rest.find('=');
  const std::string key = rest.substr(0, equals), value = equals == std::string::npos ? "" : rest.substr(equals + 1);
  if (verb == "input") {
    // Lower-case letters come after upper-case ones in ASCII, so 'b' and 'B' both give 1. Other
    // characters land outside 0 to 2 ('d' gives 3, '1' gives -16) and are refused by the range
    // check.
    const int port = key.size() == 1 ? (key[0] >= 'a' ? key[0] - 'a' : key[0] - 'A') : -1;
    const auto levels = Whole(value, bytes::Base::Hex, 0xFF);
    // The length check refuses "3" and "0C3", whose values are in range but which are not exactly
    // two digits.
    if (port < 0 || port > 2 || !levels || value.size() != 2) {
      why = "input takes a port and two hex digits, as in 'input A=C3'";
      return false;
    }
    board.SetInputLevels(port, static_cast<std::uint8_t>(*levels));
    return true;
  }
  if (verb == "adc") {
    const auto channel = Whole(key, bytes::Base::Decimal, board_facts::kAdChannels - 1);
    const auto level = Whole(value, bytes::Base::Decimal, 0x3FF);
    // The one-character key keeps out spellings such as "03" for channel 3.
    if (!channel || !level || key.size() != 1) {
      why = "adc takes a channel 0-7 and a value 0-1023, as in 'adc 3=512'";
      return false;
    }
    board.SetAdc(*channel, *level);
    return true;
  }
  if (verb == "plug" || verb == "loopback") {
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
    // The whole list is parsed before any of it is applied, so a bad item cannot leave half of the
    // faults set. The cause is the one ParseFaults reports.
    const auto faults = ParseFaults(rest, why);
    if (!faults) return false;
    ApplyFaults(*faults, board);
    return true;
  }
  // Compares the whole command and not just the verb, so "power-cycle now" falls through to the
  // refusal below.
  if (command == "power-cycle") {
    // PowerOn resets what the board itself holds and leaves the input levels, A/D values and
    // loopback plug as they were. Plugging in comes second, so the board returns already reset.
    board.UpdateModel([](BoardModel& model) { model.PowerOn(); });
    board.SetPlugged(true);
    return true;
  }
  why = "not a command: input, adc, plug, loopback, fault or power-cycle";
  return false;
}

std::string StateText(const HostedBoard& board, bool json) {
  // One read of the board: the state said is one the board was in.
  const BoardSnapshot snapshot = board.Snapshot();
  const BoardModel& model = snapshot.model;
  const Faults& faults = snapshot.faults;
  const int holder = snapshot.holder;
  if (!json) {
    std::string adc;
    for (int k = 0; k < board_facts::kAdChannels; ++k) adc += (k ? " " : "") + std::to_string(model.AdcValue(k));
    std::string text = "board: " + std::to_string(board.instance()) + "\n";
    text += std::string("mode: ") + board_facts::ModeName(static_cast<int>(model.CurrentMode())) + "\n";
    text += std::string("checksum: ") + (model.ChecksumMode() ? "on" : "off") + "\n";
    text += std::string("no-reply: ") + (model.NoReplyMode() ? "on" : "off") + "\n";
    for (int p = 0; p < board_facts::kPorts; ++p) {
      text += std::string("port ") + kPorts[p] + ": direction " + Hex2(model.Direction(p)) + " latch " +
              Hex2(model.Latch(p)) + " levels " + Hex2(model.Levels(p)) + " inputs " + Hex2(model.InputLevels(p)) +
              "\n";
    }
    text += "adc: " + adc + "\n";
    text += std::string("loopback: ") + (model.Loopback() ? "on" : "off") + "\n";
    text += std::string("plugged: ") + (faults.plugged ? "yes" : "no") + "\n";
    text += "faults: " + FaultList(faults) + "\n";
    // Holder 0 means that no program holds the board; the JSON form gives the bare number instead,
    // 0 included.
    text += "held by: " + (holder ? "program " + std::to_string(holder) : std::string("nobody")) + "\n";
    // The bars show where each line begins and ends, so that blanks at its edges can be seen.
    for (int line = 0; line < board_facts::kLcdLines; ++line) {
      text += "lcd " + std::to_string(line) + ": |" + bytes::LcdCellsText(model.LcdLine(line)) + "|\n";
    }
    return text;
  }
  // Keys in the order they are written here, as scripts have seen them.
  nlohmann::ordered_json out;
  out["board"] = board.instance();
  out["mode"] = board_facts::ModeName(static_cast<int>(model.CurrentMode()));
  out["checksum"] = model.ChecksumMode();
  out["no_reply"] = model.NoReplyMode();
  out["ports"] = nlohmann::ordered_json::object();
  for (int p = 0; p < board_facts::kPorts; ++p) {
    // The JSON library reads a braced list as an object when each element is a pair that starts
    // with a string. An element of another shape here would turn the whole value into an array.
    out["ports"][std::string(1, kPorts[p])] = {{"direction", Hex2(model.Direction(p))},
                                               {"latch", Hex2(model.Latch(p))},
                                               {"levels", Hex2(model.Levels(p))},
                                               {"inputs", Hex2(model.InputLevels(p))}};
  }
  out["adc"] = nlohmann::ordered_json::array();
  for (int k = 0; k < board_facts::kAdChannels; ++k) out["adc"].push_back(model.AdcValue(k));
  out["loopback"] = model.Loopback();
  out["plugged"] = faults.plugged;
  out["faults"] = FaultList(faults);
  out["holder"] = holder;
  out["lcd"] = nlohmann::ordered_json::array();
  for (int line = 0; line < board_facts::kLcdLines; ++line) out["lcd"].push_back(bytes::LcdCellsText(model.LcdLine(line)));
  // A byte that is not UTF-8 would make dump() throw; it becomes U+FFFD.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace board_sim
