// The dashboard's kept answers against a hub driven by hand: kept until a
// change, never served nor kept while the watcher does not listen or after
// it listened anew, bounded, and shared by requests asking at once, never
// older than what the request knew when it asked.
#include "line_dashboard/answer_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using line::AnswerCache;
using line::AnswerSource;
using line::LiveHub;
using line::MadeAnswer;

constexpr AnswerCache::Bounds kRoomy{.answers = 100, .bytes = 1 << 20};

// A cache over a hub, its answers counted as they are made.
class Cached : public ::testing::Test {
 protected:
  // Asks `question`; the answer made says how many were made before it.
  AnswerSource Ask(const std::string& question, int status = 200) {
    AnswerSource source;
    cache.Answer(
        question, [&] { return MadeAnswer{.status = status, .body = std::to_string(made++), .type = "text/plain"}; },
        source);
    return source;
  }
  LiveHub hub;
  AnswerCache cache{hub, kRoomy};
  int made = 0;
};

TEST_F(Cached, AnAnswerIsKeptUntilTheStoreChanges) {
  hub.StoreUp();
  EXPECT_EQ(Ask("/"), AnswerSource::Made);
  EXPECT_EQ(Ask("/"), AnswerSource::Kept);
  EXPECT_EQ(Ask("/api/summary"), AnswerSource::Made) << "each question apart";
  hub.Changed();
  EXPECT_EQ(Ask("/"), AnswerSource::Made);
  EXPECT_EQ(Ask("/"), AnswerSource::Kept);
  EXPECT_EQ(cache.Answers(), 1u) << "the answers of before the change are dropped";
  EXPECT_EQ(made, 3);
}

// Notices that come while the watcher does not listen are lost: nothing is
// kept then, and nothing kept before is served once it listens again.
TEST_F(Cached, NothingIsServedWhileTheWatcherDoesNotListenNorFromBeforeItListenedAgain) {
  EXPECT_EQ(Ask("/"), AnswerSource::Made) << "not yet listening";
  EXPECT_EQ(Ask("/"), AnswerSource::Made);
  hub.StoreUp();
  EXPECT_EQ(Ask("/"), AnswerSource::Made);
  hub.StoreDown("PostgreSQL: the connection broke");
  EXPECT_EQ(Ask("/"), AnswerSource::Made);
  EXPECT_EQ(Ask("/"), AnswerSource::Made);
  EXPECT_EQ(cache.Answers(), 0u);
  hub.StoreUp();
  EXPECT_EQ(Ask("/"), AnswerSource::Made);
  EXPECT_EQ(Ask("/"), AnswerSource::Kept);
  // A drop and a new watch between two requests, no change heard: what was
  // kept is of the old watch.
  hub.StoreDown("gone");
  hub.StoreUp();
  EXPECT_EQ(Ask("/"), AnswerSource::Made);
  hub.Stop();
  EXPECT_EQ(Ask("/"), AnswerSource::Made) << "a server that ends keeps nothing";
}

TEST_F(Cached, OnlyAnAnswerMadeWithoutAChangeMeanwhileAndOfStatus200IsKept) {
  hub.StoreUp();
  AnswerSource source;
  cache.Answer(
      "/",
      [&] {
        hub.Changed();  // a run committed while the store was read
        return MadeAnswer{.status = 200, .body = "before it", .type = "text/html"};
      },
      source);
  EXPECT_EQ(source, AnswerSource::Made);
  EXPECT_EQ(Ask("/"), AnswerSource::Made);
  EXPECT_EQ(Ask("/steps/x", 503), AnswerSource::Made);
  EXPECT_EQ(Ask("/steps/x", 503), AnswerSource::Made) << "a refusal is not kept";
  EXPECT_EQ(Ask("/steps/x", 404), AnswerSource::Made);
}

TEST(AnswerCacheBounds, AFullCacheDropsTheLeastLatelyUsedAndStaysWithinItsBounds) {
  LiveHub hub;
  hub.StoreUp();
  AnswerCache cache(hub, {.answers = 3, .bytes = 100});
  const auto ask = [&cache](const std::string& question, std::size_t size) {
    AnswerSource source;
    cache.Answer(question, [size] { return MadeAnswer{.status = 200, .body = std::string(size, 'x'), .type = "t"}; },
                 source);
    return source;
  };
  for (const char* question : {"a", "b", "c"}) EXPECT_EQ(ask(question, 10), AnswerSource::Made);
  EXPECT_EQ(ask("a", 10), AnswerSource::Kept);
  EXPECT_EQ(ask("d", 10), AnswerSource::Made);
  EXPECT_EQ(cache.Answers(), 3u);
  EXPECT_EQ(ask("b", 10), AnswerSource::Made) << "b was the least lately used";
  EXPECT_EQ(ask("a", 10), AnswerSource::Kept);
  for (int i = 0; i < 50; ++i) {
    ask("q" + std::to_string(i), 30);
    EXPECT_LE(cache.Answers(), 3u);
    EXPECT_LE(cache.Bytes(), 100u);
  }
  EXPECT_EQ(cache.Answers(), 3u) << "three of 31 bytes fit in 100";
  EXPECT_EQ(ask("big", 100), AnswerSource::Made);
  EXPECT_EQ(ask("big", 100), AnswerSource::Made) << "an answer larger than the bound is not kept";
  EXPECT_EQ(cache.Answers(), 3u);
}

// Requests asking the same at once: one asks the store, the others share
// its answer; one whose making throws leaves them to make their own.
TEST(AnswerCacheThreads, RequestsAskingTheSameAtOnceShareOneMaking) {
  for (const bool firstThrows : {false, true}) {
    LiveHub hub;
    hub.StoreUp();
    AnswerCache cache(hub, kRoomy);
    constexpr int kRequests = 16;
    std::atomic<int> arrived{0}, makings{0}, thrown{0};
    std::vector<std::shared_ptr<const MadeAnswer>> answers(kRequests);
    std::vector<std::thread> requests;
    for (int r = 0; r < kRequests; ++r) {
      requests.emplace_back([&, r] {
        ++arrived;
        AnswerSource source;
        try {
          answers[r] = cache.Answer(
              "/",
              [&] {
                while (arrived < kRequests) std::this_thread::yield();  // the others ask meanwhile
                if (makings++ == 0 && firstThrows) throw std::runtime_error("the store failed");
                return MadeAnswer{.status = 200, .body = "the line", .type = "text/html"};
              },
              source);
        } catch (const std::runtime_error&) {
          ++thrown;
        }
      });
    }
    for (auto& request : requests) request.join();
    EXPECT_EQ(makings, firstThrows ? 2 : 1);
    EXPECT_EQ(thrown, firstThrows ? 1 : 0);
    // Every request but the one that threw has the one answer made.
    std::shared_ptr<const MadeAnswer> one;
    int answered = 0;
    for (const auto& answer : answers) {
      if (!answer) continue;
      if (!one) one = answer;
      EXPECT_EQ(answer, one);
      ++answered;
    }
    EXPECT_EQ(answered, kRequests - thrown);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->body, "the line");
  }
}

// Many questions asked while the store keeps changing: every answer served
// was made at a change the request already knew of, or later.
TEST(AnswerCacheThreads, NoAnswerIsOlderThanTheChangesHeardBeforeItWasAsked) {
  LiveHub hub;
  hub.StoreUp();
  AnswerCache cache(hub, {.answers = 4, .bytes = 1 << 16});
  std::atomic<bool> stop{false};
  std::atomic<int> stale{0}, served{0};
  std::thread changes([&] {
    for (int i = 0; i < 2000; ++i) {
      hub.Changed();
      if (i % 500 == 0) {
        hub.StoreDown("away");
        hub.StoreUp();
      }
      std::this_thread::yield();
    }
    stop = true;
  });
  std::vector<std::thread> requests;
  for (int r = 0; r < 8; ++r) {
    requests.emplace_back([&, r] {
      for (int i = 0; !stop; ++i) {
        const long known = hub.Now().changes;
        AnswerSource source;
        const auto answer = cache.Answer(
            "q" + std::to_string((i + r) % 6),
            [&] { return MadeAnswer{.status = 200, .body = std::to_string(hub.Now().changes), .type = "t"}; }, source);
        if (std::stol(answer->body) < known) ++stale;
        ++served;
      }
    });
  }
  changes.join();
  for (auto& request : requests) request.join();
  EXPECT_GT(served, 0);
  EXPECT_EQ(stale, 0);
  EXPECT_LE(cache.Answers(), 4u);
}

}  // namespace
