// The answers of the window pages, kept until the store's next change.
//
// What "the store has not changed" means is the live watcher's (live.h): an
// answer is kept only while the watcher listens, and belongs to the hub's
// state it was made in (its count of changes and of the watcher's starts).
// A change the watcher hears, a watcher that lost its connection or has
// not yet made it, and one that listens again after a drop (whose notices
// in between are lost) each end every kept answer; while the watcher does
// not listen nothing is kept nor served. A request that asks what another
// is already asking the store, in the same state, waits for that answer
// rather than asking again. Bounded in answers and bytes: the least lately
// used go first, and an answer larger than the bound is not kept.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "line_dashboard/live.h"
#include "locking/annotated_mutex.h"

namespace line {

// An answer as it is sent: only a 200 is kept.
struct MadeAnswer {
  int status = 0;
  std::string body;
  std::string type;
};

// Where an answer came from: kept, shared with a request asking the same,
// or made for this request.
enum class AnswerSource { Kept, Shared, Made };

class AnswerCache {
 public:
  struct Bounds {
    std::size_t answers;
    std::size_t bytes;  // of the questions and the answers' bodies
  };
  AnswerCache(LiveHub& hub, Bounds bounds);

  // The answer to `question` (a text naming everything the answer depends
  // on): kept, shared, or made here by `make`, which asks the store and may
  // be called on several threads at once for different questions. An
  // exception from `make` reaches its caller; requests waiting for that
  // answer then make their own.
  std::shared_ptr<const MadeAnswer> Answer(const std::string& question, const std::function<MadeAnswer()>& make,
                                           AnswerSource& source) EXCLUDES(lock_);

  std::size_t Answers() EXCLUDES(lock_);
  std::size_t Bytes() EXCLUDES(lock_);

 private:
  // The hub's state an answer was made in; answers of another are never served.
  struct Version {
    long changes = 0;
    long watches = 0;
    bool listening = false;
    bool operator==(const Version&) const = default;
  };
  struct Flight {
    Version version;
    bool finished = false;
    std::shared_ptr<const MadeAnswer> answer;  // null when its making threw
  };
  struct Kept {
    std::shared_ptr<const MadeAnswer> answer;
    std::list<std::string>::iterator used;  // its place in used_
  };

  Version Current() REQUIRES(lock_);  // the hub's, read under this lock
  // Drops every kept answer when the hub's state is not the one they were made in.
  void Follow(const Version& now) REQUIRES(lock_);
  // Hands the flight's answer (null: its making threw) to those waiting for it.
  void Land(const std::string& question, const std::shared_ptr<Flight>& flight,
            std::shared_ptr<const MadeAnswer> answer) REQUIRES(lock_);
  void Keep(const std::string& question, std::shared_ptr<const MadeAnswer> answer) REQUIRES(lock_);
  void Drop(std::unordered_map<std::string, Kept>::iterator kept) REQUIRES(lock_);

  LiveHub& hub_;
  const Bounds bounds_;
  locking::Mutex lock_;
  locking::ConditionVariable landed_;  // a flight finished
  Version version_ GUARDED_BY(lock_);
  std::unordered_map<std::string, Kept> kept_ GUARDED_BY(lock_);
  std::list<std::string> used_ GUARDED_BY(lock_);  // the kept questions, most lately used first
  std::size_t bytes_ GUARDED_BY(lock_) = 0;
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights_ GUARDED_BY(lock_);
};

}  // namespace line
