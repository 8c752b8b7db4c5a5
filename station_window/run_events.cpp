/*
 * Queues the runs' events under a lock for the window, each marked with its fixture's number, and
 * wakes the window outside that lock when a run ends.
 */
#include "station_window/run_events.h"

#include <utility>

namespace station_window {

void RunEvents::Put(RunEvent event) {
  // Asked before the move below, which leaves `event` without a reliable content.
  const bool ends = std::holds_alternative<RunEvent::Ended>(event.what);
  {
    locking::MutexLock hold(lock_);
    events_.push_back(std::move(event));
  }
  if (ends && wake_) wake_();
}

std::vector<RunEvent> RunEvents::TakeAll() {
  std::vector<RunEvent> taken;
  locking::MutexLock hold(lock_);
  // Swapping with an empty vector empties the queue too.
  taken.swap(events_);
  return taken;
}

void FixtureObserver::Began(const std::string& runId, int steps) {
  events_.Put({fixture_, RunEvent::Began{runId, steps}});
}

void FixtureObserver::StepBegan(int index, const std::string& name) {
  events_.Put({fixture_, RunEvent::StepBegan{index, name}});
}

void FixtureObserver::StepEnded(const StepReport& step) { events_.Put({fixture_, RunEvent::StepEnded{step}}); }

void FixtureObserver::Ended(const RunVerdict& verdict) { events_.Put({fixture_, RunEvent::Ended{verdict}}); }

}  // namespace station_window
