// How our USB libraries hand out a board's location (_MPUSBGetDeviceLocation
// in mpusbapi.h): the whole text or none, never a cut one.
#pragma once

#include <cstring>
#include <string>

#include "mpusbapi_abi/mpusbapi.h"

namespace mpusbapi {

// Copies `location` NUL-terminated into buffer when it fits, else writes ""
// (when size > 0); returns the location's length (0 for none).
inline DWORD ReportLocation(const std::string& location, char* buffer, DWORD size) {
  const bool fits = location.size() < size;
  if (buffer && size > 0) {
    const std::size_t copied = fits ? location.size() : 0;
    if (copied) std::memcpy(buffer, location.data(), copied);
    buffer[copied] = '\0';
  }
  return static_cast<DWORD>(location.size());
}

}  // namespace mpusbapi
