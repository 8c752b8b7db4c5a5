// Texts of the console: 8-bit byte strings in the console's code page
// (CP932), with value semantics. Lengths and positions count bytes.
#pragma once

#include <string>

using CString = std::string;
