// quorvel: the board's commands from a shell, a script or a CI job, on one
// board or several at once. Results on standard output, messages on
// standard error, the exit status documented in --help.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "board_facts/commands.h"
#include "bytes/numbers.h"
#include "board_link/board_link.h"
#include "board_link/loaded_library.h"
#include "cli/reporter.h"
#include "cli/results_command.h"
#include "cli/sim_library.h"
#include "cli/status.h"
#include "platform/win32_api.h"
#include "program/test_program.h"
#include "results/run_names.h"
#include "station/station_config.h"
#include "test_run/arguments.h"
#include "test_run/command.h"
#include "test_run/junit_recording.h"
#include "test_run/run_recording.h"
#include "test_run/runner.h"
#include "test_run/script.h"
#include "test_run/status.h"

namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_stopSignal{0};
std::atomic<int> g_stopsSeen{0};  // signals taken so far: a new one during the store's wait cuts it

// Only flags: the boards' threads see the stop within 50 ms, finish the line
// they are writing, and put the board back where they must.
void OnInterrupt(int signal) {
  g_stopSignal = signal;
  g_stop = true;
  ++g_stopsSeen;
  std::signal(signal, SIG_DFL);  // a second one ends the program at once
}

// How long the run's end waits for the results store before spooling.
constexpr int kDefaultResultsTimeoutMs = 5000;

int Exit(test_run::Status status) { return test_run::ExitCode(status, g_stopSignal.load()); }

// Scripts are opened here so that the reason a file cannot be read is the
// system's own ("Is a directory", "Permission denied").
bool OpenScript(const std::string& path, std::ifstream& file, std::string& why) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    why = std::strerror(EISDIR);
    return false;
  }
  errno = 0;
  file.open(path);
  if (!file) {
    why = std::strerror(errno ? errno : EACCES);
    return false;
  }
  return true;
}

// The options that belong before the command, for the message when one is
// given after it.
constexpr const char* kGlobalOptions[] = {"--board",   "--checksum", "--no-reply", "--format",     "--trace",
                                          "--sim",     "-q",         "--quiet",    "--timeout",    "--wait",
                                          "--results", "--unit",     "--station",  "--tag",        "--junit",
                                          "--keep-going", "--config", "--results-timeout"};

// Opens the --trace destination for the USB library before anything is
// sent: "-" is standard error, anything else a file appended to, which gets
// a first line marking this run (a destination that takes no data fails
// here, not silently later). The library writes on the descriptor it is
// handed; MPUSBAPI_TRACE keeps naming the file for a library that only
// knows the path. False with the reason in `why`.
bool OpenTrace(const std::string& path, std::string& why) {
  if (path.empty()) {
    why = "--trace: needs a file name, or - for standard error";
    return false;
  }
  if (path == "-") {
    // A descriptor of its own: the library's lines must reach standard error
    // even while descriptor 2 is redirected for a moment.
    const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
      why = std::string("--trace -: standard error cannot be used: ") + std::strerror(errno);
      return false;
    }
    unsetenv("MPUSBAPI_TRACE");
    setenv("MPUSBAPI_TRACE_FD", std::to_string(fd).c_str(), 1);
    return true;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    why = "--trace " + path + ": cannot be opened: " + std::strerror(errno);
    return false;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The wall clock beside the monotonic one, so that the trace's times can
  // be matched with the rows' time stamps.
  const std::string line =
      bytes::FixedText(static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6, 3) +
      " begin quorvel " + QUORVEL_VERSION + " pid=" + std::to_string(getpid()) +
      " wall-clock=" + cli::IsoTimestamp(std::chrono::system_clock::now()) + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    why = "--trace " + path + ": cannot be written: " + std::strerror(errno);
    close(fd);
    return false;
  }
  setenv("MPUSBAPI_TRACE", path.c_str(), 1);
  setenv("MPUSBAPI_TRACE_FD", std::to_string(fd).c_str(), 1);
  return true;
}

// Whether the JUnit report can be made at `path` when the run ends: its
// folder exists and takes new files, and `path` is no folder. Checked
// before anything is sent, so that a run is not made for a report that
// cannot be written. False with the reason in `why`.
bool ReportPlaceUsable(const std::string& path, std::string& why) {
  const std::string shown = bytes::Echo(path, std::string::npos);
  std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  if (path.find('/') == std::string::npos) folder = ".";
  if (folder.empty()) folder = "/";
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    why = "--junit " + shown + ": the folder " + bytes::Echo(folder, std::string::npos) + " cannot be used: " +
          std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    why = "--junit " + shown + ": " + bytes::Echo(folder, std::string::npos) + " is not a folder";
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    why = "--junit " + shown + ": no new file can be made in " + bytes::Echo(folder, std::string::npos) + ": " +
          std::strerror(errno);
    return false;
  }
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    why = "--junit " + shown + ": " + std::strerror(EISDIR);
    return false;
  }
  return true;
}

// The edit distance of two words (insertions, deletions, substitutions).
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// For the first word of the command line that looks like a long option, is
// none of the program's or its commands' and is what `message` refuses:
// " (did you mean --NAME?)" with the nearest option, when it is near enough
// to be a slip; else empty.
std::string OptionSuggestion(CLI::App& app, const std::vector<std::string>& commandLine, const std::string& message) {
  std::vector<std::string> names;
  const auto gather = [&names](const CLI::App& from) {
    for (const CLI::Option* option : from.get_options()) {
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
  };
  gather(app);
  for (const CLI::App* sub : app.get_subcommands({})) gather(*sub);
  for (const std::string& word : commandLine) {
    if (word == "--") break;
    if (word.rfind("--", 0) != 0 || word.size() < 4) continue;
    const std::string name = word.substr(0, word.find('='));
    if (std::find(names.begin(), names.end(), name) != names.end() || message.find(name) == std::string::npos) continue;
    std::string nearest;
    std::size_t best = std::string::npos;
    for (const std::string& known : names) {
      const std::size_t distance = EditDistance(name, known);
      if (distance < best) {
        best = distance;
        nearest = known;
      }
    }
    // A slip: a letter or two wrong, in a word long enough that this is
    // not a different word altogether.
    if (best <= 2 && best * 3 <= name.size() - 2) return " (did you mean " + nearest + "?)";
    return {};
  }
  return {};
}

// --version: the tool's version and the USB library it would use, as the
// loader finds it now (with --sim, the simulated board's).
std::string VersionText() {
  CBoardLink link;
  link.BindLibrary();
  const board_link::LoadedLibrary library = board_link::DescribeLibrary(link);
  return std::string("quorvel ") + QUORVEL_VERSION + "\nUSB library: " +
         (library.loaded ? library.Sentence() : "none loaded (" + platform::LastLoaderError() + ")");
}

// Whether `flag` is among the program's arguments.
bool Given(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

// Whether `option` (or `option=VALUE`) is among `commandLine`'s words: a
// value from the command line, not from the station's file.
bool OnCommandLine(const std::vector<std::string>& commandLine, const std::string& option) {
  return std::any_of(commandLine.begin(), commandLine.end(), [&option](const std::string& word) {
    return word == option || word.rfind(option + "=", 0) == 0;
  });
}

// The command line as CLI11 reads it: the program's options with their
// texts as given, and the commands `choice` wants. It stays where it is
// made: CLI11 holds references into it.
struct ToolLine {
  explicit ToolLine(const test_run::CommandChoice& choice);
  ToolLine(const ToolLine&) = delete;
  ToolLine& operator=(const ToolLine&) = delete;

  bool AsksResults() const { return resultsCommand && resultsCommand->parsed(); }

  CLI::App app{"quorvel: commands for the Quorvel USB parallel-I/O board, for scripts and production tests",
               "quorvel"};
  bool complete;  // every command made
  std::string board = "0", format = "text", trace;
  bool checksum = false, noReply = false, sim = false, quiet = false, noHeader = false, keepGoing = false;
  std::string timeout = std::to_string(board_client::kDefaultReplyTimeoutMs), wait = "0";
  // The results store: where runs are recorded, and what names them.
  std::string resultsUrl, station, junitPath;
  std::vector<std::string> unitTexts, tags;
  std::string resultsTimeout = std::to_string(kDefaultResultsTimeoutMs);
  // The test program a run is, in every row and record; with `results
  // --summary`, the one program asked about.
  std::string programName, revision, limitsPath;
  CLI::Option* traceOption = nullptr;
  CLI::Option* unitOption = nullptr;
  CLI::Option* stationOption = nullptr;
  CLI::Option* programOption = nullptr;
  CLI::Option* revisionOption = nullptr;
  CLI::Option* limitsOption = nullptr;
  CLI::Option* junitOption = nullptr;
  station::ConfigOption config;
  test_run::Command command;
  test_run::CommandArguments arguments;
  cli::ResultsRequest resultsRequest;
  CLI::App* resultsCommand = nullptr;  // when `choice` wants it
};

ToolLine::ToolLine(const test_run::CommandChoice& choice) : complete(choice.IsAll()) {
  app.set_version_flag("--version", VersionText);
  app.footer(cli::ExitStatusHelp() +
             "\n\nArguments and scripts are UTF-8 whatever the locale. lcd takes only what the LCD shows and\n"
             "converts full-width katakana and ASCII to half-width (quorvel lcd --help). Results: one line per\n"
             "command; a failed expectation with the value read; csv and json rows with the script's line, the\n"
             "value read or written, time_ms since the run began and the wall-clock timestamp, what a value was\n"
             "checked against (expected and mask, or low and high), the board's run_id, unit, station, location\n"
             "and the tags, and a last record per board (command `end`) saying how its run ended. Lines not run\n"
             "after a stop are rows with status skipped. A script holds at most " +
             std::to_string(test_run::kScriptMaxLines) + " lines and " + std::to_string(test_run::kScriptMaxBytes / 1024) +
             " KiB.");
  app.add_option("--board", board,
                 "boards by instance number or by where they are plugged in (a USB port path such as 1-1.4, as "
                 "`quorvel list` shows): N, LOCATION, several separated by commas, or all (default 0)");
  app.add_flag("--checksum", checksum, "frames carry a checksum (announced to the board by `mode`)");
  app.add_flag("--no-reply", noReply, board_facts::UnansweredInNoReplyCodes() + " wait for no reply (announced by `mode`)");
  app.add_option("--format", format, "text, csv (with a header) or json (one object per line)")
      ->check(CLI::IsMember({"text", "csv", "json"}));
  app.add_flag("--no-header", noHeader, "csv without its header row, to append runs to one file");
  traceOption =
      app.add_option("--trace", trace, "append the library's traffic trace to FILE (- for standard error)");
  app.add_flag("--sim", sim, "use the simulated board instead of the installed library");
  app.add_flag("-q,--quiet", quiet, "no results on standard output; failures still on standard error");
  app.add_option("--timeout", timeout,
                 "milliseconds a reply is waited for before exit 4 (default " + timeout +
                     ", as the console: 50 x (50 + 10) ms)");
  app.add_option("--wait", wait,
                 "seconds to wait for a board to be attached or freed by another program before exit 3 (default 0)");
  app.add_option("--results", resultsUrl,
                 "record runs in URL: sqlite:PATH, postgresql://... (a libpq URI) or none; with --unit and no "
                 "--results, $XDG_DATA_HOME/quorvel/results.db")
      ->envname("QUORVEL_RESULTS");
  unitOption = app.add_option("--unit", unitTexts,
                                    "the unit under test: SERIAL on one board; LOCATION=SERIAL or INSTANCE=SERIAL "
                                    "for each of several (repeat); in every row and record");
  stationOption = app.add_option("--station", station, "this station's name in the record (default: host name)");
  app.add_option("--results-timeout", resultsTimeout,
                 "milliseconds the run's end waits for the results store (connecting, writing, committing) "
                 "before the run goes to the spool (default " + resultsTimeout + ")");
  app.add_option("--tag", tags, "KEY=VALUE recorded with the run (operator, fixture, lot; repeat for more)");
  programOption = app.add_option("--program", programName,
                                       "the test program the run is (default: the script's header, else its file "
                                       "name; - without a script)");
  revisionOption = app.add_option("--revision", revision, "the program's revision (default: the script's header)");
  limitsOption = app.add_option("--limits", limitsPath,
                                      "hold the steps to the limits in FILE (TOML, a table per step name: expect, "
                                      "mask; low, high, units, scale, offset), set or replacing the script's; "
                                      "checked before anything is sent (in the station's file: `limits`, for "
                                      "run, beside that file)");
  limitsOption->type_name("FILE");
  junitOption = app.add_option("--junit", junitPath,
                                     "also write the run as JUnit XML to FILE, replaced whole when the run ends "
                                     "(passed, failed or interrupted)");
  app.add_flag("--keep-going", keepGoing,
               "run every line of a script whatever failed before; the exit status is the worst (without it a "
               "board's run stops at its first failure and the lines after are recorded as skipped)");
  // A station's defaults: every option above may be set in its file.
  config = station::AddConfigOption(app, station::EnvironmentKeys());
  test_run::AddCommands(app, command, false, checksum, arguments, board_facts::kCommands, choice);
  if (choice.Wants("results")) resultsCommand = cli::AddResultsCommand(app, resultsRequest);
  // Options given after the command are the program's all the same
  // (`quorvel mode pio --checksum`).
  for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();
}

// What the command line says, checked, each value converted once.
struct Settings {
  std::vector<test_run::BoardChoice> boards;  // empty: all
  results::StoreUrl store;
  test_run::Tags tags;
  std::vector<test_run::UnitFor> units;
  cli::Format format = cli::Format::Text;
  long replyTimeoutMs = 0;
  long openWaitMs = 0;
  std::chrono::milliseconds resultsTimeout{0};
};

cli::Format FormatNamed(const std::string& name) {
  return name == "csv" ? cli::Format::Csv : name == "json" ? cli::Format::Json : cli::Format::Text;
}

// The parsed line's values checked and converted; throws CLI::ParseError
// naming the option. Names are checked at the door: a run is never made
// that a store would refuse for its text.
Settings Check(const ToolLine& line, const std::vector<std::string>& commandLine) {
  if (const std::string why = station::UnreadDefaultConfig(line.config); !why.empty()) throw CLI::ConfigError(why);
  Settings settings;
  settings.format = FormatNamed(line.format);
  const auto replyTimeout = test_run::ParseNumber(line.timeout, 1, 3600000);
  if (!replyTimeout) throw CLI::ValidationError("--timeout", "'" + line.timeout + "' is not milliseconds (1-3600000)");
  settings.replyTimeoutMs = *replyTimeout;
  const auto resultsTimeout = test_run::ParseNumber(line.resultsTimeout, 1, 3600000);
  if (!resultsTimeout) {
    throw CLI::ValidationError("--results-timeout",
                               "'" + bytes::Echo(line.resultsTimeout) + "' is not milliseconds (1-3600000)");
  }
  settings.resultsTimeout = std::chrono::milliseconds(*resultsTimeout);
  const auto wait = test_run::ParseNumber(line.wait, 0, 86400);
  if (!wait) throw CLI::ValidationError("--wait", "'" + line.wait + "' is not whole seconds (0-86400)");
  settings.openWaitMs = *wait * 1000;
  const auto boards = test_run::ParseBoardList(line.board);
  if (!boards) {
    throw CLI::ValidationError("--board", "'" + bytes::Echo(line.board) +
                                              "' is not N (0-255), a location such as 1-1.4, several of them "
                                              "separated by commas (each once), or all");
  }
  settings.boards = *boards;
  // A station's file may choose its board; only the command line's is refused here.
  if (line.command.verb == test_run::Verb::List && OnCommandLine(commandLine, "--board") && line.board != "0") {
    throw CLI::ValidationError("--board", "list always shows every board");
  }
  std::string why;
  const auto store = test_run::ChooseStore(line.resultsUrl, line.unitOption->count() > 0, line.AsksResults(), why);
  if (!store) throw CLI::ValidationError("--results", why);
  settings.store = *store;
  if (line.tags.size() > results::kMaxTags) {
    throw CLI::ValidationError("--tag", std::to_string(line.tags.size()) + " tags; a run carries at most " +
                                            std::to_string(results::kMaxTags));
  }
  for (const std::string& tag : line.tags) {
    const auto equals = tag.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw CLI::ValidationError("--tag", "'" + bytes::Echo(tag) + "' is not KEY=VALUE");
    }
    settings.tags.emplace_back(tag.substr(0, equals), tag.substr(equals + 1));
  }
  if (const std::string problem = results::TagsProblem(settings.tags); !problem.empty()) {
    throw CLI::ValidationError("--tag", bytes::Echo(problem));
  }
  if (line.stationOption->count() > 0) {
    if (const std::string problem = results::NameProblem(results::NameKind::Station, line.station); !problem.empty()) {
      throw CLI::ValidationError("--station", bytes::Echo(problem));
    }
  }
  for (const auto& [option, kind, text] :
       {std::tuple{line.programOption, results::NameKind::Program, &line.programName},
        std::tuple{line.revisionOption, results::NameKind::Revision, &line.revision}}) {
    if (option->count() == 0) continue;
    if (text->empty()) throw CLI::ValidationError(option->get_name(), "is empty");
    if (const std::string problem = results::NameProblem(kind, *text); !problem.empty()) {
      throw CLI::ValidationError(option->get_name(), bytes::Echo(problem));
    }
  }
  const auto units = test_run::ParseUnits(line.unitTexts, why);
  if (!units) throw CLI::ValidationError("--unit", why);
  settings.units = *units;
  for (const test_run::UnitFor& unit : settings.units) {
    std::string problem = results::NameProblem(results::NameKind::Unit, unit.serial);
    if (problem.empty()) problem = results::NameProblem(results::NameKind::Location, unit.location);
    if (!problem.empty()) throw CLI::ValidationError("--unit", bytes::Echo(problem));
  }
  if (line.AsksResults() && settings.units.size() > 1) {
    throw CLI::ValidationError("--unit", "quorvel results asks about one unit at a time");
  }
  if (line.junitOption->count() > 0 && line.junitPath.empty()) {
    throw CLI::ValidationError("--junit", "needs a file name");
  }
  return settings;
}

// Says why the command line is refused (or prints --help and --version);
// the exit code.
int Refuse(ToolLine& line, const std::exception_ptr& refusal, const std::vector<std::string>& commandLine) {
  try {
    std::rethrow_exception(refusal);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return line.app.exit(e);  // --help, --version
    // CLI11 repeats the words it was given; they never reach the terminal raw.
    // A value from the station's file is named by its file and line.
    std::string message = bytes::Echo(station::PlaceInConfig(line.config, e.what(), commandLine), bytes::kEchoLimit * 4);
    // CLI11 calls an unknown command a missing one; name it instead.
    if (line.app.get_subcommands().empty() && !line.app.remaining().empty()) {
      message = "'" + bytes::Echo(line.app.remaining().front()) + "' is not a command (" + test_run::CommandNames(line.app) +
                ")";
    }
    // A program option after a script's command cannot fall through to it.
    for (const char* option : kGlobalOptions) {
      if (message.find(option) != std::string::npos && message.find("not expected") != std::string::npos) {
        message += " (the program's options, " + std::string(option) + " among them, go before the command)";
        break;
      }
    }
    message += OptionSuggestion(line.app, commandLine, message);
    const auto chosen = line.app.get_subcommands();
    std::cerr << "quorvel: " << message << "; see quorvel "
              << (chosen.empty() ? "" : chosen.front()->get_name() + " ") << "--help\n";
  }
  return Exit(test_run::Status::Usage);
}

// The command line parsed and checked (`settings`), or the exit code of a
// refusal said on standard error, or of --help or --version printed.
struct ParsedLine {
  std::unique_ptr<ToolLine> line;
  std::optional<Settings> settings;
  int exitCode = 0;
};

// Nothing, or what the parse or the check threw.
std::exception_ptr TryParse(ParsedLine& parsed, int argc, char** argv, const std::vector<std::string>& commandLine) {
  try {
    parsed.line->app.parse(argc, argv);
    parsed.settings = Check(*parsed.line, commandLine);
    return nullptr;
  } catch (const CLI::ParseError&) {
    return std::current_exception();
  }
}

// First with only the commands the words name, which is all a command line
// that holds needs; anything else is read again with every command made, so
// that help, the list of commands and the nearest option are the whole
// tool's.
ParsedLine ParseCommandLine(int argc, char** argv, const std::vector<std::string>& commandLine) {
  ParsedLine parsed;
  parsed.line = std::make_unique<ToolLine>(test_run::CommandChoice::NamedIn(commandLine));
  std::exception_ptr refusal = TryParse(parsed, argc, argv, commandLine);
  if (refusal && !parsed.line->complete) {
    parsed.line = std::make_unique<ToolLine>(test_run::CommandChoice::All());
    refusal = TryParse(parsed, argc, argv, commandLine);
  }
  if (refusal) parsed.exitCode = Refuse(*parsed.line, refusal, commandLine);
  return parsed;
}

// `quorvel results`: a question is narrowed by its own options only; the
// station's file says what runs are recorded as, not what is asked.
cli::ResultsQuestion QuestionOf(const ToolLine& line, const Settings& settings,
                                const std::vector<std::string>& commandLine) {
  cli::ResultsQuestion question;
  question.request = line.resultsRequest;
  question.store = settings.store;
  if (!settings.units.empty() && OnCommandLine(commandLine, "--unit")) question.unit = settings.units.front().serial;
  if (OnCommandLine(commandLine, "--station")) question.station = line.station;
  if (OnCommandLine(commandLine, "--program")) question.program = line.programName;
  question.format = settings.format;
  question.header = !line.noHeader;
  return question;
}

test_run::RunOptions RunOptionsOf(const ToolLine& line, const Settings& settings) {
  test_run::RunOptions options;
  options.allBoards = settings.boards.empty();
  options.boards = settings.boards;
  options.frame.checksum = line.checksum;
  options.frame.noReply = line.noReply;
  options.frame.replyTimeoutMs = settings.replyTimeoutMs;
  options.frame.openWaitMs = settings.openWaitMs;
  options.stopSignal = &g_stopSignal;
  options.keepGoing = line.keepGoing;
  options.units = settings.units;
  // A run a signal cuts leaves no board driving B or C into its fixture.
  options.putBackOnStop = true;
  if (line.command.verb == test_run::Verb::Run) {
    options.scriptName = line.command.file == "-" ? "standard input" : line.command.file;
  }
  return options;
}

cli::ReporterOptions ReportingOf(const ToolLine& line, const Settings& settings, const test_run::RunOptions& options) {
  cli::ReporterOptions reporting;
  reporting.format = settings.format;
  reporting.quiet = line.quiet;
  reporting.boardPrefix = options.allBoards || options.boards.size() > 1;
  reporting.header = !line.noHeader;
  reporting.station = line.stationOption->count() > 0 ? line.station : test_run::HostName();
  reporting.tags = settings.tags;
  return reporting;
}

// The runs' record, when a store is in use: each board's run gets its id
// and start when the board is chosen, its rows as the reporter sees them,
// and is written when the run ends.
std::unique_ptr<test_run::RunRecording> RecordingOf(const ToolLine& line, const Settings& settings,
                                               const cli::ReporterOptions& reporting) {
  if (settings.store.kind == results::StoreUrl::Kind::None || line.command.verb == test_run::Verb::List) return nullptr;
  results::Run common;
  common.station = reporting.station;
  common.tags = settings.tags;
  common.toolVersion = QUORVEL_VERSION;
  common.library = "libmpusbapi.so";
  return std::make_unique<test_run::RunRecording>(settings.store, std::move(common), settings.resultsTimeout);
}

// --junit: the report gathers the run's rows once its steps are known, and
// is written whole when the run ends; a run that ends before that gets a
// report saying why.
class JunitOutput {
 public:
  JunitOutput(const ToolLine& line, std::string runName, const cli::ReporterOptions& reporting)
      : wanted_(line.junitOption->count() > 0 && line.command.verb != test_run::Verb::List),
        path_(line.junitPath),
        sim_(line.sim),
        runName_(std::move(runName)),
        station_(reporting.station),
        tags_(reporting.tags) {}

  bool Wanted() const { return wanted_; }
  const std::string& Path() const { return path_; }

  // From here on the report listens to the run.
  void Begin(const std::vector<test_run::Command>& steps, const program::TestProgram& testProgram,
             test_run::RunOptions& options) {
    if (!wanted_) return;
    report_ = std::make_unique<test_run::JunitRecording>(steps, runName_, station_, tags_, QUORVEL_VERSION);
    report_->SetProgram(testProgram);
    options.listeners.push_back(report_.get());
  }

  // Writes the report whole; one that cannot be written is a failure of
  // the run (exit 6 unless something worse happened), never a silent one.
  test_run::Status Write(test_run::Status status, const std::string& library, const std::string& why) {
    if (!wanted_) return status;
    if (!report_) {
      report_ = std::make_unique<test_run::JunitRecording>(std::vector<test_run::Command>{}, runName_, station_, tags_,
                                                      QUORVEL_VERSION);
      test_run::RunEnd end;
      end.how = test_run::RunEnd::How::Failed;
      end.status = status;
      end.exitCode = Exit(status);
      end.detail = why;
      report_->End(end);
    }
    const junit::WriteResult written = junit::WriteReport(report_->Report(test_run::LibraryShown(library, sim_)), path_);
    if (written.ok) return status;
    std::cerr << "quorvel: --junit: " << bytes::Echo(written.error, std::string::npos) << "\n";
    return test_run::Worse(status, test_run::Status::OutputFailed);
  }

 private:
  bool wanted_;
  std::string path_;
  bool sim_;
  std::string runName_, station_;
  test_run::Tags tags_;
  std::unique_ptr<test_run::JunitRecording> report_;
};

// What a run does: its steps (the script's lines, or the one command) with
// the limits put in, and the test program it is; or why it cannot be made
// (`refusals`, each a message).
struct RunPlan {
  std::vector<test_run::Command> steps;
  program::TestProgram testProgram;
  std::vector<std::string> refusals;
};

// The script read and checked, or the one command; the test program named:
// the command line, then the script's header, then the station's file, then
// the script's file name ("-" without one).
RunPlan StepsOf(const ToolLine& line, const std::vector<std::string>& commandLine) {
  RunPlan plan;
  const auto nearest = [&](const CLI::Option* option, const std::string& value,
                           const std::optional<std::string>& header) {
    return program::Nearest(
        {.commandLine = OnCommandLine(commandLine, option->get_name()) ? std::optional(value) : std::nullopt,
         .header = header,
         .stationFile = option->count() > 0 ? std::optional(value) : std::nullopt});
  };
  const test_run::Command& command = line.command;
  if (command.verb != test_run::Verb::Run) {
    plan.steps.push_back(command);
    plan.steps.back().name = command.label;
    plan.testProgram.name =
        nearest(line.programOption, line.programName, std::nullopt).value_or(program::kCommandLineProgram);
    plan.testProgram.revision = nearest(line.revisionOption, line.revision, std::nullopt);
    return plan;
  }
  test_run::ScriptReading script;
  if (command.file == "-") {
    script = test_run::ReadScript(std::cin, "standard input", line.checksum);
  } else {
    std::ifstream file;
    if (std::string why; !OpenScript(command.file, file, why)) {
      plan.refusals.push_back("cannot open " + command.file + ": " + why);
      return plan;
    }
    script = test_run::ReadScript(file, command.file, line.checksum);
  }
  if (!script.errors.empty()) {
    plan.refusals = std::move(script.errors);
    return plan;
  }
  plan.steps = std::move(script.steps);
  plan.testProgram.name = nearest(line.programOption, line.programName, script.header.program)
                              .value_or(program::DefaultProgramName(command.file));
  plan.testProgram.revision = nearest(line.revisionOption, line.revision, script.header.revision);
  plan.testProgram.scriptSha256 = script.sha256;
  return plan;
}

// The limits file, checked against the steps and put into them. The
// station's file names the limits of the station's scripts: it holds for
// `run`, beside the file when relative (as the station's window reads it);
// --limits on the command line for any run.
void ApplyLimits(const ToolLine& line, const std::vector<std::string>& commandLine, RunPlan& plan) {
  const bool onCommandLine = OnCommandLine(commandLine, "--limits");
  if (line.limitsOption->count() == 0 || line.command.verb == test_run::Verb::List ||
      !(onCommandLine || line.command.verb == test_run::Verb::Run)) {
    return;
  }
  std::string limitsPath = line.limitsPath;
  if (!onCommandLine && !limitsPath.empty() && limitsPath.front() != '/') {
    const std::string configFile =
        line.config.option->count() > 0 ? line.config.option->results().front() : line.config.defaultPath;
    limitsPath = (std::filesystem::path(configFile).parent_path() / limitsPath).string();
  }
  std::ifstream file;
  if (std::string why; !OpenScript(limitsPath, file, why)) {
    plan.refusals.push_back("--limits: cannot open " + limitsPath + ": " + why);
    return;
  }
  plan.refusals = test_run::ReadLimitsInto(file, limitsPath, "--limits", plan.steps, plan.testProgram);
}

// A run refused before anything is sent: each reason said, the report
// saying them all; exit 2.
int RefuseRun(cli::Reporter& reporter, JunitOutput& junit, const std::vector<std::string>& reasons) {
  std::string all;
  for (const std::string& reason : reasons) {
    reporter.Message(std::nullopt, reason);
    all += (all.empty() ? "" : "; ") + reason;
  }
  return Exit(junit.Write(test_run::Status::Usage, "", all));
}

// Runs the plan on the boards, then hands the runs to the store: the
// worst status.
test_run::Status RunSteps(const test_run::RunOptions& options, const RunPlan& plan, test_run::Verb verb, cli::Reporter& reporter,
                     test_run::RunRecording* recording, bool sim, std::string& library) {
  for (const auto& ending : test_run::kEndingSignals) std::signal(ending.number, OnInterrupt);
  reporter.Begin();
  test_run::Runner runner(options, g_stop);
  test_run::Status status = test_run::Status::Ok;
  if (!reporter.OutputFailed()) status = verb == test_run::Verb::List ? runner.List() : runner.Run(plan.steps);
  if (reporter.OutputFailed()) status = test_run::Worse(status, test_run::Status::OutputFailed);
  library = runner.LibraryPath();
  if (!recording) return status;
  recording->SetLibrary(test_run::LibraryShown(library, sim));
  // A signal now (even a second one) cuts the wait for the store: the runs
  // go to the spool at once and the program ends as interrupted.
  const int stopsBefore = g_stopsSeen;
  for (const auto& ending : test_run::kEndingSignals) std::signal(ending.number, OnInterrupt);
  const bool cut = recording->Finish(
      status, Exit(status), [stopsBefore] { return g_stopsSeen > stopsBefore; },
      [&reporter](const std::string& text) { reporter.Message(std::nullopt, text); });
  return cut ? test_run::Worse(status, test_run::Status::Interrupted) : status;
}

}  // namespace

int main(int argc, char** argv) {
  // Only for the system's own messages: texts are UTF-8 whatever the locale.
  std::setlocale(LC_ALL, "");
  // A reader that goes away (`| head`) must not kill the program while
  // boards are mid-command: the failed write ends the runs (exit 6), and a
  // self-test under way still puts its board back.
  std::signal(SIGPIPE, SIG_IGN);
  // The version names the library in use: with --sim, the simulated board's.
  if (Given(argc, argv, "--version") && Given(argc, argv, "--sim")) cli::UseSimulatedBoard(argv);

  const std::vector<std::string> commandLine(argv + 1, argv + argc);
  const ParsedLine parsed = ParseCommandLine(argc, argv, commandLine);
  if (!parsed.settings) return parsed.exitCode;
  const ToolLine& line = *parsed.line;
  const Settings& settings = *parsed.settings;
  if (line.AsksResults()) return Exit(cli::AnswerResults(QuestionOf(line, settings, commandLine)));

  // The tool reads why an open failed from the library itself
  // (_MPUSBGetLastError) and says it once, in its own line.
  setenv("MPUSBAPI_QUIET", "1", 1);
  if (line.sim) cli::UseSimulatedBoard(argv);  // returns only when already on it

  test_run::RunOptions options = RunOptionsOf(line, settings);
  cli::ReporterOptions reporting = ReportingOf(line, settings, options);
  const std::unique_ptr<test_run::RunRecording> recording = RecordingOf(line, settings, reporting);
  if (recording) options.listeners.push_back(recording.get());
  JunitOutput junit(line, line.command.verb == test_run::Verb::Run ? options.scriptName : line.command.label, reporting);
  cli::Reporter reporter(reporting);
  options.listeners.insert(options.listeners.begin(), &reporter);
  if (std::string why; junit.Wanted() && !ReportPlaceUsable(junit.Path(), why)) {
    reporter.Message(std::nullopt, why);
    return Exit(test_run::Status::Usage);
  }

  RunPlan plan = StepsOf(line, commandLine);
  if (plan.refusals.empty()) ApplyLimits(line, commandLine, plan);
  if (!plan.refusals.empty()) return RefuseRun(reporter, junit, plan.refusals);
  reporter.SetProgram({.name = plan.testProgram.name, .revision = plan.testProgram.revision});
  if (recording) recording->SetProgram(plan.testProgram);
  if (std::string why; line.traceOption->count() > 0 && !OpenTrace(line.trace, why)) {
    return RefuseRun(reporter, junit, {why});
  }
  junit.Begin(plan.steps, plan.testProgram, options);

  std::string library;
  const test_run::Status status = RunSteps(options, plan, line.command.verb, reporter, recording.get(), line.sim, library);
  return Exit(junit.Write(status, library, ""));
}
