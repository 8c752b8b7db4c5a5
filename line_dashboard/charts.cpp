/*
 * Turns lists of counts and measurements into SVG text. A chart maps its data onto one fixed
 * drawing area, takes frame and ticks from Axes, appends its bars, lines and labels, and hands the
 * result to Svg, which wraps it with a title. Later parts are painted over earlier ones, so the
 * order of appending matters. Input with nothing to draw takes an early return with bare axes and
 * a note, which also keeps the code after it from dividing by the size of an empty list or reading
 * its ends.
 */
#include "line_dashboard/charts.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "answers/answer_format.h"

namespace line {

namespace {

// Units of the viewBox, not pixels. With the margins below, the plot is 648 wide and 204 high and
// its baseline lies at y = 220; the bottom margin holds the axis labels and the yield chart's key.
constexpr double kWidth = 720, kHeight = 260;
constexpr double kLeft = 56, kRight = 16, kTop = 16, kBottom = 40;

std::string Fixed(double number) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", number);
  return text;
}

std::string Percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", share * 100.0);
  return text;
}

Html Svg(const std::string& label, const Html& content) {
  return Element("svg",
                 {{"class", "chart"},
                  {"viewBox", "0 0 " + Fixed(kWidth) + " " + Fixed(kHeight)},
                  {"role", "img"},
                  {"aria-label", label},
                  {"xmlns", "http://www.w3.org/2000/svg"}},
                 Element("title", label) + content);
}

Html Label(double x, double y, const std::string& text, const char* anchor = "middle", const char* kind = "axis") {
  return Element("text", {{"x", Fixed(x)}, {"y", Fixed(y)}, {"text-anchor", anchor}, {"class", kind}}, Html::Text(text));
}

Html Line(double x1, double y1, double x2, double y2, const char* kind) {
  return Empty("line", {{"x1", Fixed(x1)}, {"y1", Fixed(y1)}, {"x2", Fixed(x2)}, {"y2", Fixed(y2)}, {"class", kind}});
}

// A width of at least 0.5 keeps a bar visible when its range is empty, as for a histogram bin
// whose ends are equal. A negative height becomes 0, since SVG does not allow one. Browsers show
// the inner title on hover.
Html Bar(double x, double y, double width, double height, const std::string& kind, const std::string& says) {
  return Element("rect",
                 {{"x", Fixed(x)}, {"y", Fixed(y)}, {"width", Fixed(std::max(width, 0.5))},
                  {"height", Fixed(std::max(height, 0.0))}, {"class", kind}},
                 Element("title", says));
}

// The plot's frame and a value axis from `low` to `high` with a few ticks.
Html Axes(double low, double high, const std::vector<std::pair<double, std::string>>& ticks) {
  Html out = Line(kLeft, kTop, kLeft, kHeight - kBottom, "frame") +
             Line(kLeft, kHeight - kBottom, kWidth - kRight, kHeight - kBottom, "frame");
  for (const auto& [value, text] : ticks) {
    // SVG's y grows downwards, so the value's share of the range is taken off the baseline: 0.5 on
    // an axis from 0 to 1 gives 220 - 0.5 * 204 = 118. With ticks given, high must differ from low
    // or this divides by zero; the callers pass a fixed range, a count of at least 1, or a range
    // widened beforehand.
    const double y = kHeight - kBottom - (value - low) / (high - low) * (kHeight - kTop - kBottom);
    // SVG places text by its baseline, so 4 units down set the label about level with its grid
    // line.
    out += Line(kLeft - 4, y, kWidth - kRight, y, "grid") + Label(kLeft - 6, y + 4, text, "end");
  }
  return out;
}

// A number on the horizontal axis of a histogram or a run chart.
struct Scale {
  double low, high, from, to;
  // Linear from low..high to from..to. from may exceed to, which is how the run chart turns its y
  // axis over. Values outside the range are not clamped; an empty range gives the middle instead
  // of dividing by zero.
  double operator()(double value) const { return high == low ? (from + to) / 2 : from + (value - low) / (high - low) * (to - from); }
};

}  // namespace

Html YieldChart(const std::vector<results::FirstPassCount>& counts, bool allPrograms) {
  // A series is a station's runs of one program, as the summary's rows are.
  const auto seriesOf = [allPrograms](const results::FirstPassCount& count) {
    return allPrograms ? count.station : count.station + " · " + count.program.value_or("program unknown");
  };
  // The set drops duplicates and sorts the periods as text, which is the order of time for dates
  // written year first.
  std::set<std::string> periodSet;
  std::vector<std::string> series;  // in the counts' order: by station, then program
  for (const auto& count : counts) {
    periodSet.insert(count.period);
    if (std::find(series.begin(), series.end(), seriesOf(count)) == series.end()) series.push_back(seriesOf(count));
  }
  const std::vector<std::string> periods(periodSet.begin(), periodSet.end());
  Html out = Axes(0, 1, {{0, "0%"}, {0.5, "50%"}, {1, "100%"}});
  if (periods.empty()) {
    return Svg("first-pass yield per period: no unit first tested", out + Label(kWidth / 2, kHeight / 2, "no units"));
  }
  const double slot = (kWidth - kLeft - kRight) / static_cast<double>(periods.size());
  // Each period's slot keeps a tenth free on either side and splits the rest among all series,
  // even those without a count there, so a series holds the same place in every period. With 4
  // periods and 2 series a slot is 162 and a bar 64.8 wide; the second series' bar in the second
  // period starts at 56 + 162 + 16.2 + 64.8 = 299.
  const double bar = slot * 0.8 / static_cast<double>(series.size());
  const double plot = kHeight - kTop - kBottom;
  for (const auto& count : counts) {
    const auto p = static_cast<double>(std::find(periods.begin(), periods.end(), count.period) - periods.begin());
    const auto s = static_cast<double>(std::find(series.begin(), series.end(), seriesOf(count)) - series.begin());
    const double share = count.Yield();
    const std::string says = seriesOf(count) + " " + count.period + ": first-pass yield " + Percent(share) + " (" +
                             std::to_string(count.firstPassUnits) + "/" + std::to_string(count.firstRunUnits) + ")";
    out += Bar(kLeft + slot * p + slot * 0.1 + bar * s, kHeight - kBottom - share * plot, bar, share * plot,
               "bar series" + std::to_string(static_cast<int>(s) % 6), says);
  }
  // A label under every period while they fit, else under some.
  const std::size_t every = std::max<std::size_t>(1, periods.size() / 8);
  // Up to 15 periods the step is 1 and each gets a label; 30 periods give 30 / 8 = 3, so every
  // third one is labelled, ten in all.
  for (std::size_t p = 0; p < periods.size(); p += every) {
    const std::string& period = periods[p];
    // A text of up to 10 characters is taken as a day and loses its first five, the year and its
    // dash; a longer one is taken as an hour and keeps only what follows the date and a separator,
    // so 13 shows as 13:00. A text under five characters would make substr throw.
    out += Label(kLeft + slot * (static_cast<double>(p) + 0.5), kHeight - kBottom + 16,
                 period.size() > 10 ? period.substr(11) + ":00" : period.substr(5));
  }
  for (std::size_t s = 0; s < series.size(); ++s) {
    const double x = kLeft + static_cast<double>(s) * 140;
    const std::string key = series[s].size() > 20 ? series[s].substr(0, 19) + "…" : series[s];
    // Six style classes are reused in turn, here and for the bars alike, so a seventh series looks
    // like the first; the titles still tell them apart.
    out += Bar(x, kHeight - 14, 10, 10, "key series" + std::to_string(s % 6), series[s]) +
           Label(x + 14, kHeight - 5, key, "start", "key");
  }
  return Svg("first-pass yield of the units first tested in each period, per station and program", out);
}

Html ParetoChart(const std::vector<results::FailingStep>& steps, const std::string& stepQuery) {
  // most starts at 1 so that neither the axis nor the bar heights divide by zero. total adds the
  // runs of each step, so a run that failed in two listed steps counts twice.
  long total = 0, most = 1;
  for (const auto& step : steps) {
    total += step.runs;
    most = std::max(most, step.runs);
  }
  Html out = Axes(0, static_cast<double>(most), {{0, "0"}, {static_cast<double>(most), std::to_string(most)}});
  if (steps.empty()) return Svg("steps that fail most: none failed", out + Label(kWidth / 2, kHeight / 2, "no failing steps"));
  const double slot = (kWidth - kLeft - kRight) / static_cast<double>(steps.size());
  const double plot = kHeight - kTop - kBottom;
  long cumulative = 0;
  std::string points;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    cumulative += step.runs;
    const double x = kLeft + slot * static_cast<double>(i);
    const double height = static_cast<double>(step.runs) / static_cast<double>(most) * plot;
    // The name is encoded here, but stepQuery is appended as it stands: it must bring its own
    // question mark and encoded values.
    out += Link("/steps/" + UrlPart(step.Name()) + stepQuery,
                Bar(x + slot * 0.15, kHeight - kBottom - height, slot * 0.7, height, "bar failing",
                    step.Name() + ": failed in " + std::to_string(step.runs) + " runs (" + Percent(step.share) +
                        " of the completed runs)"));
    const std::string name = step.Name().size() > 24 ? step.Name().substr(0, 23) + "…" : step.Name();
    out += Label(x + slot / 2, kHeight - kBottom + 16, name);
    // Bars are scaled to the largest count, the curve to the total: runs of 6, 3 and 1 give bars
    // 204, 102 and 34 high, and curve points at 0.6, 0.9 and 1.0 of the plot's height, the last
    // one at its top.
    const double share = static_cast<double>(cumulative) / static_cast<double>(total);
    points += (points.empty() ? "" : " ") + Fixed(x + slot / 2) + "," + Fixed(kHeight - kBottom - share * plot);
  }
  out += Empty("polyline", {{"points", points}, {"class", "cumulative"}});
  return Svg("the steps that fail most, and their cumulative share of the failures", out);
}

Html HistogramChart(const results::StepStatistics& statistics) {
  if (statistics.histogram.empty()) {
    return Svg("histogram: no numbers", Axes(0, 1, {}) + Label(kWidth / 2, kHeight / 2, "no numeric values"));
  }
  long most = 1;
  for (const auto& bin : statistics.histogram) most = std::max(most, bin.count);
  // The first bin's low and the last bin's high span the axis, so the bins must come in rising
  // order.
  const Scale x{statistics.histogram.front().low, statistics.histogram.back().high, kLeft, kWidth - kRight};
  const double plot = kHeight - kTop - kBottom;
  Html out = Axes(0, static_cast<double>(most), {{0, "0"}, {static_cast<double>(most), std::to_string(most)}});
  for (const auto& bin : statistics.histogram) {
    const double height = static_cast<double>(bin.count) / static_cast<double>(most) * plot;
    out += Bar(x(bin.low), kHeight - kBottom - height, x(bin.high) - x(bin.low), height, "bar",
               answers::NumberText(bin.low) + " to " + answers::NumberText(bin.high) + ": " + std::to_string(bin.count));
  }
  out += Label(kLeft, kHeight - kBottom + 16, answers::NumberText(statistics.histogram.front().low), "start") +
         Label(kWidth - kRight, kHeight - kBottom + 16, answers::NumberText(statistics.histogram.back().high), "end");
  for (const auto& period : statistics.limits) {
    for (const auto& [limit, name] : {std::pair{period.limits.low, "low"}, std::pair{period.limits.high, "high"}}) {
      if (!limit) continue;
      out += Element("g", {{"class", "limit"}},
                     Element("title", std::string(name) + " limit " + answers::NumberText(*limit)) +
                         Line(x(*limit), kTop, x(*limit), kHeight - kBottom, "limit") +
                         Label(x(*limit), kTop - 4, std::string(name) + " " + answers::NumberText(*limit), "middle", "limit-label"));
    }
  }
  return Svg("histogram of " + statistics.name + " with its limits", out);
}

Html RunChart(const results::StepStatistics& statistics) {
  std::vector<double> values;
  for (const auto& measurement : statistics.measurements) {
    if (measurement.number && statistics.numeric) values.push_back(*measurement.number);
  }
  if (values.empty()) return Svg("run chart: no numbers", Axes(0, 1, {}) + Label(kWidth / 2, kHeight / 2, "no numeric values"));
  double low = *std::min_element(values.begin(), values.end()), high = *std::max_element(values.begin(), values.end());
  // The limits widen the range so that their lines stay inside the plot even when the values lie
  // well within them.
  for (const auto& period : statistics.limits) {
    if (period.limits.low) low = std::min(low, *period.limits.low);
    if (period.limits.high) high = std::max(high, *period.limits.high);
  }
  // Equal ends would divide by zero in Axes. A constant 5 with no other limit gets an axis from 4
  // to 6 and runs through the middle.
  if (low == high) {
    low -= 1;
    high += 1;
  }
  const Scale y{low, high, kHeight - kBottom, kTop};
  // The minimum of 1 places a single value at the left end, where an empty range would centre it.
  // The 6 units on each side keep the first and last circles off the frame.
  const Scale x{0, static_cast<double>(std::max<std::size_t>(values.size() - 1, 1)), kLeft + 6, kWidth - kRight - 6};
  Html out = Axes(low, high, {{low, answers::NumberText(low)}, {high, answers::NumberText(high)}});
  // Each set of limits across the stretch of runs held to it.
  std::size_t index = 0;
  std::string points;
  Html marks;
  for (const auto& measurement : statistics.measurements) {
    // This picks the same numbers as values holds: that list is not empty here, so numeric is true
    // and only a missing number is skipped. index counts plotted values, not measurements, and so
    // stays within the x scale.
    if (!measurement.number) continue;
    const double px = x(static_cast<double>(index)), py = y(*measurement.number);
    points += (points.empty() ? "" : " ") + Fixed(px) + "," + Fixed(py);
    marks += Element("circle", {{"cx", Fixed(px)}, {"cy", Fixed(py)}, {"r", "2.5"}, {"class", measurement.passed ? "point" : "point failed"}},
                     Element("title", measurement.unit + " " + results::StoreTime(measurement.at) + ": " + measurement.value));
    ++index;
  }
  for (const auto& period : statistics.limits) {
    for (const auto& limit : {period.limits.low, period.limits.high}) {
      if (!limit) continue;
      out += Element("g", {{"class", "limit"}},
                     Element("title", "limit " + answers::NumberText(*limit)) +
                         Line(kLeft, y(*limit), kWidth - kRight, y(*limit), "limit"));
    }
  }
  // The points follow the trace so that they are painted over it and their titles stay within the
  // pointer's reach.
  out += Empty("polyline", {{"points", points}, {"class", "trace"}}) + marks;
  // These times come from all measurements, with a number or without; a non-empty values ensures
  // that front and back exist.
  out += Label(kLeft, kHeight - kBottom + 16, results::StoreTime(statistics.measurements.front().at).substr(0, 16), "start") +
         Label(kWidth - kRight, kHeight - kBottom + 16, results::StoreTime(statistics.measurements.back().at).substr(0, 16), "end");
  return Svg("run chart of " + statistics.name + ": its values in the order of their runs, with its limits", out);
}

}  // namespace line
