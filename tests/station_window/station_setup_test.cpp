// The station's file as the window reads it: every key it takes, the tool's
// it passes over, and one message naming the file, line and key for
// anything it cannot use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "station_window/station_setup.h"

namespace sw = station_window;
namespace fs = std::filesystem;

namespace {

class StationSetupTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("station-setup-" + std::to_string(getpid()));
    fs::create_directories(folder_ / "junit");
    std::ofstream(folder_ / "check.qvs") << "in B\n";
    unsetenv("QUORVEL_RESULTS");
  }
  void TearDown() override { fs::remove_all(folder_); }

  sw::SetupReading Read(const std::string& text, std::vector<std::string> extra = {}) {
    const std::string path = (folder_ / "quorvel.toml").string();
    std::ofstream(path) << text;
    std::vector<std::string> arguments{"--config", path};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return sw::ReadSetup(arguments);
  }
  std::string Config() const { return (folder_ / "quorvel.toml").string(); }

  fs::path folder_;
};

}  // namespace

TEST_F(StationSetupTest, TakesEveryKeyOfTheStation) {
  const sw::SetupReading reading = Read(
      "script = \"check.qvs\"\n"
      "station = \"line-2\"\n"
      "tag = [\"operator=ana\", \"lot=42\"]\n"
      "results = \"sqlite:/tmp/r.db\"\n"
      "board = \"sim-0,sim-3\"\n"
      "serial_pattern = \"SN[0-9]{4}\"\n"
      "junit_dir = \"junit\"\n"
      "checksum = true\n"
      "timeout = 500\n"
      "results-timeout = 900\n"
      "format = \"csv\"\n"  // the tool's, nothing to the window
      "unit = \"SN1\"\n",
      {"--sim"});
  ASSERT_TRUE(reading.setup) << reading.error;
  const sw::StationSetup& setup = *reading.setup;
  EXPECT_EQ(setup.script, (folder_ / "check.qvs").string());  // beside the file
  EXPECT_EQ(setup.station, "line-2");
  ASSERT_EQ(setup.tags.size(), 2u);
  EXPECT_EQ(setup.tags[1].first, "lot");
  EXPECT_EQ(setup.results, "sqlite:/tmp/r.db");
  EXPECT_FALSE(setup.allBoards);
  ASSERT_EQ(setup.boards.size(), 2u);
  EXPECT_EQ(setup.boards[1].location, "sim-3");
  EXPECT_EQ(setup.serialPattern, "SN[0-9]{4}");
  EXPECT_EQ(setup.junitDir, (folder_ / "junit").string());
  EXPECT_TRUE(setup.checksum);
  EXPECT_EQ(setup.timeoutMs, 500);
  EXPECT_EQ(setup.resultsTimeoutMs, 900);
  EXPECT_TRUE(setup.simulated);
}

TEST_F(StationSetupTest, DefaultsToEveryBoardAndTheHostsName) {
  const sw::SetupReading reading = Read("script = \"check.qvs\"\n");
  ASSERT_TRUE(reading.setup) << reading.error;
  EXPECT_TRUE(reading.setup->allBoards);
  EXPECT_FALSE(reading.setup->station.empty());
  EXPECT_FALSE(reading.setup->simulated);
}

TEST_F(StationSetupTest, NamesTheFileLineAndKeyOfWhatItCannotUse) {
  struct Case {
    std::string text;
    std::string message;  // after "FILE:"
  } cases[] = {
      {"script = \"check.qvs\"\nserial_pattern = \"SN[0-9\"\n", "2: serial_pattern: 'SN[0-9' is not a regular expression"},
      {"script = \"check.qvs\"\n\nbogus = 1\n", "3: bogus: is not a key of the station's file"},
      {"script = \"missing.qvs\"\n", "1: script: " },
      {"script = \"check.qvs\"\ntimeout = \"fast\"\n", "2: timeout: 'fast' is not a whole number from 1 to 3600000"},
      {"script = \"check.qvs\"\nboard = \"sim-0,sim-0\"\n", "2: board: 'sim-0,sim-0' is not all"},
      {"script = \"check.qvs\"\ntag = \"nokey\"\n", "2: tag: 'nokey' is not KEY=VALUE"},
      {"script = \"check.qvs\"\njunit_dir = \"check.qvs\"\n", "2: junit_dir: "},
      {"script = \"check.qvs\"\nresults = \"mysql://x\"\n", "2: results: 'mysql://x' is not sqlite:PATH"},
      {"script = \"check.qvs\"\nchecksum = \"maybe\"\n", "2: checksum: 'maybe' is not true or false"},
      {"station = \"s\"\n", " no test program: set script"},
  };
  for (const Case& c : cases) {
    const sw::SetupReading reading = Read(c.text);
    EXPECT_FALSE(reading.setup) << c.text;
    EXPECT_EQ(reading.error.rfind(Config() + ":" + c.message, 0), 0u) << reading.error;
  }
}

TEST_F(StationSetupTest, RefusesAMissingFileAndUnknownWords) {
  sw::SetupReading reading = sw::ReadSetup({"--config", (folder_ / "none.toml").string()});
  EXPECT_FALSE(reading.setup);
  EXPECT_NE(reading.error.find("cannot be read: No such file or directory"), std::string::npos) << reading.error;
  reading = sw::ReadSetup({"--bogus"});
  EXPECT_FALSE(reading.setup);
  EXPECT_NE(reading.error.find("'--bogus' is not understood"), std::string::npos);
  reading = sw::ReadSetup({"--help"});
  EXPECT_TRUE(reading.help);
}

TEST_F(StationSetupTest, TheStoresVariableWinsOverTheFile) {
  setenv("QUORVEL_RESULTS", "sqlite:/tmp/from-env.db", 1);
  const sw::SetupReading reading = Read("script = \"check.qvs\"\nresults = \"sqlite:/tmp/from-file.db\"\n");
  unsetenv("QUORVEL_RESULTS");
  ASSERT_TRUE(reading.setup) << reading.error;
  EXPECT_EQ(reading.setup->results, "sqlite:/tmp/from-env.db");
}
