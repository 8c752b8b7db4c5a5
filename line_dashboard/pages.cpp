/*
 * Builds the HTML of the line, unit, run, step and error pages from data already fetched; nothing
 * here asks the store or keeps state between calls. Small helpers turn values into text, cells and
 * tables, and each page function joins their output into a body for Document, which adds the head
 * and the optional script and header. The window travels beside the data: its filter fills the
 * form and the headings, and its asked parameters become the query of links to step pages.
 */
#include "line_dashboard/pages.h"

#include <algorithm>
#include <cstdio>

#include "answers/answer_format.h"
#include "line_dashboard/charts.h"

namespace line {

namespace {

using results::Run;
using results::Step;

// The share is a fraction, so 0.9534 gives "95.3%". Rounding to one decimal can turn 0.9996 into
// "100.0%", which is one reason the callers print the counts beside it.
std::string Percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", share * 100.0);
  return text;
}

// An absent number becomes a dash, so optional statistics can be passed straight in. By default
// four significant digits are kept: 3.30127 gives "3.301" and 123456 gives "1.235e+05". `form`
// goes to snprintf as it is, so it must take exactly one double.
std::string Brief(const std::optional<double>& number, const char* form = "%.4g") {
  if (!number) return "–";
  char text[40];
  std::snprintf(text, sizeof text, form, *number);
  return text;
}

// A store time as people read it: date and time to the second, UTC.
std::string When(results::Clock::time_point time) {
  // The text is cut by position, YYYY-MM-DDTHH:MM:SS: ten characters of date, the separator at
  // index 10 replaced by a space, then eight of time. A store time of another shape would break
  // this, and RunPage's use of the result too.
  std::string text = results::StoreTime(time);
  return text.substr(0, 10) + " " + text.substr(11, 8);
}

Html Cell(const std::string& text) { return Element("td", text); }
Html Cell(const Html& content) { return Element("td", content); }
// The class lets the style sheet set numeric columns apart. The overload below takes numbers
// already formatted, such as a yield with its counts.
Html Number(long number) { return Element("td", {{"class", "number"}}, Html::Text(std::to_string(number))); }
Html Number(const std::string& number) { return Element("td", {{"class", "number"}}, Html::Text(number)); }

Html Row(const Html& cells) { return Element("tr", cells); }

// The rows come ready made and nothing compares their cells with the headings, so a column added
// or moved must change in both places. `kind` becomes the table's class.
Html Table(const std::vector<const char*>& headings, const Html& rows, const char* kind = "data") {
  Html head;
  for (const char* heading : headings) head += Element("th", heading);
  return Element("table", {{"class", kind}}, Element("thead", Element("tr", head)) + Element("tbody", rows));
}

// Serves both run results and step statuses, hence two good words. Whatever is not listed here
// shows as bad, so a new neutral status has to be added to the condition.
Html Outcome(const std::string& outcome) {
  const bool good = outcome == "pass" || outcome == "ok";
  return Element("span", {{"class", std::string("outcome ") + (good ? "good" : outcome == "interrupted" || outcome == "skipped" ? "neutral" : "bad")}},
                 Html::Text(outcome));
}

std::string UnitHref(const std::string& serial) { return "/units/" + UrlPart(serial); }
std::string RunHref(const std::string& id) { return "/runs/" + UrlPart(id); }
// `query` is appended as it stands: it must be empty, or begin with "?" and have its values
// already encoded, as Window::Query returns it.
std::string StepHref(const std::string& name, const std::string& query) { return "/steps/" + UrlPart(name) + query; }

// Joins the tags in the order the run holds them, as in "fixture=A, lot=7"; a run without tags
// gives an empty text.
std::string Tags(const Run& run) {
  std::string text;
  for (const auto& [key, value] : run.tags) text += (text.empty() ? "" : ", ") + key + "=" + value;
  return text;
}

// The window's form: its fields hold the question asked, so that it can be
// changed and asked again (GET: the answer is a URL). The program is chosen
// among those of the window's runs (and the one asked, were it not among
// them); the line's form can also ask for every program together.
Html WindowForm(const char* action, const results::SummaryFilter& filter, const std::vector<std::string>& programs,
                bool line) {
  // An unset value gives an empty field, which the browser still submits. That matters for since:
  // sent empty it means no bound, while a missing one would mean today, so a view of every run
  // stays one when the form is sent again.
  const auto field = [](const char* name, const char* label, const std::optional<std::string>& value,
                        const char* hint) {
    return Element("label", Html::Text(label) + Empty("input", {{"name", name}, {"value", value.value_or("")},
                                                                {"placeholder", hint}}));
  };
  Html fields = field("since", "since ", filter.since, "YYYY-MM-DD[THH:MM]") +
                field("until", "until ", filter.until, "YYYY-MM-DD[THH:MM]") +
                field("station", "station ", filter.station, "all");
  // No program asked compares as the empty value, so the first option, whose value is empty, is
  // then the selected one.
  const auto option = [&filter](const std::string& value, const std::string& label) {
    Attributes attributes{{"value", value}};
    if (filter.program.value_or("") == value) attributes.emplace_back("selected", "selected");
    return Element("option", attributes, Html::Text(label));
  };
  Html options = option("", line ? "each apart" : "every program");
  std::vector<std::string> choices = programs;
  // Without this, a program with no runs in the window would have no option to select; the browser
  // would fall back to the first one and the next Show would silently drop the question's program.
  if (filter.program && std::find(choices.begin(), choices.end(), *filter.program) == choices.end()) {
    choices.push_back(*filter.program);
  }
  for (const std::string& program : choices) options += option(program, program);
  fields += Element("label", Html::Markup("program ") + Element("select", {{"name", "program"}, {"id", "program"}}, options));
  // Only the line page accepts these two parameters. ParseWindow refuses a key it does not know,
  // so a step's form that sent them would be answered with a 400.
  if (line) {
    Attributes all{{"type", "checkbox"}, {"name", "all-programs"}, {"id", "all-programs"}, {"value", "yes"}};
    // A browser leaves an unticked box out of the query, and a ticked one sends "yes", the one
    // value besides empty that ParseWindow takes.
    if (filter.allPrograms) all.emplace_back("checked", "checked");
    fields += Element("label", {{"class", "check"}}, Empty("input", all) + Html::Markup(" all programs together"));
    fields += field("tag", "per tag ", filter.by, "fixture, lot…");
  }
  return Element("form", {{"class", "window no-print"}, {"method", "get"}, {"action", action}},
                 fields + Element("button", {{"type", "submit"}}, Html::Markup("Show")));
}

// "walk.qv", "all programs" or "program unknown": what a summary's runs are of.
std::string ProgramOf(const results::StationSummary& station, const results::SummaryFilter& filter) {
  if (filter.allPrograms) return "all programs";
  return station.program.value_or("program unknown");
}

// A run's program and revision: "walk.qv revision 3", or that it is not recorded.
std::string ProgramAndRevision(const Run& run) {
  if (!run.program) return "not recorded";
  return *run.program + (run.revision ? " revision " + *run.revision : "");
}

// Makes one row per summary, not per station: a station comes up again for each program, and for
// each tag value when the filter groups by a tag.
Html StationTable(const std::vector<results::StationSummary>& stations, const results::SummaryFilter& filter) {
  Html rows;
  for (const auto& station : stations) {
    // Each station's runs are summarised per test program.
    Html name = Html::Text(station.station + " · " + ProgramOf(station, filter));
    // When grouping by fixture, a summary with the value A reads " · fixture A", and the one for
    // runs without that tag reads " · no fixture".
    if (filter.by) name += Html::Text(station.group ? " · " + *filter.by + " " + *station.group : " · no " + *filter.by);
    // The two yields have different denominators: first-pass yield counts against the units whose
    // first run is in question, final yield against all units of the summary. Printing the counts,
    // as in "95.0% (19/20)", keeps that visible.
    rows += Element("tr", {{"class", "station"}},
                    Element("th", name) + Number(station.runs) + Number(station.interrupted) + Number(station.units) +
                        Number(Percent(station.FirstPassYield()) + " (" + std::to_string(station.firstPassUnits) + "/" +
                               std::to_string(station.firstRunUnits) + ")") +
                        Number(Percent(station.FinalYield()) + " (" + std::to_string(station.finalPassUnits) + "/" +
                               std::to_string(station.units) + ")"));
  }
  // The colspan has to equal the number of headings below, six, for the message to fill the row.
  if (stations.empty()) rows = Row(Element("td", {{"colspan", "6"}}, Html::Markup("No runs in this window.")));
  return Table({"Station", "Runs", "Interrupted", "Units", "First-pass yield", "Final yield"}, rows, "data summary");
}

// One table for two pages: the line page shows each run's unit, while a unit's own page leaves
// that column out and shows tags and failing steps instead. The cells are added in the order of
// the matching heading list at the end, so change both together.
Html RunsTable(const std::vector<Run>& runs, bool withUnit) {
  Html rows;
  for (const Run& run : runs) {
    Html cells = Cell(Link(RunHref(run.id), Html::Text(When(run.started))));
    if (withUnit) cells += Cell(Link(UnitHref(run.unit), Html::Text(run.unit)));
    cells += Cell(run.station) + Cell(run.location) + Cell(ProgramAndRevision(run)) +
             Cell(Outcome(results::RunResultName(run.result))) + Number(run.exitStatus);
    if (!withUnit) {
      cells += Cell(Tags(run));
      std::string failing;
      // Joins every step the run holds without looking at its status, so what the last column
      // shows is decided by which steps the caller loaded into the runs.
      for (const Step& step : run.steps) failing += (failing.empty() ? "" : "; ") + results::StepName(step) + ": " + results::StepStatus(step);
      cells += Cell(failing);
    }
    rows += Element("tr", {{"class", "run"}}, cells);
  }
  if (withUnit) return Table({"Started (UTC)", "Unit", "Station", "Location", "Program", "Result", "Exit"}, rows);
  return Table({"Started (UTC)", "Station", "Location", "Program", "Result", "Exit", "Tags", "Failing steps"}, rows);
}

}  // namespace

// The order of the result follows `keys`, not the order asked, and a key that was not asked adds
// nothing. With since empty and station A asked, the step keys and the program walk give
// "?since=&station=A&program=walk".
std::string Window::Query(const std::vector<std::string>& keys, const std::optional<std::string>& program) const {
  std::string query;
  const auto add = [&query](const std::string& key, const std::string& value) {
    query += (query.empty() ? "?" : "&") + key + "=" + UrlPart(value);
  };
  for (const std::string& key : keys) {
    // The given program is written even if none was asked, and the asked one is skipped. Writing
    // both would repeat the key, which ParseWindow refuses.
    if (key == "program" && program) {
      add(key, *program);
      continue;
    }
    // Empty values are kept on purpose: "since=" means no bound, and dropping it would turn the
    // linked view into today's.
    for (const auto& [asked, value] : asked) {
      if (asked == key) add(key, value);
    }
  }
  return query;
}

// Relies on each key being in `asked` once, as ParseWindow ensures; a key held twice would be
// listed twice and matched twice, and so written four times.
std::string Window::Query() const {
  std::vector<std::string> keys;
  for (const auto& [key, value] : asked) keys.push_back(key);
  return Query(keys);
}

// The script and the header are independent choices. `live` also sets the data-live mark on the
// main element, so markup and script agree on whether the page updates itself.
std::string Document(const std::string& title, const Html& body, bool live, bool navigation) {
  Html head = Html::Markup("<meta charset=\"utf-8\"/>") +
              Empty("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}}) +
              Element("title", title + " · quorvel-line") +
              Empty("link", {{"rel", "stylesheet"}, {"href", "/static/line.css"}}) +
              Empty("link", {{"rel", "icon"}, {"href", "/static/icon.svg"}, {"type", "image/svg+xml"}});
  // A script element needs its closing tag even when empty, so it is made with Element and not
  // with Empty. Deferred, it runs once the document has been parsed.
  if (live) head += Element("script", {{"src", "/static/line.js"}, {"defer", "defer"}}, Html());
  Html page;
  if (navigation) {
    // The form sends just the serial to /units, which redirects to the unit's page. That route
    // refuses a query with more than one parameter, so no other control in here may be given a
    // name.
    page += Element("header", {{"class", "site no-print"}},
                    Link("/", Html::Markup("quorvel-line")) +
                        Element("form", {{"class", "search"}, {"method", "get"}, {"action", "/units"}, {"role", "search"}},
                                Element("label", Html::Markup("Serial ") +
                                                     Empty("input", {{"name", "serial"}, {"id", "serial"},
                                                                     {"autocomplete", "off"}, {"required", "required"}})) +
                                    Element("button", {{"type", "submit"}}, Html::Markup("Find"))) +
                        Element("span", {{"id", "live-status"}, {"class", "live-status"}}, Html()));
  }
  page += Element("main", {{"data-live", live ? "yes" : "no"}}, body);
  // The doctype must come before everything else, or browsers lay the page out in quirks mode.
  return "<!DOCTYPE html>\n" + Element("html", {{"lang", "en"}}, Element("head", head) + Element("body", page)).str() + "\n";
}

// Each station summary is used twice, as a row of the table and as a block of failing steps
// further down, both in the order of `answers.stations` and named by ProgramOf.
std::string LinePage(const Window& window, const LineAnswers& answers) {
  const results::SummaryFilter& filter = window.filter;
  const std::string narrowed = answers::FilterText(filter);
  Html body = Element("h1", "The line") + Element("p", {{"class", "window-text"}},
                                                   Html::Text(narrowed.empty() ? "Every run recorded." : "Showing " + narrowed + "."));
  body += WindowForm("/", filter, answers.programs, true);
  body += Element("section", {{"id", "stations"}}, Element("h2", "Per station") + StationTable(answers.stations, filter));
  // `window.hourly` chooses the words here, and LineServer chooses the length of the counted
  // periods by the same flag, so the heading and the bars agree.
  body += Element("section", {{"id", "yield"}},
                  Element("h2", window.hourly ? "First-pass yield per hour" : "First-pass yield per day") +
                      YieldChart(answers.periods, filter.allPrograms) +
                      Element("p", {{"class", "legend"}},
                              Html::Text(std::string("Of the units first tested at a station in each ") +
                                         (window.hourly ? "hour" : "day") +
                                         " (their first run there ever, interrupted runs left out), the share whose "
                                         "first run passed; a bar per station and " +
                                         (filter.allPrograms ? "every program together." : "test program."))));
  Html pareto;
  for (const auto& station : answers.stations) {
    std::string title = "Fails most at " + station.station + ", " + ProgramOf(station, filter);
    // A step's page for this summary's program (the window's other questions kept).
    const std::string stepQuery = window.Query(kStepKeys, filter.allPrograms ? std::nullopt : station.program);
    if (filter.by) title += station.group ? ", " + *filter.by + " " + *station.group : ", no " + *filter.by;
    Html list;
    // The list repeats the chart as text, so the counts can be read and the steps followed without
    // it.
    for (const auto& step : station.failingSteps) {
      list += Element("li", Link(StepHref(step.Name(), stepQuery), Html::Text(step.Name())) +
                                Html::Text(": failed in " + std::to_string(step.runs) + " runs (" + Percent(step.share) +
                                           " of the completed runs)"));
    }
    pareto += Element("div", {{"class", "pareto"}},
                      Element("h3", title) + ParetoChart(station.failingSteps, stepQuery) +
                          (list.empty() ? Element("p", "No step failed.") : Element("ol", list)));
  }
  body += Element("section", {{"id", "fails-most"}}, Element("h2", "The steps that fail most") + pareto);
  body += Element("section", {{"id", "latest"}}, Element("h2", "Latest runs") + RunsTable(answers.latest, true));
  return Document("The line", body, true);
}

// `runs` must hold at least one run, newest first: the front one is taken as the unit's last, and
// front() of an empty vector is undefined. The server answers 404 before it gets here with none.
// Any result but Pass, an interruption included, reads as "did not pass".
std::string UnitPage(const std::string& serial, const std::vector<Run>& runs) {
  Html body = Element("h1", "Unit " + serial) +
              Element("p", std::to_string(runs.size()) + (runs.size() == 1 ? " run" : " runs") + ", newest first; " +
                               (runs.front().result == results::RunResult::Pass ? "its last run passed." : "its last run did not pass.")) +
              RunsTable(runs, false);
  return Document("Unit " + serial, body, true);
}

std::string RunPage(const Run& run) {
  Html facts;
  // Rows appear in the order of the calls below, so that order is the layout of the record.
  const auto fact = [&facts](const char* name, const Html& value) { facts += Element("tr", Element("th", name) + Element("td", value)); };
  fact("Unit", Link(UnitHref(run.unit), Html::Text(run.unit)));
  fact("Result", Outcome(results::RunResultName(run.result)) + Html::Text(" (exit " + std::to_string(run.exitStatus) + ")"));
  fact("Station", Html::Text(run.station));
  fact("Location", Html::Text(run.location));
  fact("Program", Html::Text(run.program.value_or("not recorded")));
  // Three cases: the revision itself, "none" for a known program without one, and "not recorded"
  // when the program is missing as well.
  fact("Revision", Html::Text(run.revision.value_or(run.program ? "none" : "not recorded")));
  if (run.scriptSha256) fact("Script SHA-256", Element("code", *run.scriptSha256));
  if (run.limitsFile) {
    fact("Limits file", Html::Text(*run.limitsFile) +
                            (run.limitsSha256 ? Html::Text(" ") + Element("code", "SHA-256 " + *run.limitsSha256) : Html()));
  }
  fact("Started (UTC)", Html::Text(When(run.started)));
  fact("Ended (UTC)", Html::Text(When(run.ended)));
  fact("Tags", Html::Text(Tags(run)));
  fact("Tool", Html::Text(run.toolVersion));
  fact("Library", Html::Text(run.library));
  fact("Run", Html::Text(run.id));
  Html steps;
  // Each step links to its statistics with an empty since. Without it the step page would default
  // to today and might leave out the very run the reader came from.
  for (const Step& step : run.steps) {
    const std::string name = results::StepName(step);
    // The row's class knows three states, and any status but "ok" and "skipped" counts as failed.
    // The last cell drops the date from When's text: index 11 is where the time begins.
    steps += Element("tr", {{"class", std::string("step ") + (results::StepStatus(step) == "ok" ? "ok" : results::StepStatus(step) == "skipped" ? "skipped" : "failed")}},
                     Cell(Link(StepHref(name, run.program ? "?since=&program=" + UrlPart(*run.program) : "?since="),
                               Html::Text(name))) +
                         Cell(step.value) + Cell(step.scaled ? answers::NumberText(*step.scaled) : "") +
                         Cell(step.units.value_or("")) +
                         Cell(answers::LimitsText(step.expected, step.mask, step.low, step.high)) +
                         Cell(Outcome(results::StepStatus(step))) + Cell(step.detail) + Cell(When(step.started).substr(11)));
  }
  // The eight columns spanned match the eight headings of the steps table below.
  if (run.steps.empty()) steps = Row(Element("td", {{"colspan", "8"}}, Html::Markup("The run recorded no steps.")));
  Html body = Element("h1", "Test record: unit " + run.unit) + Element("table", {{"class", "facts"}}, facts) +
              Element("h2", "Steps") + Table({"Step", "Value", "Scaled", "Units", "Limits", "Outcome", "Detail", "Started"}, steps, "data steps");
  return Document("Run " + run.id, body, false, false);
}

// Limits are shown in one of two ways: when one set held throughout, it stands among the facts
// with its capability figures; when they changed, a table gives each period its own, since such
// figures mean something only against the limits they were computed for.
std::string StepPage(const Window& window, const results::StepStatistics& statistics,
                     const std::vector<std::string>& programs) {
  const results::SummaryFilter& filter = window.filter;
  const std::string narrowed = answers::FilterText(filter);
  Html facts;
  const auto fact = [&facts](const char* name, const std::string& value) { facts += Element("tr", Element("th", name) + Element("td", value)); };
  fact("Steps", std::to_string(statistics.count) + ": " + std::to_string(statistics.passed) + " passed, " +
                    std::to_string(statistics.failed) + " failed");
  if (!statistics.units.empty()) {
    std::string units;
    // More than one unit means that the figures below mix scales, so the fact says so.
    for (const std::string& unit : statistics.units) units += (units.empty() ? "" : ", ") + unit;
    fact("Units", units + (statistics.units.size() > 1 ? " (the scale changed within the window)" : ""));
  }
  if (statistics.spread) {
    fact("Mean", Brief(statistics.spread->mean));
    fact("Standard deviation", Brief(statistics.spread->deviation));
    fact("Minimum", Brief(statistics.spread->minimum));
    fact("Maximum", Brief(statistics.spread->maximum));
  } else {
    // Without a spread the four figures have nothing to show, so one row says why they are
    // missing.
    fact("Values", "not all decimal numbers: counts only");
  }
  // As the limits did not change, the first entry stands for the whole window. An empty list,
  // which has no front, is ruled out first.
  if (!statistics.LimitsChanged() && !statistics.limits.empty()) {
    const auto& limits = statistics.limits.front().limits;
    fact("Limits", answers::LimitsText(limits.expected, limits.mask, limits.low, limits.high));
    fact("Cpk", Brief(statistics.capability.cpk, "%.2f"));
    fact("Cpl", Brief(statistics.capability.cpl, "%.2f"));
    fact("Cpu", Brief(statistics.capability.cpu, "%.2f"));
  }
  // The form's address is a temporary string whose c_str() lives until this whole statement ends.
  // Storing that pointer in a variable beforehand would leave it dangling.
  Html body = Element("h1", "Step " + statistics.name) +
              Element("p", {{"class", "window-text"}}, Html::Text(narrowed.empty() ? "Every run recorded." : "Showing " + narrowed + ".")) +
              WindowForm(("/steps/" + UrlPart(statistics.name)).c_str(), filter, programs, false) +
              Element("table", {{"class", "facts"}}, facts);
  if (statistics.LimitsChanged()) {
    Html rows;
    for (const auto& period : statistics.limits) {
      // `numeric` is one flag for the whole window, so a period that has a spread of its own still
      // shows dashes when the window's values do not all count as numbers.
      rows += Row(Cell(answers::LimitsText(period.limits.expected, period.limits.mask, period.limits.low, period.limits.high)) +
                  Number(period.count) + Cell(When(period.first)) + Cell(When(period.last)) +
                  Number(period.spread && statistics.numeric ? Brief(period.spread->mean) : "–") +
                  Number(period.spread && statistics.numeric ? Brief(period.spread->deviation) : "–") +
                  Number(Brief(period.capability.cpk, "%.2f")) + Number(Brief(period.capability.cpl, "%.2f")) +
                  Number(Brief(period.capability.cpu, "%.2f")));
    }
    body += Element("section", {{"id", "limits-changed"}},
                    Element("h2", "The limits changed within the window") +
                        Table({"Limits", "Steps", "First", "Last", "Mean", "SD", "Cpk", "Cpl", "Cpu"}, rows));
  }
  body += Element("section", {{"id", "histogram"}}, Element("h2", "Histogram") + HistogramChart(statistics));
  body += Element("section", {{"id", "run-chart"}}, Element("h2", "Run chart") + RunChart(statistics));
  return Document("Step " + statistics.name, body, true);
}

// The status goes into a data attribute and is not shown as text. The page keeps the header, so
// the reader can search again, but takes no live script.
std::string ErrorPage(int status, const std::string& title, const std::string& message) {
  return Document(title, Element("h1", title) + Element("p", {{"class", "error"}, {"data-status", std::to_string(status)}}, Html::Text(message)),
                  false);
}

}  // namespace line
