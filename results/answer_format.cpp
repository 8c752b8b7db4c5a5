/*
 * Turns runs and station summaries that are already loaded into one string, as readable text, CSV
 * or JSON with one object per line. FormatHistory and FormatSummary each go through their input in
 * the order given, switch on the format per item and append to a single output. Small helpers word
 * the optional fields, limits, tags and shares so that the branches agree. Nothing is kept between
 * calls. CSV headers and rows are built in separate places, so a column added to one has to be
 * added to the other at the same position.
 */
#include "results/answer_format.h"

#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "bytes/csv.h"

namespace results {

namespace {

std::string Csv(const std::string& field) { return bytes::CsvField(field); }

// Takes a fraction, not a percentage: 0.875 becomes "87.5%". Ratio writes the same share as
// "0.8750" for the CSV columns.
std::string Percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", share * 100.0);
  return text;
}

// The shortest text that reads back as the same number ("2.5024512").
std::string Shortest(double value) {
  char text[64];
  // Called without a precision, to_chars picks the fewest digits that round-trip. It writes no
  // terminating zero, so the string is built from the two pointers.
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

std::string Ratio(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.4f", share);
  return text;
}

// Words what a step was checked against, or gives an empty string when nothing was set. A mask
// shows up only together with an expected value. When both kinds are present, the expected part
// comes first and a space separates it from the range.
std::string Limits(const Step& step) {
  std::string text;
  if (step.expected) text += "expected " + *step.expected + (step.mask ? " mask " + *step.mask : "");
  if (step.low || step.high) {
    // LO:HI, as every output of the tool writes limits; a side without a
    // limit is -inf or +inf.
    const auto side = [](const std::optional<double>& limit, const char* none) {
      // A missing limit is told apart from a limit of 0: low 0 with no high gives "0:+inf". The %g
      // keeps six significant digits, so 2.5024512 is shown as 2.50245, while the JSON form
      // carries the number itself.
      if (!limit) return std::string(none);
      char number[32];
      std::snprintf(number, sizeof number, "%g", *limit);
      return std::string(number);
    };
    text += (text.empty() ? "" : " ") + side(step.low, "-inf") + ":" + side(step.high, "+inf");
  }
  return text;
}

// Joins the tags in the run's own order as "key=value;key=value". The CSV branch passes the joined
// text through Csv as one field.
std::string Tags(const Run& run) {
  std::string text;
  for (const auto& [key, value] : run.tags) text += (text.empty() ? "" : ";") + key + "=" + value;
  return text;
}

// A run's program as text shows it ("program walk.qv revision 3").
std::string ProgramText(const std::optional<std::string>& program, const std::optional<std::string>& revision) {
  // A revision without a program is not shown.
  if (!program) return "program unknown";
  return "program " + *program + (revision ? " revision " + *revision : "");
}

// Keeps "not recorded" apart from "recorded as empty": an unset optional becomes JSON null, a set
// but empty string becomes "".
nlohmann::ordered_json OrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

std::string Dump(const nlohmann::ordered_json& object) {
  // Indent -1 keeps the object on one line, and the newline ends the record. Non-ASCII text stays
  // as UTF-8, and invalid UTF-8 becomes the replacement character; the library's default handler
  // would throw and lose the whole answer.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

// The header flag matters only for CSV. With no runs the result is the header alone, or an empty
// string.
std::string FormatHistory(const std::vector<Run>& runs, AnswerFormat format, bool header) {
  std::string out;
  if (format == AnswerFormat::Csv && header) {
    out += "run,unit,station,location,program,revision,started,ended,result,exit,tags,step,line,command,value,scaled,"
           "units,limits,status,detail\n";
  }
  for (const Run& run : runs) {
    switch (format) {
      case AnswerFormat::Text:
        out += StoreTime(run.started) + " " + RunResultName(run.result) + " station " + run.station +
               (run.location.empty() ? "" : " at " + run.location) + ", " + ProgramText(run.program, run.revision) +
               " (exit " + std::to_string(run.exitStatus) + ", run " + run.id +
               (run.tags.empty() ? "" : ", " + Tags(run)) + ")\n";
        for (const Step& step : run.steps) {
          out += "  " + StepName(step) + ": " + step.status + (step.detail.empty() ? "" : " (" + step.detail + ")") +
                 "\n";
        }
        break;
      case AnswerFormat::Csv: {
        const std::string prefix = Csv(run.id) + "," + Csv(run.unit) + "," + Csv(run.station) + "," +
                                   Csv(run.location) + "," + Csv(run.program.value_or("")) + "," +
                                   Csv(run.revision.value_or("")) + "," + StoreTime(run.started) + "," +
                                   StoreTime(run.ended) + "," + RunResultName(run.result) + "," +
                                   std::to_string(run.exitStatus) + "," + Csv(Tags(run)) + ",";
        // The run gets a row of its own, so a run without steps still appears. The prefix ends in
        // a comma, and these eight commas make nine empty fields, matching step to detail in the
        // header. A run with two steps therefore gives three rows.
        out += prefix + ",,,,,,,,\n";
        for (const Step& step : run.steps) {
          // An unset scaled value leaves its field empty, whereas a measured 0 is written as "0".
          out += prefix + Csv(StepName(step)) + "," + std::to_string(step.line) + "," + Csv(step.command) + "," +
                 Csv(step.value) + "," + (step.scaled ? Shortest(*step.scaled) : "") + "," +
                 Csv(step.units.value_or("")) + "," + Csv(Limits(step)) + "," + Csv(step.status) + "," +
                 Csv(step.detail) + "\n";
        }
        break;
      }
      case AnswerFormat::Json: {
        // The ordered type writes keys in the order they are assigned, so moving these lines
        // changes the output.
        nlohmann::ordered_json object;
        object["run"] = run.id;
        object["unit"] = run.unit;
        object["station"] = run.station;
        object["location"] = run.location;
        object["started"] = StoreTime(run.started);
        object["ended"] = StoreTime(run.ended);
        object["result"] = RunResultName(run.result);
        object["exit"] = run.exitStatus;
        // Created up front so that an untagged run gives {} instead of null. A key that occurs
        // twice keeps its last value here, while Tags lists both.
        object["tags"] = nlohmann::ordered_json::object();
        for (const auto& [key, value] : run.tags) object["tags"][key] = value;
        object["tool_version"] = run.toolVersion;
        object["library"] = run.library;
        object["program"] = OrNull(run.program);
        object["revision"] = OrNull(run.revision);
        object["script_sha256"] = OrNull(run.scriptSha256);
        object["limits_file"] = OrNull(run.limitsFile);
        object["limits_sha256"] = OrNull(run.limitsSha256);
        object["failing_steps"] = nlohmann::ordered_json::array();
        // Takes the run's steps as they were given, with no test of their status here.
        for (const Step& step : run.steps) {
          nlohmann::ordered_json failing;
          failing["step"] = StepName(step);
          failing["line"] = step.line;
          failing["command"] = step.command;
          failing["value"] = step.value;
          // These optional keys are left out when unset, unlike program and revision above, which
          // are written as null.
          if (step.scaled) failing["scaled"] = *step.scaled;
          if (step.units) failing["units"] = *step.units;
          if (step.expected) failing["expected"] = *step.expected;
          if (step.mask) failing["mask"] = *step.mask;
          if (step.low) failing["low"] = *step.low;
          if (step.high) failing["high"] = *step.high;
          failing["status"] = step.status;
          failing["detail"] = step.detail;
          object["failing_steps"].push_back(failing);
        }
        out += Dump(object);
        break;
      }
    }
  }
  return out;
}

// Lists the conditions in a fixed order. Station S1 with grouping by revision gives "the runs at
// station S1, per revision"; a filter that sets nothing gives an empty string, which FormatSummary
// takes to mean not narrowed.
std::string FilterText(const SummaryFilter& filter) {
  std::vector<std::string> parts;
  if (filter.station) parts.push_back("at station " + *filter.station);
  if (filter.program) parts.push_back("of program " + *filter.program);
  if (filter.since) parts.push_back("started on or after " + *filter.since);
  if (filter.until) parts.push_back("started before " + *filter.until);
  if (filter.ByRevision()) parts.push_back("per revision");
  if (filter.ByTag()) parts.push_back("per value of the tag " + *filter.by);
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "the runs " : ", ") + part;
  return text;
}

std::string FormatSummary(const std::vector<StationSummary>& stations, const SummaryFilter& filter,
                          AnswerFormat format, bool header) {
  std::string out;
  if (format == AnswerFormat::Text) {
    const std::string narrowed = FilterText(filter);
    if (!narrowed.empty()) out += "summary of " + narrowed + ":\n";
    // Only the text form says that nothing was found; CSV then has at most its header and JSON is
    // empty.
    if (stations.empty()) out += narrowed.empty() ? "no runs recorded\n" : "no runs match\n";
  }
  if (format == AnswerFormat::Csv && header) {
    // The grouping column is headed by the filter's own text and comes third. The row prefix below
    // tests the same condition; if the two differed, the later columns would shift by one.
    const bool grouped = filter.ByRevision() || filter.ByTag();
    out += "station,program," + (grouped ? Csv(*filter.by) + "," : std::string()) +
           "runs,interrupted,units,first_pass_yield,final_yield,step,failed_runs,share\n";
  }
  for (const StationSummary& station : stations) {
    switch (format) {
      case AnswerFormat::Text: {
        std::string name = "station " + station.station + ", " + ProgramText(station.program, std::nullopt);
        if (filter.ByRevision() || filter.ByTag()) {
          name += ", " + (station.group ? *filter.by + " " + *station.group : "no " + *filter.by);
        }
        // The two yields have different denominators, units with a first run and all units, so
        // both fractions are printed beside their percentages.
        out += name + ": " + std::to_string(station.runs) + (station.runs == 1 ? " run" : " runs") +
               (station.interrupted ? " (" + std::to_string(station.interrupted) + " interrupted)" : "") + ", " +
               std::to_string(station.units) + " units, first-pass yield " + Percent(station.FirstPassYield()) +
               " (" + std::to_string(station.firstPassUnits) + "/" + std::to_string(station.firstRunUnits) +
               "), final yield " + Percent(station.FinalYield()) + " (" + std::to_string(station.finalPassUnits) +
               "/" + std::to_string(station.units) + ")\n";
        for (const FailingStep& step : station.failingSteps) {
          out += "  fails most: " + step.name + ": failed in " + std::to_string(step.runs) + (step.runs == 1 ? " run (" : " runs (") +
                 Percent(step.share) + " of the completed runs)\n";
        }
        break;
      }
      case AnswerFormat::Csv: {
        const std::string prefix =
            Csv(station.station) + "," + Csv(station.program.value_or("")) + "," +
            (filter.ByRevision() || filter.ByTag() ? Csv(station.group.value_or("")) + "," : std::string()) +
            std::to_string(station.runs) + "," + std::to_string(station.interrupted) + "," +
            std::to_string(station.units) + "," + Ratio(station.FirstPassYield()) + "," +
            Ratio(station.FinalYield()) + ",";
        // The station's own row, with step, failed_runs and share empty. Step rows repeat the
        // station's counts, so adding up the runs column over all rows counts a station with two
        // failing steps three times.
        out += prefix + ",,\n";
        for (const FailingStep& step : station.failingSteps) {
          out += prefix + Csv(step.name) + "," + std::to_string(step.runs) + "," + Ratio(step.share) + "\n";
        }
        break;
      }
      case AnswerFormat::Json: {
        nlohmann::ordered_json object;
        object["station"] = station.station;
        object["program"] = OrNull(station.program);
        // The grouping keys exist only when that grouping was asked for; a null value then marks
        // the runs that have no revision or no such tag.
        if (filter.ByRevision()) object["revision"] = OrNull(station.group);
        if (filter.ByTag()) {
          object["tag"] = *filter.by;
          object["tag_value"] = station.group ? nlohmann::ordered_json(*station.group) : nlohmann::ordered_json();
        }
        object["runs"] = station.runs;
        object["interrupted"] = station.interrupted;
        object["units"] = station.units;
        object["first_run_units"] = station.firstRunUnits;
        object["first_pass_units"] = station.firstPassUnits;
        // Yields and shares go out as unrounded fractions, not as the four decimals of the CSV.
        object["first_pass_yield"] = station.FirstPassYield();
        object["final_pass_units"] = station.finalPassUnits;
        object["final_yield"] = station.FinalYield();
        object["failing_steps"] = nlohmann::ordered_json::array();
        for (const FailingStep& step : station.failingSteps) {
          // Each inner pair starts with a string, so the library reads the braces as an object
          // with three keys, not as nested arrays.
          object["failing_steps"].push_back(
              {{"step", step.name}, {"failed_runs", step.runs}, {"share", step.share}});
        }
        out += Dump(object);
        break;
      }
    }
  }
  return out;
}

}  // namespace results
