// Where results and messages go: results on standard output in the chosen
// format, one line each; messages on standard error, one line each. Safe to
// call from the threads of several boards at once; each line is written
// whole.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/selftest.h"
#include "cli/status.h"

namespace cli {

enum class Format { Text, Csv, Json };

// One result. `value` is a port value in hex, an A/D value in decimal
// (numeric), a reply as readable text, or empty for commands without one.
struct Row {
  int board = 0;
  int step = 0;  // line of the script, 0 outside `run`
  std::string command;
  std::string value;
  bool numeric = false;
  std::optional<double> timeMs;
  Status status = Status::Ok;
  std::string detail;
};

class Reporter {
 public:
  // boardPrefix: text lines name their board (several boards at once).
  Reporter(Format format, bool quiet, bool boardPrefix);

  // Text format shows a successful row only when `show` (reading commands,
  // or always with several boards); failed rows go to standard error as a
  // message. CSV and JSON show every row.
  void Result(const Row& row, bool show);
  // A failed self-test: one line per board in text (on standard error, as
  // every failure), a row per faulty line in CSV and JSON.
  void SelfTestFaults(const Row& row, const std::vector<LineFault>& faults);
  // A message on standard error, "quorvel: [board N: ]text".
  void Message(std::optional<int> board, const std::string& text);
  // The CSV header, once, before the first row.
  void Begin();

  // The lock every writer of standard error takes, so that a capture of the
  // library's messages never swallows a line of ours.
  static std::mutex& ErrorStreamLock();

 private:
  void WriteRow(const Row& row);
  void WriteMessageLocked(std::optional<int> board, const std::string& text);

  Format format_;
  bool quiet_;
  bool boardPrefix_;
  std::mutex outLock_;
};

// A field for CSV: quoted when it holds a comma, quote or line break.
std::string CsvField(const std::string& field);

}  // namespace cli
