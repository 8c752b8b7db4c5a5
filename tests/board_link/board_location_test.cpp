// Boards by location through the board link, on the simulated rack and on
// the substitute racks: one that says where its boards are, and an older
// one without _MPUSBGetDeviceLocation, with which everything else still works.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "board_link/board_link.h"
#include "board_link/board_location.h"

namespace {

using board_link::LocationFailure;

// Finds and opens boards by location instead of by instance number, each test binding one library
// file through its own link. The lookups answer with an instance on success, or with a failure
// kind and a sentence for the user. The rack's layout comes from the environment, which the replug
// test changes in the middle of an open by putting its own function in the link's open pointer.
struct Bound {
  explicit Bound(const char* path) { bound = link.BindLibraryFile(path); }
  CBoardLink link;
  BOOL bound = FALSE;
};

// The result keeps the order of AttachedBoards, so comparing whole vectors also checks which
// instance sits where. A board that fails is reported but still adds an entry.
std::vector<std::string> Locations(const CBoardLink& link) {
  std::vector<std::string> locations;
  for (const auto& board : board_link::AttachedBoards(link)) {
    EXPECT_TRUE(board.ok()) << board.sentence;
    locations.push_back(board.location);
  }
  return locations;
}

// QUORVEL_SIM_BOARDS=3 (the test's environment).
TEST(BoardLocationOnARack, SimulatedBoardsAreSimK) {
  Bound sim(SIM_LIBRARY);
  ASSERT_TRUE(sim.bound);
  EXPECT_EQ(Locations(sim.link), (std::vector<std::string>{"sim-0", "sim-1", "sim-2"}));
  // Slot and instance are separate numbers: slot 1 receives instance 2, so mixing them up would
  // show.
  const auto opened = board_link::OpenSlotAt(sim.link, 1, "sim-2");
  ASSERT_TRUE(opened.ok()) << opened.sentence;
  EXPECT_EQ(opened.instance, 2u);
  EXPECT_TRUE(sim.link.m_bOpen[1]);
  sim.link.CloseSlot(1);
  const auto absent = board_link::OpenSlotAt(sim.link, 1, "sim-3");
  EXPECT_EQ(absent.failure, LocationFailure::NotAttached);
  EXPECT_EQ(absent.sentence, "no board is attached at sim-3 (boards are attached at sim-0, sim-1, sim-2)");
  EXPECT_FALSE(sim.link.m_bOpen[1]);
}

// SUBSTITUTE_RACK_LOCATIONS=1-1.4,1-1.5,2-3.
TEST(BoardLocationOnARack, ALibraryThatSaysWhereFindsEachInstance) {
  Bound rack(RACK_LIBRARY);
  ASSERT_TRUE(rack.bound);
  EXPECT_EQ(Locations(rack.link), (std::vector<std::string>{"1-1.4", "1-1.5", "2-3"}));
  // Only the first element spells out std::pair; the element type is deduced from it and the other
  // braces convert to that type.
  for (const auto& [location, instance] : {std::pair{"1-1.4", 0u}, {"1-1.5", 1u}, {"2-3", 2u}}) {
    const auto opened = board_link::OpenSlotAt(rack.link, 0, location);
    ASSERT_TRUE(opened.ok()) << opened.sentence;
    EXPECT_EQ(opened.instance, instance) << location;
    rack.link.CloseSlot(0);
  }
}

// Boards replugged into other ports while one is being opened: the open
// looks the location up, the boards move, the instance found is elsewhere now.
PFN_MPUSBOpen g_rackOpen = nullptr;
// Must match PFN_MPUSBOpen, so it can carry no state and reaches the real open through a global.
// The lookup has already found 1-1.5 at instance 1; after the change instance 1 is 1-1.4. The
// second pipe's open sets the same value again.
HANDLE ReplugThenOpen(DWORD instance, const char* device, const char* endpoint, DWORD direction, DWORD reserved) {
  setenv("SUBSTITUTE_RACK_LOCATIONS", "2-3,1-1.4,1-1.5", 1);
  return g_rackOpen(instance, device, endpoint, direction, reserved);
}

TEST(BoardLocationOnARack, ABoardThatMovedWhileItOpenedIsClosedAgainAndSaidSo) {
  Bound rack(RACK_LIBRARY);
  ASSERT_TRUE(rack.bound);
  // Copied into a string because the setenv calls that follow may invalidate the pointer getenv
  // returns.
  const std::string before = std::getenv("SUBSTITUTE_RACK_LOCATIONS");
  g_rackOpen = rack.link.MPUSBOpen;
  rack.link.MPUSBOpen = ReplugThenOpen;
  const auto opened = board_link::OpenSlotAt(rack.link, 0, "1-1.5");
  // The environment belongs to the whole process, so the old layout is put back for whatever test
  // runs next.
  setenv("SUBSTITUTE_RACK_LOCATIONS", before.c_str(), 1);
  EXPECT_EQ(opened.failure, LocationFailure::Moved);
  EXPECT_EQ(opened.sentence,
            "the boards were replugged while the one at 1-1.5 was being opened (instance 1 is now at 1-1.4); try again");
  // The mismatch is noticed only after the pipes are open, so the slot must be closed again before
  // the failure is returned.
  EXPECT_FALSE(rack.link.m_bOpen[0]);
  EXPECT_EQ(rack.link.m_hWritePipe[0], INVALID_HANDLE_VALUE) << "the board opened by mistake is let go";
}

TEST(BoardLocationOnARack, AnOlderLibraryWithoutLocationsStillOpensByInstance) {
  Bound older(OLDER_RACK_LIBRARY);
  ASSERT_TRUE(older.bound) << "the location export is optional";
  EXPECT_EQ(older.link.MPUSBGetDeviceLocation, nullptr);
  const auto located = board_link::LocationOf(older.link, 0);
  const auto found = board_link::InstanceAt(older.link, "1-1.4");
  const auto opened = board_link::OpenSlotAt(older.link, 0, "1-1.4");
  for (const auto& answer : {located, found, opened}) {
    EXPECT_EQ(answer.failure, LocationFailure::Unsupported);
    EXPECT_NE(answer.sentence.find("_MPUSBGetDeviceLocation"), std::string::npos) << answer.sentence;
  }
  EXPECT_FALSE(older.link.m_bOpen[0]);
  const auto boards = board_link::AttachedBoards(older.link);
  ASSERT_EQ(boards.size(), 3u) << "every board counted, none located";
  EXPECT_EQ(boards[2].failure, LocationFailure::Unsupported);
  // Slot 0 takes instance 2, the third board, without any location being asked for.
  EXPECT_TRUE(older.link.OpenSlot(0, 2));
  older.link.CloseSlot(0);
}

TEST(BoardLocationOnARack, NoLibraryIsUnsupported) {
  CBoardLink unbound;
  EXPECT_EQ(board_link::InstanceAt(unbound, "1-1.4").failure, LocationFailure::Unsupported);
  // Without a library there is nothing to count, unlike the older library, which yields three
  // unlocated entries.
  EXPECT_TRUE(board_link::AttachedBoards(unbound).empty());
}

}  // namespace
