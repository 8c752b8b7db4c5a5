// What the station's window shows, as plain values: one tile per fixture
// (its unit, state, step, progress, time and, when it failed, why), the
// last units tested, and where a scanned serial goes. Qt-free and
// single-threaded: the window owns it on its own thread and feeds it the
// runs' events in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "station_window/fixture_run.h"
#include "station_window/serial_door.h"

namespace station_window {

enum class TileState { Waiting, Testing, Pass, Fail, Error, Aborted };

using SteadyClock = std::chrono::steady_clock;

struct Tile {
  std::string location;
  std::string serial;  // the unit on the fixture (kept after its run, for a re-test)
  TileState state = TileState::Waiting;
  std::string step;  // the step under way, or the last one run
  int stepsDone = 0;
  int steps = 0;
  bool aborting = false;  // an abort was asked for and the run has not ended yet
  SteadyClock::time_point started;
  SteadyClock::time_point ended;
  std::optional<StepReport> failing;
  std::string reason;
  std::string recorded;

  bool Busy() const { return state == TileState::Testing; }
  // How long the run took, or has taken so far at `now`.
  std::chrono::milliseconds Elapsed(SteadyClock::time_point now) const;
};

struct UnitTested {
  std::chrono::system_clock::time_point at;
  std::string serial;
  std::string location;
  Verdict verdict = Verdict::Pass;
  std::string reason;
};

// Why a scan started nothing.
enum class Refusal {
  None,
  BadSerial,          // the door refused it (SerialVerdict says how)
  OnAnotherFixture,   // the same unit is being tested on another fixture
  FixtureBusy,        // the fixture chosen is testing
  NoFixtureFree,      // every fixture is testing
};

struct Assignment {
  Refusal refusal = Refusal::None;
  SerialVerdict serial;  // for BadSerial
  int fixture = -1;      // where it goes; for OnAnotherFixture and FixtureBusy, the fixture in the way
  explicit operator bool() const { return refusal == Refusal::None; }
};

// How many units the list below the tiles keeps: the oldest go first, so
// that a station running all shift uses the same memory at its end.
inline constexpr std::size_t kUnitsKept = 200;

class StationModel {
 public:
  StationModel(const std::vector<std::string>& fixtures, int steps);

  const std::vector<Tile>& tiles() const { return tiles_; }
  const std::deque<UnitTested>& units() const { return units_; }

  // Where `serial` (as scanned, before trimming) would go: `chosen` when one
  // is selected, else the next fixture not testing after the last one given
  // a unit (so a station's fixtures are filled in turn). Changes nothing.
  Assignment Assign(const std::string& serial, std::optional<int> chosen, const SerialDoor& door) const;
  // The fixture's run began for `serial` (trimmed).
  void Start(int fixture, const std::string& serial, SteadyClock::time_point now);
  void AbortAsked(int fixture);

  // The runs' events, in the order the runner gave them.
  void StepBegan(int fixture, int index, const std::string& name);
  void StepEnded(int fixture, const StepReport& step);
  // Ends the run: the tile's verdict, and the unit at the head of the list.
  // False (nothing changed) when the fixture was not testing.
  bool Ended(int fixture, const RunVerdict& verdict, SteadyClock::time_point now,
             std::chrono::system_clock::time_point wallClock);

  // How many fixtures are testing.
  int Testing() const;

 private:
  std::vector<Tile> tiles_;
  std::deque<UnitTested> units_;
  int steps_ = 0;
  int lastGiven_ = -1;
};

}  // namespace station_window
