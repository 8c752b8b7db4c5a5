// The dashboard's pages, made from the store's answers: each a whole HTML
// document, usable without scripts (the charts are SVG), every text of the
// store escaped (html.h). Links keep the window's query, so a view is a URL.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "line_dashboard/html.h"
#include "results/results_store.h"

namespace line {

// The window a page shows: the question as the filter asks it, and the
// query's parameters as they were given (since= empty is no bound, absent is
// today), in one order, for links that keep the view.
struct Window {
  results::SummaryFilter filter;
  std::vector<std::pair<std::string, std::string>> asked;
  bool hourly = false;  // a day or less: the yield chart per hour
  // "?since=...&station=..." of the asked parameters among `keys` (each
  // kept as asked, `program` as given here when `program` is set), or empty.
  std::string Query(const std::vector<std::string>& keys,
                    const std::optional<std::string>& program = std::nullopt) const;
  std::string Query() const;  // every parameter asked
};

// The parameters of the line page and of a step's page, in their order.
inline const std::vector<std::string> kLineKeys{"since", "until", "station", "program", "all-programs", "tag"};
inline const std::vector<std::string> kStepKeys{"since", "until", "station", "program"};

struct LineAnswers {
  std::vector<results::StationSummary> stations;
  std::vector<results::FirstPassCount> periods;
  std::vector<results::Run> latest;
  std::vector<std::string> programs;  // of the window, for the form's choice
};

// `live`: the page takes the live updates' script; `navigation`: the site's
// header with the search box (not on a printed record).
std::string Document(const std::string& title, const Html& body, bool live, bool navigation = true);

std::string LinePage(const Window& window, const LineAnswers& answers);
std::string UnitPage(const std::string& serial, const std::vector<results::Run>& runs);
std::string RunPage(const results::Run& run);
std::string StepPage(const Window& window, const results::StepStatistics& statistics,
                     const std::vector<std::string>& programs);
// An answer that is not a page: 400, 404, 405, 503; `message` says why.
std::string ErrorPage(int status, const std::string& title, const std::string& message);

}  // namespace line
