/*
 * Compares whole trace lines, one for a transfer with data and one for an empty transfer.
 */
#include "usb_trace/usb_trace.h"

#include <gtest/gtest.h>

TEST(UsbTrace, TransferLineShowsPipeDirectionCountHexAsciiAndResult) {
  const unsigned char frame[] = {'P', 'D', '0', '0', 'F', 'F', 0x0D, 0xB1};
  // 0D and B1 are not printable ASCII, so the text column shows dots.
  EXPECT_EQ(usb_trace::FormatTransfer("write", 3, usb_trace::Direction::Out, frame, sizeof frame, "ok"),
            "write pipe=3 dir=out 8 bytes [50 44 30 30 46 46 0D B1] |PD00FF..| -> ok");
  EXPECT_EQ(usb_trace::FormatTransfer("read", 4, usb_trace::Direction::In, nullptr, 0, "timeout"),
            "read pipe=4 dir=in 0 bytes [] || -> timeout");
}
