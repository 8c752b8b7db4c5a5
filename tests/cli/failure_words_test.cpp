// The tool's words for the board client's failures: each fact the client
// carries shows in the detail, and what would fix it is said in the tool's
// option names.
#include "test_run/failure_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using board_client::Event;
using board_client::Failure;
using board_client::Fix;

Failure Made(Event event, Fix fix = Fix::None) {
  Failure failure;
  failure.error = board_client::Error::NoReply;
  failure.event = event;
  failure.fix = fix;
  failure.board = 2;
  failure.frame = "PI01";
  failure.next = "PO0100";
  failure.reply = "ER02\r";
  failure.timeoutMs = 200;
  failure.cause = "the board answered ER02";
  failure.location = "1-1.4";
  failure.now = "1-1.3";
  failure.valueName = "port value";
  return failure;
}

TEST(FailureWords, EachEventIsWordedWithItsFacts) {
  struct Case {
    Failure failure;
    std::vector<std::string> said;
  };
  for (const Case& c : std::vector<Case>{
           {Made(Event::OpenFailed), {"cannot open board 2: ", "the board answered ER02"}},
           {Made(Event::Replugged, Fix::RunAgain), {"instance 2 is now at 1-1.3, not at 1-1.4", "(run again to find"}},
           {Made(Event::InterruptedWaiting), {"while waiting for the reply to PI01"}},
           {Made(Event::OutOfStep), {"no reply within 200 ms to PI01", "; PO0100 was not sent", "; meanwhile the board"}},
           {Made(Event::NoReply, Fix::LeaveNoReply), {"no reply within 200 ms", "give --no-reply"}},
           {Made(Event::Refused, Fix::MatchChecksum), {"the board answered ER02", "give --checksum exactly when"}},
           {Made(Event::Refused, Fix::DropChecksum), {"leave --checksum out"}},
           {Made(Event::RefusedUnwaited), {"(to PI01, sent without waiting for its reply)"}},
           {Made(Event::NotAValue), {"the reply \"ER02\\r\" holds no port value"}},
       }) {
    const std::string detail = test_run::FailureDetail(c.failure);
    for (const std::string& part : c.said) EXPECT_NE(detail.find(part), std::string::npos) << part << " in " << detail;
  }
  // Without a fix, none is offered.
  EXPECT_EQ(test_run::FailureDetail(Made(Event::NoReply)), "no reply within 200 ms");
  // A new event left unworded would say nothing.
  for (int event = static_cast<int>(Event::Said); event <= static_cast<int>(Event::NotAValue); ++event) {
    if (static_cast<Event>(event) == Event::InterruptedBefore) continue;  // the stop point says it: before anything
    EXPECT_FALSE(test_run::FailureDetail(Made(static_cast<Event>(event))).empty()) << event;
  }
}

}  // namespace
