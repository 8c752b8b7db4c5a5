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
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "board_facts/commands.h"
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

int Exit(cli::Status status) { return cli::ExitCode(status, g_stopSignal.load()); }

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
  const std::string wallClock = cli::IsoTimestamp(std::chrono::system_clock::now());
  char line[192];
  const int length = std::snprintf(line, sizeof line, "%.3f begin quorvel %s pid=%ld wall-clock=%s\n",
                                   static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6,
                                   QUORVEL_VERSION, static_cast<long>(getpid()), wallClock.c_str());
  if (write(fd, line, static_cast<std::size_t>(length)) != length) {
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
  const std::string shown = cli::Echo(path, std::string::npos);
  std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  if (path.find('/') == std::string::npos) folder = ".";
  if (folder.empty()) folder = "/";
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    why = "--junit " + shown + ": the folder " + cli::Echo(folder, std::string::npos) + " cannot be used: " +
          std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    why = "--junit " + shown + ": " + cli::Echo(folder, std::string::npos) + " is not a folder";
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    why = "--junit " + shown + ": no new file can be made in " + cli::Echo(folder, std::string::npos) + ": " +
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

  CLI::App app{"quorvel: commands for the Quorvel USB parallel-I/O board, for scripts and production tests",
               "quorvel"};
  app.set_version_flag("--version", VersionText);
  app.footer(std::string(cli::kExitStatusHelp) +
             "\n\nArguments and scripts are UTF-8 whatever the locale. lcd takes only what the LCD shows and\n"
             "converts full-width katakana and ASCII to half-width (quorvel lcd --help). Results: one line per\n"
             "command; a failed expectation with the value read; csv and json rows with the script's line, the\n"
             "value read or written, time_ms since the run began and the wall-clock timestamp, what a value was\n"
             "checked against (expected and mask, or low and high), the board's run_id, unit, station, location\n"
             "and the tags, and a last record per board (command `end`) saying how its run ended. Lines not run\n"
             "after a stop are rows with status skipped. A script holds at most " +
             std::to_string(cli::kScriptMaxLines) + " lines and " + std::to_string(cli::kScriptMaxBytes / 1024) +
             " KiB.");
  std::string board = "0", format = "text", trace;
  bool checksum = false, noReply = false, sim = false, quiet = false, noHeader = false;
  app.add_option("--board", board,
                 "boards by instance number or by where they are plugged in (a USB port path such as 1-1.4, as "
                 "`quorvel list` shows): N, LOCATION, several separated by commas, or all (default 0)");
  app.add_flag("--checksum", checksum, "frames carry a checksum (announced to the board by `mode`)");
  app.add_flag("--no-reply", noReply, board_facts::UnansweredInNoReplyCodes() + " wait for no reply (announced by `mode`)");
  app.add_option("--format", format, "text, csv (with a header) or json (one object per line)")
      ->check(CLI::IsMember({"text", "csv", "json"}));
  app.add_flag("--no-header", noHeader, "csv without its header row, to append runs to one file");
  auto* traceOption =
      app.add_option("--trace", trace, "append the library's traffic trace to FILE (- for standard error)");
  app.add_flag("--sim", sim, "use the simulated board instead of the installed library");
  app.add_flag("-q,--quiet", quiet, "no results on standard output; failures still on standard error");
  std::string timeout = std::to_string(cli::kDefaultReplyTimeoutMs), wait = "0";
  app.add_option("--timeout", timeout,
                 "milliseconds a reply is waited for before exit 4 (default " + timeout +
                     ", as the console: 50 x (50 + 10) ms)");
  app.add_option("--wait", wait,
                 "seconds to wait for a board to be attached or freed by another program before exit 3 (default 0)");
  // The results store: where runs are recorded, and what names them.
  std::string resultsUrl, station, junitPath;
  std::vector<std::string> unitTexts, tags;
  bool keepGoing = false;
  app.add_option("--results", resultsUrl,
                 "record runs in URL: sqlite:PATH, postgresql://... (a libpq URI) or none; with --unit and no "
                 "--results, $XDG_DATA_HOME/quorvel/results.db")
      ->envname("QUORVEL_RESULTS");
  auto* unitOption = app.add_option("--unit", unitTexts,
                                    "the unit under test: SERIAL on one board; LOCATION=SERIAL or INSTANCE=SERIAL "
                                    "for each of several (repeat); in every row and record");
  auto* stationOption = app.add_option("--station", station, "this station's name in the record (default: host name)");
  std::string resultsTimeout = std::to_string(kDefaultResultsTimeoutMs);
  app.add_option("--results-timeout", resultsTimeout,
                 "milliseconds the run's end waits for the results store (connecting, writing, committing) "
                 "before the run goes to the spool (default " + resultsTimeout + ")");
  app.add_option("--tag", tags, "KEY=VALUE recorded with the run (operator, fixture, lot; repeat for more)");
  // The test program a run is, in every row and record; with `results
  // --summary`, the one program asked about.
  std::string programName, revision;
  auto* programOption = app.add_option("--program", programName,
                                       "the test program the run is (default: the script's header, else its file "
                                       "name; - without a script)");
  auto* revisionOption = app.add_option("--revision", revision, "the program's revision (default: the script's header)");
  std::string limitsPath;
  auto* limitsOption = app.add_option("--limits", limitsPath,
                                      "hold the steps to the limits in FILE (TOML, a table per step name: expect, "
                                      "mask; low, high, units, scale, offset), set or replacing the script's; "
                                      "checked before anything is sent (in the station's file: `limits`, for "
                                      "run, beside that file)");
  limitsOption->type_name("FILE");
  auto* junitOption = app.add_option("--junit", junitPath,
                                     "also write the run as JUnit XML to FILE, replaced whole when the run ends "
                                     "(passed, failed or interrupted)");
  app.add_flag("--keep-going", keepGoing,
               "run every line of a script whatever failed before; the exit status is the worst (without it a "
               "board's run stops at its first failure and the lines after are recorded as skipped)");
  // A station's defaults: every option above may be set in its file.
  const station::ConfigOption config = station::AddConfigOption(app, station::EnvironmentKeys());
  const std::vector<std::string> commandLine(argv + 1, argv + argc);
  cli::Command command;
  cli::CommandArguments arguments;
  cli::AddCommands(app, command, false, checksum, arguments);
  cli::ResultsRequest resultsRequest;
  auto* resultsCommand = cli::AddResultsCommand(app, resultsRequest);
  // Options given after the command are the program's all the same
  // (`quorvel mode pio --checksum`).
  for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();

  std::optional<std::vector<cli::BoardChoice>> boards;
  std::optional<results::StoreUrl> store;
  std::vector<std::pair<std::string, std::string>> runTags;
  std::vector<cli::UnitFor> units;
  try {
    app.parse(argc, argv);
    if (const std::string why = station::UnreadDefaultConfig(config); !why.empty()) throw CLI::ConfigError(why);
    if (!cli::ParseNumber(timeout, 1, 3600000)) {
      throw CLI::ValidationError("--timeout", "'" + timeout + "' is not milliseconds (1-3600000)");
    }
    if (!cli::ParseNumber(resultsTimeout, 1, 3600000)) {
      throw CLI::ValidationError("--results-timeout", "'" + cli::Echo(resultsTimeout) + "' is not milliseconds (1-3600000)");
    }
    if (!cli::ParseNumber(wait, 0, 86400)) {
      throw CLI::ValidationError("--wait", "'" + wait + "' is not whole seconds (0-86400)");
    }
    boards = cli::ParseBoardList(board);
    if (!boards) {
      throw CLI::ValidationError("--board", "'" + cli::Echo(board) +
                                                "' is not N (0-255), a location such as 1-1.4, several of them "
                                                "separated by commas (each once), or all");
    }
    // A station's file may choose its board; only the command line's is refused here.
    const bool boardGiven = std::any_of(commandLine.begin(), commandLine.end(), [](const std::string& word) {
      return word == "--board" || word.rfind("--board=", 0) == 0;
    });
    if (command.verb == cli::Verb::List && boardGiven && board != "0") {
      throw CLI::ValidationError("--board", "list always shows every board");
    }
    std::string why;
    store = cli::ChooseStore(resultsUrl, unitOption->count() > 0, resultsCommand->parsed(), why);
    if (!store) throw CLI::ValidationError("--results", why);
    // Names are checked at the door: a run is never made that a store
    // would refuse for its text.
    if (tags.size() > results::kMaxTags) {
      throw CLI::ValidationError("--tag", std::to_string(tags.size()) + " tags; a run carries at most " +
                                              std::to_string(results::kMaxTags));
    }
    for (const std::string& tag : tags) {
      const auto equals = tag.find('=');
      if (equals == std::string::npos || equals == 0) {
        throw CLI::ValidationError("--tag", "'" + cli::Echo(tag) + "' is not KEY=VALUE");
      }
      runTags.emplace_back(tag.substr(0, equals), tag.substr(equals + 1));
    }
    if (const std::string problem = results::TagsProblem(runTags); !problem.empty()) {
      throw CLI::ValidationError("--tag", cli::Echo(problem));
    }
    if (stationOption->count() > 0) {
      if (const std::string problem = results::NameProblem(results::NameKind::Station, station); !problem.empty()) {
        throw CLI::ValidationError("--station", cli::Echo(problem));
      }
    }
    for (const auto& [option, kind, text] : {std::tuple{programOption, results::NameKind::Program, &programName},
                                             std::tuple{revisionOption, results::NameKind::Revision, &revision}}) {
      if (option->count() == 0) continue;
      if (text->empty()) throw CLI::ValidationError(option->get_name(), "is empty");
      if (const std::string problem = results::NameProblem(kind, *text); !problem.empty()) {
        throw CLI::ValidationError(option->get_name(), cli::Echo(problem));
      }
    }
    if (const auto parsed = cli::ParseUnits(unitTexts, why)) {
      units = *parsed;
    } else {
      throw CLI::ValidationError("--unit", why);
    }
    for (const cli::UnitFor& unit : units) {
      std::string problem = results::NameProblem(results::NameKind::Unit, unit.serial);
      if (problem.empty()) problem = results::NameProblem(results::NameKind::Location, unit.location);
      if (!problem.empty()) throw CLI::ValidationError("--unit", cli::Echo(problem));
    }
    if (resultsCommand->parsed() && units.size() > 1) {
      throw CLI::ValidationError("--unit", "quorvel results asks about one unit at a time");
    }
    if (junitOption->count() > 0 && junitPath.empty()) throw CLI::ValidationError("--junit", "needs a file name");
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    // CLI11 repeats the words it was given; they never reach the terminal raw.
    // A value from the station's file is named by its file and line.
    std::string message = cli::Echo(station::PlaceInConfig(config, e.what(), commandLine), cli::kEchoLimit * 4);
    // CLI11 calls an unknown command a missing one; name it instead.
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      message = "'" + cli::Echo(app.remaining().front()) +
                "' is not a command (" + cli::CommandNames(app) + ")";
    }
    // A program option after a script's command cannot fall through to it.
    for (const char* option : kGlobalOptions) {
      if (message.find(option) != std::string::npos && message.find("not expected") != std::string::npos) {
        message += " (the program's options, " + std::string(option) + " among them, go before the command)";
        break;
      }
    }
    message += OptionSuggestion(app, commandLine, message);
    const auto chosen = app.get_subcommands();
    std::cerr << "quorvel: " << message << "; see quorvel " << (chosen.empty() ? "" : chosen.front()->get_name() + " ")
              << "--help\n";
    return Exit(cli::Status::Usage);
  }

  // Whether an option's value came from the command line, not the station's file.
  const auto onCommandLine = [&commandLine](const std::string& option) {
    return std::any_of(commandLine.begin(), commandLine.end(), [&option](const std::string& word) {
      return word == option || word.rfind(option + "=", 0) == 0;
    });
  };
  if (resultsCommand->parsed()) {
    cli::ResultsQuestion question;
    question.request = resultsRequest;
    question.store = *store;
    // A question is narrowed by its own options only: the station's file
    // says what runs are recorded as, not what is asked.
    if (!units.empty() && onCommandLine("--unit")) question.unit = units.front().serial;
    if (onCommandLine("--station")) question.station = station;
    if (onCommandLine("--program")) question.program = programName;
    question.format = format == "csv" ? cli::Format::Csv : format == "json" ? cli::Format::Json : cli::Format::Text;
    question.header = !noHeader;
    return Exit(cli::AnswerResults(question));
  }

  // The tool reads why an open failed from the library itself
  // (_MPUSBGetLastError) and says it once, in its own line.
  setenv("MPUSBAPI_QUIET", "1", 1);
  if (sim) cli::UseSimulatedBoard(argv);  // returns only when already on it

  const auto outputFormat = format == "csv" ? cli::Format::Csv : format == "json" ? cli::Format::Json : cli::Format::Text;
  cli::RunOptions options;
  options.allBoards = boards->empty();
  options.boards = *boards;
  options.frame.checksum = checksum;
  options.frame.noReply = noReply;
  options.frame.replyTimeoutMs = *cli::ParseNumber(timeout, 1, 3600000);
  options.frame.openWaitMs = *cli::ParseNumber(wait, 0, 86400) * 1000;
  options.stopSignal = &g_stopSignal;
  options.keepGoing = keepGoing;
  options.units = units;
  if (command.verb == cli::Verb::Run) options.scriptName = command.file == "-" ? "standard input" : command.file;
  cli::ReporterOptions reporting;
  reporting.format = outputFormat;
  reporting.quiet = quiet;
  reporting.boardPrefix = options.allBoards || options.boards.size() > 1;
  reporting.header = !noHeader;
  reporting.station = stationOption->count() > 0 ? station : cli::HostName();
  reporting.tags = runTags;
  // The runs' record, when a store is in use: each board's run gets its id
  // and start when the board is chosen, its rows as the reporter sees them,
  // and is written when the run ends.
  std::unique_ptr<cli::RunRecording> recording;
  if (store->kind != results::StoreUrl::Kind::None && command.verb != cli::Verb::List) {
    results::Run common;
    common.station = reporting.station;
    common.tags = runTags;
    common.toolVersion = QUORVEL_VERSION;
    common.library = "libmpusbapi.so";
    recording = std::make_unique<cli::RunRecording>(
        *store, std::move(common), std::chrono::milliseconds(*cli::ParseNumber(resultsTimeout, 1, 3600000)));
    options.listeners.push_back(recording.get());
  }
  // The JUnit report gathers the same rows; its lines are known once the
  // script is read, so it is made then, and listens from there on.
  std::unique_ptr<cli::JunitRecording> junitReport;
  const std::string runName = command.verb == cli::Verb::Run ? options.scriptName : command.label;
  const auto libraryLoaded = [&sim](const std::string& path) {
    return (path.empty() ? std::string("libmpusbapi.so") : path) + (sim ? " (simulated board)" : "");
  };
  // Writes the report whole; a report that cannot be written is a failure
  // of the run (exit 6 unless something worse happened), never a silent one.
  const auto writeJunit = [&](cli::Status status, const std::string& library, const std::string& why) {
    if (junitOption->count() == 0 || command.verb == cli::Verb::List) return status;
    if (!junitReport) {
      // The run ended before its lines were known: the report says why.
      junitReport = std::make_unique<cli::JunitRecording>(std::vector<cli::Command>{}, runName, reporting.station,
                                                          runTags, QUORVEL_VERSION);
      cli::RunEnd end;
      end.how = cli::RunEnd::How::Failed;
      end.status = status;
      end.exitCode = Exit(status);
      end.detail = why;
      junitReport->End(end);
    }
    const junit::WriteResult written = junit::WriteReport(junitReport->Report(libraryLoaded(library)), junitPath);
    if (written.ok) return status;
    std::cerr << "quorvel: --junit: " << cli::Echo(written.error, std::string::npos) << "\n";
    return cli::Worse(status, cli::Status::OutputFailed);
  };
  cli::Reporter reporter(reporting);
  options.listeners.insert(options.listeners.begin(), &reporter);
  if (junitOption->count() > 0 && command.verb != cli::Verb::List) {
    if (std::string why; !ReportPlaceUsable(junitPath, why)) {
      reporter.Message(std::nullopt, why);
      return Exit(cli::Status::Usage);
    }
  }

  std::vector<cli::Command> steps;
  // The run's test program: the command line, then the script's header,
  // then the station's file, then the script's file name ("-" without one).
  program::TestProgram testProgram;
  const auto nearest = [&](CLI::Option* option, const std::string& value, const std::optional<std::string>& header) {
    return program::Nearest({.commandLine = onCommandLine(option->get_name()) ? std::optional(value) : std::nullopt,
                             .header = header,
                             .stationFile = option->count() > 0 ? std::optional(value) : std::nullopt});
  };
  if (command.verb == cli::Verb::Run) {
    cli::ScriptReading script;
    if (command.file == "-") {
      script = cli::ReadScript(std::cin, "standard input", checksum);
    } else {
      std::ifstream file;
      std::string why;
      if (!OpenScript(command.file, file, why)) {
        reporter.Message(std::nullopt, "cannot open " + command.file + ": " + why);
        return Exit(writeJunit(cli::Status::Usage, "", "cannot open " + command.file + ": " + why));
      }
      script = cli::ReadScript(file, command.file, checksum);
    }
    if (!script.errors.empty()) {
      std::string why;
      for (const std::string& error : script.errors) {
        reporter.Message(std::nullopt, error);
        why += (why.empty() ? "" : "; ") + error;
      }
      return Exit(writeJunit(cli::Status::Usage, "", why));
    }
    steps = std::move(script.steps);
    testProgram.name = nearest(programOption, programName, script.header.program)
                           .value_or(program::DefaultProgramName(command.file));
    testProgram.revision = nearest(revisionOption, revision, script.header.revision);
    testProgram.scriptSha256 = script.sha256;
  } else {
    command.name = command.label;
    steps.push_back(command);
    testProgram.name = nearest(programOption, programName, std::nullopt).value_or(program::kCommandLineProgram);
    testProgram.revision = nearest(revisionOption, revision, std::nullopt);
  }
  // The limits file, checked against the steps before anything is sent. The
  // station's file names the limits of the station's scripts: it holds for
  // `run`, beside the file when relative (as the station's window reads it);
  // --limits on the command line for any run.
  const bool limitsOnCommandLine = onCommandLine("--limits");
  if (limitsOption->count() > 0 && command.verb != cli::Verb::List &&
      (limitsOnCommandLine || command.verb == cli::Verb::Run)) {
    if (!limitsOnCommandLine && !limitsPath.empty() && limitsPath.front() != '/') {
      const std::string configFile =
          config.option->count() > 0 ? config.option->results().front() : config.defaultPath;
      limitsPath = (std::filesystem::path(configFile).parent_path() / limitsPath).string();
    }
    std::ifstream file;
    std::string why;
    if (!OpenScript(limitsPath, file, why)) {
      reporter.Message(std::nullopt, "--limits: cannot open " + limitsPath + ": " + why);
      return Exit(writeJunit(cli::Status::Usage, "", "--limits: cannot open " + limitsPath + ": " + why));
    }
    const program::LimitsFile limits = program::ReadLimitsFile(file, limitsPath);
    std::vector<std::string> errors = limits.errors;
    // Its name is kept with the run: a name a store would refuse is refused here.
    if (const std::string problem = results::NameProblem(results::NameKind::LimitsFile, limitsPath); !problem.empty()) {
      errors.insert(errors.begin(), "--limits: " + problem);
    }
    if (errors.empty()) errors = cli::ApplyLimitsFile(limits, steps);
    if (!errors.empty()) {
      std::string all;
      for (const std::string& error : errors) {
        reporter.Message(std::nullopt, error);
        all += (all.empty() ? "" : "; ") + error;
      }
      return Exit(writeJunit(cli::Status::Usage, "", all));
    }
    testProgram.limitsFile = limitsPath;
    testProgram.limitsSha256 = limits.sha256;
  }
  reporter.SetProgram({.name = testProgram.name, .revision = testProgram.revision});
  if (recording) recording->SetProgram(testProgram);

  if (traceOption->count() > 0) {
    std::string why;
    if (!OpenTrace(trace, why)) {
      reporter.Message(std::nullopt, why);
      return Exit(writeJunit(cli::Status::Usage, "", why));
    }
  }
  if (junitOption->count() > 0 && command.verb != cli::Verb::List) {
    junitReport = std::make_unique<cli::JunitRecording>(steps, runName, reporting.station, runTags, QUORVEL_VERSION);
    junitReport->SetProgram(testProgram);
    options.listeners.push_back(junitReport.get());
  }

  for (const auto& ending : cli::kEndingSignals) std::signal(ending.number, OnInterrupt);
  reporter.Begin();
  cli::Runner runner(options, g_stop);
  cli::Status status = cli::Status::Ok;
  if (!reporter.OutputFailed()) status = command.verb == cli::Verb::List ? runner.List() : runner.Run(steps);
  if (reporter.OutputFailed()) status = cli::Worse(status, cli::Status::OutputFailed);
  const std::string library = runner.LibraryPath();
  if (recording) {
    recording->SetLibrary(libraryLoaded(library));
    // A signal now (even a second one) cuts the wait for the store: the runs
    // go to the spool at once and the program ends as interrupted.
    const int stopsBefore = g_stopsSeen;
    for (const auto& ending : cli::kEndingSignals) std::signal(ending.number, OnInterrupt);
    const bool cut = recording->Finish(
        status, Exit(status), [stopsBefore] { return g_stopsSeen > stopsBefore; },
        [&reporter](const std::string& text) { reporter.Message(std::nullopt, text); });
    if (cut) status = cli::Worse(status, cli::Status::Interrupted);
  }
  return Exit(writeJunit(status, library, ""));
}
