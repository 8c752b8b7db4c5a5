/*
 * Checks a run's names and tags against the table of bounds and stops at the first problem, which
 * comes back as text; an empty string means none. TagsProblem sends keys and values through
 * NameProblem, so tags obey the same rules as other names. No state is kept between calls.
 */
#include "results/run_names.h"

#include <cstdint>
#include <cstdio>
#include <unordered_set>

#include "bytes/utf8.h"

namespace results {

namespace {

std::string Hex(unsigned char byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

}  // namespace

std::string NameProblem(NameKind kind, std::string_view text) {
  const auto* bound = &kNameBounds[0];
  for (const auto& row : kNameBounds) {
    if (row.kind == kind) bound = &row;
  }
  const std::string what = bound->what;
  std::size_t characters = 0;
  // The header counts characters only; NextUtf8 moves `i` on by bytes, so a two-byte é counts
  // once.
  for (std::size_t i = 0; i < text.size(); ++characters) {
    std::uint32_t codePoint = 0;
    if (!bytes::NextUtf8(text, i, codePoint)) {
      return what + " is not UTF-8 (byte 0x" + Hex(static_cast<unsigned char>(text[i])) + " at byte " +
             std::to_string(i + 1) + ")";
    }
    if (codePoint == 0) return what + " holds a NUL character (at byte " + std::to_string(i) + ")";
  }
  if (characters > bound->maxCharacters) {
    return what + " is " + std::to_string(characters) + " characters long; at most " +
           std::to_string(bound->maxCharacters);
  }
  return {};
}

// Schema step 3 builds the same text in SQL for older rows; a change here alone would give one
// step two identities.
std::string UnnamedStepName(int line, std::string_view command) {
  if (line <= 0) return std::string(command);
  return "line " + std::to_string(line) + ": " + std::string(command);
}

std::string TagsProblem(const std::vector<std::pair<std::string, std::string>>& tags) {
  if (tags.size() > kMaxTags) {
    return std::to_string(tags.size()) + " tags; a run carries at most " + std::to_string(kMaxTags);
  }
  std::unordered_set<std::string_view> keys;
  for (const auto& [key, value] : tags) {
    // NameProblem accepts empty text, so an empty key needs its own check.
    if (key.empty()) return "a tag has no key (KEY=VALUE)";
    if (std::string why = NameProblem(NameKind::TagKey, key); !why.empty()) return why;
    if (std::string why = NameProblem(NameKind::TagValue, value); !why.empty()) return "tag " + key + ": " + why;
    if (!keys.insert(key).second) return "tags: the key " + key + " is given twice";
  }
  return {};
}

}  // namespace results
