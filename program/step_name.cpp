/*
 * Checks the names people give to steps, splits them off a script line and keeps them unique.
 * LeadingStepName just takes the name off; StepNameProblem judges its form and StepNames::Add
 * whether it was used before.
 */
#include "program/step_name.h"

#include <cctype>
#include <cstdio>

namespace program {

namespace {

bool NameCharacter(char c) {
  // The cast is needed because isalnum is undefined for a negative char.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
}

// A character as a message shows it: printable ASCII as itself, any other
// byte in hex, so that a name never carries a control character to a
// terminal.
std::string Shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

}  // namespace

std::string StepNameProblem(std::string_view name) {
  const std::string rule = "a step's name is 1 to " + std::to_string(kStepNameMaxLength) +
                           " letters, digits, '-', '_' and '.'";
  if (name.empty()) return "the step name is empty; " + rule;
  if (name.size() > kStepNameMaxLength) {
    return "the step name is " + std::to_string(name.size()) + " characters long; " + rule;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!NameCharacter(name[i])) {
      // Stops at the first bad character and counts from 1: "loop back" is refused for ' ' at
      // character 5.
      return "the step name holds " + Shown(name[i]) + " at character " + std::to_string(i + 1) + "; " + rule;
    }
  }
  return {};
}

std::optional<std::string> LeadingStepName(const std::vector<std::string>& words) {
  // A lone ":" counts as named and yields an empty name, which StepNameProblem then refuses.
  if (words.empty() || words.front().empty() || words.front().back() != ':') return std::nullopt;
  return words.front().substr(0, words.front().size() - 1);
}

std::string StepNames::Add(const std::string& name, int line) {
  // On a repeat, emplace leaves the first entry in place, so a third use also names the first
  // line.
  const auto [at, added] = lineOf_.emplace(name, line);
  if (added) return {};
  return "the step name " + name + " is given on line " + std::to_string(at->second) + " and again on line " +
         std::to_string(line) + "; each step's name is its own";
}

}  // namespace program
