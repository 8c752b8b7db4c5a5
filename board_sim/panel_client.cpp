#include "board_sim/panel_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "board_sim/host_lock.h"
#include "platform/private_folder.h"
#include "platform/unix_socket.h"

namespace board_sim {

namespace {

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

enum class Reach { Connected, Absent, Broken };

// A socket of this user at path, connected within timeoutMs.
Reach ConnectTo(const std::string& path, int timeoutMs, int& fd, std::string& why) {
  fd = -1;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Reach::Absent;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
    why = path + " is not a socket of this user";
    return Reach::Broken;
  }
  const platform::UnixSocketAddress address(path);
  if (!address.fits) {
    why = path + " is too long for a socket";
    return Reach::Broken;
  }
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    why = std::string("no socket: ") + std::strerror(errno);
    return Reach::Broken;
  }
  // A panel whose backlog is full makes connect() wait (or, non-blocking,
  // refuse with EAGAIN) for as long as it does not accept: try again until
  // the time-out, never longer.
  const std::int64_t deadline = NowMs() + timeoutMs;
  while (connect(s, address.get(), address.size()) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error == ECONNREFUSED || error == ENOENT) {
      close(s);
      return Reach::Absent;  // the socket of a panel that has ended
    }
    if ((error == EAGAIN || error == EINPROGRESS) && NowMs() < deadline) {
      // A signal (Ctrl-C) ends the wait: the caller decides what it meant.
      timespec pause{0, 5 * 1000 * 1000};
      if (nanosleep(&pause, nullptr) == 0) continue;
      close(s);
      why = "the board panel at " + path + " does not accept connections (the wait was interrupted)";
      return Reach::Broken;
    }
    close(s);
    why = error == EAGAIN || error == EINPROGRESS
              ? "the board panel at " + path + " does not accept connections"
              : "cannot connect to " + path + ": " + std::strerror(error);
    return Reach::Broken;
  }
  // The panel must be this user's: a socket file is no proof of who listens.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
    close(s);
    why = "the board panel at " + path + " runs as another user";
    return Reach::Broken;
  }
  // Requests wait with poll() and their own time-outs from here on.
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
  fd = s;
  return Reach::Connected;
}

}  // namespace

PanelClient::Connection PanelClient::Connect(std::uint32_t instance, int timeoutMs) {
  Connection result;
  result.noPanel = true;
  const std::int64_t deadline = NowMs() + timeoutMs;
  for (auto candidate : platform::PrivateFolderCandidates()) {
    candidate.create = false;  // a panel would have made it; the library makes nothing
    std::string why;
    if (!platform::CheckPrivateFolder(candidate, why)) continue;
    std::string path = candidate.path + "/" + wire::SocketName(instance);
    int fd = -1;
    Reach outcome = ConnectTo(path, timeoutMs, fd, why);
    if (outcome == Reach::Absent) {
      // No socket file, or a stale one: a server that hosts the board all
      // the same (its socket file deleted) is reached through its lock.
      why.clear();
      fd = HostLock::ConnectToServer(candidate.path, instance, why);
      if (fd < 0 && why.empty()) continue;
      outcome = fd >= 0 ? Reach::Connected : Reach::Broken;
      path = "board " + std::to_string(instance) + "'s host lock";
    }
    result.noPanel = false;
    if (outcome == Reach::Broken) {
      result.why = why;
      return result;
    }
    std::unique_ptr<PanelClient> client(new PanelClient(fd));
    const wire::Message hello{.type = wire::Type::Hello, .version = wire::kVersion};
    wire::Message reply;
    const int left = static_cast<int>(std::max<std::int64_t>(1, deadline - NowMs()));
    if (client->Call(hello, wire::Type::HelloReply, reply, left) && reply.version == wire::kVersion) {
      result.client = std::move(client);
    } else {
      result.why = client->interrupted()
                       ? "the board panel at " + path + " did not greet back before the wait was interrupted"
                       : "the board panel at " + path + " did not greet back (frozen, or not a board panel)";
    }
    return result;
  }
  return result;
}

PanelClient::~PanelClient() { Close(); }

void PanelClient::Close() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) close(fd);
}

bool PanelClient::Send(const wire::Message& request) {
  const int fd = fd_.load();
  if (fd < 0) return false;
  const std::string bytes = wire::Encode(request);
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Close();
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

PanelClient::Outcome PanelClient::Await(const wire::Type* replyType, wire::Message& reply, std::int64_t deadlineMs) {
  while (true) {
    const int fd = fd_.load();
    if (fd < 0) return Outcome::Failed;
    std::string why;
    const auto result = decoder_.Next(reply, why);
    if (result == wire::Decoder::Result::Error) {
      Close();
      return Outcome::Failed;
    }
    if (result == wire::Decoder::Result::Ready) {
      // The server answers writes in order, and a read (one at a time) when
      // its reply or time-out comes, possibly after a later write's answer:
      // an answer of a type owed is the oldest one owed of that type.
      const auto owed = std::find(owed_.begin(), owed_.end(), reply.type);
      if (owed != owed_.end()) {
        owed_.erase(owed);
        if (reply.ok == 0) lateFailure_ = true;
        if (reply.type == wire::Type::ReadReply && !reply.bytes.empty()) lateBytes_.push_back(reply.bytes);
        if (!replyType && owed_.empty()) return Outcome::Answered;
        continue;
      }
      if (replyType && reply.type == *replyType) return Outcome::Answered;
      Close();
      return Outcome::Failed;
    }
    if (!replyType && owed_.empty()) return Outcome::Answered;
    const std::int64_t left = deadlineMs - NowMs();
    pollfd wait{fd, POLLIN, 0};
    const int ready = left > 0 ? poll(&wait, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) {
      // A signal (Ctrl-C, SIGTERM) ends the wait at once; the answer, if it
      // comes, would be out of step, so the connection goes with it.
      interrupted_ = true;
      Close();
      return Outcome::Failed;
    }
    if (ready <= 0) return Outcome::Owed;
    char buffer[2048];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Close();
      return Outcome::Failed;
    }
    decoder_.Feed(buffer, static_cast<std::size_t>(n));
  }
}

bool PanelClient::Call(const wire::Message& request, wire::Type replyType, wire::Message& reply, int timeoutMs) {
  locking::MutexLock guard(lock_);
  if (!Send(request)) return false;
  const Outcome outcome = Await(&replyType, reply, NowMs() + timeoutMs);
  // A panel that stops answering is as good as unplugged.
  if (outcome == Outcome::Owed) Close();
  return outcome == Outcome::Answered;
}

PanelClient::Outcome PanelClient::Transfer(const wire::Message& request, wire::Type replyType, wire::Message& reply,
                                           int timeoutMs) {
  locking::MutexLock guard(lock_);
  if (!Send(request)) return Outcome::Failed;
  const Outcome outcome = Await(&replyType, reply, NowMs() + timeoutMs);
  if (outcome == Outcome::Owed) owed_.push_back(replyType);
  return outcome;
}

bool PanelClient::CatchUp(int timeoutMs) {
  locking::MutexLock guard(lock_);
  wire::Message reply;
  return Await(nullptr, reply, NowMs() + timeoutMs) != Outcome::Failed;
}

bool PanelClient::TakeLateBytes(std::string& bytes) {
  locking::MutexLock guard(lock_);
  if (lateBytes_.empty()) return false;
  bytes = std::move(lateBytes_.front());
  lateBytes_.pop_front();
  return true;
}

bool PanelClient::readOwed() {
  locking::MutexLock guard(lock_);
  return std::find(owed_.begin(), owed_.end(), wire::Type::ReadReply) != owed_.end();
}

bool PanelClient::behind() {
  locking::MutexLock guard(lock_);
  return !owed_.empty();
}

bool PanelClient::TakeLateFailure() {
  locking::MutexLock guard(lock_);
  return std::exchange(lateFailure_, false);
}

}  // namespace board_sim
