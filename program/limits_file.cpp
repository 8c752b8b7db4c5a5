/*
 * Turns the TOML text of a limits file into checked entries, then merges those into the steps of a
 * script. ReadLimitsFile bounds, hashes and parses the text and looks up each key in kLimitRows,
 * the table that also words the messages. ApplyLimits runs second: it finds each entry's step by
 * name, merges on a copy and writes the copies back once nothing is wrong. Both gather their
 * complaints in a Problems object, so one run can report many mistakes. A refused file has no
 * entries and would apply as if it were blank, so a caller must look at its errors first.
 */
#include "program/limits_file.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string_view>

#include <toml++/toml.h>

#include "program/digest.h"
#include "whole_file/read_bounded.h"

namespace program {

namespace {

// The kind picks the branch in ReadValue, and with it the one field of GivenLimit that is filled:
// byte, number or text.
enum class ValueKind { HexByte, Number, Text };

// The one table of the limits a file may give: its key, the kind of step it
// belongs to and the type of its value.
struct LimitRow {
  LimitKey key;
  std::string_view name;
  StepKind step;
  ValueKind value;
};
// ReadEntry searches this table by name and RowOf by key, and the messages list the keys in this
// order. A new LimitKey needs a row here and a case in Put.
constexpr LimitRow kLimitRows[] = {
    {.key = LimitKey::Expect, .name = "expect", .step = StepKind::Port, .value = ValueKind::HexByte},
    {.key = LimitKey::Mask, .name = "mask", .step = StepKind::Port, .value = ValueKind::HexByte},
    {.key = LimitKey::Low, .name = "low", .step = StepKind::Measured, .value = ValueKind::Number},
    {.key = LimitKey::High, .name = "high", .step = StepKind::Measured, .value = ValueKind::Number},
    {.key = LimitKey::Units, .name = "units", .step = StepKind::Measured, .value = ValueKind::Text},
    {.key = LimitKey::Scale, .name = "scale", .step = StepKind::Measured, .value = ValueKind::Number},
    {.key = LimitKey::Offset, .name = "offset", .step = StepKind::Measured, .value = ValueKind::Number},
};

const LimitRow& RowOf(LimitKey key) {
  for (const auto& row : kLimitRows) {
    if (row.key == key) return row;
  }
  // Reached just for a key that has no row; the return keeps the reference valid.
  return kLimitRows[0];
}

// Joins the names of one kind's rows, so the messages follow the table: Port gives "expect, mask".
std::string KeysOf(StepKind kind) {
  std::string keys;
  for (const auto& row : kLimitRows) {
    if (row.step != kind) continue;
    keys += (keys.empty() ? "" : ", ") + std::string(row.name);
  }
  return keys;
}

std::string AllKeys() { return KeysOf(StepKind::Port) + ", " + KeysOf(StepKind::Measured); }

std::string KindText(StepKind kind) {
  switch (kind) {
    case StepKind::Port: return "a port step (" + KeysOf(StepKind::Port) + ")";
    case StepKind::Measured: return "a measured step (" + KeysOf(StepKind::Measured) + ")";
    // An unchecked step has no rows to list, so it leaves the switch for the sentence below.
    case StepKind::Unchecked: break;
  }
  return "a step that is held to no limits";
}

// A key or name as a message shows it: cut, with control characters
// replaced (TOML keys may hold anything a quoted string can).
std::string Shown(std::string_view text) {
  std::string shown(text.substr(0, 80));
  for (char& c : shown) {
    // Plain char may be signed, and then a UTF-8 byte such as 0xC3 would be negative and count as
    // below 0x20. The cast keeps such bytes as they are.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text.size() > 80 ? shown + "..." : shown;
}

int LineOf(const toml::source_region& region) { return static_cast<int>(region.begin.line); }

// Takes a TOML integer by its value and a string by its hex digits, so the quotes matter: 0x10 and
// "10" both give 16, while a bare 10 gives ten.
std::optional<std::uint8_t> HexByteOf(const toml::node& node) {
  if (const auto* number = node.as_integer()) {
    const std::int64_t value = number->get();
    if (value < 0 || value > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(value);
  }
  const auto* text = node.as_string();
  if (!text) return std::nullopt;
  std::string_view digits = text->get();
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  // Two digits at most keep the value within 0xFF, so the cast at the end loses nothing. A lone
  // "0x" has no digits left here and is refused.
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    // "5A" goes 5, then 5 * 16 + 10 = 90.
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint8_t>(value);
}

std::optional<double> NumberOf(const toml::node& node) {
  double value = 0.0;
  if (const auto* whole = node.as_integer()) {
    value = static_cast<double>(whole->get());
  } else if (const auto* real = node.as_floating_point()) {
    value = real->get();
  } else {
    return std::nullopt;
  }
  // TOML can write inf and nan. A nan must stop here, since each comparison with it is false and
  // CheckPut's test of low against high would let it through.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Collects the problems of one reading, each named by its line, at most
// kLimitsMaxReported of them and then a count.
class Problems {
 public:
  explicit Problems(std::string name) : name_(std::move(name)) {}
  void Add(int line, const std::string& why) {
    // The count goes on past the cap so that Take can tell how many were left out: 23 problems
    // give 20 texts and "and 3 more problems". The ones kept are the first found, not those with
    // the lowest lines.
    if (++count_ <= kLimitsMaxReported) errors_.emplace_back(line, why);
  }
  bool Any() const { return count_ > 0; }
  std::vector<std::string> Take() {
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> texts;
    for (const auto& [line, why] : errors_) {
      texts.push_back(name_ + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + why);
    }
    if (count_ > kLimitsMaxReported) {
      texts.push_back(name_ + ": and " + std::to_string(count_ - kLimitsMaxReported) + " more problems");
    }
    return texts;
  }

 private:
  std::string name_;
  std::size_t count_ = 0;
  std::vector<std::pair<int, std::string>> errors_;
};

// One limit's value, checked against the type its row wants; false (with
// the problem added) when it is not.
bool ReadValue(const LimitRow& row, const toml::node& node, int line, GivenLimit& given, Problems& problems) {
  // Key and line are set before the value is checked, so after a false return `given` is half
  // filled and must be dropped, as ReadEntry does.
  given.key = row.key;
  given.line = line;
  switch (row.value) {
    case ValueKind::HexByte:
      if (const auto byte = HexByteOf(node)) {
        given.byte = *byte;
        return true;
      }
      problems.Add(line, std::string(row.name) + " is one byte in hexadecimal (\"5A\", or 0x5A)");
      return false;
    case ValueKind::Number:
      if (const auto number = NumberOf(node)) {
        given.number = *number;
        return true;
      }
      problems.Add(line, std::string(row.name) + " is a finite number (2.5, or 3)");
      return false;
    case ValueKind::Text:
      if (const auto* text = node.as_string()) {
        if (std::string why = UnitsProblem(text->get()); !why.empty()) {
          problems.Add(line, why);
          return false;
        }
        given.text = text->get();
        return true;
      }
      problems.Add(line, std::string(row.name) + " is text (\"V\")");
      return false;
  }
  return false;
}

// Reads one step's table. A bad key or value is reported and the loop goes on, so the other keys
// of the table are checked too.
void ReadEntry(const toml::key& name, const toml::table& table, LimitsFile& file, Problems& problems) {
  LimitsEntry entry;
  entry.step = std::string(name.str());
  entry.line = LineOf(name.source());
  for (const auto& [key, node] : table) {
    const int line = LineOf(key.source());
    const std::string_view keyName = key.str();  // clang 14 captures no structured binding
    const auto row = std::find_if(std::begin(kLimitRows), std::end(kLimitRows),
                                  [keyName](const LimitRow& r) { return r.name == keyName; });
    if (row == std::end(kLimitRows)) {
      std::string why = "'" + Shown(key.str()) + "' in [" + Shown(entry.step) + "] is not a limit (" + AllKeys() + ")";
      // Unquoted, [supply.5V] is TOML for a table 5V inside a table supply. It shows up here as a
      // key "5V" of [supply] whose value is a table, and the hint spells out the quoted name
      // ["supply.5V"].
      if (node.is_table()) {
        why += "; a step name with a '.' is quoted: [\"" + Shown(entry.step) + "." + Shown(key.str()) + "\"]";
      }
      problems.Add(line, why);
      continue;
    }
    GivenLimit given;
    if (ReadValue(*row, node, line, given, problems)) entry.given.push_back(std::move(given));
  }
  // A toml++ table is walked in the order of its keys' names; sorting by line brings back the
  // order of the file.
  std::sort(entry.given.begin(), entry.given.end(),
            [](const GivenLimit& a, const GivenLimit& b) { return a.line < b.line; });
  file.entries.push_back(std::move(entry));
}

}  // namespace

LimitsFile ReadLimitsFile(std::istream& in, const std::string& name) {
  LimitsFile file;
  file.name = name;
  Problems problems(name);
  std::string text;
  switch (whole_file::ReadBounded(in, kLimitsMaxBytes, text)) {
    case whole_file::BoundedRead::Whole:
    case whole_file::BoundedRead::Refused: break;
    case whole_file::BoundedRead::TooLong:
      problems.Add(0, "is longer than " + std::to_string(kLimitsMaxBytes / 1024) +
                          " KiB; a limits file holds at most that");
      file.errors = problems.Take();
      return file;
    case whole_file::BoundedRead::Unreadable:
      problems.Add(0, "cannot be read");
      file.errors = problems.Take();
      return file;
  }
  // Hashed before parsing, so the digest covers the raw bytes and is there even when the text
  // turns out not to be TOML. A file that is too long or unreadable leaves it empty.
  file.sha256 = Sha256Hex(text);
  toml::table document;
  try {
    // A syntax error is thrown, and the parser stops at the first one, so such a file gets a
    // single problem.
    document = toml::parse(text, std::string_view(name));
  } catch (const toml::parse_error& error) {
    problems.Add(LineOf(error.source()), "is not TOML: " + std::string(error.description()));
    file.errors = problems.Take();
    return file;
  }
  for (const auto& [key, node] : document) {
    if (const auto* table = node.as_table()) {
      ReadEntry(key, *table, file, problems);
    } else {
      problems.Add(LineOf(key.source()), "'" + Shown(key.str()) +
                                             "' is not a step's table: each step's limits go under its name, "
                                             "[NAME], then KEY = VALUE lines");
    }
  }
  // The document is walked by key name as well, so the entries are put back in the order of their
  // lines.
  std::sort(file.entries.begin(), file.entries.end(),
            [](const LimitsEntry& a, const LimitsEntry& b) { return a.line < b.line; });
  if (problems.Any()) {
    // One problem refuses the whole file; clearing the entries keeps the good ones from being
    // applied on their own.
    file.entries.clear();
    file.errors = problems.Take();
  }
  return file;
}

namespace {

// The line of the file that gave `key` for the entry, or 0.
int LineGiven(const LimitsEntry& entry, LimitKey key) {
  // TOML counts lines from 1 and forbids a key twice in one table, so at most one limit matches
  // and 0 is free to mean "not given".
  for (const auto& given : entry.given) {
    if (given.key == key) return given.line;
  }
  return 0;
}

// Puts one entry's limits into its step's, which are known to be of its kind.
void Put(const LimitsEntry& entry, Limits& limits) {
  for (const GivenLimit& given : entry.given) {
    switch (given.key) {
      case LimitKey::Expect: limits.expect = given.byte; break;
      case LimitKey::Mask: limits.mask = given.byte; break;
      case LimitKey::Low: limits.low = given.number; break;
      case LimitKey::High: limits.high = given.number; break;
      case LimitKey::Units:
        // Units, scale and offset live in one optional LinearScale. Whichever comes first creates
        // it with its defaults, and the others fill it in. A scale from the script's line is kept,
        // so a file that gives just an offset changes nothing else.
        if (!limits.scale) limits.scale = LinearScale{};
        limits.scale->units = given.text;
        break;
      case LimitKey::Scale:
        if (!limits.scale) limits.scale = LinearScale{};
        limits.scale->scale = given.number;
        break;
      case LimitKey::Offset:
        if (!limits.scale) limits.scale = LinearScale{};
        limits.scale->offset = given.number;
        break;
    }
  }
}

// What is wrong with a step's limits once the file's are in, named at the
// file's line that made it so. `scriptScaled`: the step's line gave a scale.
void CheckPut(const LimitsEntry& entry, const Limits& limits, bool scriptScaled, Problems& problems) {
  // Tested on the merged limits, so a mask in the file passes when the script's line gives the
  // expect.
  if (limits.mask && !limits.expect) {
    problems.Add(LineGiven(entry, LimitKey::Mask), "mask only means something with expect (for [" +
                                                       Shown(entry.step) + "], here or on its line)");
  }
  // Either bound may come from the script: with its high at 2.7, a file's low of 3.0 fails here.
  // Equal bounds pass. The low's line is named if the file gave one, else the high's.
  if (limits.low && limits.high && *limits.low > *limits.high) {
    const int line = LineGiven(entry, LimitKey::Low) ? LineGiven(entry, LimitKey::Low) : LineGiven(entry, LimitKey::High);
    problems.Add(line, "[" + Shown(entry.step) + "]'s low " + NumberText(*limits.low) + " is above its high " +
                           NumberText(*limits.high));
  }
  if (!limits.scale) return;
  const int scaleLine = LineGiven(entry, LimitKey::Scale);
  // Put creates a LinearScale for units or an offset alone, so its presence does not prove that a
  // scale was given. That takes a scale on the script's line or in the file.
  if (!scriptScaled && scaleLine == 0) {
    // Units or an offset with no scale anywhere: a count is not in volts.
    const int line = LineGiven(entry, LimitKey::Units) ? LineGiven(entry, LimitKey::Units)
                                                       : LineGiven(entry, LimitKey::Offset);
    problems.Add(line, "[" + Shown(entry.step) + "] gives units or an offset but no scale (here or on its line)");
  } else if (std::string why = ScaleProblem(*limits.scale); !why.empty()) {
    // With the scale from the script, the file has no scale line to name, so the entry's own line
    // stands in.
    problems.Add(scaleLine ? scaleLine : entry.line, "[" + Shown(entry.step) + "]: " + why);
  }
}

}  // namespace

std::vector<std::string> ApplyLimits(const LimitsFile& file, std::vector<HeldStep>& steps) {
  Problems problems(file.name);
  std::map<std::string_view, std::size_t> byName;
  // The keys are views into the steps' own names, so `steps` must not be resized or renamed while
  // the map is in use. With two steps of one name, emplace keeps the first.
  for (std::size_t i = 0; i < steps.size(); ++i) byName.emplace(steps[i].name, i);
  std::vector<std::pair<std::size_t, Limits>> changed;
  for (const LimitsEntry& entry : file.entries) {
    const auto found = byName.find(entry.step);
    if (found == byName.end()) {
      problems.Add(entry.line, "the script has no step named " + Shown(entry.step));
      continue;
    }
    const HeldStep& step = steps[found->second];
    bool fits = true;
    // Each misfit is reported before the entry is skipped. No row belongs to StepKind::Unchecked,
    // so a limit given to such a step is refused.
    for (const GivenLimit& given : entry.given) {
      const LimitRow& row = RowOf(given.key);
      if (row.step == step.kind) continue;
      problems.Add(given.line, std::string(row.name) + " is a limit of " + KindText(row.step) + "; " +
                                   Shown(step.name) + " (" + Shown(step.command) + ") is " + KindText(step.kind));
      fits = false;
    }
    if (!fits) continue;
    // Works on a copy, as a later entry may still be refused and the steps must then stay
    // untouched.
    Limits limits = step.limits;
    Put(entry, limits);
    // The flag is read from the step and not from the copy, where Put may just have created a
    // scale.
    CheckPut(entry, limits, step.limits.scale.has_value(), problems);
    changed.emplace_back(found->second, std::move(limits));
  }
  // Nothing has been written to the steps up to here; past this point nothing can be refused.
  if (problems.Any()) return problems.Take();
  for (auto& [index, limits] : changed) steps[index].limits = std::move(limits);
  return {};
}

}  // namespace program
