// The outcome table: every failure of the board client has its row (an
// unmapped one would silently become a board error), each exit status one
// first outcome, and the texts older stores hold read as the outcome they
// meant.
#include "test_record/outcome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "board_client/failure.h"
#include "test_run/status.h"

namespace {

using test_record::Outcome;

TEST(Outcomes, EveryFailureOfTheBoardClientHasItsRow) {
  // Every code of the board client's one vocabulary, first to last.
  for (int code = static_cast<int>(board_client::Error::None); code <= static_cast<int>(board_client::Error::Interrupted);
       ++code) {
    const auto error = static_cast<board_client::Error>(code);
    const auto outcome = board_client::OutcomeOf(error);
    ASSERT_TRUE(outcome.has_value()) << board_client::ErrorName(error) << " has no outcome";
    EXPECT_STREQ(test_record::Facts(*outcome).clientError, board_client::ErrorName(error));
    if (error != board_client::Error::None && error != board_client::Error::Interrupted) {
      EXPECT_STRNE(test_record::Facts(*outcome).exception, "") << board_client::ErrorName(error) << " raises nothing";
    }
  }
  EXPECT_EQ(test_run::StatusOf(board_client::Error::BadReply), test_run::Status::BoardError) << "exit 5, as a board error";
  EXPECT_EQ(test_run::StatusOf(board_client::Error::NoReply), test_run::Status::NoReply);
  EXPECT_EQ(test_run::StatusOf(board_client::Error::Interrupted), test_run::Status::Interrupted);
}

TEST(Outcomes, NamesAreOneVocabularyAndOlderStoredTextsReadAsTheirOutcome) {
  std::set<std::string> names;
  for (const test_record::OutcomeFacts& facts : test_record::kOutcomes) {
    EXPECT_TRUE(names.insert(facts.name).second) << facts.name << " names two outcomes";
    EXPECT_EQ(test_record::ParseOutcome(facts.name), facts.outcome) << facts.name;
    EXPECT_EQ(&test_record::Facts(facts.outcome), &facts);
  }
  EXPECT_EQ(test_record::ParseOutcome("fail"), Outcome::ExpectationFailed) << "the pytest plugin's older text";
  EXPECT_EQ(test_record::ParseOutcome("error"), Outcome::TestError);
  EXPECT_EQ(test_record::ParseOutcome("passed"), std::nullopt);
  // The tool's statuses are their outcomes' names, one per exit status.
  struct Case {
    test_run::Status status;
    const char* name;
    junit::Outcome junit;
  };
  for (const Case& c : {Case{test_run::Status::Ok, "ok", junit::Outcome::Passed},
                        Case{test_run::Status::ExpectationFailed, "expectation-failed", junit::Outcome::Failed},
                        Case{test_run::Status::Usage, "usage-error", junit::Outcome::Error},
                        Case{test_run::Status::CannotOpen, "cannot-open", junit::Outcome::Error},
                        Case{test_run::Status::NoReply, "no-reply", junit::Outcome::Error},
                        Case{test_run::Status::BoardError, "board-error", junit::Outcome::Error},
                        Case{test_run::Status::OutputFailed, "output-failed", junit::Outcome::Error},
                        Case{test_run::Status::Interrupted, "interrupted", junit::Outcome::Error}}) {
    EXPECT_STREQ(test_run::StatusName(c.status), c.name);
    const auto outcome = test_record::OutcomeOfExit(static_cast<int>(c.status));
    ASSERT_TRUE(outcome.has_value()) << c.name;
    EXPECT_EQ(test_record::Facts(*outcome).junit, c.junit) << c.name;
  }
}

}  // namespace
