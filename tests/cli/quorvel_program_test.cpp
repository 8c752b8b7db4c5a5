// quorvel's test program: named steps, the script's header, the limits
// file, A/D values in units; each in the rows, the JUnit report and the
// store, and each refusal before anything is sent. The program runs as a
// separate process on the simulated board.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/quorvel_fixture.h"
#include "program/digest.h"
#include "support/xmllint.h"

namespace {

namespace fs = std::filesystem;
using quorvel_testing::CsvRows;
using quorvel_testing::Lines;
using testing_support::Finished;
using testing_support::XPathText;

// The station walk: a header, named and unnamed steps; the fixture's divider
// on channel 3 reads 512.
constexpr const char* kWalk =
    "#: program = station-walk\n"
    "#: revision = 2026.12-b\n"
    "mode pio\n"
    "dir B 00\n"
    "out B 5A\n"
    "loopback-C: in C --expect 5A\n"
    "dir B FF\n"
    "mode adc\n"
    "vref: adc 3 --expect-range 480:540\n";

// Adds to the simulator fixture what these tests share: an environment kept inside the test's
// folder, a file writer, and one results store. A test writes its script and limits with Write,
// runs quorvel with Env, and reads a stored run back through RunOf.
class QuorvelProgram : public quorvel_testing::QuorvelSim {
 protected:
  // Callers' entries stand first and the fixed ones are appended. Despite being const it makes the
  // run folder on disk; repeated calls are harmless because create_directories accepts a folder
  // that exists.
  std::vector<std::string> Env(std::vector<std::string> more = {}) const {
    const fs::path run = dir / "run";
    fs::create_directories(run);
    // The runtime folder is set to owner-only access whatever the umask gave it; replace drops
    // group and other bits instead of adding to them.
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    more.insert(more.end(), {"XDG_RUNTIME_DIR=" + run.string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                             "QUORVEL_RESULTS", "QUORVEL_SIM_ADC=3:512"});
    return more;
  }
  // Binary mode keeps the bytes on disk equal to `text`, which the digest checks rely on. The
  // temporary stream closes at the end of its statement, so the file is complete before its path
  // is returned. An existing file of that name is overwritten.
  fs::path Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
  // The same address on every call within a test, so a run recorded through --results is the one
  // RunOf looks up later.
  std::string Store() const { return "sqlite:" + (dir / "results.db").string(); }
  // The one run of `unit` as `quorvel results --format json` gives it.
  nlohmann::json RunOf(const std::string& unit) {
    // The unit picks the run out, so a test gives its run a serial number of its own and passes
    // the same one here.
    const Finished r = Quorvel({"--results", Store(), "--format", "json", "results", "--unit", unit}, Env());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    EXPECT_EQ(lines.size(), 1u) << r.out;
    // A gtest ASSERT cannot be used in a function that returns a value, so an empty answer is
    // recorded as a failure above and yields JSON null here instead of calling front() on an empty
    // vector.
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.front());
  }
};

// The limits file replaces the script's, puts the A/D step in volts, and
// every output names each step by its identity and carries the program.
TEST_F(QuorvelProgram, TheLimitsFileHoldsTheNamedStepsAndEveryOutputSaysSo) {
  const fs::path script = Write("walk.txt", kWalk);
  // The two sections override key by key: vref gets new limits and a scale, while loopback-C gets
  // a mask and keeps the 5A its script line expects.
  const fs::path limits = Write("walk.toml",
                                "[vref]\nscale = 0.0048876\nunits = \"V\"\nlow = 2.3\nhigh = 2.7\n\n"
                                "[loopback-C]\nmask = \"0F\"\n");
  const fs::path junit = dir / "report.xml";
  const Finished r = Quorvel({"--format", "csv", "--results", Store(), "--unit", "SN1", "--limits", limits.string(),
                              "--junit", junit.string(), "run", script.string()},
                             Env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto rows = CsvRows(r.out);
  // The walk has seven steps, which fill rows 0 to 6 in script order; one more row comes on top of
  // them.
  ASSERT_EQ(rows.size(), 8u) << r.out;
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("program"), "station-walk");
    EXPECT_EQ(row.at("revision"), "2026.12-b");
  }
  EXPECT_EQ(rows[0].at("step"), "line 3: mode pio");
  EXPECT_EQ(rows[3].at("step"), "loopback-C");
  EXPECT_EQ(rows[3].at("mask"), "0F") << "the file's mask, the script's expected value";
  EXPECT_EQ(rows[3].at("expected"), "5A");
  const auto& vref = rows[6];
  EXPECT_EQ(vref.at("step"), "vref");
  EXPECT_EQ(vref.at("value"), "512") << "the count stays";
  // 512 x 0.0048876 = 2.5024512, which lies within 2.3 to 2.7. Held to the script's 480:540
  // instead, the scaled value would fail.
  EXPECT_EQ(vref.at("scaled"), "2.5024512");
  EXPECT_EQ(vref.at("units"), "V");
  EXPECT_EQ(vref.at("low"), "2.3") << "the file's limits, in volts, replace the script's counts";
  EXPECT_EQ(vref.at("high"), "2.7");

  EXPECT_EQ(testing_support::ValidateXml(junit, JUNIT_SCHEMA), "");
  const auto X = [&junit](const std::string& path) { return XPathText(junit, path); };
  // XPath counts from 1, so testcase 4 is rows[3] and testcase 7 is rows[6].
  EXPECT_EQ(X("//testcase[1]/@name"), "line 3: mode pio");
  EXPECT_EQ(X("//testcase[4]/@name"), "loopback-C");
  EXPECT_EQ(X("//testcase[7]/@name"), "vref");
  EXPECT_EQ(X("//property[@name='program']/@value"), "station-walk");
  EXPECT_EQ(X("//property[@name='revision']/@value"), "2026.12-b");
  EXPECT_EQ(X("//property[@name='limits_file']/@value"), limits.string());
  // A SHA-256 digest is 32 bytes, written as 64 hex digits.
  EXPECT_EQ(X("string-length(//property[@name='limits_sha256']/@value)"), "64");

  const nlohmann::json run = RunOf("SN1");
  EXPECT_EQ(run["program"], "station-walk");
  EXPECT_EQ(run["revision"], "2026.12-b");
  EXPECT_EQ(run["limits_file"], limits.string());
  EXPECT_EQ(run["limits_sha256"].get<std::string>().size(), 64u);
  // The digest is taken over the file's raw bytes, read in binary, so a changed comment or line
  // ending in a script or limits file gives another digest.
  const auto digestOf = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return program::Sha256Hex(bytes.str());
  };
  EXPECT_EQ(run["script_sha256"], digestOf(script));
  EXPECT_EQ(run["limits_sha256"], digestOf(limits));
  EXPECT_EQ(X("//property[@name='script_sha256']/@value"), digestOf(script));
}

// Out of its limits in volts: the step fails, its value said in its units
// and counts; the store keeps the count, the value in units and the limits.
TEST_F(QuorvelProgram, AScaledStepIsHeldToItsLimitsInItsUnits) {
  // With --scale the range is read in the step's units: 2.5024512 V is below 2.6, so the run ends
  // with exit 1, a failed step, rather than 2, a refused script.
  const fs::path script = Write("walk.txt", "mode adc\nvref: adc 3 --scale 0.0048876 --units V --expect-range 2.6:2.7\n");
  const Finished r = Quorvel({"--results", Store(), "--unit", "SN2", "run", script.string()}, Env());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("adc 3: 2.5024512 V (count 512) outside 2.6:2.7"), std::string::npos) << r.err;
  const nlohmann::json run = RunOf("SN2");
  EXPECT_EQ(run["program"], "walk.txt") << "no header, no --program: the script's file name";
  ASSERT_EQ(run["failing_steps"].size(), 1u);
  const nlohmann::json& step = run["failing_steps"][0];
  EXPECT_EQ(step["step"], "vref");
  // The store gives the count back as text but the scaled value and limits as numbers; the rows of
  // a live run, checked below, give the count as a number.
  EXPECT_EQ(step["value"], "512");
  EXPECT_EQ(step["scaled"], 2.5024512);
  EXPECT_EQ(step["units"], "V");
  EXPECT_EQ(step["low"], 2.6);
  EXPECT_EQ(step["high"], 2.7);

  // A sample from standard input's script, with an offset; one command alone is of the program "-".
  const Finished sample = Quorvel({"--format", "json", "run", "-"}, Env(),
                                  "mode adc\nadc 3 --scale 0.5 --offset -10 --units degC\n");
  ASSERT_EQ(sample.exitCode, 0) << sample.err;
  // Row 0 is `mode adc`, so the sample is row 1.
  const auto row = nlohmann::json::parse(Lines(sample.out).at(1));
  EXPECT_EQ(row["value"], 512);
  // The scale is applied before the offset: 512 x 0.5 - 10 = 246. The other order would give 251.
  EXPECT_EQ(row["scaled"], 246.0);
  EXPECT_EQ(row["units"], "degC");
  EXPECT_EQ(row["step"], "line 2: adc 3");
  const Finished alone = Quorvel({"--format", "json", "mode", "pio"}, Env());
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  const auto first = nlohmann::json::parse(Lines(alone.out).front());
  EXPECT_EQ(first["program"], "-");
  // With no script there is no line number, so the step is named by the command's text alone.
  EXPECT_EQ(first["step"], "mode pio");
}

// The command line names the program before the script's header, the
// header before the station's file.
TEST_F(QuorvelProgram, TheProgramIsNamedNearestTheRunFirst) {
  const fs::path script = Write("walk.txt", kWalk);
  fs::create_directories(dir / "config" / "quorvel");
  std::ofstream(dir / "config" / "quorvel" / "quorvel.toml") << "program = \"from-file\"\nrevision = \"9\"\n";
  // All three runs below share this environment, so the station's file is present each time and
  // loses whenever a nearer source names the program.
  const auto env = Env({"XDG_CONFIG_HOME=" + (dir / "config").string()});
  // Takes its arguments by value so the format options can be put in front. The first row is
  // enough, and an empty map stands in when there are none, so the comparisons fail without a
  // crash.
  const auto rowOf = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--format", "csv"});
    const Finished r = Quorvel(args, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto rows = CsvRows(r.out);
    return rows.empty() ? std::map<std::string, std::string>{} : rows.front();
  };
  auto row = rowOf({"run", script.string()});
  EXPECT_EQ(row["program"], "station-walk");
  EXPECT_EQ(row["revision"], "2026.12-b");
  row = rowOf({"--program", "given", "--revision", "1", "run", script.string()});
  EXPECT_EQ(row["program"], "given");
  EXPECT_EQ(row["revision"], "1");
  // This script has no header and no option is given, so the station's file decides. It also comes
  // before the script's file name, which would be plain.txt.
  row = rowOf({"run", Write("plain.txt", "mode pio\n").string()});
  EXPECT_EQ(row["program"], "from-file");
  EXPECT_EQ(row["revision"], "9");
}

// The station's file names the limits of its scripts, beside it; a command
// given alone is not held to them.
TEST_F(QuorvelProgram, TheStationsLimitsFileHoldsItsScripts) {
  const fs::path script = Write("walk.txt", kWalk);
  fs::create_directories(dir / "config" / "quorvel");
  // The limits path is relative and walk.toml lies beside this file, not beside the script, so the
  // test fails if it is looked up from the script's folder. The format set here also spares the
  // run a --format option.
  std::ofstream(dir / "config" / "quorvel" / "quorvel.toml") << "limits = \"walk.toml\"\nformat = \"csv\"\n";
  std::ofstream(dir / "config" / "quorvel" / "walk.toml") << "[vref]\nscale = 0.0048876\nunits = \"V\"\n"
                                                              "low = 2.3\nhigh = 2.7\n";
  const auto env = Env({"XDG_CONFIG_HOME=" + (dir / "config").string()});
  const Finished run = Quorvel({"run", script.string()}, env);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto rows = CsvRows(run.out);
  ASSERT_EQ(rows.size(), 8u) << run.out;
  EXPECT_EQ(rows[6].at("scaled"), "2.5024512");
  EXPECT_EQ(rows[6].at("low"), "2.3");
  // If the limits were applied here the command would be refused, because a section naming a step
  // that is absent, here vref, is an error with exit 2.
  const Finished alone = Quorvel({"in", "B"}, env);
  EXPECT_EQ(alone.exitCode, 0) << alone.err;
}

// Every refusal names the file and line, and comes before the first frame.
TEST_F(QuorvelProgram, AScriptOrLimitsFileThatCannotHoldIsRefusedBeforeAnythingIsSent) {
  const fs::path walk = Write("walk.txt", kWalk);
  struct Case {
    std::string script;  // empty: the walk
    std::string limits;  // empty: none
    std::vector<std::string> said;
  };
  // Some cases put the fault after valid steps, so the whole script must be checked before the
  // first is sent. One expects three messages from a single run: checking goes on past the first
  // fault. In the `low = 600` case the 540 comes from the script's own range, so limits are
  // compared after the two sources are merged.
  const std::vector<Case> cases{
      {"a: in B\nb: in C\na: adc 3\n", "", {"script.txt:3: the step name a is given on line 1 and again on line 3"}},
      {"in B\n#: program = late\n", "", {"script.txt:2: a header line ('#: KEY = VALUE') comes before"}},
      {"#: program = x\n#: release = 2\nin B\n", "", {"script.txt:2: 'release' is not a header key"}},
      {"loop back: in B\n", "", {"script.txt:1: 'loop' is not a command"}},
      {"vref!: adc 3\n", "", {"script.txt:1: the step name holds '!' at character 5"}},
      {"x:\n", "", {"script.txt:1: the step x names no command"}},
      {"adc 3 --units V\n", "", {"script.txt:1: --units: only means something with --scale"}},
      {"adc 3 --scale 0.01 --expect-range 2:x\n", "", {"script.txt:1: --expect-range: '2:x' is not LO:HI in the units"}},
      {"", "[vref]\nexpect = \"5A\"\n[nosuch]\nlow = 1\n[loopback-C]\nlow = 3\n",
       {"walk.toml:2: expect is a limit of a port step (expect, mask); vref (adc 3) is a measured step",
        "walk.toml:3: the script has no step named nosuch", "walk.toml:6: low is a limit of a measured step"}},
      {"", "[vref]\nlow = 600\n", {"walk.toml:2: [vref]'s low 600 is above its high 540"}},
      {"", "[vref]\nhigh = \n", {"walk.toml:2: is not TOML"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + c.limits);
    std::vector<std::string> args;
    // Left empty, the limits add no option at all; otherwise walk.toml is rewritten for this case,
    // replacing the previous one.
    if (!c.limits.empty()) args = {"--limits", Write("walk.toml", c.limits).string()};
    args.insert(args.end(), {"--results", Store(), "--unit", "SN9", "run",
                             c.script.empty() ? walk.string() : Script(c.script).string()});
    const Finished r = Quorvel(args, Env());
    EXPECT_EQ(r.exitCode, 2) << r.err;
    for (const std::string& said : c.said) EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_TRUE(Writes().empty()) << "a frame was sent";
    // The trace is removed so that frames from one case cannot be counted against the next;
    // removing a file that is not there is no error.
    fs::remove(Trace());
  }
  // Every case passed --results, so a missing database shows that the refusals came before the
  // store was created.
  EXPECT_FALSE(fs::exists(dir / "results.db")) << "a refused run is no run";
}

}  // namespace
