// A station's defaults in quorvel's configuration file: the built program
// as a process on the simulated board, its file in the test's own
// XDG_CONFIG_HOME (or named by --config).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/quorvel_fixture.h"

namespace {

namespace fs = std::filesystem;
using quorvel_testing::QuorvelSim;
using testing_support::Finished;

// Adds a configuration folder and a data folder to the simulated-board fixture. Tests write a file
// with Write and start the program with Run, which supplies the environment from Env; a test that
// needs other variables calls Quorvel directly.
class QuorvelConfig : public QuorvelSim {
 protected:
  // The base class goes first because it creates dir, under which these folders are made.
  void SetUp() override {
    QuorvelSim::SetUp();
    fs::create_directories(dir / "config" / "quorvel");
    fs::create_directories(dir / "data");
  }
  fs::path DefaultFile() const { return dir / "config" / "quorvel" / "quorvel.toml"; }
  fs::path Write(const fs::path& path, const std::string& text) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the program starts. An existing file is replaced; the parent folder must already
    // exist.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The station's environment: its configuration and data folders are the
  // test's; nothing else names a store.
  std::vector<std::string> Env(std::vector<std::string> more = {}) const {
    // An entry starting with XDG_CONFIG_HOME also keeps Quorvel from adding its own, which points
    // at a folder without a file. QUORVEL_RESULTS has no value because it is to be absent,
    // whatever the person running the tests has set.
    std::vector<std::string> env{"XDG_CONFIG_HOME=" + (dir / "config").string(),
                                 "XDG_DATA_HOME=" + (dir / "data").string(), "QUORVEL_RESULTS"};
    // The test's additions go last, so a QUORVEL_RESULTS with a value follows the bare name above.
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  Finished Run(const std::vector<std::string>& args, std::vector<std::string> more = {}) {
    return Quorvel(args, Env(std::move(more)));
  }
};

TEST_F(QuorvelConfig, TheDefaultFileSetsOptionsAndTheCommandLineWins) {
  Write(DefaultFile(), "# station 3\nformat = \"csv\"\nno-header = true\n");
  const Finished fromFile = Run({"in", "B"});
  ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
  const auto rows = testing_support::Lines(fromFile.out);
  ASSERT_EQ(rows.size(), 2u) << fromFile.out;  // the result and the run's end, no header
  EXPECT_EQ(quorvel_testing::CsvRecord(rows[0])[2], "in B") << rows[0];

  // The file still says csv; the JSON that is parsed below shows the option given on the command
  // line winning.
  const Finished overridden = Run({"--format", "json", "in", "B"});
  ASSERT_EQ(overridden.exitCode, 0) << overridden.err;
  EXPECT_EQ(nlohmann::json::parse(testing_support::Lines(overridden.out).front())["command"], "in B");

  // Without XDG_CONFIG_HOME the file is under the home folder's .config.
  fs::create_directories(dir / "home" / ".config");
  // Moves the folder instead of copying it, so no file is left in the first place that could
  // explain the result.
  fs::rename(dir / "config" / "quorvel", dir / "home" / ".config" / "quorvel");
  // Not through Run, since Env would set XDG_CONFIG_HOME again. The bare name is enough for
  // Quorvel not to add its own default.
  const Finished fromHome = Quorvel({"in", "B"}, {"XDG_CONFIG_HOME", "HOME=" + (dir / "home").string()});
  ASSERT_EQ(fromHome.exitCode, 0) << fromHome.err;
  EXPECT_EQ(testing_support::Lines(fromHome.out).size(), 2u) << fromHome.out;
}

TEST_F(QuorvelConfig, ConfigNamesAnotherFileInsteadOfTheDefault) {
  Write(DefaultFile(), "format = \"csv\"\n");
  // The two files ask for different formats, so output that parses as JSON can come from the named
  // file and not from the default one.
  const fs::path other = Write(dir / "line7.toml", "format = \"json\"\n");
  const Finished r = Run({"--config", other.string(), "in", "B"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(testing_support::Lines(r.out).front())["value"], "FF");
}

TEST_F(QuorvelConfig, ABadFileIsAUsageErrorNamingItsFileAndLine) {
  const struct {
    const char* text;
    const char* line;  // ":N:" expected after the file's name
    const char* said;
  } cases[] = {
      {"format = \"csv\"\n\n# the fixture\ncolour = \"red\"\n", ":4:", "'colour' is not an option of quorvel"},
      {"quiet = true\nformat = \"xml\"\n", ":2:", "xml"},
      {"timeout = \"soon\"\n", ":1:", "'soon' is not milliseconds"},
      {"[mode]\nchecksum = true\n", ":2:", "'checksum' in [mode] is not an option of quorvel"},
      // A table is named as the file has it; the options are at the top.
      {"# line 3\n[station]\nname = \"line3-st2\"\n", ":2:",
       "the table [station] is not quorvel's (options are keys outside any table)"},
      // Names a store would refuse, from a Latin-1 file or too long.
      {"station = \"caf\xE9\"\n", ":1:", "--station: station is not UTF-8 (byte 0xE9 at byte 4)"},
      {"format = \"csv\"\nunit = \"SN-\xB5\"\n", ":2:", "--unit: unit is not UTF-8"},
      {"tag = [\"lot=L1\", \"op=\xE9\"]\n", ":1:", "--tag: tag op: tag value is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Write(DefaultFile(), c.text);
    const Finished r = Run({"in", "B"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(DefaultFile().string() + c.line), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_TRUE(Writes().empty()) << "nothing is sent before the file is accepted";
  }
  // The same value on the command line is the command line's own error.
  Write(DefaultFile(), "quiet = true\n");
  const Finished given = Run({"--timeout", "soon", "in", "B"});
  EXPECT_EQ(given.exitCode, 2);
  EXPECT_EQ(given.err.find(DefaultFile().string()), std::string::npos) << given.err;
}

TEST_F(QuorvelConfig, AConfigFileThatCannotBeReadIsAUsageErrorWithTheReason) {
  const Finished missing = Run({"--config", (dir / "absent.toml").string(), "in", "B"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find((dir / "absent.toml").string() + ": cannot be read: No such file or directory"),
            std::string::npos)
      << missing.err;
  // On Linux a folder can be opened for reading and fails at the first read, so this reason arises
  // at a later step than a missing file's.
  const Finished folder = Run({"--config", dir.string(), "in", "B"});
  EXPECT_EQ(folder.exitCode, 2);
  EXPECT_NE(folder.err.find(": cannot be read: Is a directory"), std::string::npos) << folder.err;
  EXPECT_TRUE(Writes().empty());
}

// The file is read whole within a bound, as a script is: /dev/zero or a
// file past 64 KiB is refused at once, not read without end.
TEST_F(QuorvelConfig, AConfigFileIsReadWithinItsBound) {
  const Finished zero = Run({"--config", "/dev/zero", "in", "B"});
  EXPECT_EQ(zero.exitCode, 2) << zero.err;
  EXPECT_NE(zero.err.find("/dev/zero: is longer than 64 KiB"), std::string::npos) << zero.err;

  const std::string comment = "# " + std::string(61, '-') + "\n";  // 64 bytes
  std::string text;
  while (text.size() + comment.size() <= 64 * 1024 - 16) text += comment;
  text += "format = \"csv\"\n";  // 15 bytes
  text.resize(64 * 1024 - 1, '#');
  text += "\n";
  Write(DefaultFile(), text);
  const Finished atBound = Run({"in", "B"});
  EXPECT_EQ(atBound.exitCode, 0) << atBound.err;
  EXPECT_EQ(quorvel_testing::CsvRecord(testing_support::Lines(atBound.out).at(1))[2], "in B") << "the file was read";

  Write(DefaultFile(), text + "\n");
  std::filesystem::remove(Trace());
  const Finished over = Run({"in", "B"});
  EXPECT_EQ(over.exitCode, 2) << over.err;
  EXPECT_NE(over.err.find(DefaultFile().string() + ": is longer than 64 KiB"), std::string::npos) << over.err;
  EXPECT_TRUE(Writes().empty());
}

TEST_F(QuorvelConfig, ListIsNotRefusedForABoardTheStationsFileChose) {
  Write(DefaultFile(), "board = \"1\"\n");
  const Finished r = Run({"list"});
  // Whatever status list itself ends with passes here, except the usage error. The same board
  // given on the command line must be that error.
  EXPECT_NE(r.exitCode, 2) << r.err;
  EXPECT_EQ(Run({"--board", "1", "list"}).exitCode, 2);
}

TEST_F(QuorvelConfig, ResultsFromTheFileAreWhereRunsAreRecordedUnlessTheEnvironmentSaysOtherwise) {
  const fs::path station = dir / "station.db";
  Write(DefaultFile(), "results = \"sqlite:" + station.string() + "\"\nstation = \"line 2\"\n");
  const Finished recorded = Run({"--unit", "SN-1", "in", "B"});
  ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
  ASSERT_TRUE(fs::exists(station));
  EXPECT_FALSE(fs::exists(dir / "data" / "quorvel" / "results.db")) << "the file's store, not the default";

  // `quorvel results` asks the file's store too.
  const Finished history = Run({"--format", "json", "results", "--unit", "SN-1"});
  // Must have succeeded before its lines are counted: one run recorded for SN-1 gives one JSON
  // line.
  ASSERT_EQ(history.exitCode, 0) << history.err;
  const auto runs = testing_support::Lines(history.out);
  ASSERT_EQ(runs.size(), 1u) << history.out;
  EXPECT_EQ(nlohmann::json::parse(runs[0])["station"], "line 2");

  // QUORVEL_RESULTS is nearer to the run than the station's file.
  const fs::path other = dir / "other.db";
  // The station's file is unchanged and still names station.db, so the two stores compete in this
  // run.
  const Finished elsewhere = Run({"--unit", "SN-2", "in", "B"}, {"QUORVEL_RESULTS=sqlite:" + other.string()});
  ASSERT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
  EXPECT_TRUE(fs::exists(other));
  // Run without the variable, this asks station.db again. SN-2 must be missing there, which shows
  // that the run went to the other store instead of to both.
  const Finished notInFile = Run({"--format", "json", "results", "--unit", "SN-2"});
  EXPECT_TRUE(testing_support::Lines(notInFile.out).empty()) << notInFile.out;
}

}  // namespace

// One file serves the station's window and the tool: the window's own keys
// are passed over by the tool, not refused, and its other keys still hold.
TEST_F(QuorvelConfig, TheWindowsKeysArePassedOver) {
  Write(DefaultFile(),
        "script = \"check.qvs\"\nlimits = \"check.limits\"\nserial_pattern = \"SN[0-9]+\"\njunit_dir = \"junit\"\n"
        "format = \"csv\"\nno-header = true\n");
  const Finished r = Run({"in", "B"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(quorvel_testing::CsvRecord(testing_support::Lines(r.out).at(0))[2], "in B") << r.out;
  // A key of neither is refused as before.
  Write(DefaultFile(), "script = \"check.qvs\"\nscripts = \"x\"\n");
  const Finished typo = Run({"in", "B"});
  EXPECT_EQ(typo.exitCode, 2);
  EXPECT_NE(typo.err.find(":2: 'scripts' is not an option of quorvel"), std::string::npos) << typo.err;
}
