// The dashboard's charts, drawn by the server as SVG inside the page: they
// need no script, print with the page, and their texts go through the one
// escaping writer (html.h). Each mark of data carries the class of its kind
// (bar, point, limit) and a <title> that says its value.
#pragma once

#include <string>
#include <vector>

#include "line_dashboard/html.h"
#include "results/results_store.h"

namespace line {

// First-pass yield per period (a day or an hour), a bar per station and
// program (per station only when `allPrograms`) in each period.
Html YieldChart(const std::vector<results::FirstPassCount>& counts, bool allPrograms);
// The steps that fail most, most first: a bar per step (its failed runs,
// linked to its page with `stepQuery`) and the cumulative share of all
// their failures.
Html ParetoChart(const std::vector<results::FailingStep>& steps, const std::string& stepQuery);
// The step's histogram, its limits drawn as lines across it.
Html HistogramChart(const results::StepStatistics& statistics);
// The step's values in the order of their runs, with its limits.
Html RunChart(const results::StepStatistics& statistics);

}  // namespace line
