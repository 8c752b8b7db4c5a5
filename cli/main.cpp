// quorvel: the board's commands from a shell, a script or a CI job, on one
// board or several at once. Results on standard output, messages on
// standard error, the exit status documented in --help.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "board_facts/commands.h"
#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/reporter.h"
#include "cli/results_command.h"
#include "cli/run_recording.h"
#include "cli/runner.h"
#include "cli/script.h"
#include "cli/sim_library.h"
#include "cli/status.h"

namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_stopSignal{0};

// Only flags: the boards' threads see the stop within 50 ms, finish the line
// they are writing, and put the board back where they must.
void OnInterrupt(int signal) {
  g_stopSignal = signal;
  g_stop = true;
  std::signal(signal, SIG_DFL);  // a second one ends the program at once
}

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
constexpr const char* kGlobalOptions[] = {"--board",   "--checksum", "--no-reply", "--format",  "--trace",
                                          "--sim",     "-q",         "--quiet",    "--timeout", "--wait",
                                          "--results", "--unit",     "--station",  "--tag"};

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
  char line[128];
  const int length = std::snprintf(line, sizeof line, "%.3f begin quorvel %s pid=%ld\n",
                                   static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6,
                                   QUORVEL_VERSION, static_cast<long>(getpid()));
  if (write(fd, line, static_cast<std::size_t>(length)) != length) {
    why = "--trace " + path + ": cannot be written: " + std::strerror(errno);
    close(fd);
    return false;
  }
  setenv("MPUSBAPI_TRACE", path.c_str(), 1);
  setenv("MPUSBAPI_TRACE_FD", std::to_string(fd).c_str(), 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Only for the system's own messages: texts are UTF-8 whatever the locale.
  std::setlocale(LC_ALL, "");
  // A reader that goes away (`| head`) must not kill the program while
  // boards are mid-command: the failed write ends the runs (exit 6), and a
  // self-test under way still puts its board back.
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"quorvel: commands for the Quorvel USB parallel-I/O board, for scripts and production tests",
               "quorvel"};
  app.set_version_flag("--version", std::string("quorvel ") + QUORVEL_VERSION);
  app.footer(std::string(cli::kExitStatusHelp) +
             "\n\nArguments and scripts are UTF-8 whatever the locale. lcd takes only what the LCD shows and\n"
             "converts full-width katakana and ASCII to half-width (quorvel lcd --help). Results: one line per\n"
             "command; a failed expectation with the value read; csv and json rows with the script's line, the\n"
             "value read or written, time_ms since the run began and the wall-clock timestamp, and a last\n"
             "record per board (command `end`) saying how its run ended. A script holds at most " +
             std::to_string(cli::kScriptMaxLines) + " lines and " + std::to_string(cli::kScriptMaxBytes / 1024) +
             " KiB.");
  std::string board = "0", format = "text", trace;
  bool checksum = false, noReply = false, sim = false, quiet = false, noHeader = false;
  app.add_option("--board", board, "USB instance numbers: N, N,M,... or all (default 0)");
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
  std::string resultsUrl, unit, station;
  std::vector<std::string> tags;
  app.add_option("--results", resultsUrl,
                 "record runs in URL: sqlite:PATH, postgresql://... (a libpq URI) or none; with --unit and no "
                 "--results, $XDG_DATA_HOME/quorvel/results.db")
      ->envname("QUORVEL_RESULTS");
  auto* unitOption = app.add_option("--unit", unit, "the serial of the unit under test, recorded with the run");
  auto* stationOption = app.add_option("--station", station, "this station's name in the record (default: host name)");
  app.add_option("--tag", tags, "KEY=VALUE recorded with the run (operator, fixture, lot; repeat for more)");
  cli::Command command;
  cli::CommandArguments arguments;
  cli::AddCommands(app, command, false, checksum, arguments);
  cli::ResultsRequest resultsRequest;
  auto* resultsCommand = cli::AddResultsCommand(app, resultsRequest);
  // Options given after the command are the program's all the same
  // (`quorvel mode pio --checksum`).
  for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();

  std::optional<std::vector<int>> boards;
  std::optional<results::StoreUrl> store;
  std::vector<std::pair<std::string, std::string>> runTags;
  try {
    app.parse(argc, argv);
    if (!cli::ParseNumber(timeout, 1, 3600000)) {
      throw CLI::ValidationError("--timeout", "'" + timeout + "' is not milliseconds (1-3600000)");
    }
    if (!cli::ParseNumber(wait, 0, 86400)) {
      throw CLI::ValidationError("--wait", "'" + wait + "' is not whole seconds (0-86400)");
    }
    boards = cli::ParseBoardList(board);
    if (!boards) throw CLI::ValidationError("--board", "'" + board + "' is not N, N,M,... (0-255, each once) or all");
    if (command.verb == cli::Verb::List && board != "0") {
      throw CLI::ValidationError("--board", "list always shows every board");
    }
    std::string why;
    store = cli::ChooseStore(resultsUrl, unitOption->count() > 0, resultsCommand->parsed(), why);
    if (!store) throw CLI::ValidationError("--results", why);
    for (const std::string& tag : tags) {
      const auto equals = tag.find('=');
      if (equals == std::string::npos || equals == 0) {
        throw CLI::ValidationError("--tag", "'" + cli::Echo(tag) + "' is not KEY=VALUE");
      }
      for (const auto& [key, value] : runTags) {
        if (key == tag.substr(0, equals)) throw CLI::ValidationError("--tag", "the key " + cli::Echo(key) + " is given twice");
      }
      runTags.emplace_back(tag.substr(0, equals), tag.substr(equals + 1));
    }
    const bool recording = store->kind != results::StoreUrl::Kind::None && !resultsCommand->parsed() &&
                           command.verb != cli::Verb::List;
    if (recording && (boards->empty() || boards->size() > 1)) {
      throw CLI::ValidationError("--board", "a recorded run is on one board (--board N)");
    }
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    // CLI11 repeats the words it was given; they never reach the terminal raw.
    std::string message = cli::Echo(e.what(), cli::kEchoLimit * 4);
    // CLI11 calls an unknown command a missing one; name it instead.
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      message = "'" + cli::Echo(app.remaining().front()) +
                "' is not a command (list, mode, dir, out, in, adc, lcd, raw, selftest, run, results)";
    }
    // A program option after a script's command cannot fall through to it.
    for (const char* option : kGlobalOptions) {
      if (message.find(option) != std::string::npos && message.find("not expected") != std::string::npos) {
        message += " (the program's options, " + std::string(option) + " among them, go before the command)";
        break;
      }
    }
    const auto chosen = app.get_subcommands();
    std::cerr << "quorvel: " << message << "; see quorvel " << (chosen.empty() ? "" : chosen.front()->get_name() + " ")
              << "--help\n";
    return Exit(cli::Status::Usage);
  }

  if (resultsCommand->parsed()) {
    cli::ResultsQuestion question;
    question.request = resultsRequest;
    question.store = *store;
    if (unitOption->count() > 0) question.unit = unit;
    if (stationOption->count() > 0) question.station = station;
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
  if (command.verb == cli::Verb::Run) options.scriptName = command.file == "-" ? "standard input" : command.file;
  cli::ReporterOptions reporting;
  reporting.format = outputFormat;
  reporting.quiet = quiet;
  reporting.boardPrefix = options.allBoards || options.boards.size() > 1;
  reporting.header = !noHeader;
  // The run's record, when a store is in use: an id and a start now, its rows
  // as the reporter sees them, written when the run ends.
  std::unique_ptr<cli::RunRecording> recording;
  if (store->kind != results::StoreUrl::Kind::None && command.verb != cli::Verb::List) {
    results::Run run;
    run.id = results::NewRunId();
    run.unit = unit;
    run.station = stationOption->count() > 0 ? station : cli::HostName();
    run.location = "board " + std::to_string(options.boards.front());
    run.tags = runTags;
    run.started = results::Clock::now();
    run.toolVersion = QUORVEL_VERSION;
    run.library = sim ? "libmpusbapi.so (simulated, --sim)" : "libmpusbapi.so";
    recording = std::make_unique<cli::RunRecording>(*store, std::move(run));
    reporting.record = [&recording](const cli::Row& row) { recording->Add(row); };
  }
  cli::Reporter reporter(reporting);

  std::vector<cli::Command> steps;
  if (command.verb == cli::Verb::Run) {
    cli::ScriptReading script;
    if (command.file == "-") {
      script = cli::ReadScript(std::cin, "standard input", checksum);
    } else {
      std::ifstream file;
      std::string why;
      if (!OpenScript(command.file, file, why)) {
        reporter.Message(std::nullopt, "cannot open " + command.file + ": " + why);
        return Exit(cli::Status::Usage);
      }
      script = cli::ReadScript(file, command.file, checksum);
    }
    if (!script.error.empty()) {
      reporter.Message(std::nullopt, script.error);
      return Exit(cli::Status::Usage);
    }
    steps = std::move(script.steps);
  } else {
    steps.push_back(command);
  }

  if (traceOption->count() > 0) {
    std::string why;
    if (!OpenTrace(trace, why)) {
      reporter.Message(std::nullopt, why);
      return Exit(cli::Status::Usage);
    }
  }

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  reporter.Begin();
  cli::Runner runner(options, reporter, g_stop);
  cli::Status status = cli::Status::Ok;
  if (!reporter.OutputFailed()) status = command.verb == cli::Verb::List ? runner.List() : runner.Run(steps);
  if (reporter.OutputFailed()) status = cli::Worse(status, cli::Status::OutputFailed);
  if (recording) {
    recording->Finish(status, Exit(status), [&reporter](const std::string& text) { reporter.Message(std::nullopt, text); });
  }
  return Exit(status);
}
