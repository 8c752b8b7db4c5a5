// The panel's side of the wire: listens on the user's private runtime
// folder (socket mode 0600), accepts only clients of the same user (checked
// with SO_PEERCRED), decodes their requests and answers them from the
// hosted board (board_sim/hosted_board.h). A client that sends anything
// malformed loses its connection, with a line in the traffic list; the panel
// goes on.
//
// It survives its clients: at most kMaxClients at once; a client whose
// unread answers pass kMaxQueuedBytes, or that holds no board and says
// nothing for kIdleMs, is dropped; read time-outs are clamped to
// kMaxReadTimeoutMs.
//
// It hosts *the* board of its instance: it holds the board's host lock
// (board_sim/host_lock.h) from Listen to its end, starts from the kept state
// (board_sim/board_store.h) and keeps every change there, as a program
// holding the board in-process does. It listens on its socket file and on
// the host lock itself, and neither is given up while it lives: when accept
// fails for want of descriptors it says so once and takes connections again
// as soon as one is free; a socket file deleted from outside is made again.
#pragma once

#include <QObject>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "board_sim/board_store.h"
#include "board_sim/hosted_board.h"
#include "board_sim/panel_wire.h"

class QLocalSocket;
class QSocketNotifier;
class QTimer;

namespace board_panel {

class PanelServer : public QObject {
 public:
  PanelServer(board_sim::HostedBoard& board, QObject* parent = nullptr);
  ~PanelServer() override;

  static constexpr std::size_t kMaxClients = 32;
  static constexpr qint64 kMaxQueuedBytes = 256 * 1024;
  static constexpr std::int64_t kIdleMs = 30000;
  static constexpr std::uint32_t kMaxReadTimeoutMs = board_sim::wire::kMaxReadTimeoutMs;

  // Takes the board (its host lock and kept state), runs `prepare` on it
  // (the environment's outside world and faults), then starts listening;
  // false with the reason in `why` (no safe folder, another server or a
  // program hosts the board).
  bool Listen(QString& why, const std::function<void()>& prepare = {});
  // Serves a connected socket as a client, as if it had been accepted (the
  // fuzz target's socket pairs). Takes the descriptor.
  void Adopt(qintptr descriptor);
  QString SocketPath() const { return path_; }
  // Microseconds since the panel started: the board's clock.
  std::int64_t NowUs() const;

 private:
  struct Client;
  struct Socket {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
  };
  // Binds and listens on path_ (a file there is stale: the lock is ours).
  bool BindPath(std::string& why);
  void WatchSocket(Socket& socket);
  void CloseSocket(Socket& socket);
  void Accept(int fd);
  // Out of descriptors: stop accepting (the pending connection would wake
  // us forever) and look again shortly.
  void PauseAccepting(int error);
  void ResumeWhenDescriptorsFree();
  // Makes the socket file again when it was deleted or replaced.
  void KeepSocketFile();
  // Writes the board to its kept state when it changed; says once when it
  // cannot, and when it can again.
  void SaveKept();
  void Serve(QLocalSocket* socket);
  // Listens again when the listener was lost; drops idle clients.
  void Watch();
  void Receive(Client& client);
  void Handle(Client& client, const board_sim::wire::Message& message);
  void Send(Client& client, const board_sim::wire::Message& message);
  void Drop(int id, const std::string& why);
  // Answers every read that can be answered now and schedules the next look.
  void ServeReads();
  // A line in the traffic list when the board was unplugged or plugged back in.
  void NotePlugChange();

  board_sim::HostedBoard& board_;
  std::unique_ptr<board_sim::BoardStore> store_;  // holds the host lock
  std::string keptText_;  // what the kept state holds
  bool saidNotKept_ = false;
  bool unpluggedByEnvironment_ = false;  // kept as plugged in (see Listen)
  Socket pathSocket_, lockSocket_;
  ino_t pathInode_ = 0;
  bool acceptPaused_ = false;
  bool saidAcceptPaused_ = false;  // said once per shortage
  QTimer* readTimer_;
  QTimer* watchTimer_;
  QTimer* resumeTimer_;
  QString path_;
  std::map<int, std::unique_ptr<Client>> clients_;
  int nextClient_ = 1;
  int listener_ = 0;
  bool plugged_ = true;  // as last told in the traffic list
  qint64 startNs_;
};

}  // namespace board_panel
