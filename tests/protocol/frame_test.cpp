/*
 * Checks how command text becomes the bytes sent to the board, and how received bytes and numbers
 * become text, by comparing fixed inputs with fixed results.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

namespace {

struct FrameCase {
  const char* name;
  CString text;
  bool checksum;
  CString frame;
};

class FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, FramesTextWithOptionalChecksumAndCarriageReturn) {
  const FrameCase& c = GetParam();
  EXPECT_EQ(protocol::FrameCommand(c.text, c.checksum), c.frame);
}

// The checksum is the low byte of the sum of the text's bytes: PD00FF adds up to 0x180, so 80 is
// appended. Where the text ends in a hex escape, the expected digits are a separate literal, or
// the escape would swallow them.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, FrameTest,
    ::testing::Values(FrameCase{"PortDirectionPlain", "PD00FF", false, "PD00FF\r"},
                      FrameCase{"PortDirectionChecksum", "PD00FF", true, "PD00FF80\r"},
                      FrameCase{"EmptyPlain", "", false, "\r"},
                      FrameCase{"EmptyChecksum", "", true, "00\r"},
                      FrameCase{"SumWrapsToZero", CString("\xFF\x01"), true, CString("\xFF\x01") + "00\r"},
                      FrameCase{"BytesAbove7F", CString("LD\xB1\xB2"), true, CString("LD\xB1\xB2") + "F3\r"},
                      FrameCase{"LeadingZeroKept", CString("\x05\x05"), true, CString("\x05\x05") + "0A\r"},
                      FrameCase{"ChecksumDigitsUpperCase", "PI02", true, "PI02FB\r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyText, CutsAtFirstNulAndKeepsEverythingElse) {
  const std::uint8_t withNul[] = {'O', 'K', 0, 'x'};
  EXPECT_EQ(protocol::ReplyText(withNul, 4), "OK");
  const std::uint8_t withCr[] = {'P', 'I', '0', '2', 'A', '5', '\r'};
  EXPECT_EQ(protocol::ReplyText(withCr, 7), "PI02A5\r");
  std::uint8_t full[128];
  // The values run from 0x80 to 0xE3, so no NUL cuts the full buffer short.
  for (int i = 0; i < 128; ++i) full[i] = static_cast<std::uint8_t>(0x80 + (i % 100));
  EXPECT_EQ(protocol::ReplyText(full, 128).size(), 128u);
}

TEST(Hex02, FormatsAsUnsignedThirtyTwoBit) {
  EXPECT_EQ(protocol::Hex02(0), "00");
  EXPECT_EQ(protocol::Hex02(10), "0A");
  // Two digits are a minimum width, not a limit.
  EXPECT_EQ(protocol::Hex02(256), "100");
  EXPECT_EQ(protocol::Hex02(-1), "FFFFFFFF");
}

}  // namespace
