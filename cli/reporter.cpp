#include "cli/reporter.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace cli {

Reporter::Reporter(Format format, bool quiet, bool boardPrefix)
    : format_(format), quiet_(quiet), boardPrefix_(boardPrefix) {}

std::mutex& Reporter::ErrorStreamLock() {
  static std::mutex lock;
  return lock;
}

std::string CsvField(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void Reporter::Begin() {
  if (format_ != Format::Csv || quiet_) return;
  std::lock_guard<std::mutex> guard(outLock_);
  std::fputs("board,step,command,value,time_ms,status,exit,detail\n", stdout);
  std::fflush(stdout);
}

void Reporter::Result(const Row& row, bool show) {
  const bool failed = row.status != Status::Ok;
  if (failed) {
    std::lock_guard<std::mutex> guard(ErrorStreamLock());
    WriteMessageLocked(boardPrefix_ ? std::optional<int>(row.board) : std::nullopt,
                       (row.step ? "line " + std::to_string(row.step) + ": " : std::string()) + row.command + ": " +
                           row.detail);
  }
  if (quiet_) return;
  if (format_ == Format::Text && (failed || !(show || boardPrefix_))) return;
  WriteRow(row);
}

void Reporter::WriteRow(const Row& row) {
  std::string line;
  switch (format_) {
    case Format::Text: {
      if (boardPrefix_) line = "board " + std::to_string(row.board) + ": ";
      line += row.command + ": " + (row.value.empty() ? std::string("ok") : row.value);
      if (!row.detail.empty()) line += " (" + row.detail + ")";
      break;
    }
    case Format::Csv: {
      char time[32] = "";
      if (row.timeMs) std::snprintf(time, sizeof time, "%.3f", *row.timeMs);
      line = std::to_string(row.board) + "," + (row.step ? std::to_string(row.step) : std::string()) + "," +
             CsvField(row.command) + "," + CsvField(row.value) + "," + time + "," + StatusName(row.status) + "," +
             std::to_string(static_cast<int>(row.status)) + "," + CsvField(row.detail);
      break;
    }
    case Format::Json: {
      nlohmann::ordered_json object;
      object["board"] = row.board;
      if (row.step) object["step"] = row.step;
      object["command"] = row.command;
      if (row.numeric) {
        object["value"] = std::stol(row.value);
      } else if (!row.value.empty()) {
        object["value"] = row.value;
      }
      if (row.timeMs) object["time_ms"] = *row.timeMs;
      object["status"] = StatusName(row.status);
      object["exit"] = static_cast<int>(row.status);
      if (!row.detail.empty()) object["detail"] = row.detail;
      // Replies may hold bytes that are not UTF-8; never let them stop the output.
      line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      break;
    }
  }
  std::lock_guard<std::mutex> guard(outLock_);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Reporter::SelfTestFaults(const Row& row, const std::vector<LineFault>& faults) {
  std::string summary = std::to_string(faults.size()) + (faults.size() == 1 ? " faulty line: " : " faulty lines: ");
  for (std::size_t i = 0; i < faults.size(); ++i) {
    summary += (i ? "; " : "") + faults[i].Name() + " " + faults[i].Description();
  }
  Row failed = row;
  failed.status = Status::ExpectationFailed;
  failed.detail = summary;
  if (format_ == Format::Text || quiet_) {
    Result(failed, true);
    return;
  }
  Message(boardPrefix_ ? std::optional<int>(row.board) : std::nullopt,
          (row.step ? "line " + std::to_string(row.step) + ": " : std::string()) + row.command + ": " + summary);
  for (const auto& fault : faults) {
    Row line = row;
    line.value = fault.Name();
    line.status = Status::ExpectationFailed;
    line.detail = fault.Description();
    WriteRow(line);
  }
}

void Reporter::Message(std::optional<int> board, const std::string& text) {
  std::lock_guard<std::mutex> guard(ErrorStreamLock());
  WriteMessageLocked(board, text);
}

void Reporter::WriteMessageLocked(std::optional<int> board, const std::string& text) {
  std::string line = "quorvel: ";
  if (board) line += "board " + std::to_string(*board) + ": ";
  line += text + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace cli
