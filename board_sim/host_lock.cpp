/*
 * Uses the binding of an abstract Unix socket name as a lock that one process at a time can own.
 * Take binds the name; when it is in use, it connects to it to learn what kind of process holds
 * it. ConnectToServer uses the same name and the same connect step to reach a serving holder. Both
 * build the name with Address, so they meet only when given the same folder and board number under
 * the same user.
 */
#include "board_sim/host_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace board_sim {

namespace {

// The abstract address of board `instance` of `folder`; false when the
// folder cannot be looked at.
bool Address(const std::string& folder, std::uint32_t instance, sockaddr_un& address, socklen_t& length,
             std::string& why) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    why = folder + ": " + std::strerror(errno);
    return false;
  }
  // Device and inode stand for the folder, so two paths to one folder give one name. At its
  // longest the name has 19 + 10 + 1 + 20 + 1 + 20 + 1 + 10 = 82 characters, which fits the 108
  // bytes of sun_path after the leading zero.
  const std::string name = "quorvel-board-host/" + std::to_string(geteuid()) + "/" +
                           std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                           std::to_string(static_cast<unsigned long long>(st.st_ino)) + "/" + std::to_string(instance);
  address = {};
  address.sun_family = AF_UNIX;
  address.sun_path[0] = '\0';  // the abstract name space: no file
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // An abstract name is delimited by this length, not by a zero byte. Passing the size of the
  // whole structure would make the padding part of the name, so bind and connect must both use
  // this value.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

// Refused means that nothing listens on the name: it is unbound, or bound by a holder that is not
// serving. Connected can come with a descriptor of -1 when the backlog is full, so callers test
// the descriptor as well.
enum class Reach { Refused, Connected, Failed };

// Connects without waiting: a listening socket accepts into its backlog
// even while its process is stopped.
Reach TryConnect(const sockaddr_un& address, socklen_t length, int& fd, std::string& why) {
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = std::string("no socket: ") + std::strerror(errno);
    return Reach::Failed;
  }
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return Reach::Connected;
  // Kept before close, which may overwrite errno.
  const int error = errno;
  close(fd);
  fd = -1;
  // EAGAIN: a server whose backlog is full; it listens all the same.
  if (error == EAGAIN) return Reach::Connected;
  if (error == ECONNREFUSED) return Reach::Refused;
  why = std::string("cannot reach the board's host: ") + std::strerror(error);
  return Reach::Failed;
}

// The kernel supplies the peer's credentials, so the other process cannot choose them. A failed
// query counts as a different user.
bool SameUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

}  // namespace

std::unique_ptr<HostLock> HostLock::Take(const std::string& folder, std::uint32_t instance, bool serving,
                                         Holder& holder, std::string& why) {
  holder = Holder::None;
  sockaddr_un address{};
  socklen_t length = 0;
  if (!Address(folder, instance, address, length, why)) return nullptr;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = std::string("no socket for the board's lock: ") + std::strerror(errno);
    return nullptr;
  }
  // Binding tests and takes the name in one step, so of two processes trying at once only one
  // succeeds.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    // Only a server listens; a program's bound but silent socket is what makes a contender's
    // connect come back refused.
    if (serving && listen(fd, 64) != 0) {
      why = std::string("cannot listen on the board's lock: ") + std::strerror(errno);
      close(fd);
      return nullptr;
    }
    return std::unique_ptr<HostLock>(new HostLock(fd));
  }
  const int error = errno;
  close(fd);
  if (error != EADDRINUSE) {
    why = std::string("cannot take the board's lock: ") + std::strerror(error);
    return nullptr;
  }
  // Taken: by a server (it listens) or a program (it does not).
  int probe = -1;
  std::string unreachable;
  switch (TryConnect(address, length, probe, unreachable)) {
    case Reach::Refused:
      holder = Holder::Program;
      why = "board " + std::to_string(instance) + " is held by another program";
      break;
    case Reach::Connected: {
      ucred peer{};
      socklen_t size = sizeof peer;
      // With a full backlog there is no descriptor to ask, so the holder is still reported as a
      // server, but without a pid.
      const bool known = probe >= 0 && getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
      if (known && peer.uid != geteuid()) {
        holder = Holder::OtherUser;
        why = "board " + std::to_string(instance) + "'s name is taken by a process of uid " + std::to_string(peer.uid);
      } else {
        holder = Holder::Server;
        why = "board " + std::to_string(instance) + " is served by a running quorvel-board" +
              (known ? " (pid " + std::to_string(peer.pid) + ")" : std::string());
      }
      break;
    }
    // The name is in use but its holder could not be classified, so it is reported as a program,
    // with the connect error in the sentence.
    case Reach::Failed:
      holder = Holder::Program;
      why = "board " + std::to_string(instance) + " is held by another process (" + unreachable + ")";
      break;
  }
  if (probe >= 0) close(probe);
  return nullptr;
}

int HostLock::ConnectToServer(const std::string& folder, std::uint32_t instance, std::string& why) {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!Address(folder, instance, address, length, why)) return -1;
  int fd = -1;
  if (TryConnect(address, length, fd, why) != Reach::Connected) return -1;
  if (fd < 0) {
    why = "the board server of board " + std::to_string(instance) + " does not accept connections";
    return -1;
  }
  if (!SameUser(fd)) {
    close(fd);
    why = "board " + std::to_string(instance) + "'s name is taken by a process of another user";
    return -1;
  }
  // The socket was made non-blocking for the connect alone. Clearing just that flag keeps the
  // others and gives the caller blocking reads and writes.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Closing the socket also frees the abstract name; there is no file to unlink.
HostLock::~HostLock() { close(fd_); }

}  // namespace board_sim
