// `run`'s script reader from any bytes: it never throws, and either refuses
// with one message that names the script and, where there is one, a line of
// the input, and never repeats a control character; or gives the commands
// of the input's lines in order, each a command a script may hold, each
// named once, frames within the board's limit. The first byte chooses the frame options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "board_facts/board_facts.h"
#include "test_run/script.h"
#include "protocol/commands.h"
#include "protocol/frame.h"

namespace {

bool HasControlByte(const std::string& text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// What each command sends, for the commands whose text comes from the
// script (others are built from checked numbers).
CString FrameText(const test_run::Command& step) {
  if (step.verb == test_run::Verb::Raw) return step.text;
  if (step.verb == test_run::Verb::Row && step.row->TakesText()) {
    std::vector<int> fields = step.fields;
    fields.push_back(static_cast<int>(step.text.size()));
    return protocol::CommandText(*step.row, fields, step.text);
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool checksum = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::istringstream in(text);
  const test_run::ScriptReading reading = test_run::ReadScript(in, "fuzz", checksum);

  long lines = 0;
  for (const char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;

  if (!reading.errors.empty()) {
    if (!reading.steps.empty() || reading.errors.size() > test_run::kScriptMaxReportedLines + 1) std::abort();
    long previous = 0;
    for (const std::string& error : reading.errors) {
      if (HasControlByte(error)) std::abort();
      if (error.rfind("fuzz: ", 0) == 0) continue;
      if (error.rfind("fuzz:", 0) != 0) std::abort();
      char* end = nullptr;
      const long line = std::strtol(error.c_str() + 5, &end, 10);
      if (line <= previous || line > lines || std::string(end).rfind(": ", 0) != 0) std::abort();
      previous = line;
    }
    return 0;
  }
  if (reading.steps.empty() || text.size() > test_run::kScriptMaxBytes || lines > test_run::kScriptMaxLines) std::abort();
  int last = 0;
  std::set<std::string> names;
  for (const test_run::Command& step : reading.steps) {
    if (step.line <= last || step.line > lines) std::abort();
    last = step.line;
    // Every step named, each name once (a named line's or its line's).
    if (step.name.empty() || !names.insert(step.name).second) std::abort();
    if (step.verb == test_run::Verb::None || step.verb == test_run::Verb::List || step.verb == test_run::Verb::Run) std::abort();
    if (step.label.empty()) std::abort();
    const CString frame = FrameText(step);
    if (protocol::FrameCommand(frame, checksum).size() > board_facts::kMaxFrameBeforeCr + 1 && !frame.empty()) {
      std::abort();
    }
  }
  return 0;
}
