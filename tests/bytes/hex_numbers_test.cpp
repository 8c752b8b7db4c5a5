/*
 * Checks the conversions between numbers, bytes and text at their edges: hex written and read,
 * digits parsed within limits, fixed decimals and local time. The tests share no fixture and call
 * plain functions, mostly with an input and its expected result side by side. ScanHex and
 * FixedText are instead held against the C library, which works out the expected value at run
 * time. The local time test is the one that changes process-wide state, the TZ variable, and puts
 * it back at its end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bytes/hex.h"
#include "bytes/iso_time.h"
#include "bytes/numbers.h"

namespace {

using bytes::Base;

TEST(Hex, NumbersAreUpperCaseAndPaddedButNeverCut) {
  EXPECT_EQ(bytes::HexUpper(0x0A, 2), "0A");
  EXPECT_EQ(bytes::HexUpper(0, 2), "00");
  EXPECT_EQ(bytes::HexUpper(0x3FF, 4), "03FF");
  EXPECT_EQ(bytes::HexUpper(0x3FF, 2), "3FF") << "a value wider than the padding keeps every digit";
  EXPECT_EQ(bytes::HexUpper(0xFFFFFFFFu, 2), "FFFFFFFF");
  EXPECT_EQ(bytes::HexUpper(0xabc, 0), "ABC");
}

TEST(Hex, BytesAsPairsWithTheirSeparator) {
  // The length is given because the text holds a NUL, which would otherwise end it after three
  // bytes.
  EXPECT_EQ(bytes::HexBytes(std::string("PD\r\0\xFF", 5)), "50 44 0D 00 FF");
  EXPECT_EQ(bytes::HexBytes("PD\r", ""), "50440D");
  EXPECT_EQ(bytes::HexBytes(""), "");
}

TEST(Hex, DigitsAndPairsReadInEitherCase) {
  EXPECT_EQ(bytes::HexDigitValue('0'), 0);
  EXPECT_EQ(bytes::HexDigitValue('f'), 15);
  EXPECT_EQ(bytes::HexDigitValue('F'), 15);
  // These sit just outside the three digit ranges: / and : around 0 to 9, @ and G around A to F,
  // the backquote and g around a to f. A range test off by one would take one of them.
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(bytes::HexDigitValue(c), -1) << int(c);

  EXPECT_EQ(bytes::HexByteAt("PD01fF", 4), 0xFF);
  EXPECT_EQ(bytes::HexByteAt("PD01", 2), 0x01);
  EXPECT_EQ(bytes::HexByteAt("PD0", 2), -1) << "one digit before the end";
  EXPECT_EQ(bytes::HexByteAt("PD", 2), -1);
  EXPECT_EQ(bytes::HexByteAt("PD", 7), -1) << "past the end";
  EXPECT_EQ(bytes::HexByteAt("PD0G", 2), -1);
  EXPECT_EQ(bytes::HexByteAt("-1", 0), -1);
}

TEST(ParseDigits, OnlyTheDigitsOfTheBaseWithinTheLimits) {
  struct Case {
    const char* text;
    Base base;
    std::size_t maxDigits;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", Base::Decimal, 9, 255, 0},
      {"255", Base::Decimal, 9, 255, 255},
      {"256", Base::Decimal, 9, 255, std::nullopt},       // over the range
      {"8", Base::Decimal, 1, 7, std::nullopt},           // one digit already over the range
      {"F", Base::Hex, 1, 9, std::nullopt},
      {"0", Base::Decimal, 1, 0, 0},
      {"000000255", Base::Decimal, 9, 255, 255},          // leading zeros count as digits, not value
      {"0000000255", Base::Decimal, 9, 255, std::nullopt},  // too many digits
      {"", Base::Decimal, 9, 255, std::nullopt},
      {"+1", Base::Decimal, 9, 255, std::nullopt},        // no sign
      {"-0", Base::Decimal, 9, 255, std::nullopt},
      {" 1", Base::Decimal, 9, 255, std::nullopt},        // no white space, before or after
      {"1 ", Base::Decimal, 9, 255, std::nullopt},
      {"1\n", Base::Decimal, 9, 255, std::nullopt},
      {"1a", Base::Decimal, 9, 255, std::nullopt},
      {"FF", Base::Decimal, 9, 255, std::nullopt},        // hex digits are not decimal
      {"fF", Base::Hex, 2, 0xFF, 0xFF},
      {"0x1", Base::Hex, 3, 0xFF, std::nullopt},          // no prefix
      {"100", Base::Hex, 3, 0xFF, std::nullopt},
      {"G", Base::Hex, 2, 0xFF, std::nullopt},
      {"18446744073709551615", Base::Decimal, 20, UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", Base::Decimal, 20, UINT64_MAX, std::nullopt},  // would overflow: refused, not wrapped
      {"99999999999999999999", Base::Decimal, 20, UINT64_MAX, std::nullopt},
      {"FFFFFFFFFFFFFFFF", Base::Hex, 16, UINT64_MAX, UINT64_MAX},
      {"10000000000000000", Base::Hex, 17, UINT64_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes::ParseDigits(c.text, c.base, c.maxDigits, c.max), c.value)
        << '"' << c.text << "\" base " << static_cast<int>(c.base);
  }
  EXPECT_EQ(bytes::ParseDigits(std::string("1\0", 2), Base::Decimal, 9, 9), std::nullopt) << "a NUL inside is not the end";
}

TEST(ScanHex, ReadsAsTheLibrarysHexConversion) {
  // Every case is held against sscanf's own "%X", so the two cannot drift.
  const char* const cases[] = {
      "03FF", "0100", " 3FF", "FFFF", "3F G", "0x1A", "0X1a", "-001", "+7", "GHIJ", "    ", "", "ff00", "\t\n 5z",
      "-",    "+",    "x1",   "0x",   "0xg",  "-0x",  "0xx1", "00000000000000000000000000000042", "100000000",
      "-100000000", "FFFFFFFF", "10000000000000000", "FFFFFFFFFFFFFFFFF", "-FFFFFFFFFFFFFFFFF", "- 1",
  };
  for (const char* text : cases) {
    unsigned expected = 0;
    // sscanf gives 0 when nothing matches and EOF when the text runs out first; comparing with 1
    // counts both as a refusal.
    const bool ok = std::sscanf(text, "%X", &expected) == 1;
    const auto value = bytes::ScanHex(text);
    EXPECT_EQ(value.has_value(), ok) << '"' << text << '"';
    if (ok && value) {
      EXPECT_EQ(*value, expected) << '"' << text << '"';
    }
  }
}

TEST(FixedText, RoundsAsPrintfAndAlwaysWritesAPoint) {
  // Held against the C library's "%.*f" in the C locale: halfway values that
  // are not halfway in binary, negatives, large and tiny ones.
  const double values[] = {0.0, -0.0, 0.0005, 0.0015, 2.5, 3.5, -1.2345, 1234567.8915, 1e-9, 1e300, 299.999999};
  for (const double value : values) {
    for (const int decimals : {0, 1, 3, 17}) {
      // 1e300 has 301 digits before the point; with the point, 17 decimals and the NUL that makes
      // 320 characters, the longest case here.
      char expected[400];
      std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
      EXPECT_EQ(bytes::FixedText(value, decimals), expected) << value << " to " << decimals;
    }
  }
  EXPECT_EQ(bytes::FixedText(0.2994, 3), "0.299");
}

TEST(LocalDateTime, TheSecondInLocalTimeAsTheTimestampBeginsIt) {
  const char* kept = std::getenv("TZ");
  // A copy, since the setenv below may overwrite or free the text getenv points to.
  const std::string before = kept ? kept : "";
  setenv("TZ", "JST-9", 1);
  tzset();
  // 365 days after the epoch is 1971-01-01T00:00 UTC. TZ counts hours west, so JST-9 is nine
  // ahead: 1042 ms later the clock shows 09:00:01, with 042 left for the timestamp's milliseconds.
  const auto moment = std::chrono::system_clock::from_time_t(86400 * 365) + std::chrono::milliseconds(1042);
  EXPECT_EQ(bytes::LocalDateTime(moment), "1971-01-01T09:00:01");
  EXPECT_EQ(bytes::IsoTimestamp(moment), "1971-01-01T09:00:01.042+09:00");
  // An unset TZ and an empty one are different settings, and before is empty for both, so the
  // pointer decides which to restore.
  if (kept) {
    setenv("TZ", before.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // tzset makes the C library take up the restored zone, so later tests in this process don't run
  // in JST.
  tzset();
}

}  // namespace
