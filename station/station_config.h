// A station's defaults for quorvel's options, in a TOML file read by CLI11's
// own configuration support: `--config FILE`, else
// $XDG_CONFIG_HOME/quorvel/quorvel.toml when present. The command line wins
// over the file, and an option's environment variable (QUORVEL_RESULTS) over
// the file too. Each key the file sets is remembered with its line, so that
// a key the tool does not know or a value it refuses is named where it is.
// The Python package reads the same file through ReadStationFile, so a
// station's defaults are one file read one way.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace station {

// $XDG_CONFIG_HOME/quorvel/quorvel.toml ($HOME/.config when XDG_CONFIG_HOME
// is unset or empty); empty when neither is known.
std::string DefaultConfigPath();

// A station's file is a few lines; read whole, it is bounded like a script
// so that `--config /dev/zero` is refused, not read without end.
inline constexpr std::size_t kConfigMaxBytes = 64 * 1024;

// The keys whose option has an environment variable, with its name: a set
// variable overrides the file.
std::map<std::string, std::string> EnvironmentKeys();

// The keys only the station's window reads (its test program, limits, the
// pattern of a unit's serial, where its JUnit files go): one file serves the
// window and the tool, so the tool passes over these unless it has an option
// of that name.
inline constexpr const char* kWindowKeys[] = {"script", "limits", "serial_pattern", "junit_dir"};

class StationConfig : public CLI::ConfigTOML {
 public:
  // `environmentKeys`: the keys whose option has an environment variable,
  // with its name; a set variable overrides the file.
  explicit StationConfig(std::map<std::string, std::string> environmentKeys);

  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override;

  // The program whose options the file sets: a window key (kWindowKeys) it
  // has no option for is passed over. Unset: every key is kept.
  void ServeApp(const CLI::App* app) { app_ = app; }

  // The line (from 1) of `key` in the file last read; 0 when it set none.
  int LineOf(const std::string& key) const;
  // The keys the file last read set, in the file's order.
  std::vector<std::string> Keys() const;

 private:
  std::map<std::string, std::string> environmentKeys_;
  const CLI::App* app_ = nullptr;
  // CLI11 reads the file through a const interface, once per parse.
  mutable std::vector<std::pair<std::string, int>> keyLines_;
};

// Installs --config and the configuration file's reader on `app`.
struct ConfigOption {
  CLI::Option* option = nullptr;
  std::shared_ptr<StationConfig> reader;
  std::string defaultPath;
};
ConfigOption AddConfigOption(CLI::App& app, std::map<std::string, std::string> environmentKeys);

// After a parse error: when `message` is about a key the configuration file
// set and the command line did not, "FILE:LINE: " and the message in the
// file's terms; a file that cannot be read with the system's reason; else the
// message as it was. `argv` is the command line.
std::string PlaceInConfig(const ConfigOption& config, const std::string& message, const std::vector<std::string>& argv);

// The station's file read on its own, for a front end that is not the tool:
// each key (a table's keys as "table.key") with its values in the file's
// order, minus the keys whose environment variable is set (as for the tool).
// A file that is not there is no error unless `mustExist`; one that cannot
// be read or parsed is, with the file (and line) named.
struct StationFile {
  std::string path;
  bool found = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> values;
  std::map<std::string, int> lines;  // each key's line (from 1)
  std::string error;
};
StationFile ReadStationFile(const std::string& path, bool mustExist,
                            std::map<std::string, std::string> environmentKeys);

// This machine's name, the station's name unless one is given.
std::string HostName();

// After a successful parse: the reason a configuration file that exists
// could not be read (CLI11 passes over a default file it cannot open), or
// empty.
std::string UnreadDefaultConfig(const ConfigOption& config);

}  // namespace station
