// `quorvel results`: the questions asked of the results store (a unit's
// history, the summary per station, one run whole, a step's statistics) and
// sending the spool (--flush). The
// program's own --results, --unit, --station and --format apply to it.
#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/reporter.h"
#include "results/store_url.h"
#include "test_run/status.h"

namespace cli {

// A moment as a question names it: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or
// "YYYY-MM-DDTHH:MM:SS" (UTC), each part within its calendar (a month of
// 1-12, a day of that month in that year, an hour of 0-23, a minute and a
// second of 0-59). Empty when it is one; else the message naming it.
std::string DateTimeProblem(const std::string& text);

struct ResultsRequest {
  bool summary = false;
  bool flush = false;
  bool resendSetAside = false;  // with --flush: the runs set aside are queued again first
  bool spool = false;           // list the runs in the spool
  std::string since;
  std::string until;
  std::string by;  // "revision", "program" (the default, said) or a tag's key
  bool allPrograms = false;  // with --summary: every program's runs together
  std::string run;   // --run ID: that run whole
  std::string step;  // --step NAME: that step's statistics
};

// Adds the `results` subcommand; `request` must outlive `app`.
CLI::App* AddResultsCommand(CLI::App& app, ResultsRequest& request);

struct ResultsQuestion {
  ResultsRequest request;
  results::StoreUrl store;
  // Only what the question's own command line gave: a station's file names
  // the station runs are recorded as, never what is asked.
  std::optional<std::string> unit;
  std::optional<std::string> station;
  std::optional<std::string> program;  // --program: one test program's runs
  Format format = Format::Text;
  bool header = true;
};

// Answers on standard output, messages on standard error. Status::Usage
// for a question that is not one, Status::CannotOpen when the store cannot
// be reached or read or is not there (a question never makes one),
// Status::ExpectationFailed for a unit that has no runs, a run that is not
// there or a step never measured in the window.
test_run::Status AnswerResults(const ResultsQuestion& question);

}  // namespace cli
