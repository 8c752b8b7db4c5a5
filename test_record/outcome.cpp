/*
 * Finds rows of kOutcomes by value, name, client error or exit status, in a scan where the first
 * fit wins.
 */
#include "test_record/outcome.h"

namespace test_record {

const OutcomeFacts& Facts(Outcome outcome) {
  for (const OutcomeFacts& facts : kOutcomes) {
    if (facts.outcome == outcome) return facts;
  }
  return kOutcomes[0];  // not reached: every outcome has its row (outcome_test)
}

std::optional<Outcome> ParseOutcome(std::string_view text) {
  for (const OutcomeFacts& facts : kOutcomes) {
    // Without the emptiness test an empty text would equal Pass's empty olderName and parse as
    // Pass.
    if (text == facts.name || (*facts.olderName && text == facts.olderName)) return facts.outcome;
  }
  return std::nullopt;
}

std::optional<Outcome> OutcomeOfClientError(std::string_view clientError) {
  for (const OutcomeFacts& facts : kOutcomes) {
    if (*facts.clientError && clientError == facts.clientError) return facts.outcome;
  }
  return std::nullopt;
}

std::optional<Outcome> OutcomeOfExit(int exitStatus) {
  for (const OutcomeFacts& facts : kOutcomes) {
    // Rows without a status hold -1; the sign test keeps a caller's -1 from matching Skipped.
    if (facts.exitStatus >= 0 && facts.exitStatus == exitStatus) return facts.outcome;
  }
  return std::nullopt;
}

}  // namespace test_record
