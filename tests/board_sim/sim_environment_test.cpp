// What a QUORVEL_SIM_* variable prepares lasts for the program that reads it:
// the next program finds the kept board as the programs' own commands left
// it, never the outside world, plug or faults of an earlier environment.
// quorvel and quorvel-board run as separate processes on one private runtime
// folder per test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/kept_board_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Finished;
using testing_support::RunToEnd;

class Environment : public testing_support::KeptBoardFolder {
 protected:
  Environment() : KeptBoardFolder("quorvel-env") {}
};

struct SettingCase {
  const char* name;
  std::vector<std::string> env;  // the setting, for the first program only
  std::vector<std::string> args;
  std::string input;              // the script on standard input, for `run -`
  int exitWith, exitWithout;      // the program's status with the setting, then the next one's without it
  const char* saysWith;           // on standard output or error, with the setting
  const char* saysWithout;        // likewise, the next program without it
};

void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }

class EachSetting : public Environment, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(EachSetting, LastsForTheProgramThatReadsItOnly) {
  const SettingCase& c = GetParam();
  // A board that has been used and kept, as on a desk: B's upper lines drive
  // C's (so C reads 0F), and the LCD says so.
  ASSERT_EQ(Quorvel({"run", "-"}, {}, "mode stn\nlcd Kept\nmode pio\ndir B 0F\n").exitCode, 0);

  const auto with = Quorvel(c.args, c.env, c.input);
  EXPECT_EQ(with.exitCode, c.exitWith) << with.out << with.err;
  EXPECT_NE((with.out + with.err).find(c.saysWith), std::string::npos) << with.out << with.err;
  for (int run = 0; run < 2; ++run) {  // and it stays so
    const auto without = Quorvel(c.args, {}, c.input);
    EXPECT_EQ(without.exitCode, c.exitWithout) << "run " << run << ": " << without.out << without.err;
    EXPECT_NE((without.out + without.err).find(c.saysWithout), std::string::npos) << without.out << without.err;
  }
  EXPECT_NE(StateText().find("lcd0 4B65707420"), std::string::npos) << "the board's own state was kept all along:\n"
                                                                   << StateText();
}

INSTANTIATE_TEST_SUITE_P(
    Variables, EachSetting,
    ::testing::Values(
        SettingCase{"Unplugged", {"QUORVEL_SIM_UNPLUGGED=1"}, {"in", "C"}, "", 3, 0,
                    "board 0 is unplugged: QUORVEL_SIM_UNPLUGGED=1 in this program's environment; without it the "
                    "board is plugged in",
                    "in C: 0F"},
        SettingCase{"FaultUnplugged", {"QUORVEL_SIM_FAULT=unplugged"}, {"in", "C"}, "", 3, 0,
                    "QUORVEL_SIM_FAULT asks for it in this program's environment", "in C: 0F"},
        SettingCase{"FaultTypo", {"QUORVEL_SIM_FAULT=bogus"}, {"in", "C"}, "", 3, 0,
                    "QUORVEL_SIM_FAULT is refused ('bogus' is not a fault", "in C: 0F"},
        SettingCase{"FaultNoReply", {"QUORVEL_SIM_FAULT=no-reply"}, {"in", "C"}, "", 4, 0, "no reply", "in C: 0F"},
        SettingCase{"Silent", {"QUORVEL_SIM_SILENT=1"}, {"in", "C"}, "", 4, 0, "no reply", "in C: 0F"},
        SettingCase{"NoLoopback", {"QUORVEL_SIM_LOOPBACK=0"}, {"selftest"}, "", 1, 0, "selftest: 8 faulty lines",
                    "selftest: pass"},
        SettingCase{"Inputs", {"QUORVEL_SIM_INPUTS=A:3C"}, {"in", "A"}, "", 0, 0, "in A: 3C", "in A: FF"},
        SettingCase{"Hold", {"QUORVEL_SIM_HOLD=C0:0"}, {"in", "C"}, "", 0, 0, "in C: 0E", "in C: 0F"},
        SettingCase{"Adc", {"QUORVEL_SIM_ADC=3:512"}, {"run", "-"}, "mode adc\nadc 3\nmode pio\n", 0, 0,
                    "adc 3: 512", "adc 3: 438"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Environment, AProgramsOwnChangesAreKeptWhateverItsEnvironment) {
  ASSERT_EQ(Quorvel({"mode", "adc"}, {"QUORVEL_SIM_LOOPBACK=0", "QUORVEL_SIM_ADC=3:7", "QUORVEL_SIM_INPUTS=C:00"})
                .exitCode,
            0);
  const auto r = Quorvel({"adc", "3"});
  EXPECT_EQ(r.out, "adc 3: 438\n") << "the mode was kept, the A/D input was not: " << r.err;
  const std::string kept = StateText();
  EXPECT_NE(kept.find("mode 1\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("loopback 1\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("inputs FF FF FF\n"), std::string::npos) << kept;
}

TEST_F(Environment, ABoardKeptUnpluggedSaysHowToPlugItBackIn) {
  // A state kept unplugged (as an earlier version kept an unplug asked for
  // by the environment).
  ASSERT_EQ(Quorvel({"dir", "B", "0F"}).exitCode, 0);
  std::string text = StateText();
  const auto at = text.find("plugged 1\n");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 10, "plugged 0\n");
  std::ofstream(State(), std::ios::trunc) << text;

  auto r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_NE(r.err.find("board 0 is unplugged: it was kept unplugged; quorvel-board --power-cycle plugs it back in"),
            std::string::npos)
      << r.err;
  const auto cycle = Board({"--power-cycle"});
  EXPECT_EQ(cycle.exitCode, 0) << cycle.err;
  r = Quorvel({"in", "B"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "in B: FF\n") << "powered on afresh";
}

}  // namespace
