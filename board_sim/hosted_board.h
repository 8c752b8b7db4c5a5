// The one host of the firmware model: what turns the model into a board that
// programs share. It keeps the program that holds the board (one at a time,
// like a real board), the replies waiting to be read with the time each is
// due, plug and power, and the faults a tester switches on (no reply, a
// reply delay, ERee for the next or every frame, short or wrong replies).
// The in-process simulated library, the board panel's server and window, and
// the emulated USB board of the tests all host the model through it.
//
// No I/O and no clock of its own: callers pass the time (microseconds of
// their own monotonic clock), so tests drive it with a virtual clock.
// Clients are numbers the caller chooses (0 means nobody).
//
// Thread-safe: one internal lock, taken once per call. Listeners run on the
// thread that made the change, with the board locked: they must only hand the
// news on (post an event, set a flag), never call back into the board.
// Listeners come and go independently (the window, the server).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board_sim/board_model.h"
#include "board_sim/panel_wire.h"
#include "locking/annotated_mutex.h"

namespace board_sim {

enum class Garble { None, Short, WrongValue };

struct TrafficEntry {
  double timeMs;  // the caller's clock
  enum Kind { Frame, Reply, Note } kind;
  std::string bytes;  // Frame and Reply: the bytes as they crossed; Note: a sentence
};

// The longest reply delay a board takes, in ms: the environment's setting, a
// fault list and the panel's box all reach up to it, and the board keeps
// any delay within it.
inline constexpr int kMaxReplyDelayMs = 60000;

// The faults at once, for a summary (the panel's, `quorvel-board state`).
struct Faults {
  bool plugged = true;
  bool silent = false;
  int delayMs = 0;
  int errorCode = 0;  // 0: none armed
  bool errorEvery = false;
  Garble garble = Garble::None;
};

// The board at one moment, read under one lock: what a view or a saved copy
// is made from, so that it never mixes two states of the board.
struct BoardSnapshot {
  BoardModel model;
  int holder = 0;  // 0: nobody
  Faults faults;
};

class HostedBoard {
 public:
  static constexpr std::size_t kMaxQueuedReplies = 256;

  // The board answers opens for this instance number only.
  explicit HostedBoard(std::uint32_t instance = 0);

  std::uint32_t instance() const { return instance_; }
  // A copy of the model as it stands.
  BoardModel Model() const;
  // The model, the holder and the faults together.
  BoardSnapshot Snapshot() const;
  // Changes the model directly (preparing the board, restoring a saved one).
  void UpdateModel(const std::function<void(BoardModel&)>& change);

  // One program holds the board (its pipes); a second one is busy. The
  // holder may open a pipe more than once (two pairs in one program): each
  // open counts, and the board is let go when every pipe is closed.
  wire::OpenStatus Open(int client, int direction, std::uint32_t instance);
  // A frame from the holder; false when it cannot be written (not the
  // holder's write pipe, unplugged). The replies it makes are due delayMs
  // later, one per frame. `replies` (optional) receives them as queued.
  // At most kMaxQueuedReplies wait: a holder that never reads loses the
  // oldest, as a board's small output buffer would.
  bool Write(int client, const std::string& frame, std::int64_t nowUs, std::vector<std::string>* replies = nullptr);
  enum class ReadState { Ready, Waiting, Failed };
  // The holder's next reply if due at nowUs (at most `capacity` bytes; the
  // rest of a longer reply is dropped, as a short USB read drops it). While
  // Waiting, `dueUs` (optional) gets the time the first queued reply is due,
  // or -1 when none is queued.
  ReadState Read(int client, std::size_t capacity, std::int64_t nowUs, std::string& out,
                 std::int64_t* dueUs = nullptr);
  // When the first waiting reply is due, if any.
  std::optional<std::int64_t> NextReplyAt() const;
  void Close(int client, int direction);
  // The client has gone: whatever it held is released.
  void Disconnect(int client);
  int holder() const;

  // Plug and power: plugging back in powers the board on; unplugging lets
  // the holder go.
  void SetPlugged(bool plugged);
  bool plugged() const;
  // The faults a tester switches on, read and changed whole. `change` edits a
  // copy; what it leaves is kept in range (delay 0..kMaxReplyDelayMs, an error code
  // 0..0xFF, "every frame" only with a code armed) and announced once. The
  // plug is not changed here: it has effects of its own (SetPlugged).
  void UpdateFaults(const std::function<void(Faults&)>& change) EXCLUDES(lock_);
  Faults faults() const;

  // The outside world (through the model, announcing the change).
  void SetInputLevels(int port, std::uint8_t levels);
  // One line of a port driven high or low from outside, the others kept as
  // they are at that moment (one locked step: no other change is lost).
  // Announced only when the level changes.
  void DriveInputLine(int port, int line, bool high);
  void SetLoopback(bool wired);
  void SetAdc(int channel, int value);

  // A line of its own in the traffic list (connections, refusals, control).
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
  void Changed() REQUIRES(lock_);
  void Traffic(TrafficEntry::Kind kind, const std::string& bytes, std::int64_t nowUs) REQUIRES(lock_);
  std::string Garbled(const std::string& reply) const REQUIRES(lock_);
  void ReleaseHolder() REQUIRES(lock_);

  const std::uint32_t instance_;
  mutable locking::Mutex lock_;
  std::vector<Listener> listeners_ GUARDED_BY(lock_);
  bool trafficListened_ GUARDED_BY(lock_) = false;
  int nextListener_ GUARDED_BY(lock_) = 1;
  BoardModel model_ GUARDED_BY(lock_);
  int holder_ GUARDED_BY(lock_) = 0;
  int writeOpens_ GUARDED_BY(lock_) = 0;
  int readOpens_ GUARDED_BY(lock_) = 0;
  std::deque<std::pair<std::int64_t, std::string>> replies_ GUARDED_BY(lock_);  // due time, bytes
  Faults faults_ GUARDED_BY(lock_);
};

}  // namespace board_sim
