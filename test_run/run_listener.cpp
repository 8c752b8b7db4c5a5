/*
 * Hands each event of a run to its listeners, one after another in the order given, and supplies
 * the times that go with it. Now stamps a beginning, and Result completes a row's record before
 * passing it on. The listeners are held by plain pointer and not owned, so they must outlive this
 * object.
 */
#include "test_run/run_listener.h"

#include <cmath>

namespace test_run {

namespace {

// Milliseconds to the microsecond: all a row's time can claim.
double Rounded(double ms) { return std::round(ms * 1000.0) / 1000.0; }

}  // namespace

const char* RunEndName(RunEnd::How how) {
  switch (how) {
    case RunEnd::How::Completed: return "completed";
    case RunEnd::How::Failed: return "failed";
    case RunEnd::How::Interrupted: return "interrupted";
  }
  return "unknown";
}

RunListeners::RunListeners(std::vector<RunListener*> listeners) : listeners_(std::move(listeners)) {}

Stamp RunListeners::Now() const {
  Stamp stamp;
  stamp.wallClock = test_record::Clock::now();
  // The steady clock keeps elapsed times right when the wall clock is set during a run. 1.23456 ms
  // becomes 1.235.
  stamp.elapsedMs =
      Rounded(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count());
  return stamp;
}

void RunListeners::Board(const BoardIdentity& identity) {
  for (RunListener* listener : listeners_) listener->Board(identity);
}

// The row is taken by value because its record is changed here, and every listener then sees the
// same times.
void RunListeners::Result(Row row) {
  row.step.ended = test_record::Clock::now();
  // Only started is filled in; startedMs stays empty, which still tells a listener that the step
  // never began.
  if (!row.step.startedMs) row.step.started = row.step.ended;
  for (RunListener* listener : listeners_) listener->Result(row);
}

void RunListeners::End(const RunEnd& end) {
  for (RunListener* listener : listeners_) listener->End(end);
}

void RunListeners::StepBegan(const StepStart& start) {
  for (RunListener* listener : listeners_) listener->StepBegan(start);
}

void RunListeners::Note(const Row& row, const std::string& text) {
  for (RunListener* listener : listeners_) listener->Note(row, text);
}

void RunListeners::Message(std::optional<int> board, const std::string& text) {
  for (RunListener* listener : listeners_) listener->Message(board, text);
}

void RunListeners::Library(const std::string& path, const std::string& kind) {
  const Stamp at = Now();
  for (RunListener* listener : listeners_) listener->Library(path, kind, at);
}

void RunListeners::AllEnded() {
  for (RunListener* listener : listeners_) listener->AllEnded();
}

bool RunListeners::Halted() const {
  for (const RunListener* listener : listeners_) {
    // One listener that can no longer go on is enough to stop the run for all.
    if (listener->Halted()) return true;
  }
  return false;
}

}  // namespace test_run
