// xmllint (libxml2-utils) as the tests' outside reader of XML: schema
// validation and XPath, run as a process. XMLLINT names the program.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Runs xmllint with arguments; its exit status and its output (both streams).
inline std::pair<int, std::string> Xmllint(const std::vector<std::string>& args) {
  std::string command = XMLLINT;
  for (const std::string& arg : args) {
    std::string quoted = "'";
    for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, "cannot run " + command};
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// "" when `file` is valid against `schema`, else xmllint's complaint.
inline std::string ValidateXml(const std::filesystem::path& file, const std::string& schema) {
  const auto [status, output] = Xmllint({"--noout", "--schema", schema, file.string()});
  return status == 0 ? "" : output;
}

// The XPath expression's value as a string (xmllint ends it with a line feed of its own).
inline std::string XPathText(const std::filesystem::path& file, const std::string& expression) {
  std::string value = Xmllint({"--xpath", "string(" + expression + ")", file.string()}).second;
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

}  // namespace testing_support
