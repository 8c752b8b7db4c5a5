// The address of a Unix-domain socket at a path (not the abstract
// namespace): what a server binds and a client connects to.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace platform {

struct UnixSocketAddress {
  sockaddr_un address{};
  // False when the path does not fit (the address then names no socket).
  bool fits = false;

  explicit UnixSocketAddress(const std::string& path);
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
  static constexpr socklen_t size() { return sizeof(sockaddr_un); }
};

}  // namespace platform
