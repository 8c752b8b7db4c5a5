// quorvel on several boards at once, over the real USB library, against
// boards emulated on one umockdev bus. The emulated bus lives in this
// process; quorvel runs as a child process on it.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "usb_emulation/emulated_board.h"

namespace {

using testing_support::ChildProcess;
using testing_support::EmulatedBoard;

constexpr int kBoards = 4;
// Points at the vector in main, which lives until the tests have run.
std::vector<std::unique_ptr<EmulatedBoard>>* g_boards = nullptr;

EmulatedBoard& Board(int i) { return *(*g_boards)[static_cast<std::size_t>(i)]; }

// Result rows of quorvel's CSV output by board (the first field of each
// record); `ends` gets each board's closing `end` record.
std::map<int, std::vector<std::string>> RowsByBoard(const std::string& csv,
                                                    std::map<int, std::string>* ends = nullptr) {
  std::map<int, std::vector<std::string>> rows;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    const int board = std::stoi(line.substr(0, line.find(',')));
    // The third field starts after the second comma: in "0,5,end,completed," that is position 4.
    // The comma in "end," keeps a longer word from matching.
    const std::size_t command = line.find(',', line.find(',') + 1) + 1;
    if (line.compare(command, 4, "end,") == 0) {
      if (ends) (*ends)[board] = line;
      continue;
    }
    rows[board].push_back(line);
  }
  return rows;
}

// Gives reads + 1 lines, so Script(20) should yield 21 rows and 21 frames on each board.
std::string Script(int reads) {
  std::string script = "mode pio\n";
  for (int i = 0; i < reads; ++i) script += "in B --expect FF\n";
  return script;
}

std::vector<std::string> Args() {
  return {QUORVEL_EXE, "--board", "all", "--format", "csv", "run", "-"};
}

// The boards are shared by all tests, so each test starts by undoing what the last one did. Plug
// comes first and acts only on a board left unplugged; PowerOn then clears delays and armed
// faults.
class QuorvelBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kBoards; ++i) {
      Board(i).Plug();
      Board(i).PowerOn();
    }
  }
};

TEST_F(QuorvelBoards, EveryBoardRunsTheWholeScript) {
  // PowerOn does not reset the frame counts, so the test compares differences.
  std::vector<int> before;
  for (int i = 0; i < kBoards; ++i) before.push_back(Board(i).FramesReceived());
  ChildProcess quorvel(Args(), {}, Script(20));
  ASSERT_TRUE(quorvel.Wait());
  EXPECT_EQ(quorvel.ExitCode(), 0) << quorvel.Err();
  std::map<int, std::string> ends;
  const auto rows = RowsByBoard(quorvel.Out(), &ends);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kBoards)) << quorvel.Out();
  for (const auto& [board, lines] : rows) {
    EXPECT_EQ(lines.size(), 21u) << "board " << board;
    EXPECT_NE(ends[board].find(",end,completed,"), std::string::npos) << ends[board];
    EXPECT_NE(lines.back().find(",in B,FF,"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(",ok,0,"), std::string::npos) << lines.back();
  }
  // One frame for each script line: a higher count would mean something was sent twice, a lower
  // one that a line never reached the board.
  for (int i = 0; i < kBoards; ++i) EXPECT_EQ(Board(i).FramesReceived() - before[static_cast<std::size_t>(i)], 21);
}

TEST_F(QuorvelBoards, ABoardUnpluggedMidRunFailsAloneWithItsCause) {
  for (int i = 0; i < kBoards; ++i) Board(i).SetReplyDelay(std::chrono::milliseconds(2));
  const int pulled = 2;
  const int start = Board(pulled).FramesReceived();
  ChildProcess quorvel(Args(), {}, Script(150));
  while (Board(pulled).FramesReceived() - start < 20 && !quorvel.Wait(std::chrono::milliseconds(1))) {
  }
  Board(pulled).Unplug();
  ASSERT_TRUE(quorvel.Wait());
  std::map<int, std::string> ends;
  const auto rows = RowsByBoard(quorvel.Out(), &ends);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kBoards)) << quorvel.Out();
  int complete = 0, failed = -1;
  for (const auto& [board, lines] : rows) {
    if (lines.size() == 151u && lines.back().find(",ok,0,") != std::string::npos) {
      ++complete;
    } else {
      failed = board;
      // The lines after the failure are recorded as skipped.
      std::size_t ran = lines.size();
      while (ran > 0 && lines[ran - 1].find(",skipped,,") != std::string::npos) --ran;
      ASSERT_GT(ran, 0u);
      const std::string& last = lines[ran - 1];
      EXPECT_TRUE(last.find(",no-reply,4,") != std::string::npos || last.find(",cannot-open,3,") != std::string::npos)
          << last;
      EXPECT_LT(ran, 151u);
      EXPECT_EQ(lines.size(), 151u) << "every line has its row";
      EXPECT_NE(ends[board].find(",end,failed,"), std::string::npos) << ends[board];
    }
  }
  EXPECT_EQ(complete, kBoards - 1) << "the other boards finish";
  EXPECT_GE(failed, 0) << "one board failed";
  EXPECT_TRUE(quorvel.ExitCode() == 3 || quorvel.ExitCode() == 4) << quorvel.ExitCode();
  // Named by where it is plugged in: the failed board's location, as its rows give it.
  EXPECT_TRUE(std::regex_search(quorvel.Err(), std::regex("quorvel: [0-9]+-[0-9.]+: line [0-9]+: ")))
      << quorvel.Err();
  EXPECT_NE(quorvel.Err().find("unplugged?"), std::string::npos) << quorvel.Err();
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::EnsureUmockdevPreload(argc, argv);
  // The boards exist before any libusb starts, here or in the child.
  std::vector<std::unique_ptr<EmulatedBoard>> boards;
  boards.push_back(std::make_unique<EmulatedBoard>());
  // The other boards join the first one's testbed, so the child sees all four on one bus.
  for (int i = 1; i < kBoards; ++i) boards.push_back(std::make_unique<EmulatedBoard>(*boards.front(), i));
  g_boards = &boards;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
