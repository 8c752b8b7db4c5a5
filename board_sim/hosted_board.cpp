/*
 * Runs one BoardModel as a device that a single client at a time can hold. Write passes a frame to
 * the model and queues the replies with a due time, Read hands them out once due, and the faults
 * alter what happens on the way. Calls from outside take lock_, while Changed, Traffic, Garbled
 * and ReleaseHolder rely on the caller holding it. Listeners therefore run under the lock and hold
 * up other calls until they return.
 */
#include "board_sim/hosted_board.h"

#include <algorithm>

namespace board_sim {

using wire::OpenStatus;

HostedBoard::HostedBoard(std::uint32_t instance) : instance_(instance) {}

int HostedBoard::Listen(std::function<void()> changed, std::function<void(const TrafficEntry&)> traffic) {
  locking::MutexLock guard(lock_);
  const int id = nextListener_++;
  listeners_.push_back({id, std::move(changed), std::move(traffic)});
  trafficListened_ = trafficListened_ || listeners_.back().traffic;
  return id;
}

void HostedBoard::Unlisten(int id) {
  locking::MutexLock guard(lock_);
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [id](const Listener& listener) { return listener.id == id; }),
                   listeners_.end());
  // Recomputed because the listener removed may have been the last one that wanted traffic.
  trafficListened_ = std::any_of(listeners_.begin(), listeners_.end(),
                                 [](const Listener& listener) { return static_cast<bool>(listener.traffic); });
}

// Walks listeners_ directly under the caller's lock, so a callback must not call Listen or
// Unlisten.
void HostedBoard::Changed() {
  for (const auto& listener : listeners_) {
    if (listener.changed) listener.changed();
  }
}

void HostedBoard::Traffic(TrafficEntry::Kind kind, const std::string& bytes, std::int64_t nowUs) {
  // Nobody shows the traffic (the in-process library): no copies on the hot path.
  if (!trafficListened_) return;
  const TrafficEntry entry{static_cast<double>(nowUs) / 1000.0, kind, bytes};
  for (const auto& listener : listeners_) {
    if (listener.traffic) listener.traffic(entry);
  }
}

void HostedBoard::Note(const std::string& text, std::int64_t nowUs) {
  locking::MutexLock guard(lock_);
  Traffic(TrafficEntry::Note, text, nowUs);
}

BoardModel HostedBoard::Model() const {
  locking::MutexLock guard(lock_);
  return model_;
}

// Copies all three under one lock, so they belong to the same moment; separate calls could
// straddle a change.
BoardSnapshot HostedBoard::Snapshot() const {
  locking::MutexLock guard(lock_);
  return {model_, holder_, faults_};
}

void HostedBoard::UpdateModel(const std::function<void(BoardModel&)>& change) {
  locking::MutexLock guard(lock_);
  change(model_);
  Changed();
}

int HostedBoard::holder() const {
  locking::MutexLock guard(lock_);
  return holder_;
}

// Client 0 is refused because holder_ uses 0 for nobody. The holder may open again, and each open
// is counted: two for writing and one for reading need three Close calls, or one Disconnect,
// before another client gets in.
OpenStatus HostedBoard::Open(int client, int direction, std::uint32_t instance) {
  locking::MutexLock guard(lock_);
  if (instance != instance_ || direction < 0 || direction > 1 || client == 0) return OpenStatus::NoSuchBoard;
  if (!faults_.plugged) return OpenStatus::Unplugged;
  if (holder_ != 0 && holder_ != client) return OpenStatus::Busy;
  holder_ = client;
  ++(direction == 0 ? writeOpens_ : readOpens_);
  Changed();
  return OpenStatus::Ok;
}

bool HostedBoard::Write(int client, const std::string& frame, std::int64_t nowUs, std::vector<std::string>* replies) {
  locking::MutexLock guard(lock_);
  if (!faults_.plugged || client == 0 || client != holder_ || writeOpens_ == 0) return false;
  Traffic(TrafficEntry::Frame, frame, nowUs);
  std::vector<std::string> out;
  // An injected error gives one refusal per Write call and never reaches the model. Without
  // errorEvery it is used up by the first.
  if (faults_.errorCode != 0) {
    // A refused frame is not carried out.
    out.push_back(ErrorReply(faults_.errorCode));
    if (!faults_.errorEvery) faults_.errorCode = 0;
  } else {
    out = model_.Receive(frame);
  }
  // Cleared after the model has run, so a silent board still carries out the command.
  if (faults_.silent) out.clear();
  // Widened before multiplying to stay clear of int overflow; a 250 ms delay at 2000000 gives
  // 2250000.
  const std::int64_t due = nowUs + std::int64_t{faults_.delayMs} * 1000;
  for (auto& reply : out) {
    reply = Garbled(reply);
    replies_.emplace_back(due, reply);
    if (replies_.size() > kMaxQueuedReplies) replies_.pop_front();
  }
  // Moved out only after the loop, so the caller gets the garbled replies at once, even those
  // still waiting in the queue.
  if (replies) *replies = std::move(out);
  Changed();
  return true;
}

// "PI 03 A5\r" becomes "PI \r" when Short and "PI 03 A0\r" when WrongValue. A last digit of 0
// turns into 1, so the value always differs.
std::string HostedBoard::Garbled(const std::string& reply) const {
  if (faults_.garble == Garble::Short) return reply.substr(0, reply.size() > 4 ? 3 : reply.size() / 2) + "\r";
  if (faults_.garble == Garble::WrongValue && reply.size() >= 2) {
    std::string wrong = reply;
    char& digit = wrong[wrong.size() - 2];  // the last character before the carriage return
    digit = digit == '0' ? '1' : '0';
    return wrong;
  }
  return reply;
}

HostedBoard::ReadState HostedBoard::Read(int client, std::size_t capacity, std::int64_t nowUs, std::string& out,
                                         std::int64_t* dueUs) {
  locking::MutexLock guard(lock_);
  if (!faults_.plugged || client == 0 || client != holder_ || readOpens_ == 0) return ReadState::Failed;
  // Only the front counts: after the delay is lowered, a newer reply that is due earlier still
  // waits behind an older one.
  if (replies_.empty() || replies_.front().first > nowUs) {
    if (dueUs) *dueUs = replies_.empty() ? -1 : replies_.front().first;
    return ReadState::Waiting;
  }
  // Whatever exceeds `capacity` is lost with the reply, not kept for the next Read.
  out = replies_.front().second.substr(0, capacity);
  replies_.pop_front();
  Traffic(TrafficEntry::Reply, out, nowUs);
  return ReadState::Ready;
}

std::optional<std::int64_t> HostedBoard::NextReplyAt() const {
  locking::MutexLock guard(lock_);
  if (replies_.empty()) return std::nullopt;
  return replies_.front().first;
}

// The queue is emptied too, or the next holder would read replies meant for the last one.
void HostedBoard::ReleaseHolder() {
  holder_ = 0;
  writeOpens_ = readOpens_ = 0;
  replies_.clear();
}

void HostedBoard::Close(int client, int direction) {
  locking::MutexLock guard(lock_);
  if (client == 0 || client != holder_) return;
  int& opens = direction == 0 ? writeOpens_ : readOpens_;
  if (opens > 0) --opens;
  if (writeOpens_ == 0 && readOpens_ == 0) ReleaseHolder();
  Changed();
}

void HostedBoard::Disconnect(int client) {
  locking::MutexLock guard(lock_);
  if (client == 0 || client != holder_) return;
  ReleaseHolder();
  Changed();
}

// Setting the same state again returns early, so a repeated plug-in does not reset the model.
// Unplugging leaves the model's state in place; PowerOn clears it at the next plug-in.
void HostedBoard::SetPlugged(bool plugged) {
  locking::MutexLock guard(lock_);
  if (faults_.plugged == plugged) return;
  faults_.plugged = plugged;
  replies_.clear();
  if (plugged) {
    model_.PowerOn();
  } else {
    // The holder's pipes are gone with the board; it must open again.
    ReleaseHolder();
  }
  Changed();
}

bool HostedBoard::plugged() const { return faults().plugged; }

void HostedBoard::UpdateFaults(const std::function<void(Faults&)>& change) {
  locking::MutexLock guard(lock_);
  Faults changed = faults_;
  change(changed);
  // The plug cannot be changed here, since only SetPlugged also resets the model or releases the
  // holder.
  changed.plugged = faults_.plugged;
  changed.delayMs = std::clamp(changed.delayMs, 0, kMaxReplyDelayMs);
  changed.errorCode = std::clamp(changed.errorCode, 0, 0xFF);
  changed.errorEvery = changed.errorCode != 0 && changed.errorEvery;
  faults_ = changed;
  Changed();
}

Faults HostedBoard::faults() const {
  locking::MutexLock guard(lock_);
  return faults_;
}

void HostedBoard::SetInputLevels(int port, std::uint8_t levels) {
  // The model indexes its arrays unchecked, so the range is tested here.
  if (port < 0 || port >= board_facts::kPorts) return;
  locking::MutexLock guard(lock_);
  model_.SetInputLevels(port, levels);
  Changed();
}

void HostedBoard::DriveInputLine(int port, int line, bool high) {
  if (port < 0 || port >= board_facts::kPorts || line < 0 || line >= board_facts::kLinesPerPort) return;
  locking::MutexLock guard(lock_);
  const std::uint8_t before = model_.InputLevels(port);
  const auto bit = static_cast<std::uint8_t>(1u << line);
  const auto levels = static_cast<std::uint8_t>(high ? before | bit : before & ~bit);
  if (levels == before) return;
  model_.SetInputLevels(port, levels);
  Changed();
}

void HostedBoard::SetLoopback(bool wired) {
  locking::MutexLock guard(lock_);
  model_.SetLoopback(wired);
  Changed();
}

void HostedBoard::SetAdc(int channel, int value) {
  if (channel < 0 || channel >= board_facts::kAdChannels) return;
  locking::MutexLock guard(lock_);
  // Clamped before the cast, because the model only masks: -1 becomes 0 here, where cast and mask
  // would make it the maximum.
  model_.SetAdcValue(channel, static_cast<std::uint16_t>(std::clamp(value, 0, board_facts::kAdMaximum)));
  Changed();
}

}  // namespace board_sim
