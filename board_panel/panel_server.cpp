/*
 * Runs a simulated board as a local service: programs connect over Unix sockets, and their
 * requests are decoded, applied to the shared HostedBoard and answered. Listen starts it by taking
 * the store's lock, loading the kept board, binding the socket file and starting the half-second
 * watch. A connection then goes through Accept and Serve into clients_, its bytes through Receive
 * and Handle, and its answers out through Send, while ServeReads holds a read back until a reply
 * or its deadline. Drop erases a client, and because Send can call it, code that continues after
 * an answer looks clients up again by number.
 */
#include "board_panel/panel_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "board_sim/board_control.h"
#include "bytes/readable.h"
#include "platform/unix_socket.h"

namespace board_panel {

namespace wire = board_sim::wire;

// One connected program, owned by clients_ under its id. The socket is a Qt child of the server
// instead, so erasing the record does not delete it; Drop does that separately.
struct PanelServer::Client {
  int id;
  QLocalSocket* socket;
  // Keeps the bytes of an incomplete message between two calls of Receive.
  wire::Decoder decoder;
  std::uint32_t version = wire::kOldestVersion;  // as its Hello named
  // On the NowUs clock. Serve and Receive set it, and Watch measures the idle time from it.
  std::int64_t lastHeardUs = 0;
  // A read waiting for a reply or its time-out.
  bool reading = false;
  // capacity and deadlineUs mean something only while reading is true; Handle sets them anew for
  // each Read.
  std::size_t capacity = 0;
  std::int64_t deadlineUs = 0;
};

namespace {

// A steady clock, so deadlines and idle times do not jump when the system's wall clock is set.
std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PanelServer::PanelServer(board_sim::HostedBoard& board, QObject* parent)
    : QObject(parent), board_(board), readTimer_(new QTimer(this)), watchTimer_(new QTimer(this)),
      resumeTimer_(new QTimer(this)), startNs_(MonotonicNs()) {
  connect(watchTimer_, &QTimer::timeout, this, [this] { Watch(); });
  resumeTimer_->setSingleShot(true);
  connect(resumeTimer_, &QTimer::timeout, this, [this] { ResumeWhenDescriptorsFree(); });
  readTimer_->setSingleShot(true);
  readTimer_->setTimerType(Qt::PreciseTimer);
  connect(readTimer_, &QTimer::timeout, this, [this] { ServeReads(); });
  // A fault switched on the panel (unplug) fails the waiting read at once.
  listener_ = board_.Listen([this] {
    // Queued, so this work runs from the event loop and not inside the board call that reported
    // the change.
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Must come before SaveKept: it clears unpluggedByEnvironment_ on a real plug change,
          // and SaveKept reads that flag to decide what is written.
          NotePlugChange();
          ServeReads();
          SaveKept();
        },
        Qt::QueuedConnection);
  });
  plugged_ = board_.plugged();
}

// Goes in a fixed order: no more news from the board, no more connections, then the socket file,
// and the lock last. SaveKept has to run before Release because it writes nothing without the
// lock.
PanelServer::~PanelServer() {
  board_.Unlisten(listener_);
  CloseSocket(pathSocket_);
  CloseSocket(lockSocket_);
  // The socket file goes only while it is ours, and before the lock: a
  // server that starts next makes its own.
  struct stat st {};
  // The inode tells our socket file from one that another process has since put at the same path;
  // that one is left alone.
  if (!path_.isEmpty() && lstat(path_.toLocal8Bit().constData(), &st) == 0 && st.st_ino == pathInode_) {
    ::unlink(path_.toLocal8Bit().constData());
  }
  if (store_ && store_->held()) {
    SaveKept();
    store_->Release();
  }
}

// Compares with the state last told, so several board changes that leave the plug alone add no
// line. A real change also ends the environment's temporary unplug, after which the kept state
// follows the plug again.
void PanelServer::NotePlugChange() {
  const bool plugged = board_.plugged();
  if (plugged == plugged_) return;
  plugged_ = plugged;
  unpluggedByEnvironment_ = false;
  board_.Note(plugged ? "board plugged back in (powered on afresh)" : "board unplugged", NowUs());
}

// Whole microseconds, rounded down: 2,500,999 ns after the start gives 2500.
std::int64_t PanelServer::NowUs() const { return (MonotonicNs() - startNs_) / 1000; }

bool PanelServer::Listen(QString& why, const std::function<void()>& prepare) {
  std::string cause;
  store_ = board_sim::BoardStore::ForInstance(board_.instance(), cause);
  if (!store_) {
    why = QString::fromStdString(cause);
    return false;
  }
  board_sim::HostLock::Holder holder{};
  if (!store_->Hold(true, holder, cause)) {
    if (holder == board_sim::HostLock::Holder::Program) cause += "; start quorvel-board once that program ends";
    if (holder == board_sim::HostLock::Holder::Server) cause = "another board server runs: " + cause;
    why = QString::fromStdString(cause);
    store_.reset();
    return false;
  }
  // The board of this instance is the kept one, as programs left it.
  if (auto kept = store_->Load(cause)) {
    board_.SetPlugged(kept->plugged);  // plugging in powers on: first
    board_.UpdateModel([&](board_sim::BoardModel& model) { model = kept->model; });
    // An empty keptText_ never equals the stored form of a board, so if the file is already gone
    // the SaveKept below writes it whole.
    keptText_ = store_->StillKept() ? board_sim::StoredText(*kept) : std::string();
  } else if (!cause.empty()) {
    std::fprintf(stderr, "quorvel-board: %s; the board starts from power-on\n", cause.c_str());
  }
  // The plug state before prepare runs is the baseline for spotting an unplug made by prepare.
  // Example: kept plugged in and unplugged by prepare sets unpluggedByEnvironment_, and SaveKept
  // still writes "plugged in".
  plugged_ = board_.plugged();
  if (prepare) prepare();
  // An unplug the environment asks for lasts for this server only: the
  // board is kept plugged in as it was, until someone plugs it in or out.
  unpluggedByEnvironment_ = plugged_ && !board_.plugged();
  // Taken again so that the queued listener call does not report what prepare did as a plug
  // change.
  plugged_ = board_.plugged();
  SaveKept();
  path_ = QString::fromStdString(store_->folder() + "/" + wire::SocketName(board_.instance()));
  if (!BindPath(cause)) {
    why = QString::fromStdString(cause);
    return false;
  }
  // Programs can also connect through the lock's own descriptor, so it is watched like the socket
  // file. CloseSocket only forgets this number.
  lockSocket_.fd = store_->lockFd();  // owned by the store
  WatchSocket(lockSocket_);
  watchTimer_->start(500);
  return true;
}

// Builds the new socket completely before touching pathSocket_. A failed attempt closes its own
// descriptor and leaves the previous socket and inode as they were, so Watch can simply call it
// again.
bool PanelServer::BindPath(std::string& why) {
  const std::string path = path_.toStdString();
  const platform::UnixSocketAddress address(path);
  if (!address.fits) {
    why = path + " is too long for a socket";
    return false;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  ::unlink(path.c_str());  // a file left by a server that was killed; the lock is ours
  struct stat st {};
  // The mode is set before listen, so no program can connect while the file still has its default
  // permissions. The lstat comes last to record the inode of the file just made.
  if (bind(fd, address.get(), address.size()) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      listen(fd, 64) != 0 || lstat(path.c_str(), &st) != 0) {
    why = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  CloseSocket(pathSocket_);
  pathSocket_.fd = fd;
  pathInode_ = st.st_ino;
  WatchSocket(pathSocket_);
  return true;
}

void PanelServer::WatchSocket(Socket& socket) {
  const int fd = socket.fd;
  socket.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  // A socket bound again during a descriptor shortage starts disabled too;
  // ResumeWhenDescriptorsFree enables it with the other one.
  socket.notifier->setEnabled(!acceptPaused_);
  connect(socket.notifier, &QSocketNotifier::activated, this, [this, fd] { Accept(fd); });
}

// The notifier goes before the descriptor, as Qt must not watch a closed one. Only the path socket
// is closed here, because the store owns the lock's descriptor.
void PanelServer::CloseSocket(Socket& socket) {
  delete socket.notifier;
  socket.notifier = nullptr;
  if (socket.fd >= 0 && &socket == &pathSocket_) ::close(socket.fd);
  socket.fd = -1;
}

// Takes in every waiting connection per wake-up and ends on the first error that is not passing.
// EINTR and ECONNABORTED concern one attempt only, so the loop goes on to the next connection.
void PanelServer::Accept(int listening) {
  while (true) {
    const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      auto* socket = new QLocalSocket(this);
      if (!socket->setSocketDescriptor(fd)) {
        // After a failed setSocketDescriptor the Qt object does not own the descriptor, so it is
        // closed by hand.
        delete socket;
        ::close(fd);
        continue;
      }
      Serve(socket);
      continue;
    }
    const int error = errno;
    if (error == EINTR || error == ECONNABORTED) continue;
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) PauseAccepting(error);
    return;  // EAGAIN: nothing more waits
  }
}

void PanelServer::PauseAccepting(int error) {
  if (!saidAcceptPaused_) {
    saidAcceptPaused_ = true;
    std::fprintf(stderr, "quorvel-board: the socket stopped taking connections (%s); it comes back as soon as it can\n",
                 std::strerror(error));
    board_.Note(std::string("stopped taking connections: ") + std::strerror(error), NowUs());
  }
  // The notifiers are level-triggered: left enabled, they would fire again and again for a
  // connection that cannot be accepted. The single-shot timer looks again after 100 ms.
  acceptPaused_ = true;
  for (Socket* socket : {&pathSocket_, &lockSocket_}) {
    if (socket->notifier) socket->notifier->setEnabled(false);
  }
  resumeTimer_->start(100);
}

void PanelServer::ResumeWhenDescriptorsFree() {
  // A descriptor of our own is the proof that an accept can succeed.
  const int probe = ::dup(lockSocket_.fd);
  if (probe < 0) {
    resumeTimer_->start(100);
    return;
  }
  ::close(probe);
  acceptPaused_ = false;
  for (Socket* socket : {&pathSocket_, &lockSocket_}) {
    if (socket->notifier) socket->notifier->setEnabled(true);
  }
  // Connections that queued up during the pause are taken at once. If Accept runs out again, it
  // sets acceptPaused_ and restarts the timer, so the second socket is skipped and the message
  // below waits.
  for (const int fd : {pathSocket_.fd, lockSocket_.fd}) {
    if (fd >= 0 && !acceptPaused_) Accept(fd);
  }
  // Back for good only once every waiting program was taken in; one freed
  // descriptor that the next accept uses up again is the same shortage.
  if (acceptPaused_) return;
  saidAcceptPaused_ = false;
  std::fprintf(stderr, "quorvel-board: listening again on %s\n", path_.toLocal8Bit().constData());
  board_.Note("listening again on " + path_.toStdString(), NowUs());
}

// Called from Watch twice a second. A missing file and a foreign file at the path both fail the
// inode test and lead to a new bind.
void PanelServer::KeepSocketFile() {
  struct stat st {};
  if (lstat(path_.toLocal8Bit().constData(), &st) == 0 && st.st_ino == pathInode_) return;
  std::string why;
  if (BindPath(why)) {
    std::fprintf(stderr, "quorvel-board: %s was deleted; listening on it again\n", path_.toLocal8Bit().constData());
    board_.Note("socket file made again", NowUs());
  }
  // Otherwise (out of descriptors) the next look tries again; programs
  // reach the board through its host lock meanwhile.
}

// Writes only when the stored form differs from keptText_, which makes it cheap to call after each
// write and on every watch tick. A failed save leaves keptText_ unchanged, so the next call tries
// again, while saidNotKept_ limits the message to one per run of failures.
void PanelServer::SaveKept() {
  if (!store_ || !store_->held()) return;
  const board_sim::BoardSnapshot snapshot = board_.Snapshot();
  const board_sim::StoredBoard now{snapshot.model, snapshot.faults.plugged || unpluggedByEnvironment_};
  const std::string text = board_sim::StoredText(now);
  if (!store_->StillKept()) keptText_.clear();  // deleted from outside: write it whole
  if (text == keptText_) return;
  std::string why;
  if (store_->Save(now, why)) {
    keptText_ = text;
    if (saidNotKept_) {
      std::fprintf(stderr, "quorvel-board: the board's state is kept again\n");
      board_.Note("the board's state is kept again", NowUs());
    }
    saidNotKept_ = false;
    return;
  }
  if (saidNotKept_) return;
  saidNotKept_ = true;
  std::fprintf(stderr, "quorvel-board: the board's state is not kept: %s\n", why.c_str());
  board_.Note("the board's state is not kept: " + why, NowUs());
}

void PanelServer::Adopt(qintptr descriptor) {
  auto* socket = new QLocalSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    ::close(static_cast<int>(descriptor));
    return;
  }
  Serve(socket);
}

// Where accepted and adopted sockets meet: checks the peer's user and the number of clients before
// a record exists. A refused socket never enters clients_, so it is aborted here and not through
// Drop.
void PanelServer::Serve(QLocalSocket* socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  const int fd = static_cast<int>(socket->socketDescriptor());
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
    board_.Note("refused a client of uid " + std::to_string(peer.uid) + " (only uid " + std::to_string(geteuid()) +
                    " may use this board)",
                NowUs());
    socket->abort();
    socket->deleteLater();
    return;
  }
  if (clients_.size() >= kMaxClients) {
    board_.Note("refused pid " + std::to_string(peer.pid) + ": " + std::to_string(kMaxClients) +
                    " programs are connected already",
                NowUs());
    socket->abort();
    socket->deleteLater();
    return;
  }
  const int id = nextClient_++;
  auto client = std::make_unique<Client>();
  client->id = id;
  client->socket = socket;
  client->lastHeardUs = NowUs();
  // Captures the number, not the record: a signal that arrives after Drop finds nothing and does
  // nothing. Numbers are counted up and not handed out again.
  connect(socket, &QLocalSocket::readyRead, this, [this, id] {
    if (auto it = clients_.find(id); it != clients_.end()) Receive(*it->second);
  });
  // Queued: a socket that fails while we write to it must not vanish under
  // a loop over the clients.
  connect(socket, &QLocalSocket::disconnected, this, [this, id] { Drop(id, {}); }, Qt::QueuedConnection);
  board_.Note("program " + std::to_string(id) + " (pid " + std::to_string(peer.pid) + ") connected", NowUs());
  clients_[id] = std::move(client);
}

void PanelServer::Watch() {
  if (!path_.isEmpty()) KeepSocketFile();
  SaveKept();  // also writes back a kept state deleted from outside
  // A program that holds no board and says nothing only takes a place.
  const std::int64_t now = NowUs();
  // Gathered first, because Drop erases from the map this loop walks. The limit is 30,000 ms, or
  // 30,000,000 on the microsecond clock; the board's holder and a client with a waiting read are
  // exempt.
  std::vector<int> idle;
  for (const auto& [id, client] : clients_) {
    if (board_.holder() != id && !client->reading && now - client->lastHeardUs > kIdleMs * 1000) idle.push_back(id);
  }
  for (const int id : idle) Drop(id, "said nothing for " + std::to_string(kIdleMs / 1000) + " s");
}

// One wake-up can bring several messages or part of one. The loop handles the complete ones in
// order and leaves the rest in the decoder for the next call.
void PanelServer::Receive(Client& client) {
  const QByteArray data = client.socket->readAll();
  client.lastHeardUs = NowUs();
  client.decoder.Feed(data.constData(), static_cast<std::size_t>(data.size()));
  const int id = client.id;
  while (true) {
    wire::Message message;
    std::string why;
    const auto result = client.decoder.Next(message, why);
    if (result == wire::Decoder::Result::NeedMore) return;
    if (result == wire::Decoder::Result::Error) {
      Drop(id, "sent a malformed message (" + why + ")");
      return;
    }
    Handle(client, message);
    // Handle may have dropped the client, and then the reference is dead; the id copied above is
    // still good for asking.
    if (!clients_.count(id)) return;
  }
}

// May drop the client, so callers must not touch the reference after this returns. The limit is
// tested after flush, when only what the peer has not taken is left: 262,144 bytes still pass, one
// more does not.
void PanelServer::Send(Client& client, const wire::Message& message) {
  const std::string bytes = wire::Encode(message);
  client.socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
  client.socket->flush();
  // Answers a program never reads must not pile up in this process.
  if (client.socket->bytesToWrite() > kMaxQueuedBytes) {
    Drop(client.id, "left more than " + std::to_string(kMaxQueuedBytes / 1024) + " KiB of answers unread");
  }
}

// A case that answers returns; one that breaks reaches the Drop at the end. Control and State
// break for clients below version 2, which are thus treated like senders of an unknown type.
void PanelServer::Handle(Client& client, const wire::Message& message) {
  switch (message.type) {
    case wire::Type::Hello:
      // A version this panel speaks is answered in kind; any other gets ours,
      // and the client gives up.
      client.version = message.version >= wire::kOldestVersion && message.version <= wire::kVersion ? message.version
                                                                                                : wire::kVersion;
      Send(client, {.type = wire::Type::HelloReply, .version = client.version});
      return;
    case wire::Type::Open: {
      const auto status = board_.Open(client.id, static_cast<int>(message.direction), message.instance);
      if (status == wire::OpenStatus::Busy) {
        board_.Note("program " + std::to_string(client.id) + " refused: the board is held by program " +
                        std::to_string(board_.holder()),
                    NowUs());
      } else if (status == wire::OpenStatus::Unplugged) {
        board_.Note("program " + std::to_string(client.id) + " refused: the board is unplugged", NowUs());
      }
      // A refused Open is still answered with its status, and the connection stays, so the program
      // can ask again.
      Send(client, {.type = wire::Type::OpenReply, .status = static_cast<std::uint32_t>(status)});
      return;
    }
    case wire::Type::Control: {
      if (client.version < 2) break;
      std::string why;
      const bool ok = board_sim::ApplyControl(message.bytes, board_, why);
      board_.Note("set " + bytes::EscapedText(message.bytes) + (ok ? "" : " refused: " + why), NowUs());
      Send(client, {.type = wire::Type::ControlReply, .ok = ok ? 1u : 0u, .bytes = ok ? std::string() : why});
      ServeReads();  // an unplug fails a waiting read at once
      return;
    }
    case wire::Type::State:
      if (client.version < 2) break;
      Send(client, {.type = wire::Type::StateReply, .bytes = board_sim::StateText(board_, message.format == 1)});
      return;
    case wire::Type::Write:
      Send(client, {.type = wire::Type::WriteReply, .ok = board_.Write(client.id, message.bytes, NowUs()) ? 1u : 0u});
      // A write can make a reply available, so waiting reads are looked at immediately and not at
      // the next timer tick.
      ServeReads();
      SaveKept();
      return;
    case wire::Type::Read:
      if (client.reading) {
        Drop(client.id, "asked for a read while one was waiting");
        return;
      }
      client.reading = true;
      client.capacity = message.capacity;
      // Widened to 64 bits before the multiplication, so it cannot overflow. A time-out of 250 ms
      // sets the deadline 250,000 µs ahead; with 0 the deadline has already come when ServeReads
      // looks, and the read is answered at once.
      client.deadlineUs = NowUs() + std::int64_t{std::min(message.timeoutMs, kMaxReadTimeoutMs)} * 1000;
      ServeReads();
      return;
    case wire::Type::Close:
      board_.Close(client.id, static_cast<int>(message.direction));
      Send(client, {.type = wire::Type::CloseReply, .ok = 1});
      return;
    default:
      break;
  }
  Drop(client.id, "sent a message type the board does not take");
}

// Asks the board once for each waiting client, answers those that are ready, failed or past their
// deadline, and finds the earliest moment at which another look is worthwhile. Runs after
// requests, board changes and timer ticks.
void PanelServer::ServeReads() {
  // A reply due within this long is waited for here, to the microsecond; the
  // event loop's timers only count whole milliseconds.
  constexpr std::int64_t kPreciseWaitUs = 2000;
  while (true) {
    const std::int64_t now = NowUs();
    std::int64_t next = -1;
    // By number, not by iterator: answering a client can drop it.
    std::vector<int> readers;
    for (const auto& [id, client] : clients_) {
      if (client->reading) readers.push_back(id);
    }
    for (const int id : readers) {
      const auto it = clients_.find(id);
      if (it == clients_.end()) continue;
      Client& client = *it->second;
      std::string bytes;
      const auto state = board_.Read(id, client.capacity, now, bytes);
      if (state == board_sim::HostedBoard::ReadState::Waiting && now < client.deadlineUs) {
        std::int64_t due = client.deadlineUs;
        // The earlier of reply and deadline counts: with a deadline at 900,000 and a reply due at
        // 350,000 the next look is at 350,000.
        if (const auto ready = board_.NextReplyAt(); ready && *ready < due) due = *ready;
        if (next < 0 || due < next) next = due;
        continue;
      }
      // Cleared before Send, which may destroy the client; it also keeps the next round of the
      // loop from answering this read twice.
      client.reading = false;
      // A time-out without data is a success with no bytes, as the library promises.
      Send(client, {.type = wire::Type::ReadReply,
                    .ok = state == board_sim::HostedBoard::ReadState::Failed ? 0u : 1u,
                    .bytes = bytes});
    }
    if (next < 0) return;
    const std::int64_t wait = next - NowUs();
    if (wait > kPreciseWaitUs) {
      // Rounded up so that the timer does not fire before the moment: 2,500 µs becomes 3 ms.
      readTimer_->start(static_cast<int>(std::min<std::int64_t>((wait + 999) / 1000, kMaxReadTimeoutMs)));
      return;
    }
    // Blocks the event loop, which is why waits above kPreciseWaitUs go to the timer. The loop
    // then reads the clock again and repeats the look.
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
  }
}

// Does nothing for an unknown number, so a late disconnected signal is harmless. The id is passed
// by value because callers take it from the record that is erased here.
void PanelServer::Drop(int id, const std::string& why) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  board_.Disconnect(id);
  board_.Note("program " + std::to_string(id) + (why.empty() ? " disconnected" : " " + why + "; disconnected"),
              NowUs());
  QLocalSocket* socket = it->second->socket;
  clients_.erase(it);
  // Cut off first, or abort would queue one more disconnected call for this client.
  socket->disconnect(this);
  socket->abort();
  // Not deleted directly: Drop can run inside this socket's own readyRead signal.
  socket->deleteLater();
}

}  // namespace board_panel
