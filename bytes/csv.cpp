/*
 * Returns a field unchanged unless it needs quoting, and otherwise wraps it and doubles its
 * quotes: a"b becomes "a""b".
 */
#include "bytes/csv.h"

namespace bytes {

std::string CsvField(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace bytes
