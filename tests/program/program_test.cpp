// A test program's pure parts: step names, the script's header, the limits
// file and its checks against the script, the scale, the digest.
#include <gtest/gtest.h>

#include <sstream>

#include "program/digest.h"
#include "program/limits.h"
#include "program/limits_file.h"
#include "program/script_header.h"
#include "program/step_name.h"
#include "program/test_program.h"

namespace {

using program::HeldStep;
using program::Limits;
using program::StepKind;

// An empty return means the name is accepted. The marks are '-', '_' and '.', a digit may come
// first, and 64 characters is the longest name taken: the next test refuses 65.
TEST(StepName, TakesLettersDigitsAndThreeMarks) {
  for (const char* name : {"loopback-B", "vref", "a.b_c-9", "X", "0"}) {
    EXPECT_EQ(program::StepNameProblem(name), "") << name;
  }
  EXPECT_EQ(program::StepNameProblem(std::string(64, 'a')), "");
}

// The message gives the position counted from 1, so the space in "loop back", at index 4, is
// character 5. A printable character is quoted as itself, others as their byte: "ü" is two bytes
// in UTF-8 and the first, 0xC3, is what gets reported.
TEST(StepName, RefusesAnythingElseSayingWhy) {
  struct Case {
    std::string name;
    std::string says;
  } cases[] = {
      {"", "is empty"},
      {"loop back", "holds ' ' at character 5"},
      {"vref:", "holds ':' at character 5"},
      {"ü", "holds 0xC3 at character 1"},
      {"tab\there", "holds 0x09 at character 4"},
      {std::string(65, 'a'), "is 65 characters long"},
  };
  for (const auto& c : cases) {
    const std::string why = program::StepNameProblem(c.name);
    EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
    // Whatever the particular fault, the message must also state the rule, so the reader learns
    // what a name may hold.
    EXPECT_NE(why.find("letters, digits"), std::string::npos) << why;
  }
}

TEST(StepName, UnnamedStepIsItsLineAndCommand) {
  EXPECT_EQ(program::UnnamedStepName(6, "in B"), "line 6: in B");
  EXPECT_EQ(program::UnnamedStepName(0, "adc 3"), "adc 3");
}

// The result is optional, and the difference matters: ":" yields an empty name that is present and
// can then be refused, while no value means the line is an ordinary unnamed command. The colon
// must end the first word, so "loopback-B:in" names nothing.
TEST(StepName, OnlyAFirstWordEndingInAColonNamesTheLine) {
  EXPECT_EQ(program::LeadingStepName({"loopback-B:", "in", "B"}), "loopback-B");
  EXPECT_EQ(program::LeadingStepName({":", "in", "B"}), "");  // named, by an empty name StepNameProblem refuses
  EXPECT_FALSE(program::LeadingStepName({"in", "B:"}));
  EXPECT_FALSE(program::LeadingStepName({"loopback-B:in", "B"}));
  EXPECT_FALSE(program::LeadingStepName({}));
}

TEST(StepName, ARepeatNamesBothLines) {
  program::StepNames names;
  EXPECT_EQ(names.Add("vref", 3), "");
  EXPECT_EQ(names.Add("loopback-B", 5), "");
  const std::string why = names.Add("vref", 9);
  EXPECT_NE(why.find("vref is given on line 3 and again on line 9"), std::string::npos) << why;
}

TEST(ScriptHeader, ReadsProgramAndRevision) {
  program::ScriptHeader header;
  EXPECT_TRUE(program::IsHeaderLine("  #: program = station-walk"));
  EXPECT_FALSE(program::IsHeaderLine("# program = station-walk"));
  // Blanks before the marker and around the value are dropped, but a '#' inside the value is kept
  // and does not start a comment. The arguments after the text are the line number, recorded in
  // the header, and whether a command has already been read.
  EXPECT_EQ(program::ReadHeaderLine("  #: program = station walk #2 ", 1, false, header), "");
  EXPECT_EQ(program::ReadHeaderLine("#:revision=2026.12-b", 3, false, header), "");
  EXPECT_EQ(header.program, "station walk #2");
  EXPECT_EQ(header.revision, "2026.12-b");
  EXPECT_EQ(header.programLine, 1);
  EXPECT_EQ(header.revisionLine, 3);
}

// The last case is broken UTF-8 because 0xC3 opens a two-byte sequence and '(' is not a
// continuation byte. A refused line must leave the header's program unset, hence a fresh header
// for every case.
TEST(ScriptHeader, RefusesWhatItCannotRead) {
  struct Case {
    std::string line;
    bool afterCommand;
    std::string says;
  } cases[] = {
      {"#: program = x", true, "comes before the script's first command"},
      {"#: programme = x", false, "'programme' is not a header key"},
      {"#: program x", false, "has no '='"},
      {"#: revision =  ", false, "revision is empty"},
      {"#: program = " + std::string(201, 'p'), false, "program is 201 characters long"},
      {"#: program = \xC3(", false, "program is not UTF-8"},
  };
  for (const auto& c : cases) {
    program::ScriptHeader header;
    const std::string why = program::ReadHeaderLine(c.line, 4, c.afterCommand, header);
    EXPECT_NE(why.find(c.says), std::string::npos) << c.line << ": " << why;
    EXPECT_FALSE(header.program);
  }
  program::ScriptHeader header;
  // A repeated key is refused and the first value stays, so the second line cannot silently rename
  // the program.
  ASSERT_EQ(program::ReadHeaderLine("#: program = a", 2, false, header), "");
  const std::string why = program::ReadHeaderLine("#: program = b", 5, false, header);
  EXPECT_NE(why.find("again (first on line 2)"), std::string::npos) << why;
  EXPECT_EQ(header.program, "a");
}

TEST(TestProgram, NameDefaultsToTheScriptsFileName) {
  EXPECT_EQ(program::DefaultProgramName("/srv/tests/station-walk.qv"), "station-walk.qv");
  EXPECT_EQ(program::DefaultProgramName("walk"), "walk");
  EXPECT_EQ(program::DefaultProgramName("-"), "-");
  EXPECT_EQ(program::DefaultProgramName(""), "-");
  // Order of precedence: the command line beats the script's header, which beats the station file.
  // With none of them given there is no value, and the caller has to supply a default.
  EXPECT_EQ(program::Nearest({.commandLine = std::nullopt, .header = "h", .stationFile = "s"}), "h");
  EXPECT_EQ(program::Nearest({.commandLine = "c", .header = "h", .stationFile = "s"}), "c");
  EXPECT_EQ(program::Nearest({.commandLine = std::nullopt, .header = std::nullopt, .stationFile = "s"}), "s");
  EXPECT_FALSE(program::Nearest({}));
}

TEST(Digest, IsSha256) {
  EXPECT_EQ(program::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(program::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Scale, IsLinearAndWrittenShortest) {
  const program::LinearScale volts{.scale = 0.0048876, .offset = 0.0, .units = "V"};
  // Exact comparison works here because 512 is a power of two: multiplying by it changes only the
  // exponent, so the product is the very double that 2.5024512 is read as.
  EXPECT_EQ(program::Scaled(volts, 512), 2.5024512);
  EXPECT_EQ(program::NumberText(program::Scaled(volts, 512)), "2.5024512");
  EXPECT_DOUBLE_EQ(program::Scaled({.scale = 0.5, .offset = -10.0, .units = "degC"}, 100), 40.0);
  EXPECT_EQ(program::NumberText(2.5), "2.5");
  EXPECT_EQ(program::NumberText(0.0048876), "0.0048876");
  EXPECT_EQ(program::NumberText(3), "3");
  // Limits are inclusive, so a reading equal to the low limit passes. An absent limit leaves that
  // side open, which is why -5 passes with only a high of 2.7.
  EXPECT_TRUE(program::WithinLimits(2.3, 2.3, 2.7));
  EXPECT_FALSE(program::WithinLimits(2.71, 2.3, 2.7));
  EXPECT_TRUE(program::WithinLimits(-5, std::nullopt, 2.7));
  EXPECT_NE(program::ScaleProblem({.scale = 0.0, .offset = 0.0, .units = "V"}), "");
  EXPECT_NE(program::ScaleProblem({.scale = 1.0, .offset = 0.0, .units = std::string(17, 'u')}), "");
  // Empty units are no problem to this check, though a limits file that writes units = "" is
  // refused, as a case further down shows.
  EXPECT_EQ(program::ScaleProblem({.scale = 1.0, .offset = 0.0, .units = ""}), "");
}

// Parses text as though it were a file; the name is only what the error messages begin with, as in
// "walk.limits:2: ".
program::LimitsFile Read(const std::string& text, const std::string& name = "walk.limits") {
  std::istringstream in(text);
  return program::ReadLimitsFile(in, name);
}

// Returns a new list on every call, so a test can let ApplyLimits change its copy and compare it
// with an untouched one. Tests pick steps by index, so keep the order: steps[1] is vref, whose
// script limits are 400 to 600. read-C has no expected byte, which the case of a mask without one
// relies on.
std::vector<HeldStep> WalkSteps() {
  Limits portFromScript;
  portFromScript.expect = 0x5A;
  Limits rangeFromScript;
  rangeFromScript.low = 400;
  rangeFromScript.high = 600;
  return {
      {.name = "loopback-B", .command = "in B", .kind = StepKind::Port, .limits = portFromScript},
      {.name = "vref", .command = "adc 3", .kind = StepKind::Measured, .limits = rangeFromScript},
      {.name = "line 7: adc 4", .command = "adc 4", .kind = StepKind::Measured, .limits = {}},
      {.name = "drive-A", .command = "out A 55", .kind = StepKind::Unchecked, .limits = {}},
      {.name = "read-C", .command = "in C", .kind = StepKind::Port, .limits = {}},
  };
}

// No texts give an empty string, so comparing with "" asserts that there are no errors and prints
// them if there are.
std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const auto& text : texts) all += text + "\n";
  return all;
}

// Limits merge one by one: vref takes its low from the file and keeps the script's high. A byte
// may be written as a hexadecimal string or as a TOML integer, and an unnamed step is reached by
// quoting its generated name.
TEST(LimitsFile, SetsAndReplacesTheScriptsLimits) {
  const auto file = Read(
      "# the walk's limits\n"
      "[loopback-B]\n"
      "expect = \"A5\"\n"
      "mask = 0x0F\n"
      "\n"
      "[vref]\n"
      "low = 2.3\n"
      "units = \"V\"\n"
      "scale = 0.0048876\n"
      "\n"
      "[\"line 7: adc 4\"]\n"
      "high = 1000\n");
  ASSERT_EQ(Joined(file.errors), "");
  EXPECT_EQ(file.sha256.size(), 64u);
  auto steps = WalkSteps();
  ASSERT_EQ(Joined(program::ApplyLimits(file, steps)), "");
  EXPECT_EQ(steps[0].limits.expect, 0xA5);
  EXPECT_EQ(steps[0].limits.mask, 0x0F);
  EXPECT_EQ(steps[1].limits.low, 2.3);
  EXPECT_EQ(steps[1].limits.high, 600);  // the script's, not given by the file
  ASSERT_TRUE(steps[1].limits.scale);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces. The file gives no offset, so it is 0.
  EXPECT_EQ(*steps[1].limits.scale, (program::LinearScale{.scale = 0.0048876, .offset = 0.0, .units = "V"}));
  EXPECT_EQ(steps[2].limits.high, 1000);
  EXPECT_FALSE(steps[2].limits.low);
  EXPECT_EQ(steps[3].limits, Limits{});
}

// Some problems show in the file alone, such as a key given twice; others need the script's steps.
// A low of 700 is wrong only because vref's high of 600 comes from the script, so the check runs
// on the merged limits.
TEST(LimitsFile, RefusesEachProblemNamingTheFileAndLine) {
  struct Case {
    std::string text;
    std::string says;
  } cases[] = {
      {"[vref]\nlow = 2.3\nlow = 2.4\n", "walk.limits:3: is not TOML"},
      {"[loopback-C]\nexpect = \"5A\"\n", "walk.limits:1: the script has no step named loopback-C"},
      {"[vref]\nexpect = \"5A\"\n", "walk.limits:2: expect is a limit of a port step (expect, mask); vref (adc 3) is a measured step"},
      {"[loopback-B]\n\nlow = 1\n", "walk.limits:3: low is a limit of a measured step"},
      {"[drive-A]\nhigh = 1\n", "drive-A (out A 55) is a step that is held to no limits"},
      {"[vref]\nlow = 700\n", "walk.limits:2: [vref]'s low 700 is above its high 600"},
      {"[vref]\nlow = 2\nhigh = 1\n", "walk.limits:2: [vref]'s low 2 is above its high 1"},
      {"[vref]\nlow = \"2.3\"\n", "walk.limits:2: low is a finite number"},
      {"[vref]\nhigh = nan\n", "walk.limits:2: high is a finite number"},
      {"[loopback-B]\nexpect = \"5G\"\n", "walk.limits:2: expect is one byte in hexadecimal"},
      {"[loopback-B]\nexpect = 256\n", "walk.limits:2: expect is one byte in hexadecimal"},
      {"[vref]\nlimit = 3\n", "walk.limits:2: 'limit' in [vref] is not a limit (expect, mask, low, high, units, scale, offset)"},
      {"[vref.5V]\nlow = 1\n", "a step name with a '.' is quoted: [\"vref.5V\"]"},
      {"vref = 3\n", "walk.limits:1: 'vref' is not a step's table"},
      {"[vref]\nunits = \"V\"\n", "walk.limits:2: [vref] gives units or an offset but no scale"},
      {"[vref]\nscale = 0\nunits = \"V\"\n", "walk.limits:2: [vref]: the scale is 0"},
      {"[vref]\nunits = \"\"\nscale = 1\n", "walk.limits:2: the units are empty"},
      {"[read-C]\nmask = \"0F\"\n", "walk.limits:2: mask only means something with expect"},
  };
  for (const auto& c : cases) {
    auto file = Read(c.text);
    auto steps = WalkSteps();
    // Limits are applied only when reading found no errors, so a case is answered by whichever
    // stage refuses it first.
    const std::string why = Joined(file.errors.empty() ? program::ApplyLimits(file, steps) : file.errors);
    EXPECT_NE(why.find(c.says), std::string::npos) << c.text << "-> " << why;
    EXPECT_EQ(steps[1].limits, WalkSteps()[1].limits) << c.text;  // a refused file changes nothing
  }
}

TEST(LimitsFile, NamesEveryProblemInTheFilesOrder) {
  auto file = Read("[vref]\nlow = \"x\"\n[zzz]\nhigh = 1\n[aaa]\nlow = 1\n[loopback-B]\nlow = 1\n");
  // A problem found while reading hides the unknown steps zzz and aaa, since ApplyLimits is not
  // reached.
  ASSERT_EQ(Joined(file.errors), "walk.limits:2: low is a finite number (2.5, or 3)\n");
  file = Read("[zzz]\nhigh = 1\n[aaa]\nlow = 1\n[loopback-B]\nlow = 1\n");
  auto steps = WalkSteps();
  const auto errors = program::ApplyLimits(file, steps);
  ASSERT_EQ(errors.size(), 3u) << Joined(errors);
  // rfind with position 0 matches only at the start of the text. zzz comes before aaa, so
  // alphabetical order would fail here.
  EXPECT_EQ(errors[0].rfind("walk.limits:1: ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1].rfind("walk.limits:3: ", 0), 0u) << errors[1];
  EXPECT_EQ(errors[2].rfind("walk.limits:6: ", 0), 0u) << errors[2];
}

TEST(LimitsFile, IsBounded) {
  // The text is one long TOML comment, so its length is the only thing to refuse.
  const auto file = Read(std::string(program::kLimitsMaxBytes + 1, '#'));
  ASSERT_EQ(file.errors.size(), 1u);
  EXPECT_NE(file.errors[0].find("walk.limits: is longer than 1024 KiB"), std::string::npos) << file.errors[0];
}

TEST(LimitsFile, CountsTheProblemsPastThoseItNames) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "[s" + std::to_string(i) + "]\nlow = \"x\"\n";
  const auto file = Read(text);
  // Of 30 problems 20 are named, and one closing line counts the other 10. Changing
  // kLimitsMaxReported means changing that 10 as well.
  ASSERT_EQ(file.errors.size(), program::kLimitsMaxReported + 1);
  EXPECT_EQ(file.errors.back(), "walk.limits: and 10 more problems");
}

}  // namespace
