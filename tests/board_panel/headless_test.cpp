// Faults without a window: the headless board driven by `quorvel-board set`,
// read by `quorvel-board state` and by quorvel, and the in-process board's
// QUORVEL_SIM_FAULT; every program a separate process.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_panel/headless_board_fixture.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::Finished;
using testing_support::RunToEnd;

// Drives boards from the outside and checks what the programs show. Most tests start a
// `quorvel-board --headless` server in the fixture's runtime folder, change it with `Board({"set",
// ...})`, and look at the outcome twice: through State(), which asks the server, and through
// Quorvel(), which talks to the same board as a user's program would. The server must have printed
// its first line before a command can reach it, so StartBoard() comes first. The FaultVariable
// cases start no server: there the fault travels in quorvel's own environment.
class Headless : public headless_testing::HeadlessBoardTest {
 protected:
  Headless() : HeadlessBoardTest("quorvel-headless") {}
  // Starts `quorvel-board --headless args...` and waits for its first line.
  void StartBoard(std::vector<std::string> args = {}, const std::vector<std::string>& env = {}) {
    // The program and `--headless` go in front, so that {"--instance", "2"} becomes `quorvel-board
    // --headless --instance 2`. The vector is taken by value, which leaves the caller's list as it
    // was.
    args.insert(args.begin(), {PANEL_EXE, "--headless"});
    StartBoardProcess(args, env);
  }
  // Each call runs a new `state` process, so the result is a snapshot of that moment; call it
  // again after a change. A failed command is only noted by EXPECT_EQ, and parsing its output then
  // throws if it is not JSON, which also fails the test.
  nlohmann::json State() {
    const auto r = Board({"state", "--format", "json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
};

TEST_F(Headless, SaysWhereItListensAndIsDrivenBySetAndReadByStateAndQuorvel) {
  StartBoard();
  const fs::path socket = runtime / "quorvel-board.sock";
  ASSERT_EQ(board->Out(), "quorvel-board: board 0 listening on " + socket.string() + "\n") << board->Err();

  ASSERT_EQ(Board({"set", "input", "A=C3"}).exitCode, 0);
  ASSERT_EQ(Board({"set", "adc", "3=512"}).exitCode, 0);
  // The loopback goes off before C is set, because C's reading is to come from the value set here
  // and not from the plug.
  ASSERT_EQ(Board({"set", "loopback", "off"}).exitCode, 0);
  ASSERT_EQ(Board({"set", "input", "C=0F"}).exitCode, 0);
  auto r = Quorvel({"in", "A"});
  EXPECT_EQ(r.out, "in A: C3\n") << r.err;
  r = Quorvel({"in", "C"});
  EXPECT_EQ(r.out, "in C: 0F\n") << "without the plug C reads the outside: " << r.err;
  // The order of modes matters: the text is written in STN mode and the A/D value read in ADC
  // mode. The mode left at the end is the one the state must report.
  ASSERT_EQ(Quorvel({"mode", "stn"}).exitCode, 0);
  // A row has 20 columns, so position 20 is the start of the second row, lcd[1]. The text fills 5
  // columns and 15 blanks complete the row.
  ASSERT_EQ(Quorvel({"lcd", "--at", "20", "ｱｲ OK"}).exitCode, 0);
  ASSERT_EQ(Quorvel({"mode", "adc"}).exitCode, 0);
  r = Quorvel({"adc", "3"});
  EXPECT_EQ(r.out, "adc 3: 512\n") << r.err;

  // The text must still be there although the mode has changed from STN to ADC since it was
  // written.
  const auto state = State();
  EXPECT_EQ(state["board"], 0);
  EXPECT_EQ(state["mode"], "ADC");
  EXPECT_EQ(state["checksum"], false);
  EXPECT_EQ(state["ports"]["A"]["inputs"], "C3");
  EXPECT_EQ(state["ports"]["C"]["levels"], "0F");
  EXPECT_EQ(state["ports"]["B"]["direction"], "FF");
  EXPECT_EQ(state["adc"][3], 512);
  EXPECT_EQ(state["loopback"], false);
  EXPECT_EQ(state["plugged"], true);
  EXPECT_EQ(state["faults"], "none");
  EXPECT_EQ(state["lcd"][1], "ｱｲ OK               ");
  const auto text = Board({"state"});
  EXPECT_NE(text.out.find("mode: ADC\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("port A: direction FF latch 00 levels C3 inputs C3\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("lcd 1: |ｱｲ OK               |\n"), std::string::npos) << text.out;

  ASSERT_EQ(Board({"set", "fault", "error:03"}).exitCode, 0);
  // Reading the state does not use up the one-time error: it is still pending for the quorvel call
  // that follows.
  EXPECT_EQ(State()["faults"], "error:03");
  r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.err.find("ER03"), std::string::npos) << r.err;
  EXPECT_EQ(Quorvel({"in", "B"}).exitCode, 0) << "error:03 is for the next frame only";
  // One list may combine faults that do not exclude each other. Unlike error:03 the silence is not
  // used up by a frame, so it is cleared with `none` below.
  ASSERT_EQ(Board({"set", "fault", "no-reply,delay:20"}).exitCode, 0);
  EXPECT_EQ(State()["faults"], "no-reply,delay:20");
  EXPECT_EQ(Quorvel({"in", "B"}).exitCode, 4);
  ASSERT_EQ(Board({"set", "fault", "none"}).exitCode, 0);
  ASSERT_EQ(Board({"set", "plug", "off"}).exitCode, 0);
  // The exit codes tell the failures apart: 5 for an error the board answered, 4 for no reply, 3
  // for a board that cannot be opened.
  EXPECT_EQ(Quorvel({"in", "B"}).exitCode, 3);
  EXPECT_EQ(State()["plugged"], false);
  ASSERT_EQ(Board({"set", "plug", "on"}).exitCode, 0);
  EXPECT_EQ(State()["mode"], "PIO") << "plugged back in: powered on afresh";
  EXPECT_EQ(Quorvel({"in", "B"}).exitCode, 0);

  // Each entry breaks one rule: an unknown port, a value past the A/D range, a word that is
  // neither on nor off, an error code of zero, an unknown fault, a missing subject and an unknown
  // format.
  for (const auto& wrong : std::vector<std::vector<std::string>>{
           {"set", "input", "D=00"}, {"set", "adc", "3=1024"}, {"set", "plug", "maybe"},
           {"set", "fault", "error:00"}, {"set", "fault", "sometimes"}, {"set"}, {"state", "--format", "xml"}}) {
    const auto refused = Board(wrong);
    EXPECT_EQ(refused.exitCode, 2) << wrong[1] << ": " << refused.err;
    EXPECT_FALSE(refused.err.empty());
  }
  EXPECT_EQ(State()["faults"], "none") << "a refused set changes nothing";
}

TEST_F(Headless, EndsCleanlyOnSigintAndSigterm) {
  // The second round starts a board in the same runtime folder, so it also depends on the first
  // one having let go of it.
  for (const int signal : {SIGINT, SIGTERM}) {
    StartBoard();
    ASSERT_TRUE(fs::exists(runtime / "quorvel-board.sock")) << board->Err();
    board->Signal(signal);
    ASSERT_TRUE(board->Wait());
    EXPECT_EQ(board->ExitCode(), 0) << signal << ": " << board->Err();
    EXPECT_FALSE(fs::exists(runtime / "quorvel-board.sock")) << "the socket went with it";
    EXPECT_EQ(Board({"state"}).exitCode, 3) << "no board runs any more";
  }
}

TEST_F(Headless, ABoardOfARackIsDrivenByItsNumber) {
  // The board starts with 5A on port A and is set to A5 later, so reading A5 proves that `set`
  // reached it and that the starting value was not simply read back.
  StartBoard({"--instance", "2"}, {"QUORVEL_SIM_INPUTS=A:5A"});
  EXPECT_NE(board->Out().find("board 2 listening on"), std::string::npos) << board->Out();
  auto r = Board({"--instance", "1", "state"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("no board is running for instance 1"), std::string::npos) << r.err;
  EXPECT_EQ(Board({"--instance", "2", "set", "input", "A=A5"}).exitCode, 0);
  // Boards count from 0, so a rack of three is the smallest that has a board 2.
  r = Quorvel({"--board", "2", "in", "A"}, {"QUORVEL_SIM_BOARDS=3"});
  EXPECT_EQ(r.out, "in A: A5\n") << r.err;
  EXPECT_EQ(Board({"--instance", "2", "--power-cycle"}).exitCode, 0) << "the running board is the one power-cycled";
}

// `set fault` with faults that cannot both hold: refused whole, naming both,
// the board's faults as they were.
TEST_F(Headless, FaultsThatCannotHoldTogetherAreRefusedNamingBoth) {
  StartBoard();
  // A fault that differs from all the refused lists, so that a partly applied list would show in
  // the state.
  ASSERT_EQ(Board({"set", "fault", "delay:5"}).exitCode, 0);
  struct Case {
    const char* list;
    const char* first;
    const char* second;
  };
  // In the last list no-reply goes unnamed because it can stand beside a delay; only the two
  // delays clash. An error for one frame and the same error for every frame clash too.
  for (const Case& c : {Case{"short,wrong", "'short'", "'wrong'"}, Case{"error:03,error:04", "'error:03'", "'error:04'"},
                        Case{"error:03,error:03:every", "'error:03'", "'error:03:every'"},
                        Case{"no-reply,delay:10,delay:20", "'delay:10'", "'delay:20'"}}) {
    const auto r = Board({"set", "fault", c.list});
    EXPECT_EQ(r.exitCode, 2) << c.list << ": " << r.err;
    EXPECT_NE(r.err.find(c.first), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
    EXPECT_EQ(State()["faults"], "delay:5") << c.list << " changed nothing";
  }
  EXPECT_EQ(Board({"set", "fault", "wrong,delay:7,wrong"}).exitCode, 0) << "one fault asked for twice is one";
  // The state lists faults in an order of its own: `wrong` was given first and is reported last.
  EXPECT_EQ(State()["faults"], "delay:7,wrong");
}

// QUORVEL_SIM_FAULT on the board in this process: each fault, and a
// malformed value that must not pass for a working board.
struct FaultCase {
  // The text after `QUORVEL_SIM_FAULT=`, passed on as it stands, malformed or not.
  const char* fault;
  std::vector<std::string> args;
  int exitCode;
  const char* says;  // on standard error (or standard output for results)
};

class FaultVariable : public Headless, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultVariable, TheProgramSeesTheFault) {
  const FaultCase& c = GetParam();
  const auto r = Quorvel(c.args, {std::string("QUORVEL_SIM_FAULT=") + c.fault});
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
}

// delay:4000 outlasts the 3 s wait and ends as no reply, while delay:20 is only slow and succeeds.
// `wrong` turns FF into F0, which `--expect FF` reports with exit 1. Malformed or clashing values
// end with 3, as an unplugged board does.
INSTANTIATE_TEST_SUITE_P(
    Each, FaultVariable,
    ::testing::Values(FaultCase{"no-reply", {"in", "B"}, 4, "no reply"},
                      FaultCase{"unplugged", {"in", "B"}, 3, "cannot open"},
                      FaultCase{"delay:4000", {"in", "B"}, 4, "no reply within 3 s"},
                      FaultCase{"delay:20", {"in", "B"}, 0, "in B: FF"},
                      FaultCase{"error:03", {"in", "B"}, 5, "ER03"},
                      FaultCase{"error:05:every", {"in", "B"}, 5, "ER05"},
                      FaultCase{"error:1f", {"in", "B"}, 5, "the board answered ER1F: an error this tool does not know"},
                      FaultCase{"short", {"in", "B"}, 5, "does not answer PI01"},
                      FaultCase{"wrong", {"in", "B", "--expect", "FF"}, 1, "F0"},
                      FaultCase{"delay:x", {"in", "B"}, 3, "QUORVEL_SIM_FAULT: 'delay:x' is not a fault"},
                      FaultCase{"error:0G", {"in", "B"}, 3, "QUORVEL_SIM_FAULT: 'error:0G' is not error:EE"},
                      FaultCase{"no-reply,,short", {"in", "B"}, 3, "the board stays unplugged"},
                      FaultCase{"short,wrong", {"in", "B"}, 3, "'short' and 'wrong' cannot hold together"},
                      FaultCase{"error:03,error:04", {"in", "B"}, 3, "'error:03' and 'error:04' cannot hold together"},
                      FaultCase{"short,short", {"in", "B"}, 5, "does not answer PI01"}),
    [](const auto& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so `delay:4000` at index 2
      // becomes `delay_4000_2`. The index keeps names distinct when two faults map to the same
      // text. The cast is needed because isalnum is undefined for negative char values.
      for (const char c : std::string(info.param.fault)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name + "_" + std::to_string(info.index);
    });

}  // namespace
