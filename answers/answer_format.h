// The answers to the questions asked of the results store, as text, CSV or
// JSON lines: what `quorvel results` prints and what the line's dashboard
// serves under /api, written once for both. The store's structs in, text out.
#pragma once

#include <string>
#include <vector>

#include "results/results_store.h"

namespace answers {

enum class Format { Text, Csv, Json };

// A unit's runs, newest first: text and CSV give a line per run and one per
// failing step beneath it; JSON one object per run with its failing steps.
std::string FormatHistory(const std::vector<results::Run>& runs, Format format, bool header = true);
// Per station (and value of the tag `filter.by`): runs, interrupted runs,
// units, the two yields and the steps that fail most. Text names the filter
// the answer is under, if any, in its first line, and says when no run
// matched.
std::string FormatSummary(const std::vector<results::StationSummary>& stations, const results::SummaryFilter& filter,
                          Format format, bool header = true);
// One run whole: text a line for the run and one per step; CSV a row per
// step; JSON one object with every step.
std::string FormatRun(const results::Run& run, Format format, bool header = true);
// A step's statistics over the window: text a few lines with a histogram
// whose limits are marked; CSV a row per histogram bin; JSON one object with
// the bins and each set of limits.
std::string FormatStep(const results::StepStatistics& statistics, const results::StepFilter& filter, Format format,
                       bool header = true);

// "the runs at station S, started on or after T": what a question was
// narrowed to, or empty when it was not.
std::string FilterText(const results::SummaryFilter& filter);

// Limits as every output of the tool writes them: "expected 5A mask 0F",
// "LO:HI" with -inf or +inf for a side without one, both, or empty.
std::string LimitsText(const std::optional<std::string>& expected, const std::optional<std::string>& mask,
                       const std::optional<double>& low, const std::optional<double>& high);
// A number as the answers write it: the shortest of %g's forms that reads
// back the same ("2.5", "0.1", "1e+20").
std::string NumberText(double number);

// Whether `text` is a time a question's window takes: YYYY-MM-DD, then
// optionally THH:MM and :SS, UTC, within the calendar.
bool IsWindowTime(const std::string& text);

}  // namespace answers
