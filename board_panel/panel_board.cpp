/*
 * Keeps one simulated board that client programs take in turn: a written frame goes through the
 * firmware model, what comes back is cut into replies, and the holder's reads take those from the
 * front of a queue once they are due. One mutex guards all state and is not recursive, so public
 * methods take it once and the private helpers expect it held. A client opens each direction
 * before using it. Error, silence, delay and garbling act when a frame is written, so replies
 * already queued stay as they are.
 */
#include "board_panel/panel_board.h"

#include <algorithm>

namespace board_panel {

using board_sim::wire::OpenStatus;

PanelBoard::PanelBoard() = default;

int PanelBoard::Listen(std::function<void()> changed, std::function<void(const TrafficEntry&)> traffic) {
  std::lock_guard<std::mutex> guard(lock_);
  const int id = nextListener_++;
  listeners_.push_back({id, std::move(changed), std::move(traffic)});
  return id;
}

// Waits for the lock that callbacks run under, so a callback in progress ends before the listener
// is erased. An id that is not registered changes nothing.
void PanelBoard::Unlisten(int id) {
  std::lock_guard<std::mutex> guard(lock_);
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [id](const Listener& listener) { return listener.id == id; }),
                   listeners_.end());
}

board_sim::BoardModel PanelBoard::Model() const {
  std::lock_guard<std::mutex> guard(lock_);
  return model_;
}

// The change runs with the lock held, so it must work on the model it is given and not call this
// object's methods, which would wait for the lock forever.
void PanelBoard::UpdateModel(const std::function<void(board_sim::BoardModel&)>& change) {
  std::lock_guard<std::mutex> guard(lock_);
  change(model_);
  Changed();
}

int PanelBoard::holder() const {
  std::lock_guard<std::mutex> guard(lock_);
  return holder_;
}

bool PanelBoard::plugged() const {
  std::lock_guard<std::mutex> guard(lock_);
  return plugged_;
}

void PanelBoard::SetSilent(bool silent) {
  std::lock_guard<std::mutex> guard(lock_);
  silent_ = silent;
  Changed();
}

bool PanelBoard::silent() const {
  std::lock_guard<std::mutex> guard(lock_);
  return silent_;
}

void PanelBoard::SetDelayMs(int ms) {
  std::lock_guard<std::mutex> guard(lock_);
  // A negative delay counts as none, so that no reply falls due before the frame that caused it.
  delayMs_ = ms < 0 ? 0 : ms;
  Changed();
}

int PanelBoard::delayMs() const {
  std::lock_guard<std::mutex> guard(lock_);
  return delayMs_;
}

int PanelBoard::errorCode() const {
  std::lock_guard<std::mutex> guard(lock_);
  return errorCode_;
}

bool PanelBoard::errorEveryFrame() const {
  std::lock_guard<std::mutex> guard(lock_);
  return errorEvery_;
}

void PanelBoard::SetGarble(Garble garble) {
  std::lock_guard<std::mutex> guard(lock_);
  garble_ = garble;
  Changed();
}

Garble PanelBoard::garble() const {
  std::lock_guard<std::mutex> guard(lock_);
  return garble_;
}

// The caller holds the lock. Microseconds become fractional milliseconds: 1500 gives 1.5.
void PanelBoard::Traffic(TrafficEntry::Kind kind, const std::string& bytes, std::int64_t nowUs) {
  const TrafficEntry entry{static_cast<double>(nowUs) / 1000.0, kind, bytes};
  for (const auto& listener : listeners_) {
    if (listener.traffic) listener.traffic(entry);
  }
}

void PanelBoard::Note(const std::string& text, std::int64_t nowUs) {
  std::lock_guard<std::mutex> guard(lock_);
  Traffic(TrafficEntry::Note, text, nowUs);
}

OpenStatus PanelBoard::Open(int client, int direction, std::uint32_t instance) {
  std::lock_guard<std::mutex> guard(lock_);
  if (instance != 0 || direction < 0 || direction > 1) return OpenStatus::NoSuchBoard;
  if (!plugged_) return OpenStatus::Unplugged;
  // The holder itself passes, since it opens its write and read directions with separate calls.
  if (holder_ != 0 && holder_ != client) return OpenStatus::Busy;
  holder_ = client;
  (direction == 0 ? writeOpen_ : readOpen_) = true;
  Changed();
  return OpenStatus::Ok;
}

bool PanelBoard::Write(int client, const std::string& frame, std::int64_t nowUs) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!plugged_ || client != holder_ || !writeOpen_) return false;
  Traffic(TrafficEntry::Frame, frame, nowUs);
  std::string out;
  if (errorCode_ != 0) {
    // A refused frame is not carried out.
    out = board_sim::ErrorReply(errorCode_);
    // A one-time error is used up by this frame even when the board is silent and the error reply
    // is never queued.
    if (!errorEvery_) errorCode_ = 0;
  } else {
    out = model_.Receive(frame);
  }
  // Silence withholds only the reply: the model has already carried the frame out.
  if (!silent_) {
    std::size_t start = 0;
    // One queue entry per carriage return, which stays with its reply; a tail without one becomes
    // an entry too. With a 5 ms delay, a frame written at 1000 has its replies due at 6000.
    while (start < out.size()) {
      const std::size_t cr = out.find('\r', start);
      const std::size_t end = cr == std::string::npos ? out.size() : cr + 1;
      replies_.emplace_back(nowUs + std::int64_t{delayMs_} * 1000, Garbled(out.substr(start, end - start)));
      start = end;
    }
  }
  Changed();
  return true;
}

// Short keeps three characters, or half of a reply of at most four bytes, and ends it again:
// "0123\r" becomes "012\r". WrongValue changes the last character to another digit, so "512\r"
// becomes "510\r" and "510\r" becomes "511\r".
std::string PanelBoard::Garbled(const std::string& reply) const {
  if (garble_ == Garble::Short) return reply.substr(0, reply.size() > 4 ? 3 : reply.size() / 2) + "\r";
  if (garble_ == Garble::WrongValue && reply.size() >= 2) {
    std::string wrong = reply;
    char& digit = wrong[wrong.size() - 2];  // the last character before the carriage return
    digit = digit == '0' ? '1' : '0';
    return wrong;
  }
  return reply;
}

PanelBoard::ReadState PanelBoard::Read(int client, std::size_t capacity, std::int64_t nowUs, std::string& out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!plugged_ || client != holder_ || !readOpen_) return ReadState::Failed;
  // Only the front counts, so replies keep their order even when the delay was lowered between two
  // frames.
  if (replies_.empty() || replies_.front().first > nowUs) return ReadState::Waiting;
  // One reply answers one read: bytes beyond the capacity are not kept for the next.
  out = replies_.front().second.substr(0, capacity);
  replies_.pop_front();
  Traffic(TrafficEntry::Reply, out, nowUs);
  return ReadState::Ready;
}

std::optional<std::int64_t> PanelBoard::NextReplyAt() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (replies_.empty()) return std::nullopt;
  return replies_.front().first;
}

void PanelBoard::Close(int client, int direction) {
  std::lock_guard<std::mutex> guard(lock_);
  if (client != holder_) return;
  (direction == 0 ? writeOpen_ : readOpen_) = false;
  // The board stays held while either direction is open. Waiting replies go with the holder, so
  // the next one does not read them.
  if (!writeOpen_ && !readOpen_) {
    holder_ = 0;
    replies_.clear();
  }
  Changed();
}

void PanelBoard::Disconnect(int client) {
  std::lock_guard<std::mutex> guard(lock_);
  if (client != holder_) return;
  holder_ = 0;
  writeOpen_ = readOpen_ = false;
  replies_.clear();
  Changed();
}

void PanelBoard::SetPlugged(bool plugged) {
  std::lock_guard<std::mutex> guard(lock_);
  // Plugging in a board that is plugged already must not power it on again or lose its waiting
  // replies.
  if (plugged_ == plugged) return;
  plugged_ = plugged;
  replies_.clear();
  if (plugged) {
    model_.PowerOn();
  } else {
    // The holder's pipes are gone with the board; it must open again.
    holder_ = 0;
    writeOpen_ = readOpen_ = false;
  }
  Changed();
}

void PanelBoard::InjectError(int code, bool everyFrame) {
  std::lock_guard<std::mutex> guard(lock_);
  // Replaces whatever error was armed; code 0 arms none.
  errorCode_ = code;
  errorEvery_ = everyFrame;
  Changed();
}

void PanelBoard::ClearError() {
  std::lock_guard<std::mutex> guard(lock_);
  errorCode_ = 0;
  errorEvery_ = false;
  Changed();
}

void PanelBoard::SetInputLevels(int port, std::uint8_t levels) {
  std::lock_guard<std::mutex> guard(lock_);
  model_.SetInputLevels(port, levels);
  Changed();
}

void PanelBoard::SetLoopback(bool wired) {
  std::lock_guard<std::mutex> guard(lock_);
  model_.SetLoopback(wired);
  Changed();
}

void PanelBoard::SetAdc(int channel, int value) {
  std::lock_guard<std::mutex> guard(lock_);
  model_.SetAdcValue(channel, static_cast<std::uint16_t>(value));
  Changed();
}

}  // namespace board_panel
