/*
 * Registers the options of `results` and answers the one question they put. CLI11 fills a
 * ResultsRequest by reference while parsing; AnswerResults later gets it inside a ResultsQuestion
 * and refuses combinations that do not fit before it opens a store. The spool's listing and the
 * flush branch off early. The other questions share one path: the store fills a record, a
 * formatter turns it into one string, and that string is written once at the end, so a store
 * question that fails earlier puts no partial answer on standard output.
 */
#include "cli/results_command.h"

#include <cstdio>
#include <iostream>

#include "test_run/arguments.h"
#include "test_run/run_recording.h"
#include "answers/answer_format.h"
#include "results/results_store.h"

namespace cli {

using bytes::Echo;
using test_run::FlushSpool;
using test_run::ListSpool;
using test_run::Status;

// Shaped as a CLI11 check: an empty result accepts the value, anything else rejects the option
// during parsing with that text. AnswerResults therefore does not check the form of --since and
// --until again. The rejected text is passed through Echo because it is quoted back to the user.
std::string DateTimeProblem(const std::string& text) {
  if (answers::IsWindowTime(text)) return {};
  return "'" + Echo(text) + "' is not YYYY-MM-DD[THH:MM[:SS]] (a date and time in UTC, within the calendar)";
}

namespace {

// Messages can quote a unit, a step name or a store's error, so the whole text goes through Echo,
// with npos so that a long one is not cut. The prefix and the final newline are added outside it.
// Also handed to ListSpool and FlushSpool as their way to speak.
void Tell(const std::string& text) { std::cerr << "quorvel: " << Echo(text, std::string::npos) << "\n"; }

// Stored texts come from outside; in text form none of their bytes may drive the terminal.
std::string TerminalSafe(const std::string& answer) {
  // Works line by line because the newlines are the answer's own layout: each is left out of what
  // Echo gets and put back after it, while the text between two of them is escaped at full length.
  std::string shown;
  std::size_t start = 0;
  for (std::size_t end; (end = answer.find('\n', start)) != std::string::npos; start = end + 1) {
    shown += Echo(answer.substr(start, end - start), std::string::npos) + "\n";
  }
  return shown;
}

}  // namespace

CLI::App* AddResultsCommand(CLI::App& app, ResultsRequest& request) {
  // Options are bound to the fields of `request`, so an option that is not given leaves the
  // field's default, false or empty, and AnswerResults reads that as "not asked". Which options go
  // together is not declared to CLI11 here; AnswerResults checks it, so a new option needs its
  // rule there too.
  auto* command = app.add_subcommand(
      "results", "Ask the results store (--results, QUORVEL_RESULTS, else the station's own file): --unit SERIAL "
                 "for a unit's runs, --summary for yields and failing steps per station, --run ID for every step "
                 "of one run, --step NAME for a step's statistics; --flush sends the runs that wait in the spool");
  command->add_flag("--summary", request.summary,
                    "per station and test program: runs, interrupted runs, units, first-pass and final yield, the "
                    "steps that fail most (--station NAME, --program NAME for one only)");
  command->add_option("--run", request.run, "every step of the run ID (as --unit lists it): value, limits, outcome");
  command->add_option("--step", request.step,
                      "the statistics of the step NAME ('line 3: adc 0', as the summary names it): count, passed, "
                      "failed, mean, standard deviation, minimum, maximum, its limits, Cpk (Cpl or Cpu with one "
                      "limit) and a histogram; --station, --program, --since and --until narrow it");
  // The start of the window is included and the end is not, as the two help texts promise: two
  // windows that meet at one moment share no run.
  command->add_option("--since", request.since,
                      "with --summary or --step: runs started on or after DATE (YYYY-MM-DD[THH:MM[:SS]], UTC)")
      ->check(DateTimeProblem);
  command->add_option("--until", request.until,
                      "with --summary or --step: runs started before DATE (YYYY-MM-DD[THH:MM[:SS]], UTC)")
      ->check(DateTimeProblem);
  // Takes free text without a check, since a tag's key can be any word. Only "program" and
  // "revision" have a meaning of their own.
  command->add_option("--by", request.by,
                      "with --summary: each station's summary of a program split by its revision (--by revision) or "
                      "by the value of the tag KEY (fixture, operator, lot); --by program is the default, said");
  command->add_flag("--all-programs", request.allPrograms,
                    "with --summary: each station's runs of every test program together, a unit's first run its "
                    "first at the station whatever the program (not with --program or --by revision)");
  command->add_flag("--flush", request.flush,
                    "send the runs waiting in the station's spool for this store, oldest first (exit 0 only when "
                    "no run waits)");
  command->add_flag("--resend-set-aside", request.resendSetAside,
                    "with --flush: first queue again the runs set aside (refused by their store for their values)");
  command->add_flag("--spool", request.spool,
                    "list the runs in the station's spool: each one's store, and why it is set aside");
  // Scripts rely on these exit statuses, so the list has to stay in step with the Status values
  // that AnswerResults returns.
  command->footer(
      "The program's own options apply (before or after `results`):\n"
      "  --results URL   the store asked: sqlite:PATH or postgresql://... (default: QUORVEL_RESULTS, the\n"
      "                  station's configuration file, else $XDG_DATA_HOME/quorvel/results.db)\n"
      "  --unit SERIAL   the unit whose runs are listed, newest first\n"
      "  --station NAME  with --summary or --step: that station only (the configuration's station is not a\n"
      "                  filter)\n"
      "  --program NAME  with --summary or --step: that test program only\n"
      "  --format FMT    text, csv or json;  --no-header  csv without its header row\n"
      "  --config FILE   the station's configuration file\n"
      "\n"
      "Exit status:\n"
      "  0  answered (an empty summary too); with --flush, no run waits any more\n"
      "  1  the unit has no runs, the run is not there, or the step has no measurements in the window\n"
      "  2  usage error: not one question asked, or an option that does not go with it\n"
      "  3  the store cannot be reached or read; with --flush, runs still wait\n"
      "  6  the answer could not be written to standard output");
  // CLI11 keeps ownership of the subcommand; the pointer is for the caller to configure or query,
  // not to delete.
  return command;
}

Status AnswerResults(const ResultsQuestion& question) {
  const ResultsRequest& request = question.request;
  const bool stepAsked = !request.step.empty(), runAsked = !request.run.empty();
  // Counts the questions instead of ranking them, so that none is dropped in silence: --summary
  // with --step makes 2 and is refused, as is 0. An empty --run or --step counts as not given,
  // while --unit counts as soon as it is present, even with an empty value.
  const int asked = (request.flush ? 1 : 0) + (request.spool ? 1 : 0) + (request.summary ? 1 : 0) +
                    (question.unit ? 1 : 0) + (stepAsked ? 1 : 0) + (runAsked ? 1 : 0);
  if (asked != 1) {
    Tell("results: ask one thing: --unit SERIAL, --summary, --run ID, --step NAME, --flush or --spool; see quorvel "
         "results --help");
    return Status::Usage;
  }
  if (request.resendSetAside && !request.flush) {
    Tell("results: --resend-set-aside goes with --flush");
    return Status::Usage;
  }
  // Answered ahead of the check for a missing store, because the listing asks no store: it works
  // with --results none as well.
  if (request.spool) {
    std::string listing;
    const Status listed = ListSpool(Tell, listing);
    // The listing has no csv or json form, so it is made fit for the terminal in every case.
    const std::string shown = TerminalSafe(listing);
    if (std::fwrite(shown.data(), 1, shown.size(), stdout) != shown.size() || std::fflush(stdout) != 0) {
      Tell("the spool cannot be written to standard output");
      return Status::OutputFailed;
    }
    // The listing's own status comes back only after the text is out, so whatever was gathered is
    // shown even when listing did not go well; a failed write takes precedence over it.
    return listed;
  }
  // One loop serves both ends of the window, pairing each field with the name to print. For
  // example, --run ID with --since stops here, since a single run has no window.
  for (const auto& [given, name] : {std::pair{&request.since, "--since"}, {&request.until, "--until"}}) {
    if (!given->empty() && !request.summary && !stepAsked) {
      Tell(std::string("results: ") + name + " only means something with --summary or --step");
      return Status::Usage;
    }
  }
  if (!request.by.empty() && !request.summary) {
    Tell("results: --by only means something with --summary");
    return Status::Usage;
  }
  if (request.allPrograms && !request.summary) {
    Tell("results: --all-programs only means something with --summary");
    return Status::Usage;
  }
  if (request.allPrograms && question.program) {
    Tell("results: --all-programs and --program ask different things; give one");
    return Status::Usage;
  }
  // Both words keep programs apart, which contradicts putting them together. A tag's key passes:
  // --all-programs --by fixture is a valid question.
  if (request.allPrograms && (request.by == results::kByRevision || request.by == results::kByProgram)) {
    Tell("results: --by " + request.by + " splits the runs by program; it does not go with --all-programs");
    return Status::Usage;
  }
  if (question.program && !request.summary && request.step.empty()) {
    Tell("results: --program only means something with --summary or --step");
    return Status::Usage;
  }
  // Only --run refuses --station; --unit takes it as a filter on the history further down.
  if (runAsked && question.station) {
    Tell("results: --run names one run; --station does not go with it");
    return Status::Usage;
  }
  if (question.store.kind == results::StoreUrl::Kind::None) {
    Tell("results: --results none: there is no store to ask");
    return Status::Usage;
  }
  // Has to return before the store is opened below, which is for asking only; sending gets the URL
  // and not an open store.
  if (request.flush) return FlushSpool(question.store, request.resendSetAside, Tell);

  results::StoreError error;
  // From here on a failure of the store is CannotOpen, while an answer that is merely absent is
  // ExpectationFailed. Callers tell the two apart by the exit status, 3 against 1.
  auto store = results::ResultsStore::Open(question.store, error, results::StoreUse::Ask);
  if (!store) {
    Tell("results: " + error.message);
    return Status::CannotOpen;
  }
  const auto format = question.format == Format::Csv    ? answers::Format::Csv
                      : question.format == Format::Json ? answers::Format::Json
                                                        : answers::Format::Text;
  std::string answer;
  if (request.summary) {
    results::SummaryFilter filter;
    // Fields not given stay unset in the filter instead of being set to an empty text, so that
    // they do not narrow anything.
    if (!request.since.empty()) filter.since = request.since;
    if (!request.until.empty()) filter.until = request.until;
    if (!request.by.empty()) filter.by = request.by;
    filter.allPrograms = request.allPrograms;
    filter.station = question.station;
    filter.program = question.program;
    std::vector<results::StationSummary> stations;
    // The store's calls return an error or nothing, so a true value here means failure. An empty
    // list of stations is no failure: it is formatted and ends with Ok.
    if (const auto failed = store->Summarize(filter, stations)) {
      Tell("results: " + failed->message);
      return Status::CannotOpen;
    }
    answer = answers::FormatSummary(stations, filter, format, question.header);
  } else if (runAsked) {
    // Two outcomes to keep apart: Load reports an error when the store fails, and leaves `run`
    // empty when the store works but has no such run.
    std::optional<results::Run> run;
    if (const auto failed = store->Load(request.run, run)) {
      Tell("results: " + failed->message);
      return Status::CannotOpen;
    }
    if (!run) {
      Tell("results: there is no run " + request.run + " in " + results::Shown(question.store));
      return Status::ExpectationFailed;
    }
    answer = answers::FormatRun(*run, format, question.header);
  } else if (stepAsked) {
    results::StepFilter filter;
    filter.name = request.step;
    if (!request.since.empty()) filter.since = request.since;
    if (!request.until.empty()) filter.until = request.until;
    filter.station = question.station;
    filter.program = question.program;
    results::StepStatistics statistics;
    if (const auto failed = store->Measure(filter, statistics)) {
      Tell("results: " + failed->message);
      return Status::CannotOpen;
    }
    // Without a measurement there is no mean or limit to show, so this ends as "not there". The
    // message names the window, taken from the same filter that was asked, only when something
    // narrowed it.
    if (statistics.count == 0) {
      const std::string narrowed = answers::FilterText(filter.Window());
      Tell("results: the step " + request.step + " has no measurements" + (narrowed.empty() ? "" : " in " + narrowed) +
           " in " + results::Shown(question.store));
      return Status::ExpectationFailed;
    }
    answer = answers::FormatStep(statistics, filter, format, question.header);
  } else {
    // Reached only when --unit was the one question: the count above was 1 and the other five are
    // ruled out, which is what makes dereferencing `question.unit` valid.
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
    // The heading belongs to the text form alone; in csv or json it would break the format for the
    // program reading it. The history is appended after it, hence += below.
    if (format == answers::Format::Text && question.station) {
      answer = "the runs of the unit " + *question.unit + where + ":\n";
    }
    answer += answers::FormatHistory(runs, format, question.header);
  }
  // Csv and json are left as the formatter made them, because escaping here would change the data
  // for their readers.
  if (format == answers::Format::Text) answer = TerminalSafe(answer);
  // Standard output is buffered, so a full disk may show only at the flush; without it the command
  // could report success for an answer that was never stored.
  if (std::fwrite(answer.data(), 1, answer.size(), stdout) != answer.size() || std::fflush(stdout) != 0) {
    Tell("the results cannot be written to standard output");
    return Status::OutputFailed;
  }
  return Status::Ok;
}

}  // namespace cli
