/*
 * Reads a station's TOML defaults for command line options and ties errors about them to a file
 * and line. The reader goes over the text twice, first to note the line of each key and then
 * through CLI11, and drops items that the environment outranks or that belong to another window's
 * options. AddConfigOption gives one reader to the app and keeps a share of it, so that
 * PlaceInConfig can look up lines once a parse has failed; ReadStationFile works with a reader of
 * its own and no app.
 */
#include "station/station_config.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "whole_file/read_bounded.h"

namespace station {

namespace {

// PlaceInConfig recognises this text and the next by comparing the whole message, so they must be
// thrown exactly as they stand here.
const std::string kConfigTooLong = "is longer than " + std::to_string(kConfigMaxBytes / 1024) +
                                   " KiB; a station's configuration file holds at most that";
constexpr std::string_view kConfigUnreadable = "cannot be read";

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Takes off one pair of matching quotes: "format" in quotes becomes format, while a lone quote or
// a mismatched pair stays. Escapes inside are left as written.
std::string Unquoted(std::string text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

// Whether `message` names `word` as a whole word ("--format" in
// "--format: xml not in ..." but not in "--format-x").
bool NamesWord(const std::string& message, const std::string& word) {
  // A hit inside a longer name does not end the search: in "--format-x needs --format" the first
  // is refused for the '-' after it, the second accepted.
  for (auto at = message.find(word); at != std::string::npos; at = message.find(word, at + 1)) {
    const auto end = at + word.size();
    const auto isNamePart = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
    if ((at == 0 || !isNamePart(message[at - 1])) && (end == message.size() || !isNamePart(message[end]))) return true;
  }
  return false;
}

// Accepts both `--format csv` and `--format=csv`; `--formatter` does not count as `format`,
// because the name must end the word or be followed by '='.
bool OnCommandLine(const std::vector<std::string>& argv, const std::string& key) {
  const std::string option = "--" + key;
  return std::any_of(argv.begin(), argv.end(),
                     [&](const std::string& word) { return word == option || word.rfind(option + "=", 0) == 0; });
}

std::string ConfigFile(const ConfigOption& config) {
  if (config.option->count() > 0) return config.option->results().front();
  return config.defaultPath;
}

}  // namespace

// A variable that is set but empty counts as unset. With neither variable usable the path is
// empty, which ReadStationFile and UnreadDefaultConfig take as no file.
std::string DefaultConfigPath() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  if (configHome && *configHome) return std::string(configHome) + "/quorvel/quorvel.toml";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/quorvel/quorvel.toml";
  return {};
}

std::map<std::string, std::string> EnvironmentKeys() { return {{"results", "QUORVEL_RESULTS"}}; }

StationConfig::StationConfig(std::map<std::string, std::string> environmentKeys)
    : environmentKeys_(std::move(environmentKeys)) {}

std::vector<CLI::ConfigItem> StationConfig::from_config(std::istream& input) const {
  std::string text;
  switch (whole_file::ReadBounded(input, kConfigMaxBytes, text)) {
    case whole_file::BoundedRead::Whole:
    case whole_file::BoundedRead::Refused: break;
    case whole_file::BoundedRead::TooLong: throw CLI::ConfigError(std::string(kConfigTooLong));
    case whole_file::BoundedRead::Unreadable: throw CLI::ConfigError(std::string(kConfigUnreadable));
  }

  // Where each key is: the reader's own rules for sections, comments and
  // arrays continued on later lines, reduced to finding the key's line.
  keyLines_.clear();
  // Both passes read the buffered text, since the input stream has been consumed by now.
  std::istringstream lines(text);
  std::string section;
  bool inArray = false;
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    // Counted before anything is skipped, so blank lines, comments and array lines keep the
    // numbers in step with the file.
    ++number;
    line = Trimmed(line);
    if (inArray) {
      // The array runs on until a line whose last character is ']'; until then nothing is taken
      // for a key or a table, even if it holds an '='.
      inArray = line.empty() || line.back() != ']';
      continue;
    }
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Trimmed(line.substr(1, line.size() - 2));
      // An array of tables has a second pair of brackets: [[limits]] is "[limits]" after the first
      // cut and "limits" after this one.
      if (section.size() > 1 && section.front() == '[' && section.back() == ']') section = section.substr(1, section.size() - 2);
      // Keys under [default] are recorded without a prefix, like those outside any table.
      if (section == "default") section.clear();
      // CLI11 names a table it cannot place TABLE.++.
      if (!section.empty() && LineOf(section + ".++") == 0) keyLines_.emplace_back(section + ".++", number);
      continue;
    }
    const auto equals = line.find('=');
    // Without an '=' the position is npos, and the whole line is taken as the key.
    const std::string key = Unquoted(Trimmed(line.substr(0, equals)));
    if (equals != std::string::npos) {
      const std::string value = Trimmed(line.substr(equals + 1));
      // `x = ["a",` opens an array that continues below; `x = ["a", "b"]` closes on its own line
      // and does not.
      inArray = !value.empty() && value.front() == '[' && value.back() != ']';
    }
    const std::string fullName = section.empty() ? key : section + "." + key;
    // Lines count from 1, so 0 means the key is new; a repeated key keeps the line where it first
    // stood.
    if (LineOf(fullName) == 0) keyLines_.emplace_back(fullName, number);
  }

  std::istringstream again(text);
  std::vector<CLI::ConfigItem> items = CLI::ConfigTOML::from_config(again);
  // An option's environment variable, when set, is nearer to the run than
  // the station's file (and the command line nearer still).
  std::erase_if(items, [this](const CLI::ConfigItem& item) {
    // Matched by full name, so `results` under a table, read as TABLE.results, is not displaced by
    // the variable.
    const auto variable = environmentKeys_.find(item.fullname());
    if (variable == environmentKeys_.end()) return false;
    const char* value = std::getenv(variable->second.c_str());
    return value != nullptr && *value != '\0';
  });
  if (app_) {
    // Unknown keys are errors for the app (see AddConfigOption), so a window key it has no option
    // for must go before CLI11 sees it. Without an app these keys stay in the result.
    std::erase_if(items, [this](const CLI::ConfigItem& item) {
      const std::string key = item.fullname();
      const bool windowKey = std::any_of(std::begin(kWindowKeys), std::end(kWindowKeys),
                                         [&key](const char* name) { return key == name; });
      return windowKey && app_->get_option_no_throw("--" + key) == nullptr;
    });
  }
  return items;
}

// Answers for the latest from_config, which clears and refills the lines; 0 when the key was not
// met.
int StationConfig::LineOf(const std::string& key) const {
  for (const auto& [name, line] : keyLines_) {
    if (name == key) return line;
  }
  return 0;
}

std::vector<std::string> StationConfig::Keys() const {
  std::vector<std::string> keys;
  for (const auto& entry : keyLines_) keys.push_back(entry.first);
  return keys;
}

ConfigOption AddConfigOption(CLI::App& app, std::map<std::string, std::string> environmentKeys) {
  ConfigOption config;
  config.defaultPath = DefaultConfigPath();
  config.reader = std::make_shared<StationConfig>(std::move(environmentKeys));
  config.reader->ServeApp(&app);
  app.config_formatter(config.reader);
  // A misspelt key thus fails the parse instead of being passed over; PlaceInConfig rewords the
  // resulting error.
  app.allow_config_extras(CLI::config_extras_mode::error);
  config.option = app.set_config("--config", config.defaultPath,
                                 "read the station's defaults for these options from FILE (TOML: `format = \"csv\"`); "
                                 "the command line wins (default: $XDG_CONFIG_HOME/quorvel/quorvel.toml when present)");
  config.option->type_name("FILE");
  return config;
}

// Recognises errors by CLI11's own wording, so a change of that wording makes them fall through to
// the later tests and finally come back unchanged. The line numbers need the same reader that did
// the parse.
std::string PlaceInConfig(const ConfigOption& config, const std::string& message, const std::vector<std::string>& argv) {
  const std::string where = ConfigFile(config);
  constexpr std::string_view kUnreadable = " was not readable (missing?)";
  if (message.size() > kUnreadable.size() && message.ends_with(kUnreadable)) {
    const std::string path = message.substr(0, message.size() - kUnreadable.size());
    // Cleared so that an older failure is not reported as this one; the file is opened again only
    // to learn the reason. A directory is tested for by itself because opening one for reading can
    // succeed.
    errno = 0;
    std::ifstream file(path);
    const int why = access(path.c_str(), F_OK) != 0 ? ENOENT : std::filesystem::is_directory(path) ? EISDIR : errno ? errno : EACCES;
    return path + ": cannot be read: " + std::strerror(why);
  }
  if (message == kConfigTooLong || message == kConfigUnreadable) return where + ": " + message;
  constexpr std::string_view kExtras = "INI was not able to parse ";
  constexpr std::string_view kNotAllowed = ": This option is not allowed in a configuration file";
  if (message.rfind(kExtras, 0) == 0) {
    const std::string key = message.substr(kExtras.size());
    const std::string place = where + ":" + std::to_string(config.reader->LineOf(key)) + ": ";
    // A key under a table ([station]) is read as TABLE.KEY, the table
    // itself as TABLE.++; the options are keys outside any table.
    if (const auto dot = key.rfind('.'); dot != std::string::npos) {
      // Split at the last dot: "a.b.c" is key "c" in table "a.b".
      const std::string table = key.substr(0, dot), name = key.substr(dot + 1);
      if (name == "++" || name == "--") {
        return place + "the table [" + table + "] is not quorvel's (options are keys outside any table)";
      }
      return place + "'" + name + "' in [" + table + "] is not an option of quorvel (options are keys outside any table)";
    }
    return place + "'" + key + "' is not an option of quorvel (keys are the long options without their dashes)";
  }
  if (const auto at = message.find(kNotAllowed); at != std::string::npos) {
    const std::string key = message.substr(0, at);
    return where + ":" + std::to_string(config.reader->LineOf(key)) + ": '" + key +
           "' cannot be set in a configuration file";
  }
  for (const std::string& key : config.reader->Keys()) {
    // The command line wins over the file, so a complaint about an option given there is not about
    // the file's value.
    if (OnCommandLine(argv, key)) continue;
    if (NamesWord(message, "--" + key)) {
      return where + ":" + std::to_string(config.reader->LineOf(key)) + ": " + message;
    }
  }
  return message;
}

// A missing file is no error unless `mustExist`: then `found` is true and `error` holds the
// reason, otherwise the result is just the path.
StationFile ReadStationFile(const std::string& path, bool mustExist,
                            std::map<std::string, std::string> environmentKeys) {
  StationFile file;
  file.path = path;
  if (path.empty() || (!mustExist && access(path.c_str(), F_OK) != 0)) return file;
  file.found = true;
  errno = 0;
  std::ifstream input(path);
  if (!input || std::filesystem::is_directory(path)) {
    const int why = access(path.c_str(), F_OK) != 0 ? ENOENT : std::filesystem::is_directory(path) ? EISDIR : errno ? errno : EACCES;
    file.error = path + ": cannot be read: " + std::strerror(why);
    return file;
  }
  const StationConfig reader(std::move(environmentKeys));
  try {
    // from_config finishes before the first item is stored, so the line numbers are ready in the
    // loop, and a file that fails to parse leaves `values` empty.
    for (const CLI::ConfigItem& item : reader.from_config(input)) {
      // CLI11 marks where a table begins and ends with items of its own.
      if (item.name == "++" || item.name == "--") continue;
      file.values.emplace_back(item.fullname(), item.inputs);
      file.lines[item.fullname()] = reader.LineOf(item.fullname());
    }
  } catch (const CLI::Error& error) {
    file.error = path + ": " + error.what();
  }
  return file;
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is kept out of the call and stays zero, so even a name cut short is terminated.
  if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
  return name;
}

// Empty means nothing to report: a file was named on the command line, or the default one is
// absent or opens.
std::string UnreadDefaultConfig(const ConfigOption& config) {
  if (config.option->count() > 0 || config.defaultPath.empty()) return {};
  if (access(config.defaultPath.c_str(), F_OK) != 0) return {};
  std::ifstream file(config.defaultPath);
  if (file) return {};  // read (or not a regular file, which CLI11 passes over too)
  return config.defaultPath + ": cannot be read: " + std::strerror(errno ? errno : EACCES);
}

}  // namespace station
