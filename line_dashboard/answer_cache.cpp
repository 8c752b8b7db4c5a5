#include "line_dashboard/answer_cache.h"

#include <utility>

namespace line {

AnswerCache::AnswerCache(LiveHub& hub, Bounds bounds) : hub_(hub), bounds_(bounds) {}

AnswerCache::Version AnswerCache::Current() {
  const LiveState state = hub_.Now();
  return {.changes = state.changes, .watches = state.watches, .listening = state.storeUp && !state.stopping};
}

void AnswerCache::Follow(const Version& now) {
  if (now == version_) return;
  version_ = now;
  kept_.clear();
  used_.clear();
  bytes_ = 0;
}

std::shared_ptr<const MadeAnswer> AnswerCache::Answer(const std::string& question,
                                                      const std::function<MadeAnswer()>& make, AnswerSource& source) {
  // The hub's state is read under this lock, so that each holder of it sees
  // the same state as the one before or a later one.
  std::shared_ptr<Flight> flight;
  Version asked;
  {
    locking::MutexLock guard(lock_);
    asked = Current();
    Follow(asked);
    while (asked.listening) {
      if (const auto kept = kept_.find(question); kept != kept_.end()) {
        used_.splice(used_.begin(), used_, kept->second.used);
        source = AnswerSource::Kept;
        return kept->second.answer;
      }
      const auto flying = flights_.find(question);
      if (flying == flights_.end() || !(flying->second->version == asked)) break;
      const std::shared_ptr<Flight> shared = flying->second;
      while (!shared->finished) landed_.Wait(guard);
      if (shared->answer) {
        source = AnswerSource::Shared;
        return shared->answer;
      }
      // Its making threw: this request asks again (or finds another's).
    }
    if (asked.listening && asked == version_) {
      flight = std::make_shared<Flight>();
      flight->version = asked;
      flights_[question] = flight;  // an older state's flight is no longer joined
    }
  }
  std::shared_ptr<const MadeAnswer> answer;
  try {
    answer = std::make_shared<const MadeAnswer>(make());
  } catch (...) {
    locking::MutexLock guard(lock_);
    Land(question, flight, nullptr);
    throw;
  }
  source = AnswerSource::Made;
  locking::MutexLock guard(lock_);
  Land(question, flight, answer);
  // Kept only when nothing changed while it was made: a run committed after
  // the store read this answer is announced after that read began.
  const Version now = Current();
  Follow(now);
  if (flight && answer->status == 200 && now == asked) Keep(question, answer);
  return answer;
}

void AnswerCache::Land(const std::string& question, const std::shared_ptr<Flight>& flight,
                       std::shared_ptr<const MadeAnswer> answer) {
  if (!flight) return;
  flight->answer = std::move(answer);
  flight->finished = true;
  if (const auto flying = flights_.find(question); flying != flights_.end() && flying->second == flight) {
    flights_.erase(flying);
  }
  landed_.NotifyAll();
}

void AnswerCache::Keep(const std::string& question, std::shared_ptr<const MadeAnswer> answer) {
  const std::size_t size = question.size() + answer->body.size();
  if (size > bounds_.bytes || bounds_.answers == 0) return;
  if (const auto old = kept_.find(question); old != kept_.end()) Drop(old);
  while (!used_.empty() && (kept_.size() >= bounds_.answers || bytes_ + size > bounds_.bytes)) {
    Drop(kept_.find(used_.back()));
  }
  used_.push_front(question);
  kept_.emplace(question, Kept{.answer = std::move(answer), .used = used_.begin()});
  bytes_ += size;
}

void AnswerCache::Drop(std::unordered_map<std::string, Kept>::iterator kept) {
  bytes_ -= kept->first.size() + kept->second.answer->body.size();
  used_.erase(kept->second.used);
  kept_.erase(kept);
}

std::size_t AnswerCache::Answers() {
  locking::MutexLock guard(lock_);
  return kept_.size();
}

std::size_t AnswerCache::Bytes() {
  locking::MutexLock guard(lock_);
  return bytes_;
}

}  // namespace line
