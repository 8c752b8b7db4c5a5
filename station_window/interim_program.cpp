#include "station_window/interim_program.h"
#include "station_window/failure_words.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "board_client/selftest.h"
#include "board_facts/commands.h"
#include "whole_file/read_bounded.h"

namespace station_window {

namespace {

// As the tool bounds a script.
constexpr std::size_t kProgramMaxBytes = 1024 * 1024;
constexpr int kProgramMaxLines = 10000;
constexpr long kWaitMaxMs = 600000;

std::optional<long> Whole(const std::string& text, long low, long high, int base = 10) {
  std::string digits = text;
  if (base == 16 && (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)) digits = digits.substr(2);
  long value = 0;
  const char* end = digits.data() + digits.size();
  const auto [at, error] = std::from_chars(digits.data(), end, value, base);
  if (digits.empty() || error != std::errc() || at != end || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<int> Port(const std::string& text) {
  if (text == "A" || text == "a") return 0;
  if (text == "B" || text == "b") return 1;
  if (text == "C" || text == "c") return 2;
  return std::nullopt;
}

// One line's words as a step, or why not.
std::string Parse(const std::vector<std::string>& words, ProgramStep& step) {
  const std::string& verb = words[0];
  std::vector<std::string> positional;
  std::optional<std::string> expect, mask, range;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    const auto option = [&](const char* name, std::optional<std::string>& into) {
      const std::string flag = std::string("--") + name;
      if (word == flag && i + 1 < words.size()) {
        into = words[++i];
        return true;
      }
      if (word.rfind(flag + "=", 0) == 0) {
        into = word.substr(flag.size() + 1);
        return true;
      }
      return false;
    };
    if (option("expect", expect) || option("mask", mask) || option("expect-range", range)) continue;
    if (word.rfind("--", 0) == 0) return "'" + word + "' is not an option the station's programs take here";
    positional.push_back(word);
  }
  const auto need = [&](std::size_t count) { return positional.size() == count; };
  if (verb == "mode" && need(1)) {
    std::string name = positional[0];
    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    const auto mode = board_facts::ModeNumber(name);
    if (!mode) return "'" + positional[0] + "' is not a mode (pio, adc or stn)";
    step.kind = ProgramStep::Kind::Mode;
    step.number = *mode;
  } else if ((verb == "dir" || verb == "out") && need(2)) {
    const auto port = Port(positional[0]);
    const auto value = Whole(positional[1], 0, 255, 16);
    if (!port || !value) return "needs a port (A, B or C) and a hex byte";
    step.kind = verb == "dir" ? ProgramStep::Kind::Dir : ProgramStep::Kind::Out;
    step.number = *port;
    step.value = static_cast<std::uint8_t>(*value);
  } else if (verb == "in" && need(1)) {
    const auto port = Port(positional[0]);
    if (!port) return "'" + positional[0] + "' is not a port (A, B or C)";
    step.kind = ProgramStep::Kind::In;
    step.number = *port;
    if (expect) {
      const auto value = Whole(*expect, 0, 255, 16);
      if (!value) return "--expect '" + *expect + "' is not a hex byte";
      step.expect = static_cast<std::uint8_t>(*value);
    }
    if (mask) {
      const auto value = Whole(*mask, 0, 255, 16);
      if (!value || !expect) return "--mask needs a hex byte and --expect";
      step.mask = static_cast<std::uint8_t>(*value);
    }
  } else if (verb == "adc" && need(1)) {
    const auto channel = Whole(positional[0], 0, 7);
    if (!channel) return "'" + positional[0] + "' is not a channel (0-7)";
    step.kind = ProgramStep::Kind::Adc;
    step.number = static_cast<int>(*channel);
    if (range) {
      const auto colon = range->find(':');
      const auto low = Whole(range->substr(0, colon), 0, 1023);
      const auto high = colon == std::string::npos ? std::nullopt : Whole(range->substr(colon + 1), 0, 1023);
      if (!low || !high || *low > *high) return "--expect-range '" + *range + "' is not LOW:HIGH (0-1023)";
      step.range = std::make_pair(static_cast<int>(*low), static_cast<int>(*high));
    }
  } else if (verb == "wait" && need(1)) {
    const auto ms = Whole(positional[0], 0, kWaitMaxMs);
    if (!ms) return "'" + positional[0] + "' is not milliseconds (0-600000)";
    step.kind = ProgramStep::Kind::Wait;
    step.waitMs = *ms;
  } else if (verb == "selftest" && need(0)) {
    step.kind = ProgramStep::Kind::Selftest;
  } else {
    return "is not a line the station's programs take (mode, dir, out, in, adc, wait, selftest)";
  }
  if ((expect || mask) && verb != "in") return "--expect and --mask belong to in";
  if (range && verb != "adc") return "--expect-range belongs to adc";
  // Named as the tool names the same line in its rows.
  constexpr const char* kPortNames[] = {"A", "B", "C"};
  switch (step.kind) {
    case ProgramStep::Kind::Mode: step.label = "mode " + positional[0]; break;
    case ProgramStep::Kind::Dir:
    case ProgramStep::Kind::Out:
    case ProgramStep::Kind::In: step.label = verb + " " + kPortNames[step.number]; break;
    case ProgramStep::Kind::Adc: step.label = "adc " + std::to_string(step.number); break;
    case ProgramStep::Kind::Wait: step.label = "wait " + std::to_string(step.waitMs); break;
    case ProgramStep::Kind::Selftest: step.label = "selftest"; break;
  }
  return {};
}

}  // namespace

std::string Hex2(int value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

Program ReadProgram(const std::string& path) {
  Program program;
  program.name = path.substr(path.rfind('/') + 1);
  std::ifstream file(path);
  std::string text;
  if (!file || whole_file::ReadBounded(file, kProgramMaxBytes, text) != whole_file::BoundedRead::Whole) {
    program.error = path + ": cannot be read whole (at most 1 MiB)";
    return program;
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text = text.substr(3);
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    if (++number > kProgramMaxLines) {
      program.error = path + ": more than " + std::to_string(kProgramMaxLines) + " lines";
      return program;
    }
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream split(line);
    std::vector<std::string> words;
    for (std::string word; split >> word;) words.push_back(word);
    if (words.empty()) continue;
    ProgramStep step;
    step.line = number;
    if (const std::string why = Parse(words, step); !why.empty()) {
      program.error = path + ":" + std::to_string(number) + ": " + words[0] + ": " + why;
      return program;
    }
    program.steps.push_back(step);
  }
  if (program.steps.empty()) program.error = path + ": holds no step";
  return program;
}

StepReport RunStep(board_client::BoardClient& client, const ProgramStep& step, int index,
                   board_client::Failure& failure, bool& expectationFailed) {
  StepReport report;
  report.index = index;
  report.name = step.label;
  expectationFailed = false;
  failure = {};
  client.BeginCommand();
  switch (step.kind) {
    case ProgramStep::Kind::Mode: {
      const int arguments[] = {step.number};
      failure = client.Command(board_facts::Command("MD"), arguments).failure;
      break;
    }
    case ProgramStep::Kind::Dir:
    case ProgramStep::Kind::Out: {
      const int arguments[] = {step.number, step.value};
      const board_facts::CommandFacts& row =
          step.kind == ProgramStep::Kind::Dir ? board_facts::Command("PD") : board_facts::Command("PO");
      failure = client.Command(row, arguments).failure;
      report.value = Hex2(step.value);
      break;
    }
    case ProgramStep::Kind::In: {
      int value = -1;
      failure = client.ReadPort(step.number, value);
      if (failure) break;
      report.value = Hex2(value);
      if (step.expect) {
        report.expected = Hex2(*step.expect);
        report.mask = Hex2(step.mask);
        if (((value ^ *step.expect) & step.mask) != 0) {
          expectationFailed = true;
          report.detail = "read " + Hex2(value) + ", expected " + Hex2(*step.expect) +
                          (step.mask != 0xFF ? " under mask " + Hex2(step.mask) : "");
        }
      }
      break;
    }
    case ProgramStep::Kind::Adc: {
      int value = -1;
      failure = client.ReadAdc(step.number, value);
      if (failure) break;
      report.value = std::to_string(value);
      if (step.range) {
        report.low = step.range->first;
        report.high = step.range->second;
        if (value < step.range->first || value > step.range->second) {
          expectationFailed = true;
          report.detail = report.value + " outside " + std::to_string(step.range->first) + ":" +
                          std::to_string(step.range->second);
        }
      }
      break;
    }
    case ProgramStep::Kind::Wait:
      client.PauseUnlessStopped(std::chrono::milliseconds(step.waitMs));
      if (client.Stopped()) failure.error = board_client::Error::Interrupted;
      break;
    case ProgramStep::Kind::Selftest: {
      std::vector<board_client::LineFault> faults;
      failure = client.SelfTest(faults);
      if (!failure && !faults.empty()) {
        expectationFailed = true;
        for (const auto& fault : faults) {
          report.detail += (report.detail.empty() ? "" : ", ") + fault.Name() + " " + fault.Description();
        }
      }
      break;
    }
  }
  if (failure) report.detail = FailureWords(failure);
  report.passed = !failure && !expectationFailed;
  return report;
}

}  // namespace station_window
