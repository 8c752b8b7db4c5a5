// The dashboard's pages, made from the store's answers: each a whole HTML
// document, usable without scripts (the charts are SVG), every text of the
// store escaped (html.h). Links keep the window's query, so a view is a URL.
#pragma once

#include <string>
#include <vector>

#include "line_dashboard/html.h"
#include "results/results_store.h"

namespace line {

// The window a page shows, as the query asked it, and that query again in
// the canonical form links carry ("?since=...&station=...", or empty).
struct Window {
  results::SummaryFilter filter;
  std::string query;
  bool hourly = false;  // a day or less: the yield chart per hour
};

struct LineAnswers {
  std::vector<results::StationSummary> stations;
  std::vector<results::PeriodCount> periods;
  std::vector<results::Run> latest;
};

// `live`: the page takes the live updates' script; `navigation`: the site's
// header with the search box (not on a printed record).
std::string Document(const std::string& title, const Html& body, bool live, bool navigation = true);

std::string LinePage(const Window& window, const LineAnswers& answers);
std::string UnitPage(const std::string& serial, const std::vector<results::Run>& runs);
std::string RunPage(const results::Run& run);
std::string StepPage(const Window& window, const results::StepStatistics& statistics);
// An answer that is not a page: 400, 404, 405, 503; `message` says why.
std::string ErrorPage(int status, const std::string& title, const std::string& message);

}  // namespace line
