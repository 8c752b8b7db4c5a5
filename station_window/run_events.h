// The runs' events on their way from the fixtures' threads to the window's:
// each fixture's observer puts them in one queue, the window takes them all
// at once on its own thread (at each redraw) and feeds them to the model in
// order. A run never waits for the window: putting an event only takes the
// queue's lock for a push.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "locking/annotated_mutex.h"
#include "station_window/fixture_run.h"

namespace station_window {

struct RunEvent {
  struct Began {
    std::string runId;
    int steps = 0;
  };
  struct StepBegan {
    int index = 0;
    std::string name;
  };
  struct StepEnded {
    StepReport step;
  };
  struct Ended {
    RunVerdict verdict;
  };
  int fixture = 0;
  std::variant<Began, StepBegan, StepEnded, Ended> what;
};

class RunEvents {
 public:
  // `wake`, when set, is called (from the run's thread, without the lock)
  // after an event that ends a run, so the window need not wait for its
  // next redraw to learn of it.
  explicit RunEvents(std::function<void()> wake = {}) : wake_(std::move(wake)) {}
  void Put(RunEvent event) EXCLUDES(lock_);
  std::vector<RunEvent> TakeAll() EXCLUDES(lock_);

 private:
  std::function<void()> wake_;
  locking::Mutex lock_;
  std::vector<RunEvent> events_ GUARDED_BY(lock_);
};

// One fixture's observer: the runner's calls as events of that fixture.
class FixtureObserver : public RunObserver {
 public:
  FixtureObserver(RunEvents& events, int fixture) : events_(events), fixture_(fixture) {}
  void Began(const std::string& runId, int steps) override;
  void StepBegan(int index, const std::string& name) override;
  void StepEnded(const StepReport& step) override;
  void Ended(const RunVerdict& verdict) override;

 private:
  RunEvents& events_;
  int fixture_;
};

}  // namespace station_window
