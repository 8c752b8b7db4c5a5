/*
 * Checks the conversions between UTF-8 and CP932 in both directions against literal bytes, then
 * repeats both from eight threads and compares them with results taken beforehand on one thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bytes/cp932.h"

TEST(Cp932, EncodesJapaneseAsTheConsolesCodePage) {
  EXPECT_EQ(bytes::Cp932FromUtf8("ｱｲ"), "\xB1\xB2");
  EXPECT_EQ(bytes::Cp932FromUtf8("あ"), "\x82\xA0");
  EXPECT_EQ(bytes::Cp932FromUtf8("終了"), "\x8F\x49\x97\xB9");
  EXPECT_EQ(bytes::Cp932FromUtf8("Hello"), "Hello");
}

TEST(Cp932, UnrepresentableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(bytes::Cp932FromUtf8("aé€b"), "a??b");
  EXPECT_EQ(bytes::Cp932FromUtf8("😀"), "?");
}

TEST(Cp932, DecodesAndMarksInvalidBytes) {
  EXPECT_EQ(bytes::Utf8FromCp932("\xB1\xB2"), "ｱｲ");
  EXPECT_EQ(bytes::Utf8FromCp932("\x82\xA0"), "あ");
  // 0x85 is a lead byte, but 85 40 stands for no character: the lead byte alone becomes U+FFFD,
  // and 0x40 is read again as '@'.
  EXPECT_EQ(bytes::Utf8FromCp932("A\x85\x40Z"), "A\xEF\xBF\xBD@Z");
  EXPECT_EQ(bytes::Utf8FromCp932("\x82"), "\xEF\xBF\xBD");
}

// Boards decode their replies on threads of their own: conversions running
// at once must each give what one alone gives.
TEST(Cp932, ConversionsOnManyThreadsAtOnceAgree) {
  // Ends in the unmapped pair 85 40, so the threads go through the replacement path too.
  const std::string japanese = "\x82\xA0\xB1\xB2\x8F\x49\x97\xB9 PI01\x85\x40";
  const std::string decoded = bytes::Utf8FromCp932(japanese);
  const std::string encoded = bytes::Cp932FromUtf8("ｱｲ終了 é");
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (bytes::Utf8FromCp932(japanese) != decoded) ++mismatches;
        if (bytes::Cp932FromUtf8("ｱｲ終了 é") != encoded) ++mismatches;
      }
    });
  }
  // The threads hold references to these locals, so they must be joined before the count is read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(decoded, "あｱｲ終了 PI01\xEF\xBF\xBD@");
  EXPECT_EQ(encoded, "\xB1\xB2\x8F\x49\x97\xB9 ?");
}
