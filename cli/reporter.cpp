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
#include "cli/arguments.h"
#include "program/limits.h"

namespace cli {

namespace {

std::string LinePrefix(const Row& row) { return row.line ? "line " + std::to_string(row.line) + ": " : std::string(); }

// Milliseconds to the microsecond: all a row's time can claim.
double Rounded(double ms) { return std::round(ms * 1000.0) / 1000.0; }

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

// A status's exit column: a skipped line and an interrupted one have none of
// their own (the end record carries the run's).
std::string ExitCell(const Row& row) {
  if (row.skipped || row.status == Status::Interrupted) return "";
  return std::to_string(static_cast<int>(row.status));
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

void Reporter::Identify(const BoardIdentity& identity) {
  {
    locking::MutexLock guard(identityLock_);
    identities_.push_back(identity);
  }
  for (RunListener* listener : options_.listeners) listener->Board(identity);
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



void Reporter::Record(const Row& row) {
  for (RunListener* listener : options_.listeners) listener->Result(row);
}

void Reporter::Begin() {
  start_ = std::chrono::steady_clock::now();
  if (options_.format != Format::Csv || options_.quiet || !options_.header) return;
  WriteLine(CsvHeader());
}

Stamp Reporter::Now() const {
  Stamp stamp;
  stamp.wallClock = std::chrono::system_clock::now();
  stamp.elapsedMs =
      Rounded(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count());
  return stamp;
}

std::string Reporter::BoardName(int board, const std::string& rowLocation) const {
  const std::optional<BoardIdentity> identity = IdentityOf(board);
  const std::string location = identity && !identity->location.empty() ? identity->location : rowLocation;
  std::string name = location.empty() ? "board " + std::to_string(board) : location;
  if (identity && !identity->unit.empty()) name += " " + identity->unit;
  return name;
}

void Reporter::Note(const Row& row, const std::string& text) {
  const std::string line = LinePrefix(row) + row.command + ": " + text;
  if (!options_.boardPrefix) {
    Message(std::nullopt, line);
    return;
  }
  WriteMessage(BoardName(row.board, row.location) + ": " + line);
}

void Reporter::Result(const Row& row, bool show) {
  Record(row);
  const bool failed = row.status != Status::Ok;
  if (failed) Note(row, row.detail);
  if (options_.quiet) return;
  if (options_.format == Format::Text && (failed || !(show || options_.boardPrefix))) return;
  WriteRow(row);
}

void Reporter::Finding(const Row& row) {
  Record(row);
  if (row.status != Status::Ok) Note(row, row.detail);
  if (!options_.quiet) WriteRow(row);
}

void Reporter::Unfinished(const Row& row) {
  Record(row);
  if (!options_.quiet && options_.format != Format::Text) WriteRow(row);
}

void Reporter::WriteRow(const Row& row) {
  std::string line;
  switch (options_.format) {
    case Format::Text: {
      if (options_.boardPrefix) line = BoardName(row.board, row.location) + ": ";
      if (row.status == Status::ExpectationFailed) {
        line += row.command + ": " + row.detail;
      } else {
        const std::string value =
            row.scaled ? program::NumberText(*row.scaled) + (row.units.empty() ? "" : " " + row.units) + " (count " +
                             row.value + ")"
                       : row.value;
        line += row.command + (row.listing && !row.location.empty() ? " at " + row.location : std::string()) + ": " +
                (value.empty() ? std::string("ok") : value);
        if (!row.detail.empty()) line += " (" + row.detail + ")";
      }
      // Values and replies come from outside; none of their bytes may drive the terminal.
      line = Echo(line, std::string::npos);
      break;
    }
    case Format::Csv: {
      const BoardIdentity identity = IdentityOf(row.board).value_or(BoardIdentity{});
      CsvCells cells{std::to_string(row.board), row.line ? std::to_string(row.line) : std::string(), row.command,
                      row.value, row.at ? MillisecondsText(row.at->elapsedMs) : std::string(),
                      row.at ? IsoTimestamp(row.at->wallClock) : std::string(),
                      row.skipped ? "skipped" : StatusName(row.status), ExitCell(row), row.detail,
                      row.expected.value_or(""), row.mask.value_or(""), Optional(row.low), Optional(row.high),
                      identity.runId, identity.unit, options_.station,
                      identity.location.empty() ? row.location : identity.location, TagsCell(options_.tags)};
      cells.step = row.name;
      cells.scaled = Optional(row.scaled);
      cells.units = row.units;
      PutProgram(cells, options_.program);
      line = CsvLine(cells);
      break;
    }
    case Format::Json: {
      nlohmann::ordered_json object;
      object["board"] = row.board;
      // null: the library cannot say where boards are plugged in.
      object["location"] = row.location.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(row.location);
      if (row.line) object["line"] = row.line;
      object["command"] = row.command;
      if (row.numeric) {
        object["value"] = std::stol(row.value);
      } else if (!row.value.empty()) {
        object["value"] = row.value;
      }
      if (row.at) {
        object["time_ms"] = row.at->elapsedMs;
        object["timestamp"] = IsoTimestamp(row.at->wallClock);
      }
      object["status"] = row.skipped ? "skipped" : StatusName(row.status);
      if (const std::string exit = ExitCell(row); !exit.empty()) object["exit"] = static_cast<int>(row.status);
      if (!row.detail.empty()) object["detail"] = row.detail;
      if (row.expected) object["expected"] = *row.expected;
      if (row.mask) object["mask"] = *row.mask;
      if (row.low) object["low"] = *row.low;
      if (row.high) object["high"] = *row.high;
      if (!row.name.empty()) object["step"] = row.name;
      if (row.scaled) object["scaled"] = *row.scaled;
      if (!row.units.empty()) object["units"] = row.units;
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

const char* RunEndName(RunEnd::How how) {
  switch (how) {
    case RunEnd::How::Completed: return "completed";
    case RunEnd::How::Failed: return "failed";
    case RunEnd::How::Interrupted: return "interrupted";
  }
  return "unknown";
}

void Reporter::End(const RunEnd& end) {
  for (RunListener* listener : options_.listeners) listener->End(end);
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

void Reporter::Verdicts() {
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

void Reporter::Library(const std::string& path, const std::string& kind) {
  if (options_.quiet) return;
  const Stamp at = Now();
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

void Reporter::SelfTestFaults(const Row& row, const std::vector<board_client::LineFault>& faults) {
  std::string summary = std::to_string(faults.size()) + (faults.size() == 1 ? " faulty line: " : " faulty lines: ");
  for (std::size_t i = 0; i < faults.size(); ++i) {
    summary += (i ? "; " : "") + faults[i].Name() + " " + faults[i].Description();
  }
  Row failed = row;
  failed.status = Status::ExpectationFailed;
  failed.detail = summary;
  if (options_.format == Format::Text || options_.quiet) {
    Finding(failed);
    return;
  }
  Record(failed);
  Note(failed, failed.detail);
  for (const auto& fault : faults) {
    Row line = row;
    line.value = fault.Name();
    line.status = Status::ExpectationFailed;
    line.detail = fault.Description();
    WriteRow(line);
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
