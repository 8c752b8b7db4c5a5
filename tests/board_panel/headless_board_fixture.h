// What the tests of a headless `quorvel-board` share: a private runtime
// folder of the test's own (where the board keeps its socket and state), no
// display at all, and the board, quorvel and quorvel-board's commands run as
// separate processes in it. PANEL_EXE and QUORVEL_EXE name the programs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace headless_testing {

class HeadlessBoardTest : public ::testing::Test {
 protected:
  explicit HeadlessBoardTest(std::string folderPrefix) : folderPrefix_(std::move(folderPrefix)) {}

  void SetUp() override { runtime = testing_support::MakeTestFolder(folderPrefix_); }
  void TearDown() override {
    board.reset();
    std::filesystem::remove_all(runtime);
  }
  // The environment every program of the test runs in, plus `extra`.
  std::vector<std::string> Env(std::vector<std::string> extra = {}) const {
    // No display at all: the headless board must not need one.
    extra.insert(extra.end(), {"XDG_RUNTIME_DIR=" + runtime.string(), "QUORVEL_SIM_PANEL", "QUORVEL_SIM_QUIET=1",
                               "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL=C.UTF-8"});
    return extra;
  }
  // Starts the board (argv, by default `quorvel-board --headless`) and waits
  // for its first line.
  void StartBoardProcess(std::vector<std::string> argv, const std::vector<std::string>& env = {}) {
    if (argv.empty()) argv = {PANEL_EXE, "--headless"};
    board = std::make_unique<testing_support::ChildProcess>(argv, Env(env));
    board->AwaitFirstLine();
  }
  testing_support::Finished Quorvel(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {QUORVEL_EXE, "--sim"});
    return testing_support::RunToEnd(args, Env(env));
  }
  testing_support::Finished Board(std::vector<std::string> args) {
    args.insert(args.begin(), PANEL_EXE);
    return testing_support::RunToEnd(args, Env());
  }

  std::filesystem::path runtime;
  std::unique_ptr<testing_support::ChildProcess> board;

 private:
  std::string folderPrefix_;
};

}  // namespace headless_testing
