// quorvel with boards by the place they are plugged in, over the real USB
// library: three boards emulated on umockdev at different port paths (two
// behind a hub on bus 1, one on bus 2), quorvel a child process on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "usb_emulation/emulated_board.h"
#include "support/boards_at_places.h"

namespace {

using testing_support::ChildProcess;
using testing_support::EmulatedBoard;
using testing_support::Lines;

// Empty until main's call fills it, so only test bodies and what they call may index it. The tests
// share these boards, so one that unplugs a board has to plug it back in.
std::vector<EmulatedBoard*> g_boards;  // at 1-1.4, 1-1.5 and 2-3

struct Outcome {
  int exitCode;
  std::string out, err;
};

// Runs one quorvel process to its end, with `input` on its standard input, which the script
// argument "-" reads. A hang past Wait's default limit of 60 s fails the test but still returns,
// with exit code -1 and whatever output was captured.
Outcome Quorvel(const std::vector<std::string>& args, const std::string& input = {}) {
  std::vector<std::string> argv{QUORVEL_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess quorvel(argv, {"LC_ALL=C.UTF-8"}, input);
  EXPECT_TRUE(quorvel.Wait()) << "quorvel hung";
  return {quorvel.ExitCode(), quorvel.Out(), quorvel.Err()};
}

// The counts carry over from earlier tests, so a caller takes one snapshot before a run and one
// after and compares the two.
std::map<EmulatedBoard*, int> Frames() {
  std::map<EmulatedBoard*, int> frames;
  for (EmulatedBoard* board : g_boards) frames[board] = board->FramesReceived();
  return frames;
}

TEST(QuorvelPlacesUsb, ListShowsTheRealLibraryAndEveryBoardsPortPath) {
  const Outcome r = Quorvel({"--format", "json", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = Lines(r.out);
  // One record for the library, then one for each of the three boards.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  const auto library = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(library["library"], "real");
  EXPECT_TRUE(library["value"].get<std::string>().ends_with("/mpusbapi/libmpusbapi.so")) << lines[0];
  std::map<std::string, int> instanceAt;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto board = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(board["value"], "available") << lines[i];
    instanceAt[board["location"]] = board["board"];
  }
  // Keyed by location, so two boards reported at the same port path would collapse into one entry
  // and leave 2.
  ASSERT_EQ(instanceAt.size(), 3u) << r.out;
  for (EmulatedBoard* board : g_boards) EXPECT_TRUE(instanceAt.count(board->Location())) << board->Location();
}

// Whatever instance numbers enumeration gave, the frames reach the boards at
// the places named, and only those.
TEST(QuorvelPlacesUsb, BoardsByPortPathAreTheBoardsPluggedInThere) {
  // The first choice asks for "2-3,1-1.4", the reverse of the order in g_boards; the second asks
  // for one of the two boards behind the same hub.
  for (const std::vector<EmulatedBoard*>& chosen : std::vector<std::vector<EmulatedBoard*>>{
           {g_boards[2], g_boards[0]}, {g_boards[1]}}) {
    std::string boards;
    for (EmulatedBoard* board : chosen) boards += (boards.empty() ? "" : ",") + board->Location();
    const auto before = Frames();
    const Outcome r = Quorvel({"--board", boards, "--format", "json", "run", "-"}, "mode pio\nin B --expect FF\n");
    ASSERT_EQ(r.exitCode, 0) << boards << ": " << r.err;
    std::map<std::string, int> readsAt;
    for (const std::string& line : Lines(r.out)) {
      const auto row = nlohmann::json::parse(line);
      // Records without a command fall back to "" and are not counted, nor is the row of "mode
      // pio".
      if (row.value("command", "") == "in B") ++readsAt[row["location"]];
    }
    const auto after = Frames();
    for (EmulatedBoard* board : g_boards) {
      const bool wanted = std::find(chosen.begin(), chosen.end(), board) != chosen.end();
      // Two script lines, "mode pio" and "in B", make one frame each; a board not asked for gets
      // 0.
      EXPECT_EQ(after.at(board) - before.at(board), wanted ? 2 : 0) << board->Location() << " for " << boards;
      EXPECT_EQ(readsAt[board->Location()], wanted ? 1 : 0) << board->Location() << ": " << r.out;
    }
  }
}

TEST(QuorvelPlacesUsb, AnUnpluggedBoardsPortIsNoBoardAndNothingIsSent) {
  EmulatedBoard* gone = g_boards[1];
  gone->Unplug();
  const auto before = Frames();
  // The attached board is named too: had quorvel gone ahead with the boards it could find, 1-1.4
  // would have counted a frame. The process starts after the unplug, so no polling for a hot-plug
  // event is needed.
  const Outcome r = Quorvel({"--board", gone->Location() + "," + g_boards[0]->Location(), "in", "B"});
  const auto after = Frames();
  // Plugged in before the checks, but after the second snapshot, because Plug() powers the board
  // on afresh.
  gone->Plug();
  // Exit status 3 is quorvel's cannot-open.
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("quorvel: --board 1-1.5: no board is attached at 1-1.5 (boards are attached at "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(after, before) << "no board is driven when one asked for is missing";
}

}  // namespace

int main(int argc, char** argv) { return testing_support::RunTestsOnBoardsAtPlaces(argc, argv, g_boards); }
