// What a run's names may be: the check every front end makes at its door,
// and the proof that what it lets through a PostgreSQL store takes (the
// longest names, in four-byte characters, through the store's indexes).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "results/results_store.h"
#include "results/run_names.h"
#include "results/private_postgres.h"

namespace {

using results::NameKind;
using results::NameProblem;

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

const std::string kFourBytes = "\xF0\x9F\x98\x80";  // U+1F600, the widest UTF-8 character

TEST(RunNames, EachNameIsUtf8WithoutNulAndAtMost200Characters) {
  const struct {
    NameKind kind;
    std::string text;
    std::string problem;  // "" when accepted, else a part of the reason
  } cases[] = {
      {NameKind::Unit, "SN-0001", ""},
      {NameKind::Unit, "", ""},
      {NameKind::Unit, Repeat(kFourBytes, 200), ""},
      {NameKind::Unit, Repeat("x", 201), "unit is 201 characters long; at most 200"},
      {NameKind::Station, Repeat("\xC3\xA9", 201), "station is 201 characters long; at most 200"},
      {NameKind::Station, "caf\xE9", "station is not UTF-8 (byte 0xE9 at byte 4)"},
      {NameKind::Location, "sim-\xC0\xAF", "location is not UTF-8 (byte 0xC0 at byte 5)"},  // overlong '/'
      {NameKind::TagKey, "\xED\xA0\x80", "tag key is not UTF-8"},                         // a surrogate
      {NameKind::TagValue, std::string("a\0b", 3), "tag value holds a NUL character"},
      {NameKind::TagValue, "\xE3\x83", "tag value is not UTF-8"},  // cut short
  };
  for (const auto& c : cases) {
    const std::string problem = NameProblem(c.kind, c.text);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << c.text.size() << " bytes";
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

TEST(RunNames, TagsAreBoundedInNumberAndCheckedInLinearTime) {
  std::vector<std::pair<std::string, std::string>> tags;
  for (int i = 0; i < 100; ++i) tags.emplace_back("k" + std::to_string(i), "v");
  EXPECT_EQ(results::TagsProblem(tags), "");
  tags.emplace_back("k100", "v");
  EXPECT_EQ(results::TagsProblem(tags), "101 tags; a run carries at most 100");

  EXPECT_NE(results::TagsProblem({{"lot", "1"}, {"op", "a"}, {"lot", "2"}}).find("the key lot is given twice"),
            std::string::npos);
  EXPECT_NE(results::TagsProblem({{"", "1"}}).find("no key"), std::string::npos);
  EXPECT_NE(results::TagsProblem({{"lot", "L\xFF"}}).find("tag lot: tag value is not UTF-8"), std::string::npos);

  // Far more than the bound is refused at once, not after comparing them.
  std::vector<std::pair<std::string, std::string>> flood(200000, {"k", "v"});
  EXPECT_EQ(results::TagsProblem(flood), "200000 tags; a run carries at most 100");
}

// The longest names the door lets through, each character four bytes, go
// into PostgreSQL's indexed columns and come back whole.
TEST(RunNames, TheLongestNamesAreStoredByPostgreSql) {
  auto& server = testing_support::PrivatePostgres::Shared();
  const results::StoreUrl url{results::StoreUrl::Kind::Postgres, server.Uri(server.NewDatabase())};
  results::StoreError error;
  auto store = results::ResultsStore::Open(url, error);
  ASSERT_TRUE(store) << error.message;

  const std::string longest = Repeat(kFourBytes, 200);
  results::Run run;
  run.id = "6f1c2a3e-8b4d-4e5f-9a0b-1c2d3e4f5a6b";
  run.unit = longest;
  run.station = longest;
  run.location = longest;
  run.started = run.ended = results::Clock::now();
  run.result = results::RunResult::Pass;
  for (int i = 0; i < 100; ++i) {
    run.tags.emplace_back(Repeat(kFourBytes, 197) + std::to_string(100 + i), longest);
  }
  ASSERT_EQ(NameProblem(NameKind::Unit, run.unit), "");
  ASSERT_EQ(results::TagsProblem(run.tags), "");
  const auto failed = store->Write(run);
  ASSERT_FALSE(failed) << failed->message;

  std::vector<results::Run> runs;
  ASSERT_FALSE(store->History(longest, runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].station, longest);
  EXPECT_EQ(runs[0].location, longest);
  EXPECT_EQ(runs[0].tags.size(), 100u);
}

}  // namespace
