// Where a scanned serial goes, what is refused, and what a tile shows as a
// run's events come in.
#include <gtest/gtest.h>

#include <string>

#include "station_window/serial_door.h"
#include "station_window/station_model.h"

namespace sw = station_window;

namespace {

const auto kNow = sw::SteadyClock::now();

sw::StationModel Station(int fixtures) {
  std::vector<std::string> locations;
  for (int i = 0; i < fixtures; ++i) locations.push_back("sim-" + std::to_string(i));
  return sw::StationModel(locations, 4);
}

sw::RunVerdict Verdict(sw::Verdict verdict) {
  sw::RunVerdict ended;
  ended.verdict = verdict;
  return ended;
}

}  // namespace

TEST(SerialDoor, RefusesWhatCannotNameAUnitOrMissesThePattern) {
  const sw::SerialDoor door("SN[0-9]{4}");
  struct Case {
    std::string serial;
    sw::SerialProblem problem;
  } cases[] = {
      {"SN1234", sw::SerialProblem::None},
      {"", sw::SerialProblem::Empty},
      {"SN12345", sw::SerialProblem::NoMatch},  // the whole serial must match, not a part
      {"XSN1234", sw::SerialProblem::NoMatch},
      {"SN12\xE9", sw::SerialProblem::NotAName},  // not UTF-8
      {std::string("SN1\0" "234", 7), sw::SerialProblem::NotAName},
      {std::string(201, 'S'), sw::SerialProblem::NotAName},  // over the store's bound
  };
  for (const Case& c : cases) EXPECT_EQ(door.Check(c.serial).problem, c.problem) << c.serial;
  EXPECT_TRUE(sw::SerialDoor().Check("any-unit 42"));
  EXPECT_EQ(sw::SerialDoor::Trimmed("  SN1234\r\n"), "SN1234");
}

TEST(SerialDoor, SaysWhyAPatternIsNoExpression) {
  EXPECT_EQ(sw::SerialDoor::PatternProblem("SN[0-9]+"), "");
  EXPECT_NE(sw::SerialDoor::PatternProblem("SN[0-9"), "");
  EXPECT_NE(sw::SerialDoor::PatternProblem("(SN"), "");
}

TEST(StationModel, FillsTheFixturesInTurnAndSkipsThoseTesting) {
  sw::StationModel station = Station(3);
  const sw::SerialDoor door;
  sw::Assignment first = station.Assign("A1", std::nullopt, door);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.fixture, 0);
  station.Start(0, "A1", kNow);
  EXPECT_EQ(station.Assign("A2", std::nullopt, door).fixture, 1);
  station.Start(1, "A2", kNow);
  station.Start(2, "A3", kNow);
  EXPECT_EQ(station.Assign("A4", std::nullopt, door).refusal, sw::Refusal::NoFixtureFree);
  ASSERT_TRUE(station.Ended(1, Verdict(sw::Verdict::Pass), kNow, {}));
  // The next after the last one given, wrapping round, that is free.
  EXPECT_EQ(station.Assign("A4", std::nullopt, door).fixture, 1);
  ASSERT_TRUE(station.Ended(0, Verdict(sw::Verdict::Fail), kNow, {}));
  EXPECT_EQ(station.Assign("A4", std::nullopt, door).fixture, 0);
}

TEST(StationModel, RefusesAUnitOnAnotherFixtureAndABusyChoice) {
  sw::StationModel station = Station(2);
  const sw::SerialDoor door("A[0-9]");
  station.Start(0, "A1", kNow);
  const sw::Assignment twice = station.Assign(" A1 ", std::nullopt, door);
  EXPECT_EQ(twice.refusal, sw::Refusal::OnAnotherFixture);
  EXPECT_EQ(twice.fixture, 0);
  const sw::Assignment busy = station.Assign("A2", 0, door);
  EXPECT_EQ(busy.refusal, sw::Refusal::FixtureBusy);
  EXPECT_EQ(station.Assign("A2", 1, door).fixture, 1);
  const sw::Assignment bad = station.Assign("B2", 1, door);
  EXPECT_EQ(bad.refusal, sw::Refusal::BadSerial);
  EXPECT_EQ(bad.serial.problem, sw::SerialProblem::NoMatch);
  // A unit whose run ended may be scanned again (a re-test), anywhere.
  ASSERT_TRUE(station.Ended(0, Verdict(sw::Verdict::Fail), kNow, {}));
  EXPECT_TRUE(station.Assign("A1", std::nullopt, door));
}

TEST(StationModel, ATileFollowsItsRunToTheVerdict) {
  sw::StationModel station = Station(2);
  station.Start(1, "U7", kNow);
  station.StepBegan(1, 0, "in B");
  EXPECT_EQ(station.tiles()[1].state, sw::TileState::Testing);
  EXPECT_EQ(station.tiles()[1].step, "in B");
  EXPECT_EQ(station.tiles()[1].stepsDone, 0);
  sw::StepReport step;
  step.index = 1;
  step.name = "adc 3";
  step.value = "700";
  step.low = 100;
  step.high = 600;
  step.passed = false;
  station.StepEnded(1, step);
  EXPECT_EQ(station.tiles()[1].stepsDone, 2);
  station.AbortAsked(1);
  EXPECT_TRUE(station.tiles()[1].aborting);
  sw::RunVerdict failed = Verdict(sw::Verdict::Fail);
  failed.failing = step;
  failed.reason = "adc 3: 700 outside 100..600";
  ASSERT_TRUE(station.Ended(1, failed, kNow + std::chrono::seconds(2), {}));
  const sw::Tile& tile = station.tiles()[1];
  EXPECT_EQ(tile.state, sw::TileState::Fail);
  EXPECT_FALSE(tile.aborting);
  ASSERT_TRUE(tile.failing);
  EXPECT_EQ(tile.failing->value, "700");
  EXPECT_EQ(tile.Elapsed(kNow + std::chrono::seconds(9)), std::chrono::seconds(2));
  // The other fixture never moved.
  EXPECT_EQ(station.tiles()[0].state, sw::TileState::Waiting);
  // Events of a run that is over change nothing.
  station.StepBegan(1, 3, "late");
  EXPECT_EQ(station.tiles()[1].step, "adc 3");
  EXPECT_FALSE(station.Ended(1, Verdict(sw::Verdict::Pass), kNow, {}));
  ASSERT_EQ(station.units().size(), 1u);
  EXPECT_EQ(station.units().front().serial, "U7");
  EXPECT_EQ(station.units().front().verdict, sw::Verdict::Fail);
}

TEST(StationModel, KeepsABoundedListOfUnits) {
  sw::StationModel station = Station(1);
  for (std::size_t i = 0; i < sw::kUnitsKept + 50; ++i) {
    station.Start(0, "U" + std::to_string(i), kNow);
    ASSERT_TRUE(station.Ended(0, Verdict(sw::Verdict::Pass), kNow, {}));
  }
  ASSERT_EQ(station.units().size(), sw::kUnitsKept);
  EXPECT_EQ(station.units().front().serial, "U" + std::to_string(sw::kUnitsKept + 49));  // newest first
}
