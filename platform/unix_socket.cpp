/*
 * Fills a socket address from a path, never truncating it.
 */
#include "platform/unix_socket.h"

#include <cstring>

namespace platform {

UnixSocketAddress::UnixSocketAddress(const std::string& path) {
  address.sun_family = AF_UNIX;
  // Strictly less: the terminating NUL copied below needs a byte too.
  fits = path.size() < sizeof address.sun_path;
  if (fits) std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
}

}  // namespace platform
