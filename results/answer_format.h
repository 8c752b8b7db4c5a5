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
// Per station: runs, units, the two yields and the steps that fail most.
std::string FormatSummary(const std::vector<StationSummary>& stations, AnswerFormat format, bool header = true);

}  // namespace results
