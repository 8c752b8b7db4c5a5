// Boards by the place they are plugged in, on the real libmpusbapi.so over
// libusb: three emulated boards on different port paths (behind a hub, and on
// a second bus), reached through the board link as the tool will reach them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board_link/board_link.h"
#include "board_link/board_location.h"
#include "usb_emulation/emulated_board.h"
#include "support/boards_at_places.h"

namespace {

using board_link::LocationFailure;
using testing_support::EmulatedBoard;

std::vector<EmulatedBoard*> g_boards;

CBoardLink& Link() {
  static CBoardLink* link = [] {
    auto* bound = new CBoardLink;
    if (!bound->BindLibrary()) throw std::runtime_error("libmpusbapi.so did not bind");
    return bound;
  }();
  return *link;
}

TEST(BoardLocation, EachInstanceHasItsBoardsPortPathAndEachPathFindsItsInstance) {
  ASSERT_TRUE(Link().MPUSBGetDeviceLocation) << "the real library exports _MPUSBGetDeviceLocation";
  const auto boards = board_link::AttachedBoards(Link());
  ASSERT_EQ(boards.size(), 3u);
  std::set<std::string> seen;
  for (const auto& board : boards) {
    ASSERT_TRUE(board.ok()) << board.sentence;
    seen.insert(board.location);
    const auto found = board_link::InstanceAt(Link(), board.location);
    ASSERT_TRUE(found.ok()) << found.sentence;
    EXPECT_EQ(found.instance, board.instance) << board.location;
  }
  EXPECT_EQ(seen, (std::set<std::string>{"1-1.4", "1-1.5", "2-3"}));
}

// Which board took a frame tells them apart: the one at the location opened.
TEST(BoardLocation, OpeningByLocationOpensTheBoardPluggedInThere) {
  for (EmulatedBoard* wanted : g_boards) {
    std::map<EmulatedBoard*, int> before;
    for (EmulatedBoard* board : g_boards) before[board] = board->FramesReceived();
    const auto opened = board_link::OpenSlotAt(Link(), 0, wanted->Location());
    ASSERT_TRUE(opened.ok()) << opened.sentence;
    ASSERT_TRUE(Link().m_bOpen[0]);
    const std::string frame = "PI01\r";
    DWORD written = 0;
    EXPECT_TRUE(Link().MPUSBWrite(Link().m_hWritePipe[0], frame.data(), static_cast<DWORD>(frame.size()), &written,
                                  500));
    Link().CloseSlot(0);
    for (EmulatedBoard* board : g_boards) {
      EXPECT_EQ(board->FramesReceived() - before[board], board == wanted ? 1 : 0)
          << "opened " << wanted->Location() << ", board at " << board->Location();
    }
  }
}

TEST(BoardLocation, ALocationWithNoBoardIsAnErrorNamingTheAttachedOnes) {
  for (const std::string absent : {"1-1", "1-1.4.1", "1-4", "3-3", "sim-0", ""}) {
    const auto found = board_link::OpenSlotAt(Link(), 0, absent);
    EXPECT_EQ(found.failure, LocationFailure::NotAttached) << absent;
    EXPECT_NE(found.sentence.find("no board is attached at " + absent + " (boards are attached at "),
              std::string::npos)
        << found.sentence;
    for (const char* attached : {"1-1.4", "1-1.5", "2-3"}) EXPECT_NE(found.sentence.find(attached), std::string::npos);
    EXPECT_FALSE(Link().m_bOpen[0]);
  }
}

// The export's contract: the whole location or nothing, the length always.
TEST(BoardLocation, TheExportCopiesTheWholeLocationOnlyWhenItFits) {
  const auto first = board_link::LocationOf(Link(), 0);
  ASSERT_TRUE(first.ok()) << first.sentence;
  const DWORD length = static_cast<DWORD>(first.location.size());
  struct Case {
    DWORD instance;
    DWORD size;
    DWORD returned;
    std::string text;
  };
  const Case cases[] = {
      {0, length + 1, length, first.location},  // just fits with its NUL
      {0, length, length, ""},                  // one short: nothing, not a cut location
      {0, 1, length, ""},
      {3, MPUSB_LOCATION_CAPACITY, 0, ""},      // no fourth board
      {1000, MPUSB_LOCATION_CAPACITY, 0, ""},
  };
  for (const Case& c : cases) {
    std::string buffer(MPUSB_LOCATION_CAPACITY, 'x');
    EXPECT_EQ(Link().MPUSBGetDeviceLocation(c.instance, buffer.data(), c.size), c.returned)
        << "instance " << c.instance << " size " << c.size;
    EXPECT_EQ(std::string(buffer.c_str()), c.text) << "instance " << c.instance << " size " << c.size;
  }
  EXPECT_EQ(Link().MPUSBGetDeviceLocation(0, nullptr, 0), length) << "a length query writes nothing";
  EXPECT_EQ(board_link::LocationOf(Link(), 3).failure, LocationFailure::NoSuchInstance);
}

// libusb learns of a plug or an unplug from its hot-plug thread: wait for the
// answer expected, up to a limit, polling.
board_link::LocatedBoard AwaitLocation(const std::string& location, LocationFailure expected) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  board_link::LocatedBoard found = board_link::InstanceAt(Link(), location);
  while (found.failure != expected && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found = board_link::InstanceAt(Link(), location);
  }
  return found;
}

TEST(BoardLocation, AnUnpluggedBoardIsNoLongerFoundAtItsLocationAndIsAgainOncePluggedIn) {
  EmulatedBoard* gone = g_boards[1];
  gone->Unplug();
  const auto found = AwaitLocation(gone->Location(), LocationFailure::NotAttached);
  gone->Plug();
  EXPECT_EQ(found.failure, LocationFailure::NotAttached) << found.sentence;
  // The others in enumeration order, which is libusb's.
  EXPECT_TRUE(found.sentence == "no board is attached at 1-1.5 (boards are attached at 1-1.4, 2-3)" ||
              found.sentence == "no board is attached at 1-1.5 (boards are attached at 2-3, 1-1.4)")
      << found.sentence;
  const auto back = AwaitLocation(gone->Location(), LocationFailure::None);
  EXPECT_TRUE(back.ok()) << back.sentence;
}

}  // namespace

int main(int argc, char** argv) { return testing_support::RunTestsOnBoardsAtPlaces(argc, argv, g_boards); }
