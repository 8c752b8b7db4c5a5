// The simulated board without a panel keeps its state from one program to
// the next, like a powered board on the desk: quorvel and quorvel-board run
// as separate processes against one private runtime folder per test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/kept_board_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::Finished;
using testing_support::RunToEnd;

// Adds only the name it hands to the base, so Quorvel, Board, Env, State, StateText and runtime in
// the tests below all come from KeptBoardFolder.
class KeptBoard : public testing_support::KeptBoardFolder {
 protected:
  KeptBoard() : KeptBoardFolder("quorvel-kept") {}
};

TEST_F(KeptBoard, EachProgramFindsTheBoardAsTheLastOneLeftIt) {
  ASSERT_EQ(Quorvel({"mode", "adc"}).exitCode, 0);
  auto r = Quorvel({"adc", "3"});
  EXPECT_EQ(r.exitCode, 0) << "the mode stayed ADC: " << r.err;
  EXPECT_EQ(r.out, "adc 3: 438\n");
  ASSERT_EQ(Quorvel({"mode", "stn"}).exitCode, 0);
  ASSERT_EQ(Quorvel({"lcd", "Kept"}).exitCode, 0);
  ASSERT_EQ(Quorvel({"mode", "pio"}).exitCode, 0);
  ASSERT_EQ(Quorvel({"dir", "B", "00"}).exitCode, 0);
  ASSERT_EQ(Quorvel({"out", "B", "5A"}).exitCode, 0);
  r = Quorvel({"in", "C"});
  // Port C is read, not B: 5A reaches it only while B drives the lines, so one read shows that a
  // later process found both the direction and the latch.
  EXPECT_EQ(r.out, "in C: 5A\n") << "B's latch and directions stayed: " << r.err;
  // The state file holds the text as hex: K is 4B, e is 65, p is 70 and t is 74.
  EXPECT_NE(StateText().find("lcd0 4B657074"), std::string::npos) << "the LCD is kept too:\n" << StateText();

  struct stat st {};
  ASSERT_EQ(stat(State().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(KeptBoard, ASecondProgramIsToldTheBoardIsBusy) {
  ASSERT_EQ(Quorvel({"mode", "adc"}).exitCode, 0);
  ChildProcess sampling({QUORVEL_EXE, "--sim", "--format", "csv", "adc", "0", "--count", "0", "--interval", "20"},
                        Env());
  // The header, then a first sample: the holder has the board.
  const auto lines = [&] {
    const std::string out = sampling.Out();
    return std::count(out.begin(), out.end(), '\n');
  };
  // Wait is both the pause and the check that the child has ended. 6000 rounds of 5 ms give it
  // about 30 seconds before the assertion below fails with its stderr.
  for (int i = 0; i < 6000 && lines() < 2; ++i) {
    if (sampling.Wait(std::chrono::milliseconds(5))) break;
  }
  ASSERT_GE(lines(), 2) << sampling.Err();
  const auto second = Quorvel({"in", "B"});
  EXPECT_EQ(second.exitCode, 3) << second.err;
  EXPECT_NE(second.err.find("held by another program"), std::string::npos) << second.err;
  sampling.Signal(SIGINT);
  // The next command may only start once the holder is gone, since a board still held gives exit
  // status 3 as above.
  ASSERT_TRUE(sampling.Wait());
  EXPECT_EQ(Quorvel({"in", "B"}).exitCode, 0) << "the board is free once the holder ended";
}

TEST_F(KeptBoard, AKilledHolderLeavesASoundState) {
  // Each line changes the kept state, so the board is saved all the time.
  std::string script = "mode pio\ndir B 00\n";
  // Even rounds write 5A and odd ones A5, so no line repeats the value before it.
  for (int i = 0; i < 3000; ++i) script += "out B " + std::string(i % 2 ? "A5" : "5A") + "\n";
  for (int kill = 0; kill < 6; ++kill) {
    ChildProcess writer({QUORVEL_EXE, "--sim", "run", "-"}, Env(), script);
    // Somewhere in the middle of its writes: once B's latch is saved, a little more.
    const auto writing = [&] {
      const std::string text = StateText();
      return text.find("latch 00 5A 00") != std::string::npos || text.find("latch 00 A5 00") != std::string::npos;
    };
    for (int i = 0; i < 20000 && !writing(); ++i) {
      if (writer.Wait(std::chrono::milliseconds(1))) break;
    }
    // The pause is 5, 12, 19, 26, 33 and 40 ms over the six rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * kill));  // vary the moment of the kill
    writer.Signal(SIGKILL);
    ASSERT_TRUE(writer.Wait());
    // A writer that had reached the end of its script would exit by itself and fail here, so this
    // also shows the kill came in time.
    EXPECT_EQ(writer.ExitCode(), -SIGKILL) << "killed in the middle of its writes";
    const auto r = Quorvel({"in", "C"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Which write was the last to be saved depends on the moment of the kill, so both of the
    // script's values are right and any other is not.
    EXPECT_TRUE(r.out == "in C: 5A\n" || r.out == "in C: A5\n") << "kill " << kill << ": " << r.out;
    EXPECT_EQ(r.err, "") << "the state loaded whole";
  }
}

TEST_F(KeptBoard, PowerCycleReturnsTheBoardToPowerOnButKeepsTheOutsideWorld) {
  ASSERT_EQ(Quorvel({"mode", "adc"}).exitCode, 0);
  // An outside world kept with the board (the environment's is not: it lasts
  // for one program), as a panel's `set adc 3=99` leaves it.
  std::string kept = StateText();
  const auto adc = kept.find("adc 0 146 292 438 ");
  ASSERT_NE(adc, std::string::npos) << kept;
  // The text found is 18 characters long with its last space, which makes sure 438 is the whole
  // number. Only the input of channel 3 changes, and the line gets one character shorter.
  kept.replace(adc, 18, "adc 0 146 292 99 ");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // quorvel-board starts.
  std::ofstream(State(), std::ios::trunc) << kept;
  auto cycle = Board({"--power-cycle"});
  EXPECT_EQ(cycle.exitCode, 0) << cycle.err;
  auto r = Quorvel({"adc", "3"});
  EXPECT_EQ(r.exitCode, 5) << "back in PIO mode, AD is refused: " << r.out;
  ASSERT_EQ(Quorvel({"mode", "adc"}).exitCode, 0);
  r = Quorvel({"adc", "3"});
  EXPECT_EQ(r.out, "adc 3: 99\n") << "the A/D input is the outside world, not the board";
}

TEST_F(KeptBoard, ABrokenOrPlantedStateIsNeverTrusted) {
  ASSERT_EQ(Quorvel({"mode", "adc"}).exitCode, 0);
  const std::string whole = StateText();
  {
    std::ofstream(State()) << whole.substr(0, whole.size() / 2);  // torn by hand
  }
  // A damaged state costs the kept board, not the command: it still succeeds and says so on
  // stderr.
  auto r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("the board starts from power-on"), std::string::npos) << r.err;
  EXPECT_EQ(Quorvel({"adc", "3"}).exitCode, 5) << "power-on: PIO";

  // create_symlink throws if the name is taken, so the old file has to go first.
  fs::remove(State());
  const fs::path elsewhere = runtime / "elsewhere";
  std::ofstream(elsewhere) << whole;
  fs::create_symlink(elsewhere, State());
  r = Quorvel({"in", "B"});
  EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
  // The linked text was saved in ADC mode, so following it would have let this command succeed.
  EXPECT_EQ(Quorvel({"adc", "3"}).exitCode, 5) << "the linked state was not followed";
}

TEST_F(KeptBoard, ARackOfFourIsFourBoardsEachWithItsOwnState) {
  const std::vector<std::string> rack = {"QUORVEL_SIM_BOARDS=4"};
  auto r = Quorvel({"--board", "all", "selftest"}, rack);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* board : {"sim-0: selftest: pass", "sim-1: selftest: pass", "sim-2: selftest: pass",
                            "sim-3: selftest: pass"}) {
    EXPECT_NE(r.out.find(board), std::string::npos) << r.out;
  }
  ASSERT_EQ(Quorvel({"--board", "2", "mode", "adc"}, rack).exitCode, 0);
  r = Quorvel({"--board", "2", "adc", "3"}, rack);
  EXPECT_EQ(r.out, "adc 3: 438\n") << r.err;
  EXPECT_EQ(Quorvel({"--board", "1", "adc", "3"}, rack).exitCode, 5) << "board 1 is still in PIO mode";
  EXPECT_EQ(Quorvel({"--board", "4", "in", "B"}, rack).exitCode, 3) << "no fifth board";
  EXPECT_EQ(Quorvel({"--board", "1", "in", "B"}).exitCode, 3) << "without the rack there is one board";

  EXPECT_EQ(Board({"--power-cycle", "--instance", "2"}).exitCode, 0);
  EXPECT_EQ(Quorvel({"--board", "2", "adc", "3"}, rack).exitCode, 5) << "board 2 powered on afresh";
  // Instances count from 0, so 64 would be the 65th board, past the limit of 64 that the message
  // below names.
  EXPECT_EQ(Board({"--power-cycle", "--instance", "64"}).exitCode, 2);

  r = Quorvel({"in", "B"}, {"QUORVEL_SIM_BOARDS=65"});
  EXPECT_NE(r.err.find("QUORVEL_SIM_BOARDS: '65' is not a number of boards from 1 to 64"), std::string::npos) << r.err;
}

TEST_F(KeptBoard, EachBoardOfARackHasAPanelOfItsOwn) {
  ChildProcess panel({PANEL_EXE, "--instance", "1"}, Env({"QT_QPA_PLATFORM=offscreen", "QUORVEL_SIM_INPUTS=A:12"}));
  // Up to about 10 seconds for the panel to listen; a command sent sooner might find no panel and
  // use an in-process board instead.
  for (int i = 0; i < 2000 && panel.Err().find("listening") == std::string::npos; ++i) {
    if (panel.Wait(std::chrono::milliseconds(5))) break;
  }
  ASSERT_NE(panel.Err().find("quorvel-board-1.sock"), std::string::npos) << panel.Err();
  const std::vector<std::string> rack = {"QUORVEL_SIM_BOARDS=2"};
  auto r = Quorvel({"--board", "all", "in", "A"}, rack);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // QUORVEL_SIM_INPUTS went to the panel alone, not to this command, so 12 can only have come
  // through the panel.
  EXPECT_NE(r.out.find("sim-1: in A: 12"), std::string::npos) << "board 1 is the panel's: " << r.out;
  EXPECT_NE(r.out.find("sim-0: in A: FF"), std::string::npos) << "board 0 is in-process: " << r.out;
}

}  // namespace
