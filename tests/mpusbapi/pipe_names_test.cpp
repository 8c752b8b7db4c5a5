/*
 * Runs tables of device and endpoint names through the two parsers. Both return an optional that
 * is empty for a malformed name, and both refuse a null pointer instead of reading through it.
 */
#include "mpusbapi/pipe_names.h"

#include <gtest/gtest.h>

TEST(PipeNames, DeviceStrings) {
  struct Case {
    const char* text;
    bool ok;
    unsigned vendor, product;
  };
  // Each id takes exactly four hex digits in either case: 4d8 is one short and ff333 one too long.
  const Case cases[] = {
      {"vid_04d8&pid_ff33", true, 0x04D8, 0xFF33}, {"VID_04D8&PID_FF33", true, 0x04D8, 0xFF33},
      {"vid_04D8&pid_fF33", true, 0x04D8, 0xFF33}, {"vid_0000&pid_ffff", true, 0x0000, 0xFFFF},
      {"vid_4d8&pid_ff33", false, 0, 0},           {"vid_04d8&pid_ff333", false, 0, 0},
      {"vid_04d8 pid_ff33", false, 0, 0},          {"vid_04g8&pid_ff33", false, 0, 0},
      {"", false, 0, 0},                           {"pid_ff33&vid_04d8", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto id = mpusbapi::ParseDevice(c.text);
    ASSERT_EQ(id.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(id->vendor, c.vendor) << c.text;
      EXPECT_EQ(id->product, c.product) << c.text;
    }
  }
  EXPECT_FALSE(mpusbapi::ParseDevice(nullptr));
}

TEST(PipeNames, EndpointStrings) {
  struct Case {
    const char* text;
    int endpoint;  // -1: refused
  };
  // The number is decimal, 0 to 15, without a leading zero. Unlike device names, the prefix is
  // case-sensitive, and it starts with exactly one backslash.
  const Case cases[] = {{"\\MCHP_EP1", 1},  {"\\MCHP_EP0", 0},  {"\\MCHP_EP15", 15}, {"\\MCHP_EP16", -1},
                        {"\\MCHP_EP01", -1}, {"\\MCHP_EP", -1},  {"MCHP_EP1", -1},    {"\\mchp_ep1", -1},
                        {"\\MCHP_EP1 ", -1}, {"\\\\MCHP_EP1", -1}};
  for (const Case& c : cases) {
    const auto n = mpusbapi::ParseEndpoint(c.text);
    EXPECT_EQ(n.value_or(-1), c.endpoint) << c.text;
  }
  EXPECT_FALSE(mpusbapi::ParseEndpoint(nullptr));
}
