/*
 * A background thread watches the store and publishes what it finds to the hub, where waiting
 * threads pick it up. Each publishing call changes the state under the lock and wakes the waiters
 * after releasing it. Waiters compare whole states, so several changes in a row may reach them as
 * one.
 */
#include "line_dashboard/live.h"

#include <memory>

#include "results/results_store.h"

namespace line {

void LiveHub::Changed() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++state_.changes;
  }
  changed_.notify_all();
}

void LiveHub::StoreUp() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    state_.storeUp = true;
    ++state_.watches;
    state_.reason.clear();
  }
  changed_.notify_all();
}

void LiveHub::StoreDown(const std::string& reason) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    state_.storeUp = false;
    state_.reason = reason;
  }
  changed_.notify_all();
}

void LiveHub::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    state_.stopping = true;
  }
  changed_.notify_all();
}

LiveState LiveHub::WaitPast(const LiveState& seen, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  // The state is tested before sleeping, so a change published since `seen` was read returns at
  // once. After a timeout the result may equal `seen`.
  changed_.wait_for(guard, timeout, [this, &seen] { return !(state_ == seen) || state_.stopping; });
  return state_;
}

LiveState LiveHub::Now() {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}

ChangeWatcher::ChangeWatcher(results::StoreUrl store, LiveHub& hub) : store_(std::move(store)), hub_(hub) {
  thread_ = std::thread([this] { Watch(); });
}

ChangeWatcher::~ChangeWatcher() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  // The thread uses this object's members and the hub, so it must end before either is destroyed.
  thread_.join();
}

void ChangeWatcher::Watch() {
  std::unique_ptr<results::ResultsStore> store;
  // Both test and pause: 0 only looks at the flag, while kRetry sleeps but ends early once the
  // destructor sets it.
  const auto stopped = [this](std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> guard(lock_);
    return wake_.wait_for(guard, pause, [this] { return stop_; });
  };
  while (!stopped(std::chrono::milliseconds(0))) {
    if (!store) {
      results::StoreError error;
      store = results::ResultsStore::Open(store_, error, results::StoreUse::Ask);
      if (!store) {
        hub_.StoreDown(error.message);
        if (stopped(kRetry)) return;
        continue;
      }
      try {
        // Comes before StoreUp, because readers of the hub take that as the sign that changes are
        // being heard.
        store->connection().AwaitChange(std::chrono::milliseconds(0));  // begins to watch
      } catch (const results::StoreFailure& failure) {
        store.reset();
        hub_.StoreDown(failure.what());
        continue;
      }
      hub_.StoreUp();
      hub_.Changed();  // whatever came while it was away
    }
    try {
      if (store->connection().AwaitChange(kSlice)) hub_.Changed();
    } catch (const results::StoreFailure& failure) {
      store.reset();
      hub_.StoreDown(failure.what());
    }
  }
}

}  // namespace line
