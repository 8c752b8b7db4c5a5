// The simulated board's library as a client of a running board panel: finds
// the panel's socket in the user's private runtime folder, checks that the
// panel runs as the same user, and makes one request at a time.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "board_sim/panel_wire.h"

namespace board_sim {

class PanelClient {
 public:
  // A connection to this user's panel of board `instance`, greeted; null
  // when no panel answers (or the socket is not a safe one of this user).
  static std::unique_ptr<PanelClient> Connect(std::uint32_t instance);
  ~PanelClient();
  PanelClient(const PanelClient&) = delete;
  PanelClient& operator=(const PanelClient&) = delete;

  // One request and its reply. False when the panel is gone or answered out
  // of turn: the connection is then dead for good (the board was unplugged).
  bool Call(const wire::Message& request, wire::Type replyType, wire::Message& reply, int timeoutMs);
  bool alive() const { return fd_ >= 0; }

 private:
  explicit PanelClient(int fd) : fd_(fd) {}
  void Drop();

  std::mutex lock_;
  int fd_;
  wire::Decoder decoder_;
};

}  // namespace board_sim
