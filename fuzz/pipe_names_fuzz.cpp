// The device and endpoint names the USB library is opened with, as any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mpusbapi/pipe_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // stops at the first NUL, as C strings do
  if (const auto endpoint = mpusbapi::ParseEndpoint(text.c_str())) {
    if (*endpoint < 0 || *endpoint > 15) std::abort();
  }
  if (const auto device = mpusbapi::ParseDevice(text.c_str())) {
    if (text.size() < 17) std::abort();  // "vid_XXXX&pid_YYYY" at least
  }
  return 0;
}
