/*
 * Turns environment-style text into settings for a simulated board, converts fault lists to and
 * from text, and puts both onto a hosted board. ReadSimSettings gathers values and complaints
 * without touching a board. PrepareBoard later applies them, first the outside world, then the
 * faults, then the plug. Fault words and their written forms come from the constant tables in the
 * header, so parsing, listing and refusal messages use the same spelling.
 */
#include "board_sim/sim_settings.h"

#include <cstdio>
#include <string_view>

#include "board_facts/port_letters.h"
#include "bytes/numbers.h"
#include "bytes/hex.h"

namespace board_sim {

namespace {

// Callers treat a negative result as "no such port" and check it before using the result as an
// array index.
int PortIndex(char c) { return board_facts::PortOfLetter(c); }

// A whole number in the given base within [0, max], at most eight
// characters, a hex one with an optional "0x"; nullopt otherwise.
std::optional<unsigned long> Number(const std::string& text, bytes::Base base, unsigned long max) {
  // Counts an "0x" prefix too, so a prefixed hex number has at most six digits.
  if (text.size() > 8) return std::nullopt;
  std::string_view digits = text;
  // Needs more than two characters, so a bare "0x" keeps its prefix rather than becoming an empty
  // number.
  if (base == bytes::Base::Hex && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
  }
  const auto value = bytes::ParseDigits(digits, base, 8, max);
  if (!value) return std::nullopt;
  return static_cast<unsigned long>(*value);
}

// Calls `entry(key, value)` for each "key:value" of a comma-separated list;
// an entry without a colon, or one `entry` refuses, is a problem.
void ForEachEntry(const char* name, const std::string& list, SimSettings& settings,
                  const std::function<bool(const std::string&, const std::string&)>& entry) {
  std::size_t start = 0;
  // With a trailing comma, start equals the list's size; substr then gives an empty item, which is
  // skipped without a problem.
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) {
      const std::size_t colon = item.find(':');
      // Splits at the first colon, so any later colon stays in the value and is left for `entry`
      // to judge.
      if (colon == std::string::npos || !entry(item.substr(0, colon), item.substr(colon + 1))) {
        settings.problems.push_back(std::string(name) + ": '" + item + "' is not understood; ignored");
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// Matches exact lower-case words only; "ON" gives nullopt, which ReadSimSettings reports and
// ignores.
std::optional<bool> Flag(const char* value) {
  const std::string v = value;
  if (v == "1" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "no" || v == "off") return false;
  return std::nullopt;
}

}  // namespace

SimSettings ReadSimSettings(const std::function<const char*(const char*)>& lookup) {
  SimSettings settings;
  const auto flag = [&](const char* name, auto apply) {
    const char* value = lookup(name);
    // An empty value counts as unset, so it leaves the default and reports no problem.
    if (!value || !*value) return;
    if (const auto on = Flag(value)) {
      apply(*on);
    } else {
      settings.problems.push_back(std::string(name) + ": '" + value + "' is not 0 or 1; ignored");
    }
  };
  flag("QUORVEL_SIM_LOOPBACK", [&](bool on) { settings.loopback = on; });
  flag("QUORVEL_SIM_SILENT", [&](bool on) { settings.silent = on; });
  flag("QUORVEL_SIM_UNPLUGGED", [&](bool on) {
    settings.unplugged = on;
    if (on) {
      settings.unpluggedBy = "QUORVEL_SIM_UNPLUGGED=1 in this program's environment; without it the board is plugged in";
    }
  });

  if (const char* value = lookup("QUORVEL_SIM_INPUTS")) {
    ForEachEntry("QUORVEL_SIM_INPUTS", value, settings, [&](const std::string& key, const std::string& levels) {
      const auto byte = Number(levels, bytes::Base::Hex, 0xFF);
      // The port is checked before it becomes an index; a refused entry stores nothing, and the
      // entries after it are still read.
      if (key.size() != 1 || PortIndex(key[0]) < 0 || !byte) return false;
      settings.inputs[static_cast<std::size_t>(PortIndex(key[0]))] = static_cast<std::uint8_t>(*byte);
      return true;
    });
  }
  if (const char* value = lookup("QUORVEL_SIM_HOLD")) {
    ForEachEntry("QUORVEL_SIM_HOLD", value, settings, [&](const std::string& key, const std::string& level) {
      if (key.size() != 2 || PortIndex(key[0]) < 0 || key[1] < '0' || key[1] > '7' || (level != "0" && level != "1")) {
        return false;
      }
      const auto port = static_cast<std::size_t>(PortIndex(key[0]));
      // For "C5:1" the bit is 1 << 5 = 0x20, set in both the mask and the levels. For "B3:0" the
      // bit 0x08 goes into the mask alone, and the zero level bit holds the line low.
      const auto bit = static_cast<std::uint8_t>(1u << (key[1] - '0'));
      settings.holdMask[port] |= bit;
      if (level == "1") settings.holdLevels[port] |= bit;
      return true;
    });
  }
  if (const char* value = lookup("QUORVEL_SIM_ADC")) {
    ForEachEntry("QUORVEL_SIM_ADC", value, settings, [&](const std::string& key, const std::string& input) {
      // The limit is the last channel number, which keeps the index below inside the array.
      const auto channel = Number(key, bytes::Base::Decimal, board_facts::kAdChannels - 1);
      const auto level = Number(input, bytes::Base::Decimal, board_facts::kAdMaximum);
      if (!channel || !level) return false;
      settings.adc[*channel] = static_cast<std::uint16_t>(*level);
      return true;
    });
  }
  if (const char* value = lookup("QUORVEL_SIM_FAULT"); value && *value) {
    std::string why;
    settings.faults = ParseFaults(value, why);
    if (!settings.faults) {
      settings.problems.push_back("QUORVEL_SIM_FAULT: " + why + "; the board stays unplugged for this program");
      // Starts again from default faults, so nothing from the refused list takes effect apart from
      // the board being unplugged.
      settings.faults = Faults{};
      settings.faults->plugged = false;
      settings.unpluggedBy = "QUORVEL_SIM_FAULT is refused (" + why +
                             "); correct or unset it to plug the board in";
    } else if (!settings.faults->plugged && settings.unpluggedBy.empty()) {
      settings.unpluggedBy = std::string("QUORVEL_SIM_FAULT asks for it in this program's environment; without '") +
                             FaultOf(FaultKind::Unplugged).name + "' there the board is plugged in";
    }
  }
  if (const char* value = lookup("QUORVEL_SIM_BOARDS"); value && *value) {
    const auto count = Number(value, bytes::Base::Decimal, kMaxBoards);
    // Number accepts 0, so the lower bound is checked here; a refused value leaves the default of
    // one board.
    if (count && *count >= 1) {
      settings.boards = static_cast<unsigned>(*count);
    } else {
      settings.problems.push_back(std::string("QUORVEL_SIM_BOARDS: '") + value + "' is not a number of boards from 1 to " +
                                  std::to_string(kMaxBoards) + "; one board");
    }
  }
  if (const char* value = lookup("QUORVEL_SIM_REPLY_DELAY_MS"); value && *value) {
    if (const auto ms = Number(value, bytes::Base::Decimal, kMaxReplyDelayMs)) {
      settings.replyDelayMs = static_cast<unsigned>(*ms);
    } else {
      settings.problems.push_back(std::string("QUORVEL_SIM_REPLY_DELAY_MS: '") + value +
                                  "' is not a number of milliseconds up to " + std::to_string(kMaxReplyDelayMs) +
                                  "; ignored");
    }
  }
  return settings;
}

namespace {

const GarbleFacts* GarbleNamed(const std::string& name) {
  for (const GarbleFacts& facts : kGarbles) {
    // The row for no garbling has a null name, which must be skipped before the comparison.
    if (facts.name && name == facts.name) return &facts;
  }
  return nullptr;
}

// The value of "name:value" when `item` is one for this fault; nullopt otherwise.
std::optional<std::string> ValueOf(const std::string& item, FaultKind kind) {
  // The colon is part of the prefix: "delay:5" gives "5", while plain "delay" gives nullopt and
  // ends up refused as an unknown fault.
  const std::string prefix = std::string(FaultOf(kind).name) + ":";
  if (item.rfind(prefix, 0) != 0) return std::nullopt;
  return item.substr(prefix.size());
}

// Writes the code as two hex digits, so code 3 becomes "error:03", or "error:03:every" when it
// applies to every frame.
std::string ErrorItem(int code, bool every) {
  const char* reach = ErrorReachOf(every).name;
  return std::string(FaultOf(FaultKind::Error).name) + ":" + bytes::HexUpper(static_cast<unsigned>(code) & 0xFF, 2) +
         (reach ? std::string(":") + reach : "");
}

}  // namespace

const FaultFacts& FaultOf(FaultKind kind) {
  for (const FaultFacts& facts : kFaultKinds) {
    if (facts.kind == kind) return facts;
  }
  return kFaultKinds[0];
}

// Indexes by position, so kErrorReach must keep its false row first and its true row second.
const ErrorReachFacts& ErrorReachOf(bool every) { return kErrorReach[every ? 1 : 0]; }

std::string FaultSyntaxList() {
  std::string list;
  const auto add = [&list](const char* syntax) { list += (list.empty() ? "" : ", ") + std::string(syntax); };
  for (const FaultFacts& facts : kFaultKinds) {
    for (const char* syntax : facts.syntax) {
      // A fault with a single form leaves its second syntax pointer null.
      if (syntax) add(syntax);
    }
  }
  for (const GarbleFacts& garble : kGarbles) {
    if (garble.name) add(garble.name);
  }
  return list;
}

const GarbleFacts& GarbleOf(Garble garble) {
  for (const GarbleFacts& facts : kGarbles) {
    if (facts.garble == garble) return facts;
  }
  return kGarbles[0];
}

std::optional<Faults> ParseFaults(const std::string& list, std::string& why) {
  Faults faults;
  // "none" is accepted only as the whole list; in "none,short" it matches no fault and the list is
  // refused.
  if (list == "none") return faults;
  // A fault that takes one value (the garble, the error, the delay) is set
  // once: two different ones cannot both hold, and keeping only the last
  // would let a test pass that asked for the other.
  std::string garbleItem, errorItem, delayItem;
  // Remembers the first item of its kind and accepts an identical repeat. With "short,wrong" the
  // second call finds "short" already stored, names both in `why` and fails.
  const auto once = [&why](std::string& seen, const std::string& item) {
    if (!seen.empty() && seen != item) {
      why = "'" + seen + "' and '" + item + "' cannot hold together; ask for one of them";
      return false;
    }
    seen = item;
    return true;
  };
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const auto delay = ValueOf(item, FaultKind::Delay);
    // A delay that is malformed or above the maximum stays nullopt, so it falls through to the
    // final refusal.
    const auto delayMs = delay ? Number(*delay, bytes::Base::Decimal, kMaxReplyDelayMs) : std::nullopt;
    if (item == FaultOf(FaultKind::NoReply).name) {
      faults.silent = true;
    } else if (item == FaultOf(FaultKind::Unplugged).name) {
      faults.plugged = false;
    } else if (const GarbleFacts* garble = GarbleNamed(item)) {
      if (!once(garbleItem, item)) return std::nullopt;
      faults.garble = garble->garble;
    } else if (delayMs) {
      faults.delayMs = static_cast<int>(*delayMs);
      // Compares the delay rebuilt from its number, so different spellings of one value do not
      // conflict.
      if (!once(delayItem, std::string(FaultOf(FaultKind::Delay).name) + ":" + std::to_string(faults.delayMs))) {
        return std::nullopt;
      }
    } else if (auto code = ValueOf(item, FaultKind::Error)) {
      const std::string everySuffix = std::string(":") + ErrorReachOf(true).name;
      // Strictly longer than the suffix, so some code must come before it. "3:every" is cut to
      // "3"; ":every" alone is not cut and fails the length check below.
      const bool every = code->size() > everySuffix.size() &&
                         code->compare(code->size() - everySuffix.size(), everySuffix.size(), everySuffix) == 0;
      if (every) code->erase(code->size() - everySuffix.size());
      // Two characters at most, which also rules out the "0x" form that Number would accept.
      const auto value = code->size() <= 2 ? Number(*code, bytes::Base::Hex, 0xFF) : std::nullopt;
      if (!value || *value == 0) {
        const FaultFacts& error = FaultOf(FaultKind::Error);
        why = "'" + item + "' is not " + error.syntax[0] + " or " + error.syntax[1] + " with EE from 01 to FF";
        return std::nullopt;
      }
      // error:3 and error:03 are one fault; compare them as the board sends them.
      if (!once(errorItem, ErrorItem(static_cast<int>(*value), every))) return std::nullopt;
      faults.errorCode = static_cast<int>(*value);
      faults.errorEvery = every;
    } else {
      // Empty items land here too, so a trailing comma refuses the whole list, unlike in
      // ForEachEntry.
      why = "'" + item + "' is not a fault (" + FaultSyntaxList() + ")";
      return std::nullopt;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return faults;
}

// Writes the faults in a fixed order whatever order they were asked in: "short,unplugged" comes
// back as "unplugged,short". Code 0 means no armed error, which is why the parser refuses it as a
// value.
std::string FaultList(const Faults& faults) {
  std::string list;
  const auto add = [&](const std::string& item) { list += (list.empty() ? "" : ",") + item; };
  if (!faults.plugged) add(FaultOf(FaultKind::Unplugged).name);
  if (faults.silent) add(FaultOf(FaultKind::NoReply).name);
  if (faults.delayMs > 0) add(std::string(FaultOf(FaultKind::Delay).name) + ":" + std::to_string(faults.delayMs));
  if (faults.errorCode != 0) add(ErrorItem(faults.errorCode, faults.errorEvery));
  if (const char* garble = GarbleOf(faults.garble).name) add(garble);
  return list.empty() ? "none" : list;
}

void ApplyFaults(const Faults& faults, HostedBoard& board) {
  board.SetPlugged(faults.plugged);
  // Replaces the whole set, so any delay, silence or error armed before is dropped unless `faults`
  // has it too.
  board.UpdateFaults([&faults](Faults& now) { now = faults; });
}

bool WantsUnplugged(const SimSettings& settings) {
  return settings.unplugged || (settings.faults && !settings.faults->plugged);
}

void PrepareBoard(const SimSettings& settings, HostedBoard& board) {
  board.UpdateModel([&](BoardModel& model) { ApplyOutsideWorld(settings, model); });
  board.UpdateFaults([&settings](Faults& faults) {
    faults.delayMs = static_cast<int>(settings.replyDelayMs);
    faults.silent = settings.silent;
  });
  // A fault list overrides the delay and silence set just above, because ApplyFaults replaces them
  // all.
  if (settings.faults) ApplyFaults(*settings.faults, board);
  // Must come last: with QUORVEL_SIM_UNPLUGGED=1 and a fault list that does not name unplugged,
  // ApplyFaults has just plugged the board in.
  if (WantsUnplugged(settings)) board.SetPlugged(false);
}

// Touches only what was set: an empty optional or a zero hold mask leaves that part of the model
// as it was.
void ApplyOutsideWorld(const SimSettings& settings, BoardModel& board) {
  if (settings.loopback) board.SetLoopback(*settings.loopback);
  for (int port = 0; port < board_facts::kPorts; ++port) {
    const auto p = static_cast<std::size_t>(port);
    if (settings.inputs[p]) board.SetInputLevels(port, *settings.inputs[p]);
    if (settings.holdMask[p]) board.HoldLines(port, settings.holdMask[p], settings.holdLevels[p]);
  }
  for (int channel = 0; channel < board_facts::kAdChannels; ++channel) {
    if (const auto& level = settings.adc[static_cast<std::size_t>(channel)]) board.SetAdcValue(channel, *level);
  }
}

}  // namespace board_sim
