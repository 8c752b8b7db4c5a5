#include "board_facts/commands.h"

#include <cctype>
#include <string>
#include <vector>

namespace board_facts {

const char* ModeName(int mode) { return mode >= 0 && mode < kModeCount ? kModes[mode].name : nullptr; }

std::optional<int> ModeNumber(std::string_view name) {
  for (const ModeFacts& facts : kModes) {
    const std::string_view known = facts.name;
    if (name.size() != known.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(name[i])) == static_cast<unsigned char>(known[i]);
    }
    if (same) return static_cast<int>(facts.mode);
  }
  return std::nullopt;
}

bool FieldAccepts(FieldKind kind, int value) {
  if (value < 0 || value > 0xFF) return false;
  switch (kind) {
    case FieldKind::Port: return value < kPorts;
    case FieldKind::Byte: return true;
    case FieldKind::ModeByte: return (value & kModeNumberMask) < kModeCount;
    case FieldKind::Channel: return value < kAdChannels;
    case FieldKind::Line: return value < kLcdLines;
    case FieldKind::Column: return value < kLcdColumns;
    case FieldKind::TextLength: return true;
  }
  return false;
}

const CommandFacts* FindCommand(std::string_view text) {
  for (const CommandFacts& command : kCommands) {
    if (text.substr(0, 2) == command.code) return &command;
  }
  return nullptr;
}

std::string UnansweredInNoReplyCodes() {
  std::vector<std::string> codes;
  for (const CommandFacts& command : kCommands) {
    if (command.unansweredInNoReply) codes.emplace_back(command.code);
  }
  std::string list;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) list += i + 1 == codes.size() ? " and " : ", ";
    list += codes[i];
  }
  return list;
}

}  // namespace board_facts
