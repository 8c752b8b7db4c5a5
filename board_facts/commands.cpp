/*
 * Answers questions about commands, modes and field kinds by scanning the constant tables of the
 * header; it keeps no state of its own. Rows are handed out as pointers or references into those
 * tables, so callers never free them, and an unknown command or mode comes back as nullptr or
 * nullopt. FieldChoices and the general case of FieldAccepts both take a kind's range from
 * FieldKindOf, so help text and range check follow the same row.
 */
#include "board_facts/commands.h"

#include <cctype>
#include <string>
#include <vector>

#include "bytes/hex.h"

namespace board_facts {

const char* ModeName(int mode) { return mode >= 0 && mode < kModeCount ? kModes[mode].name : nullptr; }

std::optional<int> ModeNumber(std::string_view name) {
  for (const ModeFacts& facts : kModes) {
    const std::string_view known = facts.name;
    if (name.size() != known.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      // Only the typed character is upper-cased, so the names in kModes must stay upper-case to
      // match. The cast matters because toupper is undefined for negative char values.
      same = std::toupper(static_cast<unsigned char>(name[i])) == static_cast<unsigned char>(known[i]);
    }
    if (same) return static_cast<int>(facts.mode);
  }
  return std::nullopt;
}

const FieldKindFacts& FieldKindOf(FieldKind kind) {
  for (const FieldKindFacts& facts : kFieldKinds) {
    if (facts.kind == kind) return facts;
  }
  return kFieldKinds[0];  // not reached: the table has every kind (board_facts_test)
}

std::string FieldChoices(FieldKind kind) {
  const FieldKindFacts& facts = FieldKindOf(kind);
  const auto listed = [&](auto nameOf) {
    std::string list;
    for (int value = 0; value < facts.values; ++value) {
      // With three values the separators give "A", ", B", " or C".
      if (value > 0) list += value + 1 == facts.values ? " or " : ", ";
      list += nameOf(value);
    }
    return list;
  };
  switch (facts.entry) {
    case FieldEntry::Letter: return listed([](int value) { return std::string(1, static_cast<char>('A' + value)); });
    case FieldEntry::Hex: return "00-" + bytes::HexUpper(static_cast<unsigned>(facts.values - 1), 2);
    case FieldEntry::Decimal: return "0-" + std::to_string(facts.values - 1);
    case FieldEntry::ModeName:
      return listed([](int value) {
        // ModeName gives nullptr past the last mode, which a std::string must not be built from;
        // the row's count of kModeCount keeps value below that.
        std::string name = ModeName(value);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
      });
    case FieldEntry::FromText: return "";
  }
  return "";
}

bool FieldAccepts(FieldKind kind, int value) {
  if (value < 0 || value > 0xFF) return false;
  switch (kind) {
    // The option bits are masked off first: 0x81 is mode 1 and passes, 0x03 is refused.
    case FieldKind::ModeByte: return (value & kModeNumberMask) < kModeCount;
    case FieldKind::TextLength: return true;
    default: return value < FieldKindOf(kind).values;
  }
}

const ResultKindFacts& ResultKindOf(ResultKind kind) {
  for (const ResultKindFacts& facts : kResultKinds) {
    if (facts.kind == kind) return facts;
  }
  return kResultKinds[0];  // not reached: the table has every kind (board_facts_test)
}

const CommandFacts* FindToolCommand(std::string_view toolName) {
  for (const CommandFacts& command : kCommands) {
    if (toolName == command.toolName) return &command;
  }
  return nullptr;
}

int TextStartCell(const CommandFacts& command, std::span<const int> arguments) {
  int cell = 0;
  std::size_t given = 0;
  for (std::size_t i = 0; i < command.fieldCount && given < arguments.size(); ++i) {
    const FieldKind kind = command.fieldKinds[i];
    // The length is not among the arguments, so it is skipped without advancing `given`.
    if (kind == FieldKind::TextLength) continue;
    const int value = arguments[given++];
    if (kind == FieldKind::Line) cell += value * kLcdColumns;
    if (kind == FieldKind::Column) cell += value;
  }
  return cell;
}

const CommandFacts* FindCommand(std::string_view text) {
  for (const CommandFacts& command : kCommands) {
    // The match is case-sensitive, and a text shorter than two characters finds no row.
    if (text.substr(0, 2) == command.code) return &command;
  }
  return nullptr;
}

std::string UnansweredInNoReplyCodes() {
  // Gathered first, because " and " can be placed only once the last code is known.
  std::vector<std::string> codes;
  for (const CommandFacts& command : kCommands) {
    if (command.UnansweredInNoReply()) codes.emplace_back(command.code);
  }
  std::string list;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) list += i + 1 == codes.size() ? " and " : ", ";
    list += codes[i];
  }
  return list;
}

}  // namespace board_facts
