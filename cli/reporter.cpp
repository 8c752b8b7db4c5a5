#include "cli/reporter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "bytes/csv.h"
#include "bytes/iso_time.h"
#include "bytes/numbers.h"
#include "test_run/arguments.h"
#include "program/limits.h"

namespace cli {

namespace {

std::string LinePrefix(const Row& row) {
  return row.step.line ? "line " + std::to_string(row.step.line) + ": " : std::string();
}

// One CSV line's cells as text, before quoting; results and end records fill them alike.
struct CsvCells {
  std::string board, line, command, value, timeMs, timestamp, status, exit, detail;
  std::string expected, mask, low, high, runId, unit, station, location, tags;
  // Added after the first columns, so that a log's columns keep their places.
  // (Each with its initializer: the lines of no step leave them out.)
  std::string step = {}, scaled = {}, units = {}, program = {}, revision = {};
};

// The CSV columns in order: the header and every line walk this table.
struct CsvColumn {
  const char* name;
  std::string CsvCells::*cell;
};
constexpr CsvColumn kCsvColumns[] = {
    {"board", &CsvCells::board},         {"line", &CsvCells::line},   {"command", &CsvCells::command},
    {"value", &CsvCells::value},         {"time_ms", &CsvCells::timeMs}, {"timestamp", &CsvCells::timestamp},
    {"status", &CsvCells::status},       {"exit", &CsvCells::exit},   {"detail", &CsvCells::detail},
    // What a checked value was checked against, then which run, unit and
    // place the row belongs to.
    {"expected", &CsvCells::expected},   {"mask", &CsvCells::mask},   {"low", &CsvCells::low},
    {"high", &CsvCells::high},           {"run_id", &CsvCells::runId}, {"unit", &CsvCells::unit},
    {"station", &CsvCells::station},     {"location", &CsvCells::location}, {"tags", &CsvCells::tags},
    // The step's identity, an A/D value in its units, the run's test program.
    {"step", &CsvCells::step},           {"scaled", &CsvCells::scaled}, {"units", &CsvCells::units},
    {"program", &CsvCells::program},     {"revision", &CsvCells::revision},
};

std::string Optional(const std::optional<double>& number) {
  return number ? program::NumberText(*number) : std::string();
}

void PutProgram(CsvCells& cells, const RowProgram& program) {
  cells.program = program.name;
  cells.revision = program.revision.value_or("");
}

// A row's exit column: a skipped line and an interrupted one have none of
// their own (the end record carries the run's).
std::optional<int> RowExit(const Row& row) {
  const test_record::OutcomeFacts& facts = test_record::Facts(row.step.outcome);
  if (facts.exitStatus < 0 || row.step.outcome == test_record::Outcome::Interrupted) return std::nullopt;
  return facts.exitStatus;
}
std::string ExitCell(const Row& row) {
  const std::optional<int> exit = RowExit(row);
  return exit ? std::to_string(*exit) : std::string();
}

bool Failed(const Row& row) { return row.step.outcome != test_record::Outcome::Pass; }

// A scaled value with its units and count ("2.5 V (count 512)"), else the value.
std::string ShownValue(const StepRecord& step) {
  if (!step.scaled) return step.value;
  const std::string units = step.units.value_or("");
  return program::NumberText(*step.scaled) + (units.empty() ? "" : " " + units) + " (count " + step.value + ")";
}

std::string CsvHeader() {
  std::string header;
  for (const CsvColumn& column : kCsvColumns) header += (header.empty() ? "" : ",") + std::string(column.name);
  return header;
}

std::string CsvLine(const CsvCells& cells) {
  std::string line;
  bool first = true;
  for (const CsvColumn& column : kCsvColumns) {
    if (!first) line += ",";
    line += bytes::CsvField(cells.*column.cell);
    first = false;
  }
  return line;
}

std::string MillisecondsText(double ms) { return bytes::FixedText(ms, 3); }

}  // namespace

Reporter::Reporter(const ReporterOptions& options) : options_(options) {}

std::string IsoTimestamp(std::chrono::system_clock::time_point time) { return bytes::IsoTimestamp(time); }

std::string TagsCell(const Tags& tags) {
  const auto escaped = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (c == ';' || c == '=' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  std::string cell;
  for (const auto& [key, value] : tags) cell += (cell.empty() ? "" : ";") + escaped(key) + "=" + escaped(value);
  return cell;
}

void Reporter::Board(const BoardIdentity& identity) {
  locking::MutexLock guard(identityLock_);
  identities_.push_back(identity);
}

std::optional<BoardIdentity> Reporter::IdentityOf(std::optional<int> board) const {
  if (!board) return std::nullopt;
  locking::MutexLock guard(identityLock_);
  for (const BoardIdentity& identity : identities_) {
    if (identity.board == *board) return identity;
  }
  return std::nullopt;
}

void Reporter::Identity(nlohmann::ordered_json& object, const std::optional<BoardIdentity>& identity) const {
  if (identity) object["run_id"] = identity->runId;
  if (identity && !identity->unit.empty()) object["unit"] = identity->unit;
  object["station"] = options_.station;
  if (identity && !identity->location.empty()) object["location"] = identity->location;
  nlohmann::ordered_json tags = nlohmann::ordered_json::object();
  for (const auto& [key, value] : options_.tags) tags[key] = value;
  object["tags"] = std::move(tags);
  object["program"] = options_.program.name;
  object["revision"] = options_.program.revision ? nlohmann::ordered_json(*options_.program.revision)
                                                 : nlohmann::ordered_json();
}

void Reporter::Begin() {
  if (options_.format != Format::Csv || options_.quiet || !options_.header) return;
  WriteLine(CsvHeader());
}

std::string Reporter::BoardName(int board, const std::string& rowLocation) const {
  const std::optional<BoardIdentity> identity = IdentityOf(board);
  const std::string location = identity && !identity->location.empty() ? identity->location : rowLocation;
  std::string name = location.empty() ? "board " + std::to_string(board) : location;
  if (identity && !identity->unit.empty()) name += " " + identity->unit;
  return name;
}

void Reporter::Note(const Row& row, const std::string& text) {
  const std::string line = LinePrefix(row) + row.step.command + ": " + text;
  if (!options_.boardPrefix) {
    Message(std::nullopt, line);
    return;
  }
  WriteMessage(BoardName(row.board, row.location) + ": " + line);
}

void Reporter::Result(const Row& row) {
  const bool failed = Failed(row);
  switch (row.kind) {
    case RowKind::Result:
      if (failed) Note(row, row.step.detail);
      if (options_.quiet || (options_.format == Format::Text && failed)) return;
      break;
    case RowKind::Finding:
      if (failed) Note(row, row.step.detail);
      if (options_.quiet) return;
      break;
    case RowKind::Unfinished:
      if (options_.quiet || options_.format == Format::Text) return;
      break;
    case RowKind::SelfTest:
      Note(row, row.step.detail);
      if (options_.quiet) return;
      if (options_.format == Format::Text) break;
      for (const board_client::LineFault& fault : row.faults) {
        Row line = row;
        line.step.value = fault.Name();
        line.step.detail = fault.Description();
        WriteRow(line);
      }
      return;
  }
  WriteRow(row);
}

void Reporter::WriteRow(const Row& row) {
  std::string line;
  switch (options_.format) {
    case Format::Text: {
      if (options_.boardPrefix) line = BoardName(row.board, row.location) + ": ";
      const StepRecord& step = row.step;
      if (step.outcome == test_record::Outcome::ExpectationFailed) {
        line += step.command + ": " + step.detail;
      } else {
        const std::string value = ShownValue(step);
        line += step.command + (row.listing && !row.location.empty() ? " at " + row.location : std::string()) + ": " +
                (value.empty() ? std::string("ok") : value);
        if (!step.detail.empty()) line += " (" + step.detail + ")";
      }
      // Values and replies come from outside; none of their bytes may drive the terminal.
      line = Echo(line, std::string::npos);
      break;
    }
    case Format::Csv: {
      const BoardIdentity identity = IdentityOf(row.board).value_or(BoardIdentity{});
      const StepRecord& step = row.step;
      const std::optional<Stamp> at = step.At();
      CsvCells cells{std::to_string(row.board), step.line ? std::to_string(step.line) : std::string(), step.command,
                     step.value, at ? MillisecondsText(at->elapsedMs) : std::string(),
                     at ? IsoTimestamp(at->wallClock) : std::string(), test_record::Name(step.outcome),
                     ExitCell(row), step.detail, step.expected.value_or(""), step.mask.value_or(""),
                     Optional(step.low), Optional(step.high), identity.runId, identity.unit, options_.station,
                     identity.location.empty() ? row.location : identity.location, TagsCell(options_.tags)};
      cells.step = step.name;
      cells.scaled = Optional(step.scaled);
      cells.units = step.units.value_or("");
      PutProgram(cells, options_.program);
      line = CsvLine(cells);
      break;
    }
    case Format::Json: {
      const StepRecord& step = row.step;
      nlohmann::ordered_json object;
      object["board"] = row.board;
      // null: the library cannot say where boards are plugged in.
      object["location"] = row.location.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(row.location);
      if (step.line) object["line"] = step.line;
      object["command"] = step.command;
      if (step.numeric) {
        object["value"] = std::stol(step.value);
      } else if (!step.value.empty()) {
        object["value"] = step.value;
      }
      if (const std::optional<Stamp> at = step.At()) {
        object["time_ms"] = at->elapsedMs;
        object["timestamp"] = IsoTimestamp(at->wallClock);
      }
      object["status"] = test_record::Name(step.outcome);
      if (const std::optional<int> exit = RowExit(row)) object["exit"] = *exit;
      if (!step.detail.empty()) object["detail"] = step.detail;
      if (step.expected) object["expected"] = *step.expected;
      if (step.mask) object["mask"] = *step.mask;
      if (step.low) object["low"] = *step.low;
      if (step.high) object["high"] = *step.high;
      if (!step.name.empty()) object["step"] = step.name;
      if (step.scaled) object["scaled"] = *step.scaled;
      if (step.units && !step.units->empty()) object["units"] = *step.units;
      Identity(object, IdentityOf(row.board));
      // Replies may hold bytes that are not UTF-8; never let them stop the output.
      line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      break;
    }
  }
  WriteLine(std::move(line));
}

void Reporter::WriteLine(std::string line) {
  locking::MutexLock guard(outLock_);
  if (outputFailed_) return;
  line += "\n";
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    const int error = errno;
    outputFailed_ = true;
    if (error != EPIPE) {
      Message(std::nullopt, std::string("the results cannot be written to standard output: ") + std::strerror(error));
    }
  }
}

void Reporter::End(const RunEnd& end) {
  if (options_.quiet) return;
  if (options_.format == Format::Text) {
    if (end.board) {
      locking::MutexLock guard(verdictLock_);
      verdicts_.push_back(end);
    }
    return;
  }
  const auto identity = IdentityOf(end.board);
  if (options_.format == Format::Csv) {
    const BoardIdentity known = identity.value_or(BoardIdentity{});
    CsvCells cells{end.board ? std::to_string(*end.board) : std::string(),
                       end.line ? std::to_string(end.line) : std::string(), "end", RunEndName(end.how),
                       MillisecondsText(end.at.elapsedMs), IsoTimestamp(end.at.wallClock), StatusName(end.status),
                       std::to_string(end.exitCode), end.detail, "", "", "", "", known.runId, known.unit,
                       options_.station, known.location.empty() ? end.location : known.location, TagsCell(options_.tags)};
    PutProgram(cells, options_.program);
    WriteLine(CsvLine(cells));
    return;
  }
  nlohmann::ordered_json object;
  if (end.board) object["board"] = *end.board;
  if (end.board) {
    object["location"] = end.location.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(end.location);
  }
  if (end.line) object["line"] = end.line;
  object["end"] = RunEndName(end.how);
  if (end.signal) object["signal"] = SignalName(end.signal);
  object["time_ms"] = end.at.elapsedMs;
  object["timestamp"] = IsoTimestamp(end.at.wallClock);
  object["status"] = StatusName(end.status);
  object["exit"] = end.exitCode;
  if (!end.detail.empty()) object["detail"] = end.detail;
  Identity(object, identity);
  WriteLine(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Reporter::AllEnded() {
  std::vector<RunEnd> ends;
  {
    locking::MutexLock guard(verdictLock_);
    ends.swap(verdicts_);
  }
  if (options_.format != Format::Text || ends.size() < 2) return;
  std::vector<BoardIdentity> order;
  {
    locking::MutexLock guard(identityLock_);
    order = identities_;
  }
  const auto rank = [&order](const RunEnd& end) {
    const auto at = std::find_if(order.begin(), order.end(),
                                 [&end](const BoardIdentity& identity) { return identity.board == *end.board; });
    return at - order.begin();
  };
  std::stable_sort(ends.begin(), ends.end(), [&](const RunEnd& a, const RunEnd& b) { return rank(a) < rank(b); });
  for (const RunEnd& end : ends) {
    // A failed or interrupted run's detail begins with the word for it.
    const std::string verdict = end.how == RunEnd::How::Completed ? "passed (" + end.detail + ")" : end.detail;
    WriteLine(Echo(BoardName(*end.board, end.location) + ": " + verdict, std::string::npos));
  }
}

void Reporter::Library(const std::string& path, const std::string& kind, const Stamp& at) {
  if (options_.quiet) return;
  switch (options_.format) {
    case Format::Text:
      WriteLine(Echo("library: " + path + " (" + kind + ")", std::string::npos));
      return;
    case Format::Csv:
      WriteLine(CsvLine({"", "", "library", path, MillisecondsText(at.elapsedMs), IsoTimestamp(at.wallClock),
                         StatusName(Status::Ok), "0", kind, "", "", "", "", "", "", options_.station, "",
                         TagsCell(options_.tags)}));
      return;
    case Format::Json: {
      nlohmann::ordered_json object;
      object["command"] = "library";
      object["value"] = path;
      object["library"] = kind;
      object["time_ms"] = at.elapsedMs;
      object["timestamp"] = IsoTimestamp(at.wallClock);
      object["status"] = StatusName(Status::Ok);
      object["exit"] = 0;
      WriteLine(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      return;
    }
  }
}

void Reporter::Message(std::optional<int> board, const std::string& text) {
  WriteMessage(board ? BoardName(*board, "") + ": " + text : text);
}

void Reporter::WriteMessage(const std::string& text) {
  const std::string line = "quorvel: " + Echo(text, std::string::npos) + "\n";
  locking::MutexLock guard(errLock_);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace cli
