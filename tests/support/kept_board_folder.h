// A private runtime folder per test, in which quorvel (on its simulated
// board) and quorvel-board run as separate processes on the user's kept
// board: the board is found in the folder as the last program left it.
// The including test target defines QUORVEL_EXE and PANEL_EXE.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace testing_support {

class KeptBoardFolder : public ::testing::Test {
 protected:
  explicit KeptBoardFolder(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override { runtime = MakeTestFolder(prefix_); }
  void TearDown() override { std::filesystem::remove_all(runtime); }

  // The environment of every program of the test, after `extra`; the
  // private panel is taken away, so that the board is the kept one.
  std::vector<std::string> Env(std::vector<std::string> extra = {}) const {
    extra.insert(extra.end(), {"XDG_RUNTIME_DIR=" + runtime.string(), "QUORVEL_SIM_PANEL", "QUORVEL_SIM_QUIET=1",
                               "LC_ALL=C.UTF-8"});
    return extra;
  }
  Finished Quorvel(std::vector<std::string> args, const std::vector<std::string>& env = {},
                   const std::string& input = {}) {
    args.insert(args.begin(), {QUORVEL_EXE, "--sim"});
    return RunToEnd(args, Env(env), input);
  }
  Finished Board(std::vector<std::string> args) {
    args.insert(args.begin(), PANEL_EXE);
    return RunToEnd(args, Env({"QT_QPA_PLATFORM=offscreen"}));
  }
  std::filesystem::path State() const { return runtime / "quorvel-board-0.state"; }
  std::string StateText() const {
    std::ifstream in(State());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path runtime;

 private:
  std::string prefix_;
};

}  // namespace testing_support
