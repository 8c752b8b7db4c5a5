// A run's JUnit report (quorvel --junit FILE, the station's junit_dir): the
// step records the runner hands its listeners, gathered and written whole when the run ends, whether it
// passed, failed or was interrupted. One test suite per board, one test
// case per script line (or the one command).
#pragma once

#include <string>
#include <vector>

#include "test_run/command.h"
#include "test_run/run_listener.h"
#include "junit/junit_report.h"
#include "locking/annotated_mutex.h"
#include "program/test_program.h"

namespace test_run {

class JunitRecording : public RunListener {
 public:
  // `steps` are the run's lines in order; `name` names the report (the
  // script, or the command).
  JunitRecording(std::vector<Command> steps, std::string name, std::string station, Tags tags,
                 std::string toolVersion);

  // The run's test program, a property of every suite; before the run begins.
  void SetProgram(program::TestProgram program) EXCLUDES(lock_);

  void Board(const BoardIdentity& identity) override EXCLUDES(lock_);
  void Result(const Row& row) override EXCLUDES(lock_);
  void End(const RunEnd& end) override EXCLUDES(lock_);

  // The report as it stands: a line without rows is skipped ("not run"),
  // one with an interrupted row an error, one with a failed row a failure
  // (a value outside its expectation) or an error (no reply, a board
  // error). A run that never reached a board is one error case saying why.
  junit::Report Report(const std::string& library) const EXCLUDES(lock_);

 private:
  struct BoardRows {
    BoardIdentity identity;
    std::vector<StepRecord> rows;
    std::optional<RunEnd> end;
  };
  junit::TestSuite Suite(const BoardRows& board, const std::string& library) const REQUIRES(lock_);
  // program, revision and the hashes, as suite properties.
  void AddProgram(std::vector<junit::Property>& properties) const REQUIRES(lock_);

  std::vector<Command> steps_;
  std::string name_;
  std::string station_;
  Tags tags_;
  std::string toolVersion_;
  mutable locking::Mutex lock_;
  std::vector<BoardRows> boards_ GUARDED_BY(lock_);
  std::optional<RunEnd> runEnd_ GUARDED_BY(lock_);  // an end before any board was driven
  program::TestProgram program_ GUARDED_BY(lock_);
};

}  // namespace test_run
