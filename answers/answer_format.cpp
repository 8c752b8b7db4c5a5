/*
 * Turns the results store's structs into strings, one set of writers per question. A public Format
 * function picks or builds a Writers table for its item type and passes it to Render, which calls
 * the writer for the asked format on each item and joins the results. The writers share small
 * helpers for quoting, numbers, limits and steps, so a value reads alike wherever the same helper
 * writes it. CSV headers and rows are built in separate places and must keep the same columns in
 * the same order. Nothing here changes the structs, and the only lasting state is two constant
 * writer tables built on first use. Apart from these, IsWindowTime checks the text of a time
 * before a question uses it.
 */
#include "answers/answer_format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "bytes/csv.h"

namespace answers {

using results::FailingStep;
using results::Run;
using results::StationSummary;
using results::Step;
using results::StepStatistics;
using Json = nlohmann::ordered_json;

namespace {

std::string Csv(const std::string& field) { return bytes::CsvField(field); }

// Formats one double with a printf form, which must hold exactly one conversion for a double. The
// buffer takes 39 characters and the ending zero; snprintf cuts anything longer.
std::string Printed(const char* form, double number) {
  char text[40];
  std::snprintf(text, sizeof text, form, number);
  return text;
}

// Takes a share from 0 to 1, so 0.875 gives "87.5%"; Ratio writes the same share as "0.8750" for
// CSV.
std::string Percent(double share) { return Printed("%.1f%%", share * 100.0); }
std::string Ratio(double share) { return Printed("%.4f", share); }
// For people: four significant digits.
std::string Brief(double number) { return Printed("%.4g", number); }

// Joins the tags as key=value with semicolons, such as "lot=7;shift=b", and gives an empty string
// when there are none. The text is raw: a CSV row must still pass it through Csv.
std::string Tags(const Run& run) {
  std::string text;
  for (const auto& [key, value] : run.tags) text += (text.empty() ? "" : ";") + key + "=" + value;
  return text;
}

Json TagsJson(const Run& run) {
  // Starting from an explicit object makes a run without tags give {}; a default Json would be
  // written as null.
  Json tags = Json::object();
  for (const auto& [key, value] : run.tags) tags[key] = value;
  return tags;
}

// A default-made Json is null, so a number that is not there stays distinct from 0.
Json Optional(const std::optional<double>& number) { return number ? Json(*number) : Json(); }

std::string Dump(const Json& object) {
  // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped, so
  // one item is exactly one line. The replace handler swaps invalid UTF-8 for the replacement
  // character; the default handler would throw, and one odd byte in a step's value would lose the
  // whole answer.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// How one question's items are written in each format: the one place the
// format is chosen (Render); each question gives its three writers.
template <class Item>
struct Writers {
  std::string csvHeader;
  std::function<std::string(const Item&)> text;
  std::function<std::string(const Item&)> csv;
  std::function<Json(const Item&)> json;
};

// Joins the items in the order given and adds nothing between them, so each writer must end its
// own lines; for JSON, Dump does it. With no items, text and JSON give an empty string, while CSV
// still gives its header when one is asked for.
template <class Item>
std::string Render(const std::vector<Item>& items, Format format, bool header, const Writers<Item>& writers) {
  std::string out;
  if (format == Format::Csv && header) out += writers.csvHeader;
  for (const Item& item : items) {
    switch (format) {
      case Format::Text: out += writers.text(item); break;
      case Format::Csv: out += writers.csv(item); break;
      case Format::Json: out += Dump(writers.json(item)); break;
    }
  }
  return out;
}

std::string StepLabel(const Step& step) { return results::StepName(step); }

std::string StepLimits(const Step& step) { return LimitsText(step.expected, step.mask, step.low, step.high); }

// The run's own columns of a CSV row, then its steps' (history and run).
constexpr const char* kRunCsvHeader =
    "run,unit,station,location,program,revision,started,ended,result,exit,tags,step,line,command,value,scaled,units,"
    "limits,status,detail\n";

// Fills the first eleven columns of kRunCsvHeader and ends with a comma, so the caller goes
// straight on with the step's cells. A program or revision that is not known becomes an empty
// cell. A column added here must be added to the header at the same place.
std::string RunCsvPrefix(const Run& run) {
  return Csv(run.id) + "," + Csv(run.unit) + "," + Csv(run.station) + "," + Csv(run.location) + "," +
         Csv(run.program.value_or("")) + "," + Csv(run.revision.value_or("")) + "," +
         results::StoreTime(run.started) + "," + results::StoreTime(run.ended) + "," +
         results::RunResultName(run.result) + "," + std::to_string(run.exitStatus) + "," + Csv(Tags(run)) + ",";
}

std::string RunCsv(const Run& run) {
  const std::string prefix = RunCsvPrefix(run);
  // The run gets a row of its own before its steps, so a run without steps still shows. The prefix
  // ends in a comma, so these eight commas leave all nine step columns empty.
  std::string out = prefix + ",,,,,,,,\n";
  for (const Step& step : run.steps) {
    // Nine cells, in the order of the header's step columns. Optional values give an empty cell,
    // never a missing one, or the cells after them would shift to the left.
    out += prefix + Csv(StepLabel(step)) + "," + std::to_string(step.line) + "," + Csv(step.command) + "," +
           Csv(step.value) + "," + (step.scaled ? NumberText(*step.scaled) : "") + "," +
           Csv(step.units.value_or("")) + "," + Csv(StepLimits(step)) + "," + Csv(results::StepStatus(step)) + "," +
           Csv(step.detail) + "\n";
  }
  return out;
}

Json OrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// A run's program as text shows it ("program walk.qv revision 3").
std::string ProgramText(const std::optional<std::string>& program, const std::optional<std::string>& revision) {
  // A revision is left out when the program is unknown, since it would have nothing to belong to.
  if (!program) return "program unknown";
  return "program " + *program + (revision ? " revision " + *revision : "");
}

// A run's own fields, the object its steps go into.
Json RunJson(const Run& run) {
  // Json is the ordered kind, so keys are written in the order they are set here; moving a line
  // changes the output.
  Json object;
  object["run"] = run.id;
  object["unit"] = run.unit;
  object["station"] = run.station;
  object["location"] = run.location;
  object["started"] = results::StoreTime(run.started);
  object["ended"] = results::StoreTime(run.ended);
  object["result"] = results::RunResultName(run.result);
  object["exit"] = run.exitStatus;
  object["tags"] = TagsJson(run);
  object["tool_version"] = run.toolVersion;
  object["library"] = run.library;
  object["program"] = OrNull(run.program);
  object["revision"] = OrNull(run.revision);
  object["script_sha256"] = OrNull(run.scriptSha256);
  object["limits_file"] = OrNull(run.limitsFile);
  object["limits_sha256"] = OrNull(run.limitsSha256);
  return object;
}

// How a step's JSON object is shaped where it is written: a run's steps
// (named `name`, a missing value null, with their times) and a unit's
// failing steps (named `step`, a missing value left out).
struct StepJsonForm {
  const char* nameKey;
  bool missingAsNull;
  bool times;
};
constexpr StepJsonForm kRunStepForm{.nameKey = "name", .missingAsNull = true, .times = true};
constexpr StepJsonForm kFailingStepForm{.nameKey = "step", .missingAsNull = false, .times = false};

// Writes the fields a step always has directly and the optional ones through `put`, which applies
// the form's rule for missing values. For a step whose only limit is a low of 1.5, the failing
// form writes just "low" of the limit keys, while the run form also writes "high", "expected" and
// "mask" as null.
Json StepJson(const Step& step, const StepJsonForm& form) {
  Json entry;
  const auto put = [&](const char* key, Json value) {
    // The test has to come before entry[key], because indexing alone would already create the key
    // with a null value.
    if (form.missingAsNull || !value.is_null()) entry[key] = std::move(value);
  };
  entry[form.nameKey] = StepLabel(step);
  entry["line"] = step.line;
  entry["command"] = step.command;
  entry["value"] = step.value;
  put("scaled", Optional(step.scaled));
  put("units", OrNull(step.units));
  put("expected", OrNull(step.expected));
  put("mask", OrNull(step.mask));
  put("low", Optional(step.low));
  put("high", Optional(step.high));
  entry["status"] = results::StepStatus(step);
  if (form.times) {
    entry["started"] = results::StoreTime(step.started);
    entry["ended"] = results::StoreTime(step.ended);
  }
  entry["detail"] = step.detail;
  return entry;
}

// Gives one line with its line break, such as "<time> <result> station S1 at bench, program
// walk.qv revision 3 (exit 0, run 12, lot=7)". The place and the tags vanish with their separators
// when empty.
std::string RunHeadline(const Run& run) {
  return results::StoreTime(run.started) + " " + results::RunResultName(run.result) + " station " + run.station +
         (run.location.empty() ? "" : " at " + run.location) + ", " + ProgramText(run.program, run.revision) +
         " (exit " + std::to_string(run.exitStatus) + ", run " + run.id + (run.tags.empty() ? "" : ", " + Tags(run)) +
         ")\n";
}

// The table depends on no filter, so one static copy serves every call; it is built on the first.
const Writers<Run>& HistoryWriters() {
  static const Writers<Run> writers{
      .csvHeader = kRunCsvHeader,
      .text =
          [](const Run& run) {
            std::string out = RunHeadline(run);
            for (const Step& step : run.steps) {
              out += "  " + StepLabel(step) + ": " + results::StepStatus(step) + (step.detail.empty() ? "" : " (" + step.detail + ")") +
                     "\n";
            }
            return out;
          },
      .csv = RunCsv,
      .json =
          [](const Run& run) {
            Json object = RunJson(run);
            // Set before the loop, so that a run without steps gives an empty array and not a
            // missing key. Steps are not filtered here: whatever run.steps holds is written as
            // failing, so the caller must pass runs that carry only their failing steps.
            object["failing_steps"] = Json::array();
            for (const Step& step : run.steps) object["failing_steps"].push_back(StepJson(step, kFailingStepForm));
            return object;
          },
  };
  return writers;
}

const Writers<Run>& RunWriters() {
  static const Writers<Run> writers{
      .csvHeader = kRunCsvHeader,
      .text =
          [](const Run& run) {
            // RunHeadline ends its own line, so the tool line below starts a new one.
            std::string out = "run " + run.id + " of the unit " + run.unit + ": " + RunHeadline(run);
            out += "  tool " + run.toolVersion + ", library " + run.library + ", ended " +
                   results::StoreTime(run.ended) + "\n";
            for (const Step& step : run.steps) {
              // Kept in a variable because an empty result must drop the square brackets too.
              const std::string limits = StepLimits(step);
              out += "  " + StepLabel(step) + ": " + step.value + (limits.empty() ? "" : " [" + limits + "]") + " " +
                     results::StepStatus(step) + (step.detail.empty() ? "" : " (" + step.detail + ")") + "\n";
            }
            return out;
          },
      .csv = RunCsv,
      .json =
          [](const Run& run) {
            Json object = RunJson(run);
            object["steps"] = Json::array();
            for (const Step& step : run.steps) object["steps"].push_back(StepJson(step, kRunStepForm));
            return object;
          },
  };
  return writers;
}

// What stands for the program when all programs are summarised together.
constexpr const char* kAllPrograms = "all";

// Built anew for each call, because the columns and wording depend on the filter. The lambdas hold
// copies of the filter, so the returned table stays valid after the caller's filter is gone.
Writers<StationSummary> SummaryWriters(const results::SummaryFilter& filter) {
  // A revision or a tag splits each station's summary of a program.
  const bool grouped = filter.ByRevision() || filter.ByTag();
  const auto prefix = [filter, grouped](const StationSummary& station) {
    // These cells follow the same two conditions as the header below, allPrograms and grouped.
    // Change one without the other and the rows no longer line up with their header.
    return Csv(station.station) + "," + (filter.allPrograms ? std::string(kAllPrograms) : Csv(station.program.value_or(""))) + "," +
           (grouped ? Csv(station.group.value_or("")) + "," : std::string()) +
           std::to_string(station.runs) + "," + std::to_string(station.interrupted) + "," +
           std::to_string(station.units) + "," + Ratio(station.FirstPassYield()) + "," + Ratio(station.FinalYield()) +
           ",";
  };
  return {
      // All programs together: a `programs` column that says so where the program's name would be.
      .csvHeader = std::string(filter.allPrograms ? "station,programs," : "station,program,") +
                   (grouped ? Csv(*filter.by) + "," : std::string()) +
                   "runs,interrupted,units,first_pass_yield,final_yield,step,failed_runs,share\n",
      .text =
          [filter, grouped](const StationSummary& station) {
            std::string name = "station " + station.station + ", " +
                               (filter.allPrograms ? std::string(kAllPrograms) + " programs"
                                                   : ProgramText(station.program, std::nullopt));
            // With a split by the tag lot, this adds "lot 7", or "no lot" for the group without a
            // value.
            if (grouped) name += ", " + (station.group ? *filter.by + " " + *station.group : "no " + *filter.by);
            // The two yields are shown over different totals: the first-pass yield over
            // firstRunUnits, the final yield over units. Printing both fractions lets a reader see
            // why they differ.
            std::string out =
                name + ": " + std::to_string(station.runs) + (station.runs == 1 ? " run" : " runs") +
                (station.interrupted ? " (" + std::to_string(station.interrupted) + " interrupted)" : "") + ", " +
                std::to_string(station.units) + (station.units == 1 ? " unit" : " units") + ", first-pass yield " + Percent(station.FirstPassYield()) +
                " (" + std::to_string(station.firstPassUnits) + "/" + std::to_string(station.firstRunUnits) +
                "), final yield " + Percent(station.FinalYield()) + " (" + std::to_string(station.finalPassUnits) +
                "/" + std::to_string(station.units) + ")\n";
            for (const FailingStep& step : station.failingSteps) {
              out += "  fails most: " + step.Name() + ": failed in " + std::to_string(step.runs) +
                     (step.runs == 1 ? " run (" : " runs (") + Percent(step.share) + " of the completed runs)\n";
            }
            return out;
          },
      .csv =
          [prefix](const StationSummary& station) {
            // The station's own row comes first and leaves step, failed_runs and share empty, so a
            // station without failing steps still appears. The rows after it repeat the same
            // station figures and must not be added up.
            std::string out = prefix(station) + ",,\n";
            for (const FailingStep& step : station.failingSteps) {
              out += prefix(station) + Csv(step.name) + "," + std::to_string(step.runs) + "," + Ratio(step.share) + "\n";
            }
            return out;
          },
      .json =
          [filter](const StationSummary& station) {
            Json object;
            object["station"] = station.station;
            if (filter.allPrograms) {
              object["programs"] = kAllPrograms;
            } else {
              object["program"] = OrNull(station.program);
            }
            if (filter.ByRevision()) object["revision"] = OrNull(station.group);
            // The tag's name is a value here and not a key, so the object keeps the same keys
            // whatever the tag is called.
            if (filter.ByTag()) {
              object["tag"] = *filter.by;
              object["tag_value"] = station.group ? Json(*station.group) : Json();
            }
            object["runs"] = station.runs;
            object["interrupted"] = station.interrupted;
            object["units"] = station.units;
            object["first_run_units"] = station.firstRunUnits;
            object["first_pass_units"] = station.firstPassUnits;
            // JSON carries the yields as plain numbers, not rounded to four decimals as in CSV.
            object["first_pass_yield"] = station.FirstPassYield();
            object["final_pass_units"] = station.finalPassUnits;
            object["final_yield"] = station.FinalYield();
            object["failing_steps"] = Json::array();
            for (const FailingStep& step : station.failingSteps) {
              // The JSON library reads a list made only of string-and-value pairs as one object,
              // so each failing step adds a single object.
              object["failing_steps"].push_back(
                  {{"step", step.name}, {"failed_runs", step.runs}, {"share", step.share}});
            }
            return object;
          },
  };
}

std::string LimitsOf(const results::StepLimits& limits) {
  return LimitsText(limits.expected, limits.mask, limits.low, limits.high);
}

// With all three values this gives "Cpk 1.20 (Cpl 1.20, Cpu 1.50)"; without a Cpk, a single side
// stands alone as "Cpl 1.20". The first side after a Cpk opens the bracket that the last step
// closes, so a Cpk must come with at least one side. With no values the text is empty, which
// callers use to drop the separator.
std::string CapabilityText(const results::Capability& capability) {
  std::string text;
  if (capability.cpk) text += "Cpk " + Printed("%.2f", *capability.cpk);
  if (capability.cpl) text += (text.empty() ? "Cpl " : " (Cpl ") + Printed("%.2f", *capability.cpl);
  if (capability.cpu) {
    text += (text.empty() ? "Cpu " : capability.cpl ? ", Cpu " : " (Cpu ") + Printed("%.2f", *capability.cpu);
  }
  if (capability.cpk) text += ")";
  return text;
}

std::string SpreadText(const results::Spread& spread) {
  return "mean " + Brief(spread.mean) + ", sd " + Brief(spread.deviation) + ", min " + Brief(spread.minimum) +
         ", max " + Brief(spread.maximum);
}

// The bins as bars, a limit named on the bar of the bin it falls in.
std::string HistogramText(const StepStatistics& statistics) {
  constexpr long kWidest = 40;
  // Starting at 1 and not 0 keeps the bar's division valid when every bin is empty.
  long most = 1;
  for (const auto& bin : statistics.histogram) most = std::max(most, bin.count);
  // Gathers the limits of every period, so after a change both old and new limits are marked. A
  // limit outside all the bins gets no mark.
  std::vector<std::pair<double, std::string>> marks;
  for (const auto& period : statistics.limits) {
    if (period.limits.low) marks.emplace_back(*period.limits.low, "low limit " + NumberText(*period.limits.low));
    if (period.limits.high) marks.emplace_back(*period.limits.high, "high limit " + NumberText(*period.limits.high));
  }
  std::string out = "  histogram:\n";
  for (std::size_t i = 0; i < statistics.histogram.size(); ++i) {
    const auto& bin = statistics.histogram[i];
    const bool last = i + 1 == statistics.histogram.size();
    char range[64];
    std::snprintf(range, sizeof range, "%10s to %-10s", Brief(bin.low).c_str(), Brief(bin.high).c_str());
    // The fullest bin gets 40 signs and the others their part, rounded down: with 8 as the highest
    // count, a count of 3 gives 3 * 40 / 8 = 15. A small bin may round to no bar at all, which is
    // why the count is printed beside it.
    std::string line = std::string("    ") + range + " " + std::string(static_cast<std::size_t>(bin.count * kWidest / most), '#') +
                       " " + std::to_string(bin.count);
    std::string named;
    for (const auto& [at, label] : marks) {
      // A bin takes its lower edge but not its upper one, so a limit on a shared edge is named
      // once. With bins 1 to 2 and 2 to 3, a limit of 2 goes to the second; a limit of 3 is kept
      // by the last bin, which takes its upper edge too.
      if (at >= bin.low && (at < bin.high || (last && at <= bin.high))) named += (named.empty() ? "" : ", ") + label;
    }
    out += line + (named.empty() ? "" : "  <- " + named) + "\n";
  }
  return out;
}

// Takes the object by value and hands it back with the keys added at its end; callers move theirs
// in and must assign the result.
Json CapabilityJson(Json object, const results::Capability& capability) {
  object["cpk"] = Optional(capability.cpk);
  object["cpl"] = Optional(capability.cpl);
  object["cpu"] = Optional(capability.cpu);
  return object;
}

// All four keys are written even without a spread, as null, so readers find the same keys in every
// object.
Json SpreadJson(Json object, const std::optional<results::Spread>& spread) {
  object["mean"] = spread ? Json(spread->mean) : Json();
  object["sd"] = spread ? Json(spread->deviation) : Json();
  object["min"] = spread ? Json(spread->minimum) : Json();
  object["max"] = spread ? Json(spread->maximum) : Json();
  return object;
}

Writers<StepStatistics> StepWriters(const results::StepFilter& filter) {
  const auto cell = [](const std::optional<double>& number) { return number ? NumberText(*number) : std::string(); };
  return {
      .csvHeader = "step,count,passed,failed,mean,sd,min,max,limits,cpk,cpl,cpu,bin_low,bin_high,bin_count\n",
      .text =
          [filter](const StepStatistics& statistics) {
            // Goes through the summary's FilterText, so both questions describe their window in
            // the same words.
            const std::string narrowed = FilterText(filter.Window());
            std::string out = "step " + statistics.name + (narrowed.empty() ? "" : ", " + narrowed) + ":\n";
            out += "  " + std::to_string(statistics.count) + (statistics.count == 1 ? " step: " : " steps: ") +
                   std::to_string(statistics.passed) + " passed, " + std::to_string(statistics.failed) + " failed\n";
            if (!statistics.numeric) out += "  its values are not all decimal numbers: counts only\n";
            if (statistics.spread) {
              std::string units;
              // The first unit brings the opening bracket, and the line below closes it only if
              // there was one: " (in V, mV)".
              for (const std::string& unit : statistics.units) units += (units.empty() ? " (in " : ", ") + unit;
              out += "  " + SpreadText(*statistics.spread) + (units.empty() ? "" : units + ")") + "\n";
            }
            // When limits changed, each period is shown with its own capability, as one figure
            // would mix different limits. Otherwise the first entry's limits speak for all, beside
            // the capability of the whole window.
            if (statistics.LimitsChanged()) {
              out += "  the limits changed within the window:\n";
              for (const auto& period : statistics.limits) {
                const std::string limits = LimitsOf(period.limits);
                const std::string capability = CapabilityText(period.capability);
                out += "    " + (limits.empty() ? "no limits" : limits) + ": " + std::to_string(period.count) +
                       " steps from " + results::StoreTime(period.first) + " to " + results::StoreTime(period.last) +
                       (period.spread && statistics.numeric ? ", " + SpreadText(*period.spread) : "") +
                       (capability.empty() ? "" : ", " + capability) + "\n";
              }
            } else if (!statistics.limits.empty()) {
              const std::string limits = LimitsOf(statistics.limits.front().limits);
              // Taken from the statistics as a whole, unlike the branch above, which reads each
              // period's own.
              const std::string capability = CapabilityText(statistics.capability);
              out += "  limits " + (limits.empty() ? "none" : limits) + (capability.empty() ? "" : ", " + capability) +
                     "\n";
            }
            if (!statistics.histogram.empty()) out += HistogramText(statistics);
            return out;
          },
      .csv =
          [cell](const StepStatistics& statistics) {
            const auto& spread = statistics.spread;
            std::string limits;
            // All sets of limits share one cell, joined by semicolons, since the rows are split by
            // bin and not by period.
            for (const auto& period : statistics.limits) limits += (limits.empty() ? "" : ";") + LimitsOf(period.limits);
            // Everything up to the three bin columns, repeated on each bin's row. Without a
            // spread, three commas stand for its four empty cells.
            const std::string prefix =
                Csv(statistics.name) + "," + std::to_string(statistics.count) + "," + std::to_string(statistics.passed) +
                "," + std::to_string(statistics.failed) + "," +
                (spread ? NumberText(spread->mean) + "," + NumberText(spread->deviation) + "," +
                              NumberText(spread->minimum) + "," + NumberText(spread->maximum)
                        : std::string(",,,")) +
                "," + Csv(limits) + "," + cell(statistics.capability.cpk) + "," + cell(statistics.capability.cpl) +
                "," + cell(statistics.capability.cpu) + ",";
            // Without bins there is still one row, with the three bin cells empty, so the counts
            // are not lost.
            if (statistics.histogram.empty()) return prefix + ",,\n";
            std::string out;
            for (const auto& bin : statistics.histogram) {
              out += prefix + NumberText(bin.low) + "," + NumberText(bin.high) + "," + std::to_string(bin.count) + "\n";
            }
            return out;
          },
      .json =
          [filter](const StepStatistics& statistics) {
            Json object;
            object["step"] = statistics.name;
            // The window asked for is repeated in the answer, null where it was left open.
            object["station"] = filter.station ? Json(*filter.station) : Json();
            object["program"] = filter.program ? Json(*filter.program) : Json();
            object["since"] = filter.since ? Json(*filter.since) : Json();
            object["until"] = filter.until ? Json(*filter.until) : Json();
            object["count"] = statistics.count;
            object["passed"] = statistics.passed;
            object["failed"] = statistics.failed;
            object["numeric"] = statistics.numeric;
            object["units"] = statistics.units;
            object = SpreadJson(std::move(object), statistics.spread);
            object["limits_changed"] = statistics.LimitsChanged();
            object = CapabilityJson(std::move(object), statistics.capability);
            object["limits"] = Json::array();
            for (const auto& period : statistics.limits) {
              Json entry;
              entry["low"] = Optional(period.limits.low);
              entry["high"] = Optional(period.limits.high);
              entry["expected"] = period.limits.expected ? Json(*period.limits.expected) : Json();
              entry["mask"] = period.limits.mask ? Json(*period.limits.mask) : Json();
              entry["count"] = period.count;
              entry["first"] = results::StoreTime(period.first);
              entry["last"] = results::StoreTime(period.last);
              // A period's spread is held back unless the statistics are numeric, the same rule
              // the text writer follows.
              entry = SpreadJson(std::move(entry), statistics.numeric ? period.spread : std::nullopt);
              entry = CapabilityJson(std::move(entry), period.capability);
              object["limits"].push_back(entry);
            }
            object["histogram"] = Json::array();
            for (const auto& bin : statistics.histogram) {
              object["histogram"].push_back({{"low", bin.low}, {"high", bin.high}, {"count", bin.count}});
            }
            return object;
          },
  };
}

}  // namespace

// A low of 1.5 alone gives "1.5:+inf", and with an expected value "expected 5A 1.5:+inf". A mask
// is written only along with an expected value. An empty result means no limits, and callers test
// for that.
std::string LimitsText(const std::optional<std::string>& expected, const std::optional<std::string>& mask,
                       const std::optional<double>& low, const std::optional<double>& high) {
  std::string text;
  if (expected) text += "expected " + *expected + (mask ? " mask " + *mask : "");
  if (low || high) {
    // LO:HI, as every output of the tool writes limits; a side without a
    // limit is -inf or +inf.
    const auto side = [](const std::optional<double>& limit, const char* none) {
      // Plain %g keeps six significant digits, so a limit can read shorter here than through
      // NumberText, which the histogram's marks use.
      return limit ? Printed("%g", *limit) : std::string(none);
    };
    text += (text.empty() ? "" : " ") + side(low, "-inf") + ":" + side(high, "+inf");
  }
  return text;
}

// Tries one digit more each time until the text reads back as the same double; 17 digits are
// enough for any finite one. For 2.5, one digit fails and two give "2.5". The fewest digits win
// even when that means an exponent: 100 is written "1e+02".
std::string NumberText(double number) {
  for (int digits = 1; digits <= 17; ++digits) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, number);
    if (std::strtod(text, nullptr) == number) return text;
  }
  // Reached by a NaN, which never equals itself and so fails every round above.
  return Printed("%.17g", number);
}

std::string FormatHistory(const std::vector<Run>& runs, Format format, bool header) {
  return Render(runs, format, header, HistoryWriters());
}

std::string FormatRun(const Run& run, Format format, bool header) {
  // Render works on lists, so the single run is copied into a list of one.
  return Render(std::vector<Run>{run}, format, header, RunWriters());
}

std::string FormatStep(const StepStatistics& statistics, const results::StepFilter& filter, Format format,
                       bool header) {
  return Render(std::vector<StepStatistics>{statistics}, format, header, StepWriters(filter));
}

// The first part brings "the runs " and the later ones a comma. A split counts as narrowing too: a
// filter with only the tag lot gives "the runs per value of the tag lot".
std::string FilterText(const results::SummaryFilter& filter) {
  std::vector<std::string> parts;
  if (filter.station) parts.push_back("at station " + *filter.station);
  if (filter.program) parts.push_back("of program " + *filter.program);
  if (filter.allPrograms) parts.push_back("of all programs together");
  if (filter.since) parts.push_back("started on or after " + *filter.since);
  if (filter.until) parts.push_back("started before " + *filter.until);
  if (filter.ByRevision()) parts.push_back("per revision");
  if (filter.ByTag()) parts.push_back("per value of the tag " + *filter.by);
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "the runs " : ", ") + part;
  return text;
}

std::string FormatSummary(const std::vector<StationSummary>& stations, const results::SummaryFilter& filter,
                          Format format, bool header) {
  std::string out;
  if (format == Format::Text) {
    // An empty text here means no filter at all, which tells an empty store from a question that
    // matched nothing. These lines are for text only; CSV and JSON must hold nothing but their
    // records.
    const std::string narrowed = FilterText(filter);
    if (!narrowed.empty()) out += "summary of " + narrowed + ":\n";
    if (stations.empty()) out += narrowed.empty() ? "no runs recorded\n" : "no runs match\n";
  }
  return out + Render(stations, format, header, SummaryWriters(filter));
}

bool IsWindowTime(const std::string& text) {
  // Reads a fixed number of digits at a fixed place and checks the range, both ends included.
  // Signs and spaces fail, which strtol would have let through.
  const auto field = [&text](std::size_t at, std::size_t digits, long low, long high) {
    if (text.size() < at + digits) return false;
    long value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return value >= low && value <= high;
  };
  // YYYY-MM-DD, then T and HH:MM, then :SS: each part where the form puts it.
  const bool shaped = (text.size() == 10 || text.size() == 16 || text.size() == 19) && text[4] == '-' &&
                      text[7] == '-' && (text.size() == 10 || (text[10] == 'T' && text[13] == ':')) &&
                      (text.size() != 19 || text[16] == ':');
  // The month must be known to be 1 to 12 before it is used as an index into kDays below.
  if (!shaped || !field(0, 4, 1, 9999) || !field(5, 2, 1, 12)) return false;
  const long year = std::strtol(text.substr(0, 4).c_str(), nullptr, 10);
  const long month = std::strtol(text.substr(5, 2).c_str(), nullptr, 10);
  // Every fourth year, but not full centuries unless 400 divides them: 2024 and 2000 are leap
  // years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr long kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const long days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  // The day waits for the month and year: 2024-02-29 passes with 29 days, 2023-02-29 fails with
  // 28.
  if (!field(8, 2, 1, days)) return false;
  if (text.size() >= 16 && (!field(11, 2, 0, 23) || !field(14, 2, 0, 59))) return false;
  // Shorter forms are done by now. Seconds stop at 59, so a leap second written as :60 is refused.
  return text.size() != 19 || field(17, 2, 0, 59);
}

}  // namespace answers
