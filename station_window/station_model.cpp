/*
 * Keeps the state of a station's fixtures and the list of units tested. A scan is first asked
 * about through Assign, which changes nothing; Start then puts the unit on the fixture, step
 * events move its progress and Ended closes the run. Step and end events for a fixture that is not
 * testing are dropped, so late ones cannot alter a finished tile.
 */
#include "station_window/station_model.h"

#include <algorithm>

namespace station_window {

namespace {

TileState StateOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass: return TileState::Pass;
    case Verdict::Fail: return TileState::Fail;
    case Verdict::Error: return TileState::Error;
    case Verdict::Aborted: return TileState::Aborted;
  }
  // A value outside the enum shows as an error, not as a pass.
  return TileState::Error;
}

}  // namespace

std::chrono::milliseconds Tile::Elapsed(SteadyClock::time_point now) const {
  if (state == TileState::Waiting) return {};
  const auto end = Busy() ? now : ended;
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - started);
}

StationModel::StationModel(const std::vector<std::string>& fixtures, int steps) : steps_(steps) {
  for (const std::string& location : fixtures) {
    Tile tile;
    tile.location = location;
    tile.steps = steps;
    tiles_.push_back(tile);
  }
}

Assignment StationModel::Assign(const std::string& scanned, std::optional<int> chosen, const SerialDoor& door) const {
  Assignment assignment;
  const std::string serial = SerialDoor::Trimmed(scanned);
  assignment.serial = door.Check(serial);
  if (!assignment.serial) {
    assignment.refusal = Refusal::BadSerial;
    return assignment;
  }
  const int count = static_cast<int>(tiles_.size());
  for (int i = 0; i < count; ++i) {
    // Looked at before the chosen fixture, so a unit under test is refused even when a free
    // fixture is selected.
    if (tiles_[i].Busy() && tiles_[i].serial == serial) {
      assignment.refusal = Refusal::OnAnotherFixture;
      assignment.fixture = i;
      return assignment;
    }
  }
  // A choice out of range counts as none and falls to the search below.
  if (chosen && *chosen >= 0 && *chosen < count) {
    assignment.fixture = *chosen;
    if (tiles_[*chosen].Busy()) assignment.refusal = Refusal::FixtureBusy;
    return assignment;
  }
  for (int step = 1; step <= count; ++step) {
    // With 3 fixtures and 2 given last, the order is 0, 1, 2; the initial -1 starts at 0. The last
    // one given comes up last, and with no fixtures the loop does not run.
    const int i = (lastGiven_ + step) % count;
    if (!tiles_[i].Busy()) {
      assignment.fixture = i;
      return assignment;
    }
  }
  assignment.refusal = Refusal::NoFixtureFree;
  return assignment;
}

void StationModel::Start(int fixture, const std::string& serial, SteadyClock::time_point now) {
  Tile& tile = tiles_.at(static_cast<std::size_t>(fixture));
  tile.serial = serial;
  tile.state = TileState::Testing;
  tile.step.clear();
  tile.stepsDone = 0;
  tile.steps = steps_;
  tile.aborting = false;
  tile.started = now;
  tile.ended = now;
  tile.failing.reset();
  tile.reason.clear();
  tile.recorded.clear();
  // Moved on here and not in Assign, so a scan that starts nothing keeps the turn.
  lastGiven_ = fixture;
}

void StationModel::AbortAsked(int fixture) {
  Tile& tile = tiles_.at(static_cast<std::size_t>(fixture));
  if (tile.Busy()) tile.aborting = true;
}

void StationModel::StepBegan(int fixture, int index, const std::string& name) {
  Tile& tile = tiles_.at(static_cast<std::size_t>(fixture));
  if (!tile.Busy()) return;
  tile.step = name;
  // The index counts from 0, so it equals the steps already done: 2 when the third begins, and
  // StepEnded makes it 3.
  tile.stepsDone = std::clamp(index, 0, tile.steps);
}

void StationModel::StepEnded(int fixture, const StepReport& step) {
  Tile& tile = tiles_.at(static_cast<std::size_t>(fixture));
  if (!tile.Busy()) return;
  tile.step = step.name;
  tile.stepsDone = std::clamp(step.index + 1, 0, tile.steps);
}

bool StationModel::Ended(int fixture, const RunVerdict& verdict, SteadyClock::time_point now,
                         std::chrono::system_clock::time_point wallClock) {
  Tile& tile = tiles_.at(static_cast<std::size_t>(fixture));
  if (!tile.Busy()) return false;
  tile.state = StateOf(verdict.verdict);
  tile.aborting = false;
  tile.ended = now;
  tile.failing = verdict.failing;
  tile.reason = verdict.reason;
  tile.recorded = verdict.recorded;
  // Other verdicts leave the progress where the run stopped.
  if (verdict.verdict == Verdict::Pass) tile.stepsDone = tile.steps;
  units_.push_front({.at = wallClock,
                     .serial = tile.serial,
                     .location = tile.location,
                     .verdict = verdict.verdict,
                     .reason = verdict.reason});
  while (units_.size() > kUnitsKept) units_.pop_back();
  return true;
}

int StationModel::Testing() const {
  return static_cast<int>(std::count_if(tiles_.begin(), tiles_.end(), [](const Tile& tile) { return tile.Busy(); }));
}

}  // namespace station_window
