// quorvel on a rack of substitute boards loaded through the real loader:
// many boards at once, each driven from its own thread of the built program.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Finished;
using testing_support::RunToEnd;

using testing_support::Lines;

class QuorvelRack : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing_support::MakeTestFolder("quorvel-rack");
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path File(const std::string& name, const std::string& text) {
    const fs::path path = dir / name;
    std::ofstream(path) << text;
    return path;
  }
  std::vector<std::string> Argv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{QUORVEL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::vector<std::string> Env(std::vector<std::string> env, const char* library = RACK_DIR) const {
    env.push_back(std::string("LD_LIBRARY_PATH=") + library);
    env.push_back("SUBSTITUTE_LOG=" + (dir / "calls.log").string());
    env.push_back("LC_ALL=C.UTF-8");
    return env;
  }
  Finished Quorvel(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   const std::string& input = {}) {
    return RunToEnd(Argv(args), Env(env), input);
  }
  // The rack answering these frames (FRAME<TAB>REPLY lines) as given.
  std::string Replies(const std::string& table) {
    return "SUBSTITUTE_RACK_REPLIES=" + File("replies", table).string();
  }
  // Waits until the call log holds `text`; false after the limit.
  bool AwaitCall(const std::string& text, testing_support::ChildProcess& process) {
    for (int i = 0; i < 3000; ++i) {
      if (Calls().find(text) != std::string::npos) return true;
      if (process.Wait(std::chrono::milliseconds(10))) return Calls().find(text) != std::string::npos;
    }
    return false;
  }
  std::string Calls() const {
    std::ifstream in(dir / "calls.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir;
};

// Each board thread decodes replies holding code page bytes (0x80 and up)
// at the same time as the others; a conversion shared between threads
// crashed or garbled some runs, so the program is run several times.
TEST_F(QuorvelRack, EightBoardsDecodeCodePageRepliesAtOnce) {
  const auto replies = File("replies", "PI01\tPI01\\x82\\xA0\\r\nPI02\tPI02\\xB1\\xB2\\r\n");
  std::string script;
  for (int i = 0; i < 100; ++i) script += "raw PI01\nraw PI02\n";
  const auto path = File("many.txt", script);
  for (int run = 0; run < 8; ++run) {
    const Finished r = Quorvel({"--board", "all", "run", path.string()}, {"SUBSTITUTE_RACK_REPLIES=" + replies.string()});
    ASSERT_EQ(r.exitCode, 0) << "run " << run << ": " << r.err;
    EXPECT_EQ(r.err, "");
    std::map<std::string, int> perBoard;
    std::vector<std::string> verdicts;
    for (const auto& line : Lines(r.out)) {
      const auto colon = line.find(':');
      ASSERT_NE(colon, std::string::npos) << line;
      const std::string rest = line.substr(colon);
      if (rest == ": passed (completed 200 steps)") {
        verdicts.push_back(line.substr(0, colon));
        continue;
      }
      EXPECT_TRUE(verdicts.empty()) << "the verdicts come last: " << line;
      EXPECT_TRUE(rest == ": raw PI01: PI01あ\\r" || rest == ": raw PI02: PI02ｱｲ\\r") << line;
      ++perBoard[line.substr(0, colon)];
    }
    ASSERT_EQ(perBoard.size(), 8u) << r.out;
    for (const auto& [board, count] : perBoard) EXPECT_EQ(count, 200) << board;
    // One per board, named by its place, in the boards' order.
    EXPECT_EQ(verdicts, (std::vector<std::string>{"1-1", "1-2", "1-3", "1-4", "1-5", "1-6", "1-7", "1-8"}));
  }
  EXPECT_EQ(Calls().find("INVALID"), std::string::npos) << "no call with an invalid handle";
}

// A reply is taken only when it answers the frame sent: the echo of code
// and fields, the value's length; anything else is exit 5 naming both texts.
TEST_F(QuorvelRack, AReplyThatDoesNotAnswerTheCommandIsNeverAPass) {
  const std::string table = Replies(
      "MD00\tMD0\\r\n"
      "MD01\tMD00\\r\n"
      "PD0100\tPD0\\r\n"
      "PI00\tPI013C\\r\n"
      "PI01\tPI01a5\\r\n"
      "PI02\tPI02zz\\r\n"
      "AD03\tAD0301\\r\n"
      "AD04\tAD040123\\r\n"
      "PO0201\tPO0201\\r\n"
      "PI0\tPI0\\r\n"
      "PD0201\tER02\\r\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // found in standard error
  };
  for (const Case& c : std::vector<Case>{
           {{"mode", "pio"}, 5, "", "mode pio: the reply \"MD0\" does not answer MD00"},
           {{"mode", "adc"}, 5, "", "the reply \"MD00\" does not answer MD01"},
           {{"dir", "B", "00"}, 5, "", "the reply \"PD0\" does not answer PD0100"},
           {{"in", "A"}, 5, "", "in A: the reply \"PI013C\" does not answer PI00"},
           {{"in", "B"}, 0, "in B: A5\n", ""},  // hex digits in either case
           {{"in", "C"}, 5, "", "in C: the reply \"PI02zz\\r\" holds no port value"},
           {{"adc", "3"}, 5, "", "adc 3: the reply \"AD0301\" does not answer AD03"},
           {{"adc", "4"}, 0, "adc 4: 291\n", ""},
           {{"raw", "PI0"}, 5, "", "raw PI0: the reply \"PI0\" does not answer PI0"},
           {{"out", "C", "01"}, 0, "out C: 01\n", ""},
           {{"dir", "C", "01"}, 5, "",
            "dir C: the board answered ER02: checksum wrong or missing (the frame options must match the last "
            "`mode`: give --checksum exactly when that `mode` was given --checksum)"},
       }) {
    const Finished r = Quorvel(c.args, {table});
    const std::string what = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.exitCode, c.status) << what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << what;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
      EXPECT_EQ(Lines(r.err).size(), 1u) << what << ": " << r.err;
    }
  }
}

// Frames sent without waiting (--no-reply without a `mode` announcing it)
// may leave the board's replies behind; they are read away, never taken as
// the answer to the next command.
TEST_F(QuorvelRack, RepliesLeftBehindByNoReplyFramesAreReadAway) {
  const std::string table = Replies("PI00\tPI00A5\\r\nPI01\tPI013C\\r\n");
  const Finished r = Quorvel({"--no-reply", "run", "-"}, {table}, "out B 01\nraw PI01\ndir C 0F\nin A\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "out B: 01\nraw PI01: ok\ndir C: 0F\nin A: A5\n");
  EXPECT_EQ(r.err, "");
}

// A reply fault cuts the self-test short; B and C are inputs again all the same.
TEST_F(QuorvelRack, ASelfTestCutShortByAFaultyReplyPutsBAndCBackToInputs) {
  const Finished r = Quorvel({"selftest"}, {Replies("PI02\tPI02\\r\n")});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(r.err, "quorvel: selftest: the reply \"PI02\" does not answer PI02\n");
  std::vector<std::string> writes;
  for (const auto& call : Lines(Calls())) {
    if (call.rfind("write 0 ", 0) == 0) writes.push_back(call.substr(8));
  }
  EXPECT_EQ(writes, (std::vector<std::string>{"PD02FF", "PD0100", "PO0101", "PI02", "PD01FF", "PD02FF", "PO0100",
                                              "PO0200"}));
}

// A board whose open blocks (held elsewhere) must not keep the boards that
// have not started yet from starting: the rack's blocked open returns only
// once every other board has run its whole script and let go.
TEST_F(QuorvelRack, ABoardWhoseOpenBlocksStallsNoOtherBoard) {
  const Finished r = Quorvel({"--board", "all", "run", "-"}, {"SUBSTITUTE_RACK_BOARDS=4", "SUBSTITUTE_RACK_BLOCK_OPEN=1"},
                             "in B\nin C\nin A\n");
  EXPECT_EQ(r.exitCode, 3) << r.err;
  // Boards are named by where they are plugged in (the rack's 1-K).
  EXPECT_EQ(r.err, "quorvel: 1-2: line 1: in B: cannot open board 1: board 1 is held by another program\n");
  for (const int board : {0, 2, 3}) {
    for (const char* line : {": in B: FF", ": in C: FF", ": in A: FF"}) {
      EXPECT_NE(r.out.find("1-" + std::to_string(board + 1) + line), std::string::npos) << r.out;
    }
  }
  EXPECT_NE(r.out.find("\n1-2: failed at line 1: cannot-open\n"), std::string::npos) << r.out;
  EXPECT_EQ(Calls().find("INVALID"), std::string::npos) << "no call on a pipe that did not open:\n" << Calls();
}

TEST_F(QuorvelRack, TheCauseOfAFailedOpenComesFromTheLibraryOrAGenericSentence) {
  const Finished told = Quorvel({"--board", "9", "in", "B"});
  EXPECT_EQ(told.exitCode, 3);
  EXPECT_EQ(told.err, "quorvel: in B: cannot open board 9: no board 9 in the rack\n");

  const Finished untold = RunToEnd(Argv({"--board", "9", "in", "B"}), Env({}, REASONLESS_RACK_DIR));
  EXPECT_EQ(untold.exitCode, 3);
  EXPECT_EQ(untold.err, "quorvel: in B: cannot open board 9: the USB library does not say why\n");

  const Finished listed = Quorvel({"list"}, {"SUBSTITUTE_RACK_BOARDS=2", "SUBSTITUTE_RACK_BLOCK_OPEN=1"});
  EXPECT_EQ(listed.exitCode, 3);
  EXPECT_NE(listed.out.find("board 0 at 1-1: available"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("board 1 at 1-2: unavailable (board 1 is held by another program)"), std::string::npos)
      << listed.out;
  EXPECT_EQ(Calls().find("INVALID"), std::string::npos) << Calls();
}

// --wait: a board attached (or freed) while quorvel waits is used; one that
// never comes is exit 3 once the wait is over.
TEST_F(QuorvelRack, WaitForABoardToBeAttached) {
  const fs::path attached = dir / "attached";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--wait", "60", "in", "B"}, {"--board", "all", "--wait", "60", "in", "B"}}) {
    fs::remove(attached);
    fs::remove(dir / "calls.log");
    testing_support::ChildProcess quorvel(Argv(args), Env({"SUBSTITUTE_RACK_BOARDS=1",
                                                           "SUBSTITUTE_RACK_ATTACHED=" + attached.string()}));
    if (args[0] == "--wait") {
      ASSERT_TRUE(AwaitCall("open 0 failed", quorvel)) << "it tries the board before it is there";
    } else {
      ASSERT_FALSE(quorvel.Wait(std::chrono::milliseconds(300))) << quorvel.Err();
    }
    std::ofstream(attached) << "";
    ASSERT_TRUE(quorvel.Wait());
    EXPECT_EQ(quorvel.ExitCode(), 0) << quorvel.Err();
    EXPECT_NE(quorvel.Out().find("in B: FF"), std::string::npos) << quorvel.Out();
  }

  fs::remove(attached);
  const Finished gaveUp = Quorvel({"--wait", "1", "in", "B"}, {"SUBSTITUTE_RACK_ATTACHED=" + attached.string()});
  EXPECT_EQ(gaveUp.exitCode, 3);
  EXPECT_EQ(gaveUp.err, "quorvel: in B: cannot open board 0: no board attached\n");
}

// --timeout bounds the wait for a reply; a missing reply to a command that
// a board in no-reply mode leaves unanswered says so.
TEST_F(QuorvelRack, TimeoutAndTheHintForABoardInNoReplyMode) {
  const std::string table = Replies("PD0100\t\nPI01\t\n");
  const Finished dir = Quorvel({"--timeout", "200", "dir", "B", "00"}, {table});
  EXPECT_EQ(dir.exitCode, 4);
  EXPECT_EQ(dir.err, "quorvel: dir B: no reply within 200 ms (a board left in no-reply mode by a `mode` with "
                     "--no-reply answers PD, PO, MD and LD with nothing: give --no-reply, or send `mode` without it)\n");
  const Finished in = Quorvel({"in", "B", "--timeout", "1000"}, {table});
  EXPECT_EQ(in.exitCode, 4);
  EXPECT_EQ(in.err, "quorvel: in B: no reply within 1 s\n");
}

// The program's options work after the command too; where they cannot (on
// a script's line) the message says where they go. Files that cannot be
// read say the system's reason.
TEST_F(QuorvelRack, OptionsAfterTheCommandAndTheSystemsReasons) {
  const Finished mode = Quorvel({"mode", "pio", "--checksum", "--timeout", "500"});
  EXPECT_EQ(mode.exitCode, 0) << mode.err;
  EXPECT_NE(Calls().find("write 0 MD80F9\n"), std::string::npos) << Calls();

  const Finished inScript = Quorvel({"run", "-"}, {}, "in B\nmode pio --checksum\n");
  EXPECT_EQ(inScript.exitCode, 2);
  EXPECT_NE(inScript.err.find("standard input:2: "), std::string::npos) << inScript.err;
  EXPECT_NE(inScript.err.find("give it before `run` on the command line"), std::string::npos) << inScript.err;

  struct Case {
    fs::path file;
    std::string reason;
  };
  const fs::path unreadable = File("unreadable.txt", "in B\n");
  fs::permissions(unreadable, fs::perms::none);
  for (const Case& c : std::vector<Case>{{dir, "Is a directory"},
                                         {dir / "missing.txt", "No such file or directory"},
                                         {unreadable, getuid() == 0 ? "" : "Permission denied"}}) {
    if (c.reason.empty()) continue;  // root reads any file
    const Finished r = Quorvel({"run", c.file.string()});
    EXPECT_EQ(r.exitCode, 2) << c.file;
    EXPECT_EQ(r.err, "quorvel: cannot open " + c.file.string() + ": " + c.reason + "\n");
  }
}

// Sampling until interrupted: Ctrl-C is how a lone `adc --count 0` ends
// (exit 0, whole rows), while SIGTERM (a CI time-out) is never a pass.
TEST_F(QuorvelRack, ACountedSamplingInterruptedSaysHowFarItGot) {
  testing_support::ChildProcess sampler(Argv({"adc", "4", "--count", "100", "--interval", "20"}), Env({}));
  for (int i = 0; i < 3000 && Lines(sampler.Out()).size() < 4; ++i) usleep(10000);
  sampler.Signal(SIGINT);
  ASSERT_TRUE(sampler.Wait());
  EXPECT_EQ(sampler.ExitCode(), 130) << sampler.Err();
  const auto rows = Lines(sampler.Out());
  EXPECT_EQ(sampler.Err(), "quorvel: interrupted after " + std::to_string(rows.size()) + " of 100 samples\n");
}

TEST_F(QuorvelRack, ALoneEndlessSamplingEndsWithCtrlCButNotWithTerm) {
  for (const int signal : {SIGINT, SIGTERM}) {
    testing_support::ChildProcess sampler(Argv({"adc", "4", "--count", "0", "--interval", "5"}), Env({}));
    for (int i = 0; i < 3000 && Lines(sampler.Out()).size() < 3; ++i) usleep(10000);
    sampler.Signal(signal);
    ASSERT_TRUE(sampler.Wait());
    EXPECT_EQ(sampler.ExitCode(), signal == SIGINT ? 0 : 143) << sampler.Err();
    EXPECT_EQ(sampler.Out().back(), '\n');
    for (const auto& line : Lines(sampler.Out())) EXPECT_EQ(line, "adc 4: 291");
    EXPECT_EQ(sampler.Err(), signal == SIGINT ? std::string()
                                              : "quorvel: interrupted after " +
                                                    std::to_string(Lines(sampler.Out()).size()) + " samples\n");
  }
}

}  // namespace
