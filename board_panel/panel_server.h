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
// kMaxReadTimeoutMs. When the listener is lost (Qt closes it when accept
// fails, as it does when the process runs out of file descriptors) the
// server says so on standard error and listens again.
#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>

#include "board_sim/hosted_board.h"
#include "board_sim/panel_wire.h"

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace board_panel {

class PanelServer : public QObject {
 public:
  PanelServer(board_sim::HostedBoard& board, QObject* parent = nullptr);
  ~PanelServer() override;

  static constexpr std::size_t kMaxClients = 32;
  static constexpr qint64 kMaxQueuedBytes = 256 * 1024;
  static constexpr std::int64_t kIdleMs = 30000;
  static constexpr std::uint32_t kMaxReadTimeoutMs = 60000;

  // Starts listening; false with the reason in `why` (no safe folder,
  // another panel already listening).
  bool Listen(QString& why);
  // Serves a connected socket as a client, as if it had been accepted (the
  // fuzz target's socket pairs). Takes the descriptor.
  void Adopt(qintptr descriptor);
  QString SocketPath() const { return path_; }
  // Microseconds since the panel started: the board's clock.
  std::int64_t NowUs() const;

 private:
  struct Client;
  void Accept();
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
  QLocalServer* server_;
  QTimer* readTimer_;
  QTimer* watchTimer_;
  bool saidListenerLost_ = false;
  QString path_;
  std::map<int, std::unique_ptr<Client>> clients_;
  int nextClient_ = 1;
  int listener_ = 0;
  bool plugged_ = true;  // as last told in the traffic list
  qint64 startNs_;
};

}  // namespace board_panel
