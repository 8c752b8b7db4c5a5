// Who hosts board K: the one process that has bound an abstract-namespace
// Unix socket named after the user, the private folder (its device and
// inode) and K. A board server binds it from start to end, a program while
// it holds the board in-process.
//
// Why a socket name and not a lock file: nothing in the file system can
// take it away (deleting a lock file let a second program lock a new file
// of the same name), and the kernel frees it however its holder ends. A
// server also listens on it, so a contender can tell a server (it can
// connect) from a program (refused), and programs still reach a server
// whose socket file was deleted. The name space is shared by every user of
// the machine, so the name carries the uid, and a name bound by another user
// is refused, never served.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace board_sim {

class HostLock {
 public:
  enum class Holder { None, Program, Server, OtherUser };

  // Takes board `instance` of `folder` for this process; serving: a board
  // server, listening on the lock. Null when another process hosts it
  // (`holder` says who; `why` the sentence) or the lock cannot be made.
  static std::unique_ptr<HostLock> Take(const std::string& folder, std::uint32_t instance, bool serving,
                                        Holder& holder, std::string& why);
  // A connected, blocking socket to the server that hosts board `instance`
  // of `folder`; -1 when none serves it (no host, or a program hosts it).
  // A host of another user is refused with the cause in `why`.
  static int ConnectToServer(const std::string& folder, std::uint32_t instance, std::string& why);

  ~HostLock();
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

  // The bound socket (listening when serving), owned by the lock.
  int fd() const { return fd_; }

 private:
  explicit HostLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace board_sim
