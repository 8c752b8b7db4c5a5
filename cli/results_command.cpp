#include "cli/results_command.h"

#include <cstdio>
#include <iostream>
#include <regex>

#include "cli/arguments.h"
#include "cli/run_recording.h"
#include "results/answer_format.h"
#include "results/results_store.h"

namespace cli {

namespace {

void Tell(const std::string& text) { std::cerr << "quorvel: " << Echo(text, std::string::npos) << "\n"; }

// Why `text` is not a time of --since or --until, or empty: the one check
// of both.
std::string QuestionTimeError(const std::string& text) {
  static const std::regex date(R"(\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2})?)?)");
  return std::regex_match(text, date) ? std::string() : "'" + Echo(text) + "' is not YYYY-MM-DD[THH:MM[:SS]]";
}

// Stored texts come from outside; in text form none of their bytes may drive the terminal.
std::string TerminalSafe(const std::string& answer) {
  std::string shown;
  std::size_t start = 0;
  for (std::size_t end; (end = answer.find('\n', start)) != std::string::npos; start = end + 1) {
    shown += Echo(answer.substr(start, end - start), std::string::npos) + "\n";
  }
  return shown;
}

}  // namespace

CLI::App* AddResultsCommand(CLI::App& app, ResultsRequest& request) {
  auto* command = app.add_subcommand(
      "results", "Ask the results store (--results, QUORVEL_RESULTS, else the station's own file): --unit SERIAL "
                 "for a unit's runs, --summary for yields and failing steps per station; --flush sends the runs "
                 "that wait in the spool");
  command->add_flag("--summary", request.summary,
                    "per station: runs, interrupted runs, units, first-pass and final yield, the steps that fail "
                    "most (--station NAME for one station only)");
  command->add_option("--since", request.since,
                      "with --summary: runs started on or after DATE (YYYY-MM-DD[THH:MM[:SS]], UTC)")
      ->check(QuestionTimeError);
  command->add_option("--until", request.until,
                      "with --summary: runs started before DATE (YYYY-MM-DD[THH:MM[:SS]], UTC)")
      ->check(QuestionTimeError);
  command->add_option("--by", request.by,
                      "with --summary: one summary per station and value of the tag KEY (fixture, operator, lot)");
  command->add_flag("--flush", request.flush, "send the runs waiting in the station's spool, oldest first");
  return command;
}

Status AnswerResults(const ResultsQuestion& question) {
  const ResultsRequest& request = question.request;
  const int asked = (request.flush ? 1 : 0) + (request.summary ? 1 : 0) + (question.unit ? 1 : 0);
  if (asked != 1) {
    Tell("results: ask one thing: --unit SERIAL, --summary or --flush; see quorvel results --help");
    return Status::Usage;
  }
  for (const auto& [given, name] : {std::pair{&request.since, "--since"}, {&request.until, "--until"}, {&request.by, "--by"}}) {
    if (!given->empty() && !request.summary) {
      Tell(std::string("results: ") + name + " only means something with --summary");
      return Status::Usage;
    }
  }
  if (question.store.kind == results::StoreUrl::Kind::None) {
    Tell("results: --results none: there is no store to ask");
    return Status::Usage;
  }
  if (request.flush) return FlushSpool(question.store, Tell);

  results::StoreError error;
  auto store = results::ResultsStore::Open(question.store, error, results::StoreUse::Ask);
  if (!store) {
    Tell("results: " + error.message);
    return Status::CannotOpen;
  }
  const auto format = question.format == Format::Csv    ? results::AnswerFormat::Csv
                      : question.format == Format::Json ? results::AnswerFormat::Json
                                                        : results::AnswerFormat::Text;
  std::string answer;
  if (request.summary) {
    results::SummaryFilter filter;
    if (!request.since.empty()) filter.since = request.since;
    if (!request.until.empty()) filter.until = request.until;
    if (!request.by.empty()) filter.by = request.by;
    filter.station = question.station;
    std::vector<results::StationSummary> stations;
    if (const auto failed = store->Summarize(filter, stations)) {
      Tell("results: " + failed->message);
      return Status::CannotOpen;
    }
    answer = results::FormatSummary(stations, filter, format, question.header);
  } else {
    std::vector<results::Run> runs;
    if (const auto failed = store->History(*question.unit, runs, question.station)) {
      Tell("results: " + failed->message);
      return Status::CannotOpen;
    }
    const std::string where = question.station ? " at station " + *question.station : "";
    if (runs.empty()) {
      Tell("results: the unit " + *question.unit + " has no runs" + where + " in " + results::Shown(question.store));
      return Status::ExpectationFailed;
    }
    if (format == results::AnswerFormat::Text && question.station) {
      answer = "the runs of the unit " + *question.unit + where + ":\n";
    }
    answer += results::FormatHistory(runs, format, question.header);
  }
  if (format == results::AnswerFormat::Text) answer = TerminalSafe(answer);
  if (std::fwrite(answer.data(), 1, answer.size(), stdout) != answer.size() || std::fflush(stdout) != 0) {
    Tell("the results cannot be written to standard output");
    return Status::OutputFailed;
  }
  return Status::Ok;
}

}  // namespace cli
