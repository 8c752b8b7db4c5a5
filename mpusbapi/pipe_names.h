// Parsing the strings that name a device and an endpoint.
//   device   "vid_XXXX&pid_YYYY"  four hex digits each, either case
//   endpoint "\MCHP_EPn"          n decimal, 0 to 15
#pragma once

#include <cstdint>
#include <optional>

namespace mpusbapi {

struct DeviceId {
  std::uint16_t vendor;
  std::uint16_t product;
};

std::optional<DeviceId> ParseDevice(const char* text);
std::optional<int> ParseEndpoint(const char* text);

}  // namespace mpusbapi
