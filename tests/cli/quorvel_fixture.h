// What the tests of the built quorvel share: running it as a separate
// process on the simulated board with its traffic traced, and reading its
// output as a script would. QUORVEL_EXE names the program.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace quorvel_testing {

using testing_support::Lines;

// The frames written so far, as a trace file shows them (hex bytes).
inline std::vector<std::string> TracedWrites(const std::filesystem::path& trace) {
  std::vector<std::string> writes;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" write ") != std::string::npos) writes.push_back(line);
  }
  return writes;
}

// Splits one CSV record, honouring quotes.
inline std::vector<std::string> CsvRecord(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// A CSV output (its header first) as records keyed by the header's column
// names; a record with another number of fields than the header fails the test.
inline std::vector<std::map<std::string, std::string>> CsvRows(const std::string& out) {
  const auto lines = Lines(out);
  std::vector<std::map<std::string, std::string>> rows;
  if (lines.empty()) return rows;
  const auto header = CsvRecord(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = CsvRecord(lines[i]);
    EXPECT_EQ(fields.size(), header.size()) << lines[i];
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < header.size() && c < fields.size(); ++c) row[header[c]] = fields[c];
    rows.push_back(row);
  }
  return rows;
}

class QuorvelSim : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing_support::MakeTestFolder("quorvel-cli");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // quorvel --sim --trace <file> args..., with the simulated board prepared
  // by env; a UTF-8 locale unless env names another.
  testing_support::Finished Quorvel(std::vector<std::string> args, const std::vector<std::string>& env = {},
                                    const std::string& input = {}) {
    args.insert(args.begin(), {QUORVEL_EXE, "--sim", "--trace", Trace().string()});
    std::vector<std::string> environment = env;
    if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.rfind("LC_ALL=", 0) == 0; })) {
      environment.push_back("LC_ALL=C.UTF-8");
    }
    // A station's configuration file of the person running the tests is not the test's.
    if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.rfind("XDG_CONFIG_HOME", 0) == 0; })) {
      environment.push_back("XDG_CONFIG_HOME=" + (dir / "no-config").string());
    }
    return testing_support::RunToEnd(args, environment, input);
  }
  std::filesystem::path Trace() const { return dir / "usb.trace"; }
  // The frames written, as the trace shows them (hex bytes).
  std::vector<std::string> Writes() const { return TracedWrites(Trace()); }
  std::filesystem::path Script(const std::string& text) {
    const std::filesystem::path path = dir / "script.txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path dir;
};

}  // namespace quorvel_testing
