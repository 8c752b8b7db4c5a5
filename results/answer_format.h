// The answers of `quorvel results` as text, CSV or JSON lines.
#pragma once

#include <string>
#include <vector>

#include "results/results_store.h"

namespace results {

enum class AnswerFormat { Text, Csv, Json };

// A unit's runs, newest first: text and CSV give a line per run and one per
// failing step beneath it; JSON one object per run with its failing steps.
std::string FormatHistory(const std::vector<Run>& runs, AnswerFormat format, bool header = true);
// Per station (and value of the tag `filter.by`): runs, interrupted runs,
// units, the two yields and the steps that fail most. Text names the filter
// the answer is under, if any, in its first line, and says when no run
// matched.
std::string FormatSummary(const std::vector<StationSummary>& stations, const SummaryFilter& filter,
                          AnswerFormat format, bool header = true);
// "the runs at station S, started on or after T": what a question was
// narrowed to, or empty when it was not.
std::string FilterText(const SummaryFilter& filter);

}  // namespace results
