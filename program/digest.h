// The SHA-256 of a test program's files (its script, its limits), by which
// a record says exactly which bytes a run was held to.
#pragma once

#include <string>
#include <string_view>

namespace program {

// The SHA-256 of `bytes`, 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace program
