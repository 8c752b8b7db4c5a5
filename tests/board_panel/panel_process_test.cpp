// quorvel-board as a separate process: what it answers without a window,
// and how it ends when asked to from outside.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;

// Runs quorvel-board, and the other desktop programs where the display is missing, as child
// processes and judges them by exit code, output and the files they leave. Two environments are
// used: Env() gives an offscreen platform and private folders, while kNoDisplay lists bare names,
// which removes those variables from the child. Commands that answer and stop are run to their
// end; the signal tests first wait until the panel listens, since only then are its socket and its
// orderly ending there to be checked.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
int Lines(const std::string& text) {
  int lines = 0;
  for (const char c : text) lines += c == '\n';
  return lines;
}

// Nothing that could give Qt a screen.
const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

// Gives each test empty runtime and config folders, so the socket and settings found there can
// only come from the program the test started.
class PanelProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. Tests within one process
    // share the name, so leftovers are removed first.
    dir = fs::temp_directory_path() / ("quorvel-panel-process-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "runtime");
    fs::create_directories(dir / "config");
    // A runtime folder is meant to be open to its owner alone; replace sets exactly those
    // permissions whatever the umask left.
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> Env() const {
    return {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
            "XDG_CONFIG_HOME=" + (dir / "config").string(), "QUORVEL_SIM_QUIET=1"};
  }
  // Waits (bounded) until the panel says it is listening.
  static bool WaitUntilListening(ChildProcess& panel) {
    // At most 3000 rounds of 10 ms, about thirty seconds. Wait is the pause and also tells when
    // the panel has ended, in which case it will never listen.
    for (int i = 0; i < 3000; ++i) {
      if (panel.Err().find("listening on") != std::string::npos) return true;
      if (panel.Wait(10ms)) return false;
    }
    return false;
  }
  fs::path Socket() const { return dir / "runtime" / "quorvel-board.sock"; }
  fs::path Settings() const { return dir / "config" / "quorvel" / "quorvel-board.ini"; }

  fs::path dir;
};

struct InformationCase {
  const char* argument;
  const char* startsWith;
};

// WithParamInterface adds the parameter to a fixture that already derives from Test; TestWithParam
// would bring in a second Test base.
class PanelInformation : public PanelProcess, public ::testing::WithParamInterface<InformationCase> {};

TEST_P(PanelInformation, IsAnsweredOnStandardOutputWithoutAWindow) {
  // Without any display: opening a window would fail, so an answer proves
  // that none was opened.
  const auto r = testing_support::RunToEnd({PANEL_EXE, GetParam().argument}, kNoDisplay);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(r.out.rfind(GetParam().startsWith, 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(Socket())) << "no board was served";
}

// The version case includes the newline, so nothing may follow the number on that line.
INSTANTIATE_TEST_SUITE_P(Options, PanelInformation,
                         ::testing::Values(InformationCase{"--help", "Usage: quorvel-board"},
                                           InformationCase{"-h", "Usage: quorvel-board"},
                                           InformationCase{"--version", "quorvel-board " QUORVEL_VERSION "\n"}));

TEST_F(PanelProcess, HelpNamesTheSignalsThatEndIt) {
  const auto r = testing_support::RunToEnd({PANEL_EXE, "--help"}, kNoDisplay);
  for (const char* said : {"SIGTERM", "--version", "QUORVEL_SIM_"}) {
    EXPECT_NE(r.out.find(said), std::string::npos) << said;
  }
}

struct SignalCase {
  int number;
  const char* name;
};

class PanelSignal : public PanelProcess, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(PanelSignal, EndsItCleanly) {
  ChildProcess panel({PANEL_EXE}, Env());
  ASSERT_TRUE(WaitUntilListening(panel)) << panel.Err();
  ASSERT_TRUE(fs::exists(Socket()));
  // Makes the check at the end meaningful: settings found after the signal must have been written
  // by this run.
  EXPECT_FALSE(fs::exists(Settings())) << "a first run has no saved place";
  panel.Signal(GetParam().number);
  ASSERT_TRUE(panel.Wait(60s)) << "the panel did not end on " << GetParam().name;
  // An exit code of 0 shows that the panel caught the signal and left its event loop normally; the
  // default action would have killed it before it could remove the socket or save its place.
  EXPECT_EQ(panel.ExitCode(), 0) << panel.Err();
  EXPECT_NE(panel.Err().find(std::string(GetParam().name) + " received; ending"), std::string::npos) << panel.Err();
  EXPECT_FALSE(fs::exists(Socket())) << "the socket is removed";
  EXPECT_NE(ReadFile(Settings()).find("geometry="), std::string::npos) << "the window's place is saved";
}

// The last argument names each case after its signal, so a failure reads SIGHUP instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Signals, PanelSignal,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGINT, "SIGINT"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// A command line that is none of the usage lines is refused before any
// window or board is thought of: exit 2, the usage lines, whether or not a
// display is at hand.
struct MisuseCase {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MisuseCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const MisuseCase& c, std::ostream* out) { *out << c.name; }

class PanelMisuse : public PanelProcess, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(PanelMisuse, IsRefusedWithTheUsageAndStatusTwo) {
  std::vector<std::string> argv = {PANEL_EXE};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  // Both rounds must give the same answer, which shows that the refusal does not depend on a
  // display.
  for (const bool display : {false, true}) {
    std::vector<std::string> env = display ? Env() : kNoDisplay;
    // Gives the round without a display the private folder that Socket() looks in; Env() already
    // names the same one.
    env.push_back("XDG_RUNTIME_DIR=" + (dir / "runtime").string());
    const auto r = testing_support::RunToEnd(argv, env);
    EXPECT_EQ(r.exitCode, 2) << (display ? "with" : "without") << " a display: " << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: quorvel-board"), std::string::npos) << r.err;
    // A complaint about the display here would mean that it was looked for before the command line
    // was judged.
    EXPECT_EQ(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(Socket())) << "no board was served";
  }
}

// Test names may hold only letters, digits and underscores, so each case carries a name of its own
// beside arguments such as --bogus. Names must also be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, PanelMisuse,
    ::testing::Values(MisuseCase{"TypoOfState", {"stat"}, "unknown word 'stat'"},
                      MisuseCase{"UnknownOption", {"--bogus"}, "unknown option '--bogus'"},
                      MisuseCase{"UnknownShortOption", {"-x"}, "unknown option '-x'"},
                      MisuseCase{"WordAfterInstance", {"--instance", "1", "sett"}, "unknown word 'sett'"},
                      MisuseCase{"StateWithWords", {"state", "now"}, "state takes no words"},
                      MisuseCase{"FormatWithoutState", {"--format", "json"}, "--format goes with state"},
                      MisuseCase{"TwoThingsAtOnce", {"--headless", "--power-cycle"}, "one at a time"},
                      MisuseCase{"OptionWithoutValue", {"--instance"}, "--instance needs a value"},
                      MisuseCase{"QtOptionOffTheWindow", {"--headless", "-platform", "offscreen"},
                                 "for the window only"}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

// Every desktop program meets a missing display with one line, not an abort.
struct NoDisplayCase {
  const char* program;
  std::vector<std::string> args;
  const char* hint;
};

class NoDisplay : public PanelProcess, public ::testing::WithParamInterface<NoDisplayCase> {};

TEST_P(NoDisplay, IsOneLineAndStatusOne) {
  std::vector<std::string> argv = {GetParam().program};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  std::vector<std::string> env = kNoDisplay;
  env.push_back("XDG_RUNTIME_DIR=" + (dir / "runtime").string());
  // Replaces any inherited library path with a folder that is not there; the single line must
  // still be about the display.
  env.push_back("LD_LIBRARY_PATH=/nonexistent");
  const auto r = testing_support::RunToEnd(argv, env);
  // An abort inside Qt would end the process by a signal and not with this status.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // Exactly one newline leaves no room for further messages from Qt or the loader.
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("no display: neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(GetParam().hint), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(Socket())) << "the panel served no board";
}

// Each hint is a fragment of that program's own advice, so rewording a message means changing its
// entry here.
INSTANTIATE_TEST_SUITE_P(Programs, NoDisplay,
                         ::testing::Values(NoDisplayCase{CONSOLE_EXE, {}, "QT_QPA_PLATFORM=offscreen"},
                                           NoDisplayCase{PANEL_EXE, {}, "quorvel-board --headless"},
                                           NoDisplayCase{STATION_EXE, {"--sim"}, "desktop session"}));

}  // namespace
