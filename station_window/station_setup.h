// The station's set-up, from its quorvel.toml (station/, read as every
// front end reads it) and the window's command line (--config FILE, --sim):
// the test program and its limits, the station's name and tags, the store,
// the fixtures, the pattern a serial must match, where JUnit files go, and
// the tool's options for the boards. Anything it cannot use is one message
// naming the file, the line and the key.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace station_window {

// The fixtures as --board takes them: "all", or instances and locations
// separated by commas.
struct FixtureChoice {
  std::optional<int> instance;
  std::string location;
};

struct StationSetup {
  std::string configPath;
  std::string script;  // the test program: a script of quorvel run
  std::string limits;  // its limits file, or ""
  std::string station;  // this station's name in every record (default: the host's name)
  std::vector<std::pair<std::string, std::string>> tags;
  std::string results;  // the store's URL as given; "" for the embedded default
  bool allBoards = true;
  std::vector<FixtureChoice> boards;
  std::string serialPattern;
  std::string junitDir;  // one JUnit file per run goes here, or ""
  // The tool's own options that mean the same here.
  bool checksum = false;
  bool noReply = false;
  long timeoutMs = 0;  // 0: the board client's default
  long waitSeconds = 0;
  long resultsTimeoutMs = 5000;
  bool keepGoing = false;
  bool simulated = false;  // --sim (or `sim = true`)
};

struct SetupReading {
  std::optional<StationSetup> setup;
  std::string error;  // one message when there is no set-up
  bool help = false;  // --help was asked for: `error` holds the usage
};

// The usage, for --help and after a word that is not understood.
std::string Usage();

// Reads the command line's words (without the program's name; Qt's own
// options already taken out) and the station's file.
SetupReading ReadSetup(const std::vector<std::string>& arguments);

}  // namespace station_window
