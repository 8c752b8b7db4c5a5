// The board the panel shows: the firmware model, the one program that holds
// it, the replies waiting to be read, and the faults a tester switches on.
// No Qt and no I/O: the server feeds it requests with the time, the window
// reads its state. Clients are numbered by the server (1, 2, ...). Times are
// microseconds of the server's clock.
//
// Thread-safe: the server answers programs on its own thread while the
// window reads and changes the board on the GUI thread. The callbacks run on
// the thread that made the change, with the board locked: they must only
// hand the news on (post an event), never call back into the board.
// Listeners come and go independently (the window, the server).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "board_sim/board_model.h"
#include "board_sim/panel_wire.h"

namespace board_panel {

enum class Garble { None, Short, WrongValue };

struct TrafficEntry {
  double timeMs;      // since the panel started
  enum Kind { Frame, Reply, Note } kind;
  std::string bytes;  // Frame and Reply: the bytes as they crossed; Note: a sentence
};

class PanelBoard {
 public:
  PanelBoard();

  // A copy of the model as it stands.
  board_sim::BoardModel Model() const;
  // Changes the model directly (preparing the board before programs come).
  void UpdateModel(const std::function<void(board_sim::BoardModel&)>& change);

  // Like a real board: one program holds it; a second one is busy.
  board_sim::wire::OpenStatus Open(int client, int direction, std::uint32_t instance);
  // A frame from the holder; false when it cannot be written (not the
  // holder, unplugged). The reply (if the board gives one) is ready
  // delayMs later.
  bool Write(int client, const std::string& frame, std::int64_t nowUs);
  enum class ReadState { Ready, Waiting, Failed };
  // The holder's next reply if ready at nowMs (at most `capacity` bytes).
  ReadState Read(int client, std::size_t capacity, std::int64_t nowUs, std::string& out);
  // When the first waiting reply becomes ready, if any.
  std::optional<std::int64_t> NextReplyAt() const;
  void Close(int client, int direction);
  // The client's connection ended: whatever it held is released.
  void Disconnect(int client);
  int holder() const;

  // Faults.
  void SetPlugged(bool plugged);
  bool plugged() const;
  void SetSilent(bool silent);
  bool silent() const;
  void SetDelayMs(int ms);
  int delayMs() const;
  // Answer the next frame (or every frame) with ERcode instead of carrying it out.
  void InjectError(int code, bool everyFrame);
  void ClearError();
  int errorCode() const;
  bool errorEveryFrame() const;
  void SetGarble(Garble garble);
  Garble garble() const;

  // The outside world (through the model, announcing the change).
  void SetInputLevels(int port, std::uint8_t levels);
  void SetLoopback(bool wired);
  void SetAdc(int channel, int value);

  // A line in the traffic list (hostile clients, refusals, connections).
  void Note(const std::string& text, std::int64_t nowUs);

  // `changed`: the board's state changed; `traffic` (may be empty): a line
  // for the traffic list. Returns the id to stop listening with.
  int Listen(std::function<void()> changed, std::function<void(const TrafficEntry&)> traffic = {});
  // After it returns, the listener is never called again.
  void Unlisten(int id);

 private:
  struct Listener {
    int id;
    std::function<void()> changed;
    std::function<void(const TrafficEntry&)> traffic;
  };
  void Changed() {
    for (const auto& listener : listeners_) {
      if (listener.changed) listener.changed();
    }
  }
  void Traffic(TrafficEntry::Kind kind, const std::string& bytes, std::int64_t nowUs);
  std::string Garbled(const std::string& reply) const;

  mutable std::mutex lock_;
  std::vector<Listener> listeners_;
  int nextListener_ = 1;
  board_sim::BoardModel model_;
  int holder_ = 0;
  bool writeOpen_ = false, readOpen_ = false;
  std::deque<std::pair<std::int64_t, std::string>> replies_;  // ready time, bytes
  bool plugged_ = true;
  bool silent_ = false;
  int delayMs_ = 0;
  int errorCode_ = 0;  // 0: none armed
  bool errorEvery_ = false;
  Garble garble_ = Garble::None;
};

}  // namespace board_panel
