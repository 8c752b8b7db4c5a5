/*
 * Builds the station's setup from the command line, its configuration file and the environment.
 * The arguments choose the file; each of its keys is looked up in a table, checked by kind and
 * stored, while boards and tags are kept as text and parsed once the loop is over. QUORVEL_RESULTS
 * and --sim then go over what the file said. `reading.setup` is filled only at the very end, so an
 * earlier return carries `error` and no setup, and the first problem met is the one reported.
 */
#include "station_window/station_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "results/run_names.h"
#include "results/store_url.h"
#include "station/station_config.h"
#include "station_window/serial_door.h"

namespace station_window {

namespace {

enum class Kind { Text, Flag, Number, List };

// Every key the station's file may hold: the window's own, the tool's that
// mean the same here, and the tool's that mean nothing to a window (passed
// over, so one file serves both).
struct KeyRow {
  const char* key;
  Kind kind;
  // False: the key is accepted but its value is not looked at.
  bool used;
  // Bounds of a Number, both included; other kinds do not read them.
  long low = 0;
  long high = 0;
};
// A key marked used also needs its branch in ReadSetup; without one it would be accepted and have
// no effect.
constexpr KeyRow kKeys[] = {
    {.key = "script", .kind = Kind::Text, .used = true},
    {.key = "limits", .kind = Kind::Text, .used = true},
    {.key = "station", .kind = Kind::Text, .used = true},
    {.key = "tag", .kind = Kind::List, .used = true},
    {.key = "results", .kind = Kind::Text, .used = true},
    {.key = "board", .kind = Kind::Text, .used = true},
    {.key = "serial_pattern", .kind = Kind::Text, .used = true},
    {.key = "junit_dir", .kind = Kind::Text, .used = true},
    {.key = "checksum", .kind = Kind::Flag, .used = true},
    {.key = "no-reply", .kind = Kind::Flag, .used = true},
    {.key = "timeout", .kind = Kind::Number, .used = true, .low = 1, .high = 3600000},
    {.key = "wait", .kind = Kind::Number, .used = true, .low = 0, .high = 86400},
    {.key = "results-timeout", .kind = Kind::Number, .used = true, .low = 1, .high = 3600000},
    {.key = "keep-going", .kind = Kind::Flag, .used = true},
    {.key = "sim", .kind = Kind::Flag, .used = true},
    // The tool's, about its output or a single run: nothing to a window.
    {.key = "format", .kind = Kind::Text, .used = false},
    {.key = "no-header", .kind = Kind::Flag, .used = false},
    {.key = "quiet", .kind = Kind::Flag, .used = false},
    {.key = "trace", .kind = Kind::Text, .used = false},
    {.key = "unit", .kind = Kind::List, .used = false},
    {.key = "junit", .kind = Kind::Text, .used = false},
};

const KeyRow* FindKey(const std::string& key) {
  for (const KeyRow& row : kKeys) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

std::optional<long> Number(const std::string& text, long low, long high) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // The parse takes no leading space or plus sign, and stopping short of the end refuses "12x".
  // Empty text and a number too big for long come back as errors.
  if (error != std::errc() || at != end || value < low || value > high) return std::nullopt;
  return value;
}

// Exact lower-case words only: "True" gives nullopt, so a misspelling is refused rather than taken
// as false.
std::optional<bool> Flag(const std::string& text) {
  if (text == "true" || text == "1" || text == "yes" || text == "on") return true;
  if (text == "false" || text == "0" || text == "no" || text == "off") return false;
  return std::nullopt;
}

// A person's text in a message: control characters escaped, cut when long.
std::string Shown(const std::string& text) {
  std::string shown;
  for (const char c : text.substr(0, 80)) {
    // The cast keeps bytes of 0x80 and up, as in UTF-8 text, from comparing as negative and being
    // escaped; a tab becomes \x09.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      shown += escaped;
    } else {
      shown += c;
    }
  }
  if (text.size() > 80) shown += "...";
  return shown;
}

// A file the window will read: there, and readable, and not a folder.
std::string FileProblem(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
  // Tested before access, which would succeed on a readable folder too.
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return {};
}

std::string FolderProblem(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return std::strerror(ENOTDIR);
  // Making a file in a folder takes both write and search permission.
  if (access(path.c_str(), W_OK | X_OK) != 0) return "no new file can be made in it: " + std::string(std::strerror(errno));
  return {};
}

// A relative path in the file is the file's folder's, as a person reading
// the file would take it.
std::string FromConfigFolder(const std::string& configPath, const std::string& path) {
  // Empty and absolute paths stay as they are. Otherwise "/etc/station/a.toml" and "run.txt" give
  // "/etc/station/run.txt"; a configuration file named without a folder leaves the path relative
  // to the working directory.
  if (path.empty() || path.front() == '/') return path;
  const auto slash = configPath.rfind('/');
  if (slash == std::string::npos) return path;
  return configPath.substr(0, slash + 1) + path;
}

// `all` tells the caller the word was "all", where the list stays empty; nullopt means the text is
// refused. Otherwise the list has at least one board, in the order written.
std::optional<std::vector<FixtureChoice>> BoardList(const std::string& text, bool& all) {
  all = text == "all";
  std::vector<FixtureChoice> boards;
  if (all) return boards;
  std::string_view rest = text;
  while (true) {
    const auto comma = rest.find(',');
    const std::string word(rest.substr(0, comma));
    // Catches "", "1,,2" and "1,": after the last comma the rest is empty, and so is the word.
    // "all" has a meaning only alone.
    if (word.empty() || word == "all") return std::nullopt;
    FixtureChoice choice;
    // The digit test keeps out "-0", which the number parser would read as 0.
    if (const auto number = Number(word, 0, 255); number && std::all_of(word.begin(), word.end(), ::isdigit)) {
      choice.instance = static_cast<int>(*number);
    } else if (results::NameProblem(results::NameKind::Location, word).empty() &&
               std::none_of(word.begin(), word.end(), [](char c) { return c == ' ' || c == '=' || c < 0x20; })) {
      choice.location = word;
    } else {
      return std::nullopt;
    }
    for (const FixtureChoice& before : boards) {
      // Compared as read, not as written: "7,007" names board 7 twice and is refused.
      if (before.instance == choice.instance && before.location == choice.location) return std::nullopt;
    }
    boards.push_back(choice);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return boards;
}

}  // namespace

std::string Usage() {
  // The keys are listed by hand: one added to kKeys as used belongs here too.
  return "Usage: quorvel-station [--config FILE] [--sim]\n"
         "The operator's window of a test station: one tile per fixture; a scanned serial starts that\n"
         "fixture's test program. Set up from the station's quorvel.toml (default:\n"
         "$XDG_CONFIG_HOME/quorvel/quorvel.toml): script, limits, station, tag, results, board,\n"
         "serial_pattern, junit_dir, and the tool's checksum, no-reply, timeout, wait, results-timeout,\n"
         "keep-going and sim.\n"
         "\n"
         "      --config FILE  the station's file\n"
         "      --sim          use the simulated board (a rack of QUORVEL_SIM_BOARDS boards)\n"
         "  -h, --help         show this text and exit\n"
         "      --version      show the version and exit\n"
         "Exit status: 0 when the window is closed, 2 when the set-up cannot be used, 3 when there is no\n"
         "board or no USB library, 128+N when ended by signal N (SIGHUP, SIGINT, SIGQUIT, SIGTERM,\n"
         "SIGUSR1, SIGUSR2: every fixture aborted and its run recorded first, without asking).\n"
         "See quorvel-station(1).\n";
}

SetupReading ReadSetup(const std::vector<std::string>& arguments) {
  SetupReading reading;
  StationSetup setup;
  std::optional<std::string> configGiven;
  bool simGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--help" || word == "-h") {
      // Help comes back as text in `error` with no setup; a caller tells it from a refusal by this
      // flag.
      reading.help = true;
      reading.error = Usage();
      return reading;
    }
    if (word == "--sim") {
      simGiven = true;
    } else if (word == "--config" && i + 1 < arguments.size()) {
      // Takes the next word whatever it looks like; given twice, the last file counts.
      configGiven = arguments[++i];
    } else if (word.rfind("--config=", 0) == 0) {
      configGiven = word.substr(9);
    } else {
      // A --config with nothing after it lands here as well.
      reading.error = "'" + Shown(word) + "' is not understood" +
                      (word == "--config" ? " (--config needs a file)" : "") + "; see quorvel-station --help";
      return reading;
    }
  }
  const std::string path = configGiven ? *configGiven : station::DefaultConfigPath();
  if (path.empty()) {
    reading.error = "no station file: give --config FILE (neither XDG_CONFIG_HOME nor HOME is set)";
    return reading;
  }
  const station::StationFile file = station::ReadStationFile(path, true, station::EnvironmentKeys());
  setup.configPath = path;
  if (!file.error.empty()) {
    reading.error = file.error;
    return reading;
  }
  const auto place = [&](const std::string& key) {
    const auto line = file.lines.find(key);
    return path + ":" + std::to_string(line == file.lines.end() ? 0 : line->second) + ": ";
  };
  // Stands when the file has no board key, and goes through the same parser as a given value.
  std::string boardText = "all";
  std::vector<std::string> tagTexts;
  for (const auto& [key, values] : file.values) {
    const KeyRow* row = FindKey(key);
    const auto refuse = [&](const std::string& why) {
      reading.error = place(key) + key + ": " + why;
      return reading;
    };
    if (!row) {
      if (key.find('.') != std::string::npos) {
        return refuse("is not a key of the station's file (keys are outside any table)");
      }
      return refuse("is not a key of the station's file");
    }
    // Before the checks on values, so a key meant for the tool cannot stop the window.
    if (!row->used) continue;
    // Only a list may hold none or several values; the others are read through `front()` below.
    if (row->kind != Kind::List && values.size() != 1) return refuse("takes one value");
    const std::string value = values.empty() ? std::string() : values.front();
    switch (row->kind) {
      case Kind::Flag: {
        const auto flag = Flag(value);
        if (!flag) return refuse("'" + Shown(value) + "' is not true or false");
        if (key == "checksum") setup.checksum = *flag;
        if (key == "no-reply") setup.noReply = *flag;
        if (key == "keep-going") setup.keepGoing = *flag;
        if (key == "sim") setup.simulated = *flag;
        break;
      }
      case Kind::Number: {
        const auto number = Number(value, row->low, row->high);
        if (!number) {
          return refuse("'" + Shown(value) + "' is not a whole number from " + std::to_string(row->low) + " to " +
                        std::to_string(row->high));
        }
        if (key == "timeout") setup.timeoutMs = *number;
        if (key == "wait") setup.waitSeconds = *number;
        if (key == "results-timeout") setup.resultsTimeoutMs = *number;
        break;
      }
      case Kind::List: tagTexts = values; break;
      case Kind::Text: {
        if (key == "script" || key == "limits") {
          const std::string target = FromConfigFolder(path, value);
          if (value.empty()) return refuse("needs a file");
          // Tested at start-up so that a wrong path is met before the first serial is scanned; the
          // later open can still fail and has its own message.
          if (const std::string why = FileProblem(target); !why.empty()) {
            return refuse(Shown(target) + " cannot be read: " + why);
          }
          (key == "script" ? setup.script : setup.limits) = target;
        } else if (key == "junit_dir") {
          const std::string target = FromConfigFolder(path, value);
          if (value.empty()) return refuse("needs a folder");
          if (const std::string why = FolderProblem(target); !why.empty()) {
            return refuse(Shown(target) + " cannot be used: " + why);
          }
          setup.junitDir = target;
        } else if (key == "serial_pattern") {
          if (const std::string why = SerialDoor::PatternProblem(value); !why.empty()) {
            return refuse("'" + Shown(value) + "' is not a regular expression: " + why);
          }
          setup.serialPattern = value;
        } else if (key == "station") {
          if (const std::string why = results::NameProblem(results::NameKind::Station, value); !why.empty()) {
            return refuse(why);
          }
          setup.station = value;
        } else if (key == "results") {
          std::string why;
          if (!results::ParseStoreUrl(value, why)) return refuse(why);
          setup.results = value;
        } else if (key == "board") {
          boardText = value;
        }
        break;
      }
    }
  }
  if (const auto boards = BoardList(boardText, setup.allBoards)) {
    setup.boards = *boards;
  } else {
    reading.error = place("board") + "board: '" + Shown(boardText) +
                    "' is not all, or boards by number (0-255) or location (1-1.4, sim-2) separated by commas, "
                    "each once";
    return reading;
  }
  for (const std::string& text : tagTexts) {
    // The first equals sign splits: "lot=a=b" is key "lot" and value "a=b". "=x" is refused for
    // its empty key; an empty value goes on to TagsProblem.
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
      reading.error = place("tag") + "tag: '" + Shown(text) + "' is not KEY=VALUE";
      return reading;
    }
    setup.tags.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  if (const std::string why = results::TagsProblem(setup.tags); !why.empty()) {
    reading.error = place("tag") + "tag: " + why;
    return reading;
  }
  // The variable is nearer to the run than the file, as for the tool.
  if (const char* variable = std::getenv("QUORVEL_RESULTS"); variable && *variable) {
    std::string why;
    if (!results::ParseStoreUrl(variable, why)) {
      reading.error = "QUORVEL_RESULTS: " + why;
      return reading;
    }
    // An empty variable counts as unset. The file's `results` was checked above all the same, so a
    // bad one is refused even when the variable would replace it.
    setup.results = variable;
  }
  if (setup.script.empty()) {
    reading.error = path + ": no test program: set script = \"FILE\" (a script of quorvel run)";
    return reading;
  }
  // After the loop, so the host's name stands in only when the file gave none.
  if (setup.station.empty()) setup.station = station::HostName();
  // --sim can only switch the simulator on; `sim = false` in the file does not undo it.
  setup.simulated = setup.simulated || simGiven;
  reading.setup = setup;
  return reading;
}

}  // namespace station_window
