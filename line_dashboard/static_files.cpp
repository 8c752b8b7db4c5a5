/*
 * Compiles a style sheet, a browser script and an icon into the program as string literals and
 * finds them by path through one constant table. Nothing here changes at run time, so concurrent
 * lookups need no lock. In the browser, a run event starts a refetch of the page; events arriving
 * during a fetch only set a flag, so three of them lead to one further fetch, not three. That
 * follow-up also happens after a failed fetch, because the busy flag is cleared after the catch.
 * The script and style sheet depend on the pages' ids, classes and data-live attribute, so these
 * must change together.
 */
#include "line_dashboard/static_files.h"

namespace line {

namespace {

// The pages' look on screen and on paper: a run's record prints as one A4
// page without the site's header, forms or links' colours.
constexpr std::string_view kStyleSheet = R"css(
:root { --good: #1b7f3b; --bad: #b3261e; --neutral: #6b6b6b; --ink: #1d1d1f; --line: #d0d0d5; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, sans-serif; color: var(--ink); background: #fafafa; }
header.site { display: flex; gap: 1.5em; align-items: center; padding: .6em 1.2em; background: #23395d; color: #fff; }
header.site a { color: #fff; font-weight: 600; text-decoration: none; }
header.site input { font-size: 1em; padding: .2em .4em; width: 16em; }
.live-status { margin-left: auto; font-size: .85em; }
.live-status.down { color: #ffb4ab; }
main { padding: 1em 1.5em; max-width: 78em; }
h1 { font-size: 1.5em; margin: .3em 0; }
h2 { font-size: 1.15em; margin-top: 1.4em; }
h3 { font-size: 1em; margin-bottom: .3em; }
form.window { display: flex; flex-wrap: wrap; gap: .8em; align-items: end; margin: .6em 0; }
form.window input { width: 11em; }
form.window select { max-width: 16em; }
form.window input[type=checkbox] { width: auto; }
p.legend { color: #555; font-size: .9em; margin: .2em 0 0; }
table { border-collapse: collapse; background: #fff; }
table.data { width: 100%; }
th, td { border-bottom: 1px solid var(--line); padding: .25em .6em; text-align: left; vertical-align: top; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
table.facts th { width: 12em; font-weight: 600; }
.outcome.good { color: var(--good); font-weight: 600; }
.outcome.bad { color: var(--bad); font-weight: 600; }
.outcome.neutral { color: var(--neutral); }
tr.step.failed td { background: #fdecea; }
.pareto { display: inline-block; vertical-align: top; width: 100%; max-width: 38em; margin-right: 1em; }
svg.chart { width: 100%; max-width: 48em; height: auto; background: #fff; border: 1px solid var(--line); }
svg .frame { stroke: #888; stroke-width: 1; }
svg .grid { stroke: #e4e4e8; stroke-width: 1; }
svg text { font-size: 11px; fill: #333; }
svg .bar { fill: #3b6ea5; }
svg .bar.failing { fill: var(--bad); }
svg .series0 { fill: #3b6ea5; } svg .series1 { fill: #e08a2b; } svg .series2 { fill: #3f9b5a; }
svg .series3 { fill: #8a5bb0; } svg .series4 { fill: #c2456b; } svg .series5 { fill: #4aa3b8; }
svg .cumulative, svg .trace { fill: none; stroke: #23395d; stroke-width: 1.5; }
svg .limit { stroke: var(--bad); stroke-width: 1.5; stroke-dasharray: 5 3; }
svg .limit-label { fill: var(--bad); }
svg .point { fill: #23395d; } svg .point.failed { fill: var(--bad); }
p.error { font-size: 1.1em; color: var(--bad); }
@media print {
  @page { size: A4; margin: 12mm; }
  body { background: #fff; font-size: 9.5pt; }
  .no-print, header.site, form { display: none !important; }
  main { padding: 0; max-width: none; break-after: page; }
  a { color: inherit; text-decoration: none; }
  th, td { padding: .1em .4em; }
  tr { break-inside: avoid; }
}
)css";

// Live updates, on the pages that take them: each committed run (an event
// from /events) fetches the page again and puts its new <main> in place of
// the old; the search box, outside <main>, keeps what is being typed. Without
// this script every page is whole as served.
constexpr std::string_view kScript = R"js(
(function () {
  'use strict';
  var main = document.querySelector('main[data-live="yes"]');
  var status = document.getElementById('live-status');
  if (!main || !window.EventSource || !window.fetch) return;
  var busy = false, again = false, down = false;
  function say(text, kind) {
    if (!status) return;
    status.textContent = text;
    status.className = 'live-status ' + kind;
  }
  function refresh() {
    if (busy) { again = true; return; }
    busy = true;
    fetch(window.location.href, { headers: { 'Accept': 'text/html' }, cache: 'no-store' })
      .then(function (response) {
        return response.text().then(function (text) {
          var fresh = new DOMParser().parseFromString(text, 'text/html').querySelector('main');
          if (response.ok && fresh) {
            document.querySelector('main').replaceWith(fresh);
            say('live', 'up');
            document.dispatchEvent(new CustomEvent('quorvel-line:updated'));
          } else {
            say(response.status === 503 ? 'the store cannot be read' : 'not updated (' + response.status + ')', 'down');
          }
        });
      })
      .catch(function () { say('the server cannot be reached', 'down'); })
      .then(function () {
        busy = false;
        if (again) { again = false; refresh(); }
      });
  }
  var events = new EventSource('/events');
  events.addEventListener('run', refresh);
  events.addEventListener('store', function (event) {
    // The stream says where the store stands when it opens: only a store
    // that comes back brings a new page.
    if (event.data === 'up') {
      say('live', 'up');
      if (down) { down = false; refresh(); }
    } else {
      down = true;
      say('the store cannot be read', 'down');
    }
  });
  events.onopen = function () { say('live', 'up'); };
  events.onerror = function () { say('reconnecting…', 'down'); };
})();
)js";

// The site's icon: a browser asks for one on every page.
constexpr std::string_view kIcon =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="16" height="16" rx="3" fill="#23395d"/><path d="M3 11h2V7H3zm4 0h2V4H7zm4 0h2V8h-2z" fill="#fff"/></svg>)svg";

// Each entry only views its literal, which has static storage, so the table owns nothing and needs
// no set-up at start. The designated initializers must keep the order in which StaticFile declares
// its members, or this does not compile. The charset matters for the script: its reconnecting
// message contains a non-ASCII ellipsis, which a browser assuming another encoding would show
// garbled. A literal added here must not contain its own closing sequence, such as the
// parenthesis, css and quote that end the style sheet.
constexpr StaticFile kFiles[] = {
    {.path = "/static/icon.svg", .type = "image/svg+xml", .content = kIcon},
    {.path = "/static/line.css", .type = "text/css; charset=utf-8", .content = kStyleSheet},
    {.path = "/static/line.js", .type = "text/javascript; charset=utf-8", .content = kScript},
};

}  // namespace

// Matches the whole path exactly, case included, with no decoding or trimming: "/static/line.css"
// is found, while "/static/Line.css" and "/static/line.css?v=2" give null. The result points into
// the constant table, so it stays valid for the life of the process and the caller must not delete
// it. The argument is read only during the call.
const StaticFile* FindStaticFile(std::string_view path) {
  // The loop variable has to be a reference: with a copy, the address returned below would dangle.
  // The paths are distinct, so their order has no effect; a duplicate would be hidden by the
  // earlier entry.
  for (const StaticFile& file : kFiles) {
    // Compares length as well as bytes, so a mere prefix such as "/static/line" does not match,
    // and the path need not be null-terminated.
    if (file.path == path) return &file;
  }
  // An empty path also ends here, since no entry has one; callers must check for null before
  // reading the type or content.
  return nullptr;
}

}  // namespace line
