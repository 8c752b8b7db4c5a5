#include "cli/reporter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

#include "bytes/csv.h"
#include "bytes/iso_time.h"
#include "bytes/numbers.h"
#include "bytes/readable.h"
#include "test_run/arguments.h"
#include "test_run/status.h"
#include "program/limits.h"

namespace cli {

using bytes::Echo;
using test_run::BoardIdentity;
using test_run::Row;
using test_run::RowKind;
using test_run::RunEnd;
using test_run::Stamp;
using test_run::SignalName;
using test_run::Status;
using test_run::StatusName;
using test_run::StepRecord;
using test_run::Tags;

namespace {

std::string LinePrefix(const Row& row) {
  return row.step.line ? "line " + std::to_string(row.step.line) + ": " : std::string();
}

// One record's cells as text (a row, the end of a board's run, the library
// in use), before each format writes them: CSV as its columns, JSON as keys
// of the kind each field has.
// Each with its initializer: a record fills only the cells it has.
struct RecordCells {
  std::string board = {}, location = {}, line = {}, command = {}, value = {}, end = {}, signal = {};
  std::string timeMs = {}, timestamp = {}, status = {}, exit = {}, detail = {};
  std::string expected = {}, mask = {}, low = {}, high = {}, step = {}, scaled = {}, units = {};
  std::string runId = {}, unit = {}, station = {}, tags = {}, program = {}, revision = {};
  bool numericValue = false;  // the value is an A/D count: a number in JSON
  const test_run::Tags* tagPairs = nullptr;  // the pairs the tags cell holds, for JSON's object
};

// How JSON writes a field's cell.
enum class JsonKind {
  Text,         // a string; left out when empty
  TextAlways,   // a string, even an empty one
  TextOrNull,   // a string; null when empty
  Place,        // where the board is plugged in: null when the library cannot say, left out of a record of no board
  Whole,        // an integer; left out when empty
  Number,       // a number; left out when empty
  Value,        // an integer when the record's value is a count (numericValue), else Text
  Pairs,        // the tags cell's pairs (RecordCells::tagPairs) as an object
};

constexpr int kNoColumn = -1;

// The fields of a record in the order JSON writes its keys (where, what,
// when, how it turned out, against what, which step, whose), each with its
// CSV column. The columns keep the places older logs gave them: one added
// later is added at the end.
struct Field {
  const char* name;
  std::string RecordCells::*cell;
  JsonKind json;
  int csvColumn = kNoColumn;  // kNoColumn: JSON only
};
constexpr Field kFields[] = {
    {.name = "board", .cell = &RecordCells::board, .json = JsonKind::Whole, .csvColumn = 0},
    {.name = "location", .cell = &RecordCells::location, .json = JsonKind::Place, .csvColumn = 16},
    {.name = "line", .cell = &RecordCells::line, .json = JsonKind::Whole, .csvColumn = 1},
    {.name = "command", .cell = &RecordCells::command, .json = JsonKind::Text, .csvColumn = 2},
    {.name = "value", .cell = &RecordCells::value, .json = JsonKind::Value, .csvColumn = 3},
    // JSON names a run's end by a key of its own, where CSV has the command "end" and the value.
    {.name = "end", .cell = &RecordCells::end, .json = JsonKind::Text},
    {.name = "signal", .cell = &RecordCells::signal, .json = JsonKind::Text},
    {.name = "time_ms", .cell = &RecordCells::timeMs, .json = JsonKind::Number, .csvColumn = 4},
    {.name = "timestamp", .cell = &RecordCells::timestamp, .json = JsonKind::Text, .csvColumn = 5},
    {.name = "status", .cell = &RecordCells::status, .json = JsonKind::Text, .csvColumn = 6},
    {.name = "exit", .cell = &RecordCells::exit, .json = JsonKind::Whole, .csvColumn = 7},
    {.name = "detail", .cell = &RecordCells::detail, .json = JsonKind::Text, .csvColumn = 8},
    // What a checked value was checked against.
    {.name = "expected", .cell = &RecordCells::expected, .json = JsonKind::Text, .csvColumn = 9},
    {.name = "mask", .cell = &RecordCells::mask, .json = JsonKind::Text, .csvColumn = 10},
    {.name = "low", .cell = &RecordCells::low, .json = JsonKind::Number, .csvColumn = 11},
    {.name = "high", .cell = &RecordCells::high, .json = JsonKind::Number, .csvColumn = 12},
    // The step's identity, an A/D value in its units.
    {.name = "step", .cell = &RecordCells::step, .json = JsonKind::Text, .csvColumn = 18},
    {.name = "scaled", .cell = &RecordCells::scaled, .json = JsonKind::Number, .csvColumn = 19},
    {.name = "units", .cell = &RecordCells::units, .json = JsonKind::Text, .csvColumn = 20},
    // Which run, unit and place the record belongs to, and the run's test program.
    {.name = "run_id", .cell = &RecordCells::runId, .json = JsonKind::Text, .csvColumn = 13},
    {.name = "unit", .cell = &RecordCells::unit, .json = JsonKind::Text, .csvColumn = 14},
    {.name = "station", .cell = &RecordCells::station, .json = JsonKind::TextAlways, .csvColumn = 15},
    {.name = "tags", .cell = &RecordCells::tags, .json = JsonKind::Pairs, .csvColumn = 17},
    {.name = "program", .cell = &RecordCells::program, .json = JsonKind::TextAlways, .csvColumn = 21},
    {.name = "revision", .cell = &RecordCells::revision, .json = JsonKind::TextOrNull, .csvColumn = 22},
};

constexpr int CsvColumnCount() {
  int count = 0;
  for (const Field& field : kFields) count += field.csvColumn != kNoColumn;
  return count;
}

// The fields in CSV's column order; each column is one field's.
constexpr auto kCsvColumns = [] {
  std::array<const Field*, CsvColumnCount()> columns{};
  for (const Field& field : kFields) {
    if (field.csvColumn == kNoColumn) continue;
    if (field.csvColumn < 0 || field.csvColumn >= CsvColumnCount() || columns[field.csvColumn] != nullptr) {
      throw "each CSV column is one field's, numbered from 0 without a gap";
    }
    columns[field.csvColumn] = &field;
  }
  return columns;
}();

std::string Optional(const std::optional<double>& number) {
  return number ? program::NumberText(*number) : std::string();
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
  for (const Field* column : kCsvColumns) header += (header.empty() ? "" : ",") + std::string(column->name);
  return header;
}

std::string CsvLine(const RecordCells& cells) {
  std::string line;
  for (const Field* column : kCsvColumns) {
    if (column != kCsvColumns.front()) line += ",";
    line += bytes::CsvField(cells.*column->cell);
  }
  return line;
}

// A cell's number as JSON; a cell that holds no number of the kind stays text.
template <class Number>
nlohmann::ordered_json JsonNumber(const std::string& cell) {
  Number number{};
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), number);
  if (error != std::errc() || end != cell.data() + cell.size()) return cell;
  return number;
}

// A field's JSON value by its kind; nullopt: the record leaves its key out.
std::optional<nlohmann::ordered_json> JsonValue(const Field& field, const RecordCells& cells) {
  const std::string& cell = cells.*field.cell;
  switch (field.json) {
    case JsonKind::TextAlways: return cell;
    case JsonKind::TextOrNull: return cell.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(cell);
    case JsonKind::Place:
      if (cells.board.empty()) return std::nullopt;
      return cell.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(cell);
    case JsonKind::Pairs: {
      nlohmann::ordered_json pairs = nlohmann::ordered_json::object();
      if (cells.tagPairs) {
        for (const auto& [key, value] : *cells.tagPairs) pairs[key] = value;
      }
      return pairs;
    }
    case JsonKind::Text:
    case JsonKind::Whole:
    case JsonKind::Number:
    case JsonKind::Value: break;
  }
  if (cell.empty()) return std::nullopt;
  if (field.json == JsonKind::Whole || (field.json == JsonKind::Value && cells.numericValue)) {
    return JsonNumber<long long>(cell);
  }
  if (field.json == JsonKind::Number) return JsonNumber<double>(cell);
  return cell;
}

std::string JsonLine(const RecordCells& cells) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const Field& field : kFields) {
    if (std::optional<nlohmann::ordered_json> value = JsonValue(field, cells)) object[field.name] = std::move(*value);
  }
  // Replies may hold bytes that are not UTF-8; never let them stop the output.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string MillisecondsText(double ms) { return bytes::FixedText(ms, 3); }

// Whose a record is: which run, unit, station and place, the tags, the test program.
void PutWhose(RecordCells& cells, const ReporterOptions& options, const std::optional<BoardIdentity>& identity,
              const std::string& rowLocation) {
  const BoardIdentity known = identity.value_or(BoardIdentity{});
  cells.location = known.location.empty() ? rowLocation : known.location;
  cells.runId = known.runId;
  cells.unit = known.unit;
  cells.station = options.station;
  cells.tags = TagsCell(options.tags);
  cells.tagPairs = &options.tags;
  cells.program = options.program.name;
  cells.revision = options.program.revision.value_or("");
}

RecordCells RowCells(const Row& row, const ReporterOptions& options, const std::optional<BoardIdentity>& identity) {
  const StepRecord& step = row.step;
  const std::optional<Stamp> at = step.At();
  RecordCells cells{
      .board = std::to_string(row.board),
      .line = step.line ? std::to_string(step.line) : std::string(),
      .command = step.command,
      .value = step.value,
      .timeMs = at ? MillisecondsText(at->elapsedMs) : std::string(),
      .timestamp = at ? IsoTimestamp(at->wallClock) : std::string(),
      .status = test_record::Name(step.outcome),
      .exit = ExitCell(row),
      .detail = step.detail,
      .expected = step.expected.value_or(""),
      .mask = step.mask.value_or(""),
      .low = Optional(step.low),
      .high = Optional(step.high),
      .step = step.name,
      .scaled = Optional(step.scaled),
      .units = step.units.value_or(""),
      .numericValue = step.numeric,
  };
  PutWhose(cells, options, identity, row.location);
  return cells;
}


}  // namespace

Reporter::Reporter(const ReporterOptions& options) : options_(options) {}

std::string IsoTimestamp(std::chrono::system_clock::time_point time) { return bytes::IsoTimestamp(time); }

// Joins the tags as key=value pairs separated by semicolons. The separators and the backslash
// itself are escaped, so a cell can be split again without ambiguity: key "a;b" with value "x=y"
// becomes a\;b=x\=y.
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

// Returns a copy, because a later Identify may move the stored elements once the lock is gone. If
// a board was identified twice, the first entry wins.
std::optional<BoardIdentity> Reporter::IdentityOf(std::optional<int> board) const {
  if (!board) return std::nullopt;
  locking::MutexLock guard(identityLock_);
  for (const BoardIdentity& identity : identities_) {
    if (identity.board == *board) return identity;
  }
  return std::nullopt;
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
    case Format::Csv:
      line = CsvLine(RowCells(row, options_, IdentityOf(row.board)));
      break;
    case Format::Json:
      line = JsonLine(RowCells(row, options_, IdentityOf(row.board)));
      break;
  }
  WriteLine(std::move(line));
}

// Each line is flushed at once, so readers see it immediately and a write error surfaces here. The
// first failure sets outputFailed_, after which lines are dropped silently and the error is
// reported at most once. Message takes errLock_ while outLock_ is held, so code holding errLock_
// must not call this.
void Reporter::WriteLine(std::string line) {
  locking::MutexLock guard(outLock_);
  if (outputFailed_) return;
  line += "\n";
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    // Saved right away, before later calls can overwrite errno.
    const int error = errno;
    outputFailed_ = true;
    // EPIPE means the reader has closed the pipe, for example after taking the lines it wanted, so
    // it draws no message.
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
  RecordCells cells{
      .board = end.board ? std::to_string(*end.board) : std::string(),
      .line = end.line ? std::to_string(end.line) : std::string(),
      .command = "end",
      .value = RunEndName(end.how),
      .timeMs = MillisecondsText(end.at.elapsedMs),
      .timestamp = IsoTimestamp(end.at.wallClock),
      .status = StatusName(end.status),
      .exit = std::to_string(end.exitCode),
      .detail = end.detail,
  };
  PutWhose(cells, options_, IdentityOf(end.board), end.location);
  if (options_.format == Format::Csv) {
    WriteLine(CsvLine(cells));
    return;
  }
  // JSON says how the run ended by its own key, and which signal stopped it.
  cells.end = std::exchange(cells.value, {});
  cells.command.clear();
  if (end.signal) cells.signal = SignalName(end.signal);
  WriteLine(JsonLine(cells));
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
      WriteLine(CsvLine({.command = "library",
                         .value = path,
                         .timeMs = MillisecondsText(at.elapsedMs),
                         .timestamp = IsoTimestamp(at.wallClock),
                         .status = StatusName(Status::Ok),
                         .exit = "0",
                         .detail = kind,
                         .station = options_.station,
                         .tags = TagsCell(options_.tags)}));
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
