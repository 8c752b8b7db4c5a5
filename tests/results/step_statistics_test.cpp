// A step's statistics against values worked out by hand: spread, Cpk with
// both limits and Cpl or Cpu with one, the histogram's bins, limits that
// changed within the window, and what counts as a measurement's number.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "results/step_statistics.h"

namespace {

using namespace results;

Measurement Measured(const std::string& value, std::optional<double> low, std::optional<double> high, int second,
                     bool passed = true) {
  Measurement measurement;
  measurement.run = "run" + std::to_string(second);
  measurement.at = Clock::from_time_t(1797000000) + std::chrono::seconds(second);
  measurement.value = value;
  measurement.number = ParseDecimal(value);
  measurement.passed = passed;
  measurement.limits.low = low;
  measurement.limits.high = high;
  return measurement;
}

// 10, 12, 14, 12: mean 12, squares about it 4 + 0 + 4 + 0 = 8, sd sqrt(8/3).
TEST(StepStatistics, SpreadAndCapabilityAgainstBothLimits) {
  const auto statistics = StatisticsOf("line 2: adc 0", {Measured("10", 8, 20, 1), Measured("12", 8, 20, 2),
                                                         Measured("14", 8, 20, 3, false), Measured("12", 8, 20, 4)});
  EXPECT_EQ(statistics.count, 4);
  EXPECT_EQ(statistics.passed, 3);
  EXPECT_EQ(statistics.failed, 1);
  ASSERT_TRUE(statistics.numeric);
  ASSERT_TRUE(statistics.spread);
  EXPECT_DOUBLE_EQ(statistics.spread->mean, 12.0);
  EXPECT_NEAR(statistics.spread->deviation, 1.6329932, 1e-7);
  EXPECT_EQ(statistics.spread->minimum, 10.0);
  EXPECT_EQ(statistics.spread->maximum, 14.0);
  EXPECT_FALSE(statistics.LimitsChanged());
  // Cpl = (12 - 8) / (3 sd) = 0.8165, Cpu = (20 - 12) / (3 sd) = 1.6330.
  ASSERT_TRUE(statistics.capability.cpk && statistics.capability.cpl && statistics.capability.cpu);
  EXPECT_NEAR(*statistics.capability.cpl, 0.8164966, 1e-7);
  EXPECT_NEAR(*statistics.capability.cpu, 1.6329932, 1e-7);
  EXPECT_NEAR(*statistics.capability.cpk, 0.8164966, 1e-7);
  // 1 + log2 4 = 3 bins over 8..20 (the limits inside): [8,12) [12,16) [16,20].
  ASSERT_EQ(statistics.histogram.size(), 3u);
  const std::vector<std::tuple<double, double, long>> bins{{8, 12, 1}, {12, 16, 3}, {16, 20, 0}};
  for (std::size_t i = 0; i < bins.size(); ++i) {
    EXPECT_DOUBLE_EQ(statistics.histogram[i].low, std::get<0>(bins[i])) << i;
    EXPECT_DOUBLE_EQ(statistics.histogram[i].high, std::get<1>(bins[i])) << i;
    EXPECT_EQ(statistics.histogram[i].count, std::get<2>(bins[i])) << i;
  }
  EXPECT_EQ(statistics.measurements.size(), 4u);
}

TEST(StepStatistics, OneLimitGivesItsOwnIndexOnly) {
  const struct {
    std::optional<double> low, high;
    std::optional<double> cpl, cpu;
  } cases[] = {
      {8, std::nullopt, 0.8164966, std::nullopt},
      {std::nullopt, 20, std::nullopt, 1.6329932},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto statistics = StatisticsOf("adc 0", {Measured("10", c.low, c.high, 1), Measured("12", c.low, c.high, 2),
                                                   Measured("14", c.low, c.high, 3), Measured("12", c.low, c.high, 4)});
    EXPECT_FALSE(statistics.capability.cpk);
    EXPECT_EQ(statistics.capability.cpl.has_value(), c.cpl.has_value());
    EXPECT_EQ(statistics.capability.cpu.has_value(), c.cpu.has_value());
    if (c.cpl) {
      EXPECT_NEAR(*statistics.capability.cpl, *c.cpl, 1e-7);
    }
    if (c.cpu) {
      EXPECT_NEAR(*statistics.capability.cpu, *c.cpu, 1e-7);
    }
  }
}

// 8:20 for 10 and 12 (mean 11, sd sqrt 2), then 9:20 for 14 and 12 (mean
// 13): each set of limits with its own Cpk, none for the window as a whole.
TEST(StepStatistics, LimitsThatChangedAreSaidEachWithItsOwnCapability) {
  const auto statistics = StatisticsOf("adc 0", {Measured("10", 8, 20, 1), Measured("12", 8, 20, 2),
                                                 Measured("14", 9, 20, 3), Measured("12", 9, 20, 4)});
  ASSERT_TRUE(statistics.LimitsChanged());
  ASSERT_EQ(statistics.limits.size(), 2u);
  EXPECT_FALSE(statistics.capability.cpk);
  EXPECT_DOUBLE_EQ(statistics.spread->mean, 12.0);
  const auto& first = statistics.limits[0];
  EXPECT_EQ(first.limits.low, 8.0);
  EXPECT_EQ(first.count, 2);
  EXPECT_DOUBLE_EQ(first.spread->mean, 11.0);
  EXPECT_NEAR(*first.capability.cpk, 3.0 / (3.0 * std::sqrt(2.0)), 1e-9);
  const auto& second = statistics.limits[1];
  EXPECT_EQ(second.limits.low, 9.0);
  EXPECT_EQ(second.first, Clock::from_time_t(1797000000) + std::chrono::seconds(3));
  EXPECT_EQ(second.last, Clock::from_time_t(1797000000) + std::chrono::seconds(4));
  EXPECT_NEAR(*second.capability.cpl, 4.0 / (3.0 * std::sqrt(2.0)), 1e-9);
  EXPECT_NEAR(*second.capability.cpu, 7.0 / (3.0 * std::sqrt(2.0)), 1e-9);
}

TEST(StepStatistics, APortsValuesAndASingleValueGiveNoCapability) {
  Measurement port = Measured("10", std::nullopt, std::nullopt, 1);
  port.limits.expected = "10";
  port.limits.mask = "FF";
  const auto ports = StatisticsOf("in B", {port, Measured("3F", std::nullopt, std::nullopt, 2, false)});
  EXPECT_EQ(ports.count, 2);
  EXPECT_EQ(ports.failed, 1);
  EXPECT_FALSE(ports.numeric);
  EXPECT_FALSE(ports.spread);
  EXPECT_TRUE(ports.histogram.empty());

  const auto single = StatisticsOf("adc 0", {Measured("512", 0, 1023, 1)});
  ASSERT_TRUE(single.spread);
  EXPECT_EQ(single.spread->deviation, 0.0);
  EXPECT_FALSE(single.capability.cpk);
  ASSERT_EQ(single.histogram.size(), 1u);
  EXPECT_EQ(single.histogram[0].count, 1);

  const auto same = StatisticsOf("adc 0", {Measured("5", std::nullopt, std::nullopt, 1),
                                           Measured("5", std::nullopt, std::nullopt, 2)});
  ASSERT_EQ(same.histogram.size(), 1u);  // no width: one bin holds both
  EXPECT_EQ(same.histogram[0].count, 2);
}

TEST(StepStatistics, OnlyDecimalNumbersAreMeasurements) {
  for (const char* good : {"1", "-2.5", "+3e2", ".5", "5.", "1E-3", "0"}) {
    EXPECT_TRUE(ParseDecimal(good)) << good;
  }
  for (const char* bad : {"", "3F", "0x1F", " 1", "1 ", "inf", "nan", "1e", "-", ".", "1e999", "1,5"}) {
    EXPECT_FALSE(ParseDecimal(bad)) << bad;
  }
  EXPECT_EQ(*ParseDecimal("-2.5"), -2.5);
}

}  // namespace
