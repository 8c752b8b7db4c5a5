// quorvel with boards named by the place they are plugged in: `list` shows
// each board's location and the USB library in use, --board takes locations
// as well as numbers, and a board that moved between the look-up and the
// open is refused, never driven. The built program on a substitute rack
// (boards at chosen port paths; an older library without locations) and on
// the simulated rack.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/quorvel_fixture.h"
#include "support/child_process.h"

namespace {

// The CSV column that says where a row's board is plugged in.
constexpr std::size_t kLocation = 16;

namespace fs = std::filesystem;
using quorvel_testing::CsvRecord;
using testing_support::Finished;
using testing_support::Lines;
using testing_support::RunToEnd;

const std::string kRackLocations = "SUBSTITUTE_RACK_LOCATIONS=1-1.4,1-1.5,2-3";

class QuorvelPlaces : public ::testing::Test {
 protected:
  void SetUp() override { dir = testing_support::MakeTestFolder("quorvel-places"); }
  void TearDown() override { fs::remove_all(dir); }

  // quorvel on a rack of three boards at 1-1.4, 1-1.5 and 2-3 (or as `env` says).
  Finished OnRack(const std::vector<std::string>& args, std::vector<std::string> env = {},
                  const std::string& library = RACK_DIR) {
    return RunToEnd(Argv(args), RackEnv(std::move(env), library));
  }
  static std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUORVEL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::vector<std::string> RackEnv(std::vector<std::string> env, const std::string& library = RACK_DIR) const {
    for (const std::string& preset : {std::string("SUBSTITUTE_RACK_BOARDS=3"), kRackLocations}) {
      const std::string key = preset.substr(0, preset.find('=') + 1);
      if (std::none_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(key, 0) == 0; })) {
        env.push_back(preset);
      }
    }
    env.push_back("LD_LIBRARY_PATH=" + library);
    env.push_back("SUBSTITUTE_LOG=" + (dir / "calls.log").string());
    env.push_back("LC_ALL=C.UTF-8");
    return env;
  }
  Finished OnSim(const std::vector<std::string>& args, int boards, std::vector<std::string> env = {},
                 const std::string& input = {}) {
    std::vector<std::string> argv{QUORVEL_EXE, "--sim"};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("QUORVEL_SIM_BOARDS=" + std::to_string(boards));
    env.push_back("LC_ALL=C.UTF-8");
    return RunToEnd(argv, env, input);
  }
  // The substitute's call log: "open K dir=D", "write K FRAME", "close K".
  std::string Calls() const {
    std::ifstream in(dir / "calls.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The boards a frame was written to, in log order.
  std::vector<std::string> Written() const {
    std::vector<std::string> writes;
    for (const std::string& line : Lines(Calls())) {
      if (line.rfind("write ", 0) == 0) writes.push_back(line);
    }
    return writes;
  }

  fs::path dir;
};

TEST_F(QuorvelPlaces, ListShowsTheLibraryAndEachBoardsLocationInEveryFormat) {
  const std::string library = std::string(RACK_DIR) + "/libmpusbapi.so";
  const Finished text = OnRack({"list"});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, "library: " + library +
                          " (real)\nboard 0 at 1-1.4: available\nboard 1 at 1-1.5: available\nboard 2 at 2-3: available\n");

  const Finished csv = OnRack({"--format", "csv", "list"});
  EXPECT_EQ(csv.exitCode, 0) << csv.err;
  const auto records = Lines(csv.out);
  ASSERT_EQ(records.size(), 5u) << csv.out;
  const auto header = CsvRecord(records[0]);
  ASSERT_EQ(header.at(kLocation), "location") << records[0];
  const auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const auto libraryRecord = CsvRecord(records[1]);
  EXPECT_EQ(libraryRecord[column("command")], "library");
  EXPECT_EQ(libraryRecord[column("value")], library);
  EXPECT_EQ(libraryRecord[column("detail")], "real");
  const std::vector<std::string> locations{"1-1.4", "1-1.5", "2-3"};
  for (std::size_t board = 0; board < 3; ++board) {
    const auto record = CsvRecord(records[board + 2]);
    ASSERT_EQ(record.size(), header.size()) << records[board + 2];
    EXPECT_EQ(record[column("board")], std::to_string(board));
    EXPECT_EQ(record[column("value")], "available");
    EXPECT_EQ(record[column("location")], locations[board]);
  }

  const Finished json = OnRack({"--format", "json", "list"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  const auto objects = Lines(json.out);
  ASSERT_EQ(objects.size(), 4u) << json.out;
  const auto first = nlohmann::json::parse(objects[0]);
  EXPECT_EQ(first["command"], "library");
  EXPECT_EQ(first["value"], library);
  EXPECT_EQ(first["library"], "real");
  for (std::size_t board = 0; board < 3; ++board) {
    const auto object = nlohmann::json::parse(objects[board + 1]);
    EXPECT_EQ(object["board"], board);
    EXPECT_EQ(object["location"], locations[board]);
  }
}

// An older library cannot say where boards are: every format says so plainly
// (no location, JSON null), and everything by number still works.
TEST_F(QuorvelPlaces, AnOlderLibraryListsBoardsWithoutLocations) {
  const Finished text = OnRack({"list"}, {}, REASONLESS_RACK_DIR);
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("\nboard 0: available\nboard 1: available\n"), std::string::npos) << text.out;

  const Finished json = OnRack({"--format", "json", "list"}, {}, REASONLESS_RACK_DIR);
  const auto objects = Lines(json.out);
  ASSERT_EQ(objects.size(), 4u) << json.out;
  const auto board = nlohmann::json::parse(objects[1]);
  ASSERT_TRUE(board.contains("location")) << objects[1];
  EXPECT_TRUE(board["location"].is_null()) << objects[1];

  const Finished csv = OnRack({"--format", "csv", "list"}, {}, REASONLESS_RACK_DIR);
  const auto records = Lines(csv.out);
  ASSERT_EQ(records.size(), 5u) << csv.out;
  EXPECT_EQ(CsvRecord(records[2]).at(kLocation), "") << records[2];

  const Finished byLocation = OnRack({"--board", "1-1.4", "in", "B"}, {}, REASONLESS_RACK_DIR);
  EXPECT_EQ(byLocation.exitCode, 3);
  EXPECT_NE(byLocation.err.find("cannot tell where boards are plugged in"), std::string::npos) << byLocation.err;
  EXPECT_TRUE(Written().empty()) << Calls();
}

// Each board is driven where it is plugged in, whatever its instance, and
// every row names the place.
TEST_F(QuorvelPlaces, BoardsByLocationMixedWithNumbersDriveTheBoardsPluggedInThere) {
  const Finished r = OnRack({"--board", "2-3,1-1.4", "--format", "csv", "out", "B", "5A"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> locationOfBoard;
  const auto records = Lines(r.out);
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto record = CsvRecord(records[i]);
    locationOfBoard[record[0]] = record.at(kLocation);
  }
  EXPECT_EQ(locationOfBoard, (std::map<std::string, std::string>{{"0", "1-1.4"}, {"2", "2-3"}})) << r.out;
  auto written = Written();
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"write 0 PO015A", "write 2 PO015A"}))
      << Calls();

  std::filesystem::remove(dir / "calls.log");
  const Finished mixed = OnRack({"--board", "1,2-3", "--format", "json", "in", "B"});
  ASSERT_EQ(mixed.exitCode, 0) << mixed.err;
  std::map<int, std::string> seen;
  for (const std::string& line : Lines(mixed.out)) {
    const auto object = nlohmann::json::parse(line);
    if (object.contains("value")) seen[object["board"]] = object["location"];
  }
  EXPECT_EQ(seen, (std::map<int, std::string>{{1, "1-1.5"}, {2, "2-3"}})) << mixed.out;
}

// A location nobody is plugged into is "no board" (3) naming the places
// that are taken; a text that is no location, or one board asked for twice,
// is a usage error (2). Nothing is sent in any of them.
TEST_F(QuorvelPlaces, UnknownMalformedAndRepeatedLocationsSendNothing) {
  struct Case {
    std::string boards;
    int exit;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"9-9", 3, "quorvel: --board 9-9: no board is attached at 9-9 (boards are attached at 1-1.4, 1-1.5, 2-3)\n"},
           {"1-1.4,1-1.6", 3, "no board is attached at 1-1.6"},
           {"1-1/4", 2, "'1-1/4' is not N (0-255), a location such as 1-1.4"},
           {"1-1.4,1-1.4", 2, "is not N (0-255)"},
           {"0,1-1.4", 2, "quorvel: --board 0 and 1-1.4 are the same board (instance 0); give each board once\n"},
       }) {
    std::filesystem::remove(dir / "calls.log");
    const Finished r = OnRack({"--board", c.boards, "out", "B", "01"});
    EXPECT_EQ(r.exitCode, c.exit) << c.boards << ": " << r.err;
    if (c.message.back() == '\n') {
      EXPECT_EQ(r.err, c.message) << c.boards;
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.boards << ": " << r.err;
    }
    EXPECT_TRUE(Written().empty()) << c.boards << ": " << Calls();
  }
}

// --wait: a location nobody is plugged into yet is waited for, and the board
// plugged in there is used; one that never comes is exit 3 once the wait is over.
TEST_F(QuorvelPlaces, ALocationIsWaitedForUnderWait) {
  const fs::path attached = dir / "attached";
  const std::vector<std::string> env = RackEnv({"SUBSTITUTE_RACK_ATTACHED=" + attached.string()});
  testing_support::ChildProcess waiting(Argv({"--wait", "60", "--board", "1-1.5", "--format", "csv", "in", "B"}), env);
  ASSERT_FALSE(waiting.Wait(std::chrono::milliseconds(300))) << waiting.Err();
  std::ofstream(attached) << "";
  ASSERT_TRUE(waiting.Wait());
  EXPECT_EQ(waiting.ExitCode(), 0) << waiting.Err();
  const auto records = Lines(waiting.Out());
  ASSERT_GE(records.size(), 2u) << waiting.Out();
  EXPECT_EQ(CsvRecord(records[1])[0], "1");
  EXPECT_EQ(CsvRecord(records[1]).at(kLocation), "1-1.5");

  fs::remove(attached);
  const Finished gaveUp = RunToEnd(Argv({"--wait", "1", "--board", "1-1.5", "in", "B"}), env);
  EXPECT_EQ(gaveUp.exitCode, 3);
  EXPECT_EQ(gaveUp.err, "quorvel: --board 1-1.5: no board is attached at 1-1.5 (no board is attached)\n");
}

// The rack is replugged at the first open: instances 0 and 2 swap places,
// instance 1 stays. A board asked for by location, or by a number whose
// location was known when the run began, is refused when the instance opened
// is elsewhere now; the board that stayed runs.
TEST_F(QuorvelPlaces, ABoardThatMovedBetweenTheLookUpAndTheOpenIsNeverDriven) {
  struct Case {
    std::string boards;
    int exit;
    std::vector<std::string> written;
  };
  for (const Case& c : std::vector<Case>{
           {"1-1.4", 3, {}},
           {"0", 3, {}},
           {"1-1.5", 0, {"write 1 PI00"}},
       }) {
    std::filesystem::remove(dir / "calls.log");
    const Finished r = OnRack({"--board", c.boards, "in", "A"}, {"SUBSTITUTE_RACK_REPLUG_AT_OPEN=1"});
    EXPECT_EQ(r.exitCode, c.exit) << c.boards << ": " << r.err;
    EXPECT_EQ(Written(), c.written) << c.boards << ": " << Calls();
    if (c.exit == 3) {
      EXPECT_EQ(r.err,
                "quorvel: in A: cannot open board 0: the boards were replugged: the board opened as instance 0 is now "
                "at 2-3, not at 1-1.4; nothing was sent to it (run again to find the board at 1-1.4)\n")
          << c.boards;
      EXPECT_NE(Calls().find("close 0"), std::string::npos) << "the board opened is let go: " << Calls();
    }
  }
}

// The simulated rack: board K is at sim-K, and the library is the simulated one.
TEST_F(QuorvelPlaces, TheSimulatedRackByLocation) {
  const Finished listed = OnSim({"list"}, 3);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const auto lines = Lines(listed.out);
  ASSERT_EQ(lines.size(), 4u) << listed.out;
  EXPECT_TRUE(lines[0].starts_with("library: /") && lines[0].ends_with("/libmpusbapi.so (simulated)")) << lines[0];
  EXPECT_EQ(lines[3], "board 2 at sim-2: available");

  const Finished driven = OnSim({"--board", "sim-2,sim-0", "--format", "json", "out", "C", "A5"}, 3);
  ASSERT_EQ(driven.exitCode, 0) << driven.err;
  std::map<int, std::string> seen;
  for (const std::string& line : Lines(driven.out)) {
    const auto object = nlohmann::json::parse(line);
    if (object.contains("value")) seen[object["board"]] = object["location"];
  }
  EXPECT_EQ(seen, (std::map<int, std::string>{{0, "sim-0"}, {2, "sim-2"}})) << driven.out;

  const Finished absent = OnSim({"--board", "sim-3", "in", "B"}, 3);
  EXPECT_EQ(absent.exitCode, 3);
  EXPECT_EQ(absent.err, "quorvel: --board sim-3: no board is attached at sim-3 (boards are attached at sim-0, sim-1, sim-2)\n");
}

// As many boards as are attached, each on its own thread: no limit of eight.
TEST_F(QuorvelPlaces, EveryAttachedBoardOfALargeRackIsDriven) {
  const Finished rack = OnRack({"--board", "all", "--format", "csv", "in", "B"},
                               {"SUBSTITUTE_RACK_BOARDS=40", "SUBSTITUTE_RACK_LOCATIONS="});
  // (An empty list: board K is at the rack's default 1-<K+1>.)
  ASSERT_EQ(rack.exitCode, 0) << rack.err;
  std::set<std::string> boards;
  for (const std::string& line : Lines(rack.out)) {
    const auto record = CsvRecord(line);
    if (record.size() > 3 && record[2] == "in B" && record[3] == "FF") boards.insert(record[0]);
  }
  EXPECT_EQ(boards.size(), 40u) << rack.out;
  EXPECT_TRUE(boards.count("39")) << rack.out;

  // The largest simulated rack, every board open at once (replies slow
  // enough that no board is done before the last one opens).
  const Finished sim = OnSim({"--board", "all", "--format", "csv", "run", "-"}, 64, {"QUORVEL_SIM_REPLY_DELAY_MS=20"},
                             "mode pio\nin B\nin B\nin B\nin B\n");
  ASSERT_EQ(sim.exitCode, 0) << sim.err;
  std::map<std::string, int> places;
  for (const std::string& line : Lines(sim.out)) {
    const auto record = CsvRecord(line);
    if (record.size() > 3 && record[2] == "in B" && record[3] == "FF") ++places[record.at(kLocation)];
  }
  EXPECT_EQ(places.size(), 64u) << sim.out;
  for (const auto& [place, reads] : places) EXPECT_EQ(reads, 4) << place;
  EXPECT_TRUE(places.count("sim-63")) << sim.out;
  const Finished listed = OnSim({"list"}, 64);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(Lines(listed.out).back(), "board 63 at sim-63: available");
}

TEST_F(QuorvelPlaces, VersionNamesTheUsbLibraryLoaded) {
  const Finished real = RunToEnd({QUORVEL_EXE, "--version"}, {std::string("LD_LIBRARY_PATH=") + RACK_DIR});
  EXPECT_EQ(real.exitCode, 0) << real.err;
  const auto lines = Lines(real.out);
  ASSERT_EQ(lines.size(), 2u) << real.out;
  EXPECT_TRUE(lines[0].starts_with("quorvel ")) << lines[0];
  EXPECT_EQ(lines[1], std::string("USB library: ") + RACK_DIR + "/libmpusbapi.so (real)");

  const Finished sim = RunToEnd({QUORVEL_EXE, "--sim", "--version"});
  EXPECT_EQ(sim.exitCode, 0) << sim.err;
  const auto simLines = Lines(sim.out);
  ASSERT_EQ(simLines.size(), 2u) << sim.out;
  EXPECT_TRUE(simLines[1].starts_with("USB library: /") && simLines[1].ends_with("/libmpusbapi.so (simulated)"))
      << simLines[1];
  EXPECT_NE(simLines[1], lines[1]);
}

}  // namespace
