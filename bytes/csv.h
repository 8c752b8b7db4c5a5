// One CSV field as RFC 4180 writes it: quoted (quotes doubled) only when it
// holds a comma, a quote or a line break. Every CSV writer of ours uses it.
#pragma once

#include <string>

namespace bytes {

std::string CsvField(const std::string& field);

}  // namespace bytes
