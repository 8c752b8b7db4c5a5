// quorvel: the board's commands from a shell, a script or a CI job, on one
// board or several at once. Results on standard output, messages on
// standard error, the exit status documented in --help.
#include <langinfo.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/reporter.h"
#include "cli/runner.h"
#include "cli/sim_library.h"
#include "cli/status.h"

namespace {

std::atomic<bool> g_stop{false};

void OnInterrupt(int) {
  g_stop = true;
  std::signal(SIGINT, SIG_DFL);  // a second interrupt ends the program at once
}

int Exit(cli::Status status) { return static_cast<int>(status); }

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::string codeset = nl_langinfo(CODESET);

  CLI::App app{"quorvel: commands for the Quorvel USB parallel-I/O board, for scripts and production tests",
               "quorvel"};
  app.set_version_flag("--version", std::string("quorvel ") + QUORVEL_VERSION);
  app.footer(cli::kExitStatusHelp);
  std::string board = "0", format = "text", trace;
  bool checksum = false, noReply = false, sim = false, quiet = false;
  app.add_option("--board", board, "USB instance numbers: N, N,M,... or all (default 0)");
  app.add_flag("--checksum", checksum, "frames carry a checksum (announced to the board by `mode`)");
  app.add_flag("--no-reply", noReply, "PD, PO, MD and LD wait for no reply (announced by `mode`)");
  app.add_option("--format", format, "text, csv (with a header) or json (one object per line)")
      ->check(CLI::IsMember({"text", "csv", "json"}));
  app.add_option("--trace", trace, "append the library's traffic trace to FILE");
  app.add_flag("--sim", sim, "use the simulated board instead of the installed library");
  app.add_flag("-q,--quiet", quiet, "no results on standard output; failures still on standard error");
  cli::Command command;
  cli::CommandArguments arguments;
  cli::AddCommands(app, command, false, codeset, arguments);

  std::optional<std::vector<int>> boards;
  try {
    app.parse(argc, argv);
    boards = cli::ParseBoardList(board);
    if (!boards) throw CLI::ValidationError("--board", "'" + board + "' is not N, N,M,... (0-255, each once) or all");
    if (command.verb == cli::Verb::List && board != "0") {
      throw CLI::ValidationError("--board", "list always shows every board");
    }
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::string message = e.what();
    // CLI11 calls an unknown command a missing one; name it instead.
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      message = "'" + app.remaining().front() +
                "' is not a command (list, mode, dir, out, in, adc, lcd, raw, selftest, run)";
    }
    std::cerr << "quorvel: " << message << "; see quorvel --help\n";
    return Exit(cli::Status::Usage);
  }

  if (sim) cli::UseSimulatedBoard(argv);  // returns only when already on it
  if (!trace.empty()) setenv("MPUSBAPI_TRACE", trace.c_str(), 1);

  const auto outputFormat = format == "csv" ? cli::Format::Csv : format == "json" ? cli::Format::Json : cli::Format::Text;
  cli::RunOptions options;
  options.allBoards = boards->empty();
  options.boards = *boards;
  options.frame = {checksum, noReply};
  cli::Reporter reporter(outputFormat, quiet, options.allBoards || options.boards.size() > 1);

  std::vector<cli::Command> steps;
  if (command.verb == cli::Verb::Run) {
    bool read = false;
    if (command.file == "-") {
      read = cli::ReadScript(std::cin, "standard input", codeset, steps, reporter);
    } else {
      std::ifstream file(command.file);
      if (!file) {
        reporter.Message(std::nullopt, command.file + ": cannot be opened");
        return Exit(cli::Status::Usage);
      }
      read = cli::ReadScript(file, command.file, codeset, steps, reporter);
    }
    if (!read) return Exit(cli::Status::Usage);
  } else {
    steps.push_back(command);
  }

  std::signal(SIGINT, OnInterrupt);
  reporter.Begin();
  cli::Runner runner(options, reporter, g_stop);
  const cli::Status status = command.verb == cli::Verb::List ? runner.List() : runner.Run(steps);
  return Exit(status);
}
