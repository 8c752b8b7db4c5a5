#include "board_sim/sim_hosts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "board_sim/sim_report.h"
#include "locking/per_thread.h"

namespace board_sim::library {

namespace {

// A board server's answer to a transfer is awaited this much longer than the
// transfer may take (its wake-up and the socket); a write's confirmation at
// most kWriteConfirmMs; a close on a server already behind kBehindCloseMs.
constexpr int kServerLatencyMs = 2;
constexpr DWORD kWriteConfirmMs = 20;
constexpr int kBehindCloseMs = 100;

// Per thread: a program's boards may be opened from several threads, each
// with its own time-out (a PerThread: no thread_local in a dlopen'ed library).
struct OpenTimeout {
  unsigned ms = kServerOpenTimeoutMs;
};
locking::PerThread<OpenTimeout>& OpenTimeouts() {
  static auto* timeouts = new locking::PerThread<OpenTimeout>;  // never destroyed: opens from exit-time destructors
  return *timeouts;
}
unsigned ServerOpenTimeoutMs() {
  const OpenTimeout* own = OpenTimeouts().Find();
  return own ? own->ms : kServerOpenTimeoutMs;
}

// Milliseconds left until deadlineUs, at least 1: a wait of 0 would not even
// look at what has come.
int MsLeft(std::int64_t deadlineUs) {
  return static_cast<int>(std::max<std::int64_t>(1, (deadlineUs - NowUs() + 999) / 1000));
}

// The board of a server (a board panel or a headless board) that this
// user runs: every open, write, read and close goes over its socket, never
// under the board's lock.
class ServerHost final : public BoardHost {
 public:
  std::optional<HANDLE> Open(Slot& slot, const OpenRequest& request) override REQUIRES(slot.lock) {
    // One deadline for the whole open, however many of its waits a frozen
    // server makes last.
    const std::int64_t deadlineUs = NowUs() + static_cast<std::int64_t>(ServerOpenTimeoutMs()) * 1000;
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Connecting can take up to its time-out (a panel that does not
      // accept or greet): never under the board's lock.
      board_sim::PanelClient::Connection fresh;
      fresh.noPanel = true;
      if (attempt > 0 || !(slot.panel && slot.panel->alive())) {
        slot.lock.Unlock();
        fresh = board_sim::PanelClient::Connect(slot.instance, MsLeft(deadlineUs));
        slot.lock.Lock();
      }
      HANDLE result = kInvalid;
      bool retry = false;
      if (OpenOnPanel(slot, fresh, request, deadlineUs, result, retry)) {
        if (retry) continue;
        return result;
      }
      break;
    }
    return std::nullopt;
  }

  // A transfer's answer is awaited as long as the transfer may take (a
  // write's confirmation at most kWriteConfirmMs) and kServerLatencyMs more;
  // a server that answers later (busy, or frozen) owes the answer, which a
  // later transfer takes in its turn. So a frozen server is a board that
  // does not answer, noticed when the caller's own time-out is over.
  bool Write(const Pipe& pipe, const std::string& frame, DWORD timeoutMs) override {
    const auto panel = PanelOf(pipe);
    if (!panel || panel->TakeLateFailure()) return false;
    wire::Message reply;
    const int wait = static_cast<int>(std::min<DWORD>(timeoutMs, kWriteConfirmMs)) + kServerLatencyMs;
    switch (panel->Transfer({.type = wire::Type::Write, .bytes = frame}, wire::Type::WriteReply, reply, wait)) {
      case board_sim::PanelClient::Outcome::Answered:
        return reply.ok != 0;
      case board_sim::PanelClient::Outcome::Owed:
        return true;  // taken for sending; a refusal fails the next transfer
      case board_sim::PanelClient::Outcome::Failed:
        break;
    }
    return false;
  }

  ReadResult Read(const Pipe& pipe, void* data, DWORD length, DWORD timeoutMs) override {
    // The panel waits at most this long for a reply anyway; a longer
    // time-out would only overflow the wait for its answer.
    const DWORD clamped = std::min<DWORD>(timeoutMs, wire::kMaxReadTimeoutMs);
    const auto panel = PanelOf(pipe);
    if (!panel) return {};
    const auto late = [&]() -> std::optional<ReadResult> {
      std::string bytes;
      if (panel->TakeLateBytes(bytes)) {
        const auto count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), length));
        std::memcpy(data, bytes.data(), count);
        return ReadResult{ReadResult::Data, count};
      }
      if (panel->TakeLateFailure()) return ReadResult{};
      return std::nullopt;
    };
    if (auto taken = late()) return *taken;
    const std::int64_t start = NowUs();
    if (panel->readOwed()) {
      // The server still waits on an earlier read: its answer is this read's.
      if (!panel->CatchUp(static_cast<int>(clamped) + kServerLatencyMs)) return {};
      if (auto taken = late()) return *taken;
      if (panel->readOwed()) return {ReadResult::TimedOut};
    }
    const auto spentMs = static_cast<DWORD>((NowUs() - start) / 1000);
    if (spentMs >= clamped) return {ReadResult::TimedOut};
    const DWORD left = clamped - spentMs;
    wire::Message reply;
    switch (panel->Transfer({.type = wire::Type::Read, .capacity = length, .timeoutMs = left}, wire::Type::ReadReply,
                            reply, static_cast<int>(left) + kServerLatencyMs)) {
      case board_sim::PanelClient::Outcome::Answered:
        break;
      case board_sim::PanelClient::Outcome::Owed:
        return {ReadResult::TimedOut};
      case board_sim::PanelClient::Outcome::Failed:
        return {};
    }
    if (reply.ok == 0 || reply.bytes.size() > length) return {};
    const auto count = static_cast<DWORD>(reply.bytes.size());
    if (count) std::memcpy(data, reply.bytes.data(), count);
    return {count ? ReadResult::Data : ReadResult::TimedOut, count};
  }

  void Close(Slot& slot, int direction, int /*client*/) override REQUIRES(slot.lock) {
    const std::shared_ptr<board_sim::PanelClient> panel = slot.panel;
    slot.lock.Unlock();  // the panel's answer is awaited without the board's lock
    if (panel) {
      // A server already behind (answers owed) is not waited for long: going
      // away lets it release the board all the same.
      wire::Message reply;
      panel->Call({.type = wire::Type::Close, .direction = static_cast<std::uint32_t>(direction)},
                  wire::Type::CloseReply, reply, panel->behind() ? kBehindCloseMs : 1000);
    }
    slot.lock.Lock();
  }

 private:
  // The panel connection of a pipe's board, taken under the board's lock.
  static std::shared_ptr<board_sim::PanelClient> PanelOf(const Pipe& pipe) {
    Slot& slot = SlotOf(pipe);
    locking::MutexLock guard(slot.lock);
    return slot.panel;
  }

  // Says once that a slot's panel misbehaves: its board is unplugged.
  // Returns INVALID after keeping the cause.
  static HANDLE PanelUnplugged(Slot& slot, const std::string& why, const char* trace, const OpenRequest& request)
      REQUIRES(slot.lock) {
    if (slot.said != why) {
      std::fprintf(stderr, "simulated board: %s; board %u is unplugged\n", why.c_str(), slot.instance);
      slot.said = why;
    }
    usb_trace::Open(0, TraceDir(static_cast<int>(request.direction)), slot.instance, request.device, request.endpoint,
                    trace);
    return OpenFailed(MPUSB_ERROR_NO_DEVICE, why + "; board " + std::to_string(slot.instance) + " is unplugged");
  }

  // Opens a pipe on the panel of the slot's board. `fresh` is a connection
  // made before (outside the board's lock) when the slot had none alive.
  // Returns true when the panel decided (the pipe, or INVALID after its
  // refusal, or a panel that misbehaves: an unplugged board); false when
  // there is no panel and the board in-process may answer. Sets `retry` when
  // the slot's old connection turned out dead and a fresh one is needed. The
  // board's lock is let go while the panel answers and held again on return.
  bool OpenOnPanel(Slot& slot, board_sim::PanelClient::Connection& fresh, const OpenRequest& request,
                   std::int64_t deadlineUs, HANDLE& result, bool& retry) REQUIRES(slot.lock) {
    Simulator& sim = Sim();
    const std::uint32_t instance = slot.instance;
    const DWORD direction = request.direction;
    const char* const device = request.device;
    const char* const endpoint = request.endpoint;
    const auto traceDir = TraceDir(static_cast<int>(direction));
    retry = false;
    // The pipes of one program stay together: while one is open on the panel
    // (or in-process), its partner opens there too.
    bool remoteOpen = false, localOpen = false;
    for (const Pipe& pipe : sim.pipes) {
      if (pipe.open.load(std::memory_order_acquire) && pipe.instance == instance) {
        (pipe.host.load(std::memory_order_relaxed) == this ? remoteOpen : localOpen) = true;
      }
    }
    if (localOpen) return false;
    if (!(slot.panel && slot.panel->alive())) {
      if (remoteOpen) {
        slot.panel.reset();
        result = PanelUnplugged(slot, "the board panel has gone", "unplugged (panel gone)", request);
        return true;
      }
      if (fresh.client) {
        slot.panel = std::move(fresh.client);
      } else if (!fresh.noPanel) {
        // A socket is there but its panel is frozen, answers garbage or does
        // not greet: the board is not there, and no other board may stand in
        // for it.
        result = PanelUnplugged(slot, fresh.why, "unplugged (panel does not answer)", request);
        return true;
      } else if (slot.usedPanel) {
        // The board went with the panel; a board in-process answering instead
        // would be another board.
        result = PanelUnplugged(slot, "the board panel has gone and no panel is back", "unplugged (panel gone)",
                                request);
        return true;
      } else {
        return false;
      }
    }
    const std::shared_ptr<board_sim::PanelClient> panel = slot.panel;
    wire::Message reply;
    const wire::Message open{.type = wire::Type::Open, .direction = direction, .instance = instance};
    slot.lock.Unlock();
    const bool answered = panel->Call(open, wire::Type::OpenReply, reply, MsLeft(deadlineUs));
    slot.lock.Lock();
    if (!answered) {
      if (slot.panel == panel) slot.panel.reset();
      if (!remoteOpen && !fresh.client && fresh.noPanel && fresh.why.empty()) {
        retry = true;  // an old connection to a panel since restarted: connect again
        return true;
      }
      result = PanelUnplugged(slot, "the board panel stopped answering", "unplugged (panel does not answer)", request);
      return true;
    }
    slot.usedPanel = true;
    slot.said.clear();
    switch (static_cast<wire::OpenStatus>(reply.status)) {
      case wire::OpenStatus::Ok: {
        Pipe* pipe = sim.NewPipe(static_cast<int>(direction), instance, 0, this);
        if (!pipe) break;
        usb_trace::Open(pipe->id, traceDir, instance, device, endpoint, "ok (panel)");
        Opened();
        result = pipe;
        return true;
      }
      case wire::OpenStatus::Busy:
        usb_trace::Open(0, traceDir, instance, device, endpoint, "busy (panel)");
        result = OpenFailed(MPUSB_ERROR_BUSY, mpusbapi::BusySentence(kBoardUsbId), true);
        return true;
      case wire::OpenStatus::Unplugged:
        usb_trace::Open(0, traceDir, instance, device, endpoint, "unplugged (panel)");
        result = OpenFailed(MPUSB_ERROR_NO_DEVICE, "board " + std::to_string(instance) +
                                                        " is unplugged on its panel; plug it in there, or with "
                                                        "quorvel-board --instance " + std::to_string(instance) +
                                                        " set plug on");
        return true;
      case wire::OpenStatus::NoSuchBoard:
      default:
        usb_trace::Open(0, traceDir, instance, device, endpoint, "no such device (panel)");
        result = OpenFailed(MPUSB_ERROR_NO_DEVICE, "the board panel has no board " + std::to_string(instance));
        return true;
    }
    result = OpenFailed(MPUSB_ERROR_OTHER, "too many pipes open at once");
    return true;
  }
};

// The board in this process: the hosted board of the slot, its state kept
// between programs (unless the simulator is isolated) and each change saved.
class InProcessHost final : public BoardHost {
 public:
  std::optional<HANDLE> Open(Slot& slot, const OpenRequest& request) override REQUIRES(slot.lock) {
    Simulator& sim = Sim();
    const std::uint32_t instance = slot.instance;
    const auto direction = static_cast<int>(request.direction);
    const auto dir = TraceDir(direction);
    // A new hold unless this process still holds the board (its other pipe).
    const bool newHold = slot.client == 0 || slot.board.holder() != slot.client;
    if (newHold) {
      const Slot::Take take = sim.TakeKeptBoard(slot);
      if (take.result == Slot::Take::Busy) {
        usb_trace::Open(0, dir, instance, request.device, request.endpoint, "busy");
        return OpenFailed(MPUSB_ERROR_BUSY, mpusbapi::BusySentence(kBoardUsbId), true);
      }
      if (take.result == Slot::Take::Refused) {
        usb_trace::Open(0, dir, instance, request.device, request.endpoint, "refused");
        return OpenFailed(MPUSB_ERROR_OTHER, take.why);
      }
      slot.client = sim.NewClient();
    }
    const auto status = slot.board.Open(slot.client, direction, instance);
    if (status != wire::OpenStatus::Ok) {
      const bool unplugged = status == wire::OpenStatus::Unplugged;
      const std::string sentence = unplugged ? "board " + std::to_string(instance) + " is unplugged: " +
                                                   slot.UnpluggedCause(sim.settings)
                                             : "no board " + std::to_string(instance);
      if (newHold) sim.ReleaseKeptBoard(slot);
      usb_trace::Open(0, dir, instance, request.device, request.endpoint, unplugged ? "unplugged" : "no such device");
      return OpenFailed(MPUSB_ERROR_NO_DEVICE, sentence);
    }
    Pipe* pipe = sim.NewPipe(direction, instance, slot.client, this);
    if (!pipe) {
      slot.board.Close(slot.client, direction);
      usb_trace::Open(0, dir, instance, request.device, request.endpoint, "too many pipes");
      return OpenFailed(MPUSB_ERROR_OTHER, "too many pipes open at once");
    }
    usb_trace::Open(pipe->id, dir, instance, request.device, request.endpoint, "ok");
    Opened();
    return pipe;
  }

  bool Write(const Pipe& pipe, const std::string& frame, DWORD /*timeoutMs*/) override {
    Simulator& sim = Sim();
    Slot& slot = SlotOf(pipe);
    std::vector<std::string> replies;
    bool ok = slot.board.Write(pipe.client, frame, NowUs(), &replies);
    if (ok && sim.report) {
      std::string all;
      for (const auto& reply : replies) all += reply;
      board_sim::ReportExchange(stderr, slot.board.Model(), frame, all);
    }
    std::string why;
    if (ok && !sim.KeepChange(slot, pipe.client, why)) {
      ok = false;
      LastError().Record(MPUSB_ERROR_OTHER, "the change is not kept, so the board did not take it: " + why);
    }
    return ok;
  }

  ReadResult Read(const Pipe& pipe, void* data, DWORD length, DWORD timeoutMs) override {
    const int client = pipe.client;
    HostedBoard& board = SlotOf(pipe).board;
    const std::int64_t deadline = NowUs() + static_cast<std::int64_t>(timeoutMs) * 1000;
    while (true) {
      std::string bytes;
      std::int64_t due = -1;
      const auto state = board.Read(client, length, NowUs(), bytes, &due);
      if (state == HostedBoard::ReadState::Failed) return {};  // unplugged, or this pipe's hold is over
      if (state == HostedBoard::ReadState::Ready) {
        const auto count = static_cast<DWORD>(bytes.size());
        std::memcpy(data, bytes.data(), count);
        return {ReadResult::Data, count};
      }
      if (due >= 0 && due <= deadline) {
        SleepUntilUs(due);
        continue;
      }
      // No reply due within the time-out: it is spent waiting (unless reads
      // are told not to wait), and the read succeeds with nothing.
      if (!Sim().readsWait) return {ReadResult::TimedOut};
      SleepUntilUs(deadline);
      if (board.holder() != client) return {};  // unplugged while waiting
      return {ReadResult::TimedOut};
    }
  }

  void Close(Slot& slot, int direction, int client) override REQUIRES(slot.lock) {
    slot.board.Close(client, direction);
    if (client == slot.client && slot.board.holder() != client) Sim().ReleaseKeptBoard(slot);
  }
};

}  // namespace

void SetServerOpenTimeoutMs(unsigned milliseconds) {
  // No record can be made: this thread's opens keep the default.
  if (OpenTimeout* own = OpenTimeouts().Get()) own->ms = milliseconds ? milliseconds : kServerOpenTimeoutMs;
}

// Never destroyed: pipes are closed from exit-time destructors.

BoardHost& TheServerHost() {
  static auto* host = new ServerHost;
  return *host;
}

BoardHost& TheInProcessHost() {
  static auto* host = new InProcessHost;
  return *host;
}

}  // namespace board_sim::library
