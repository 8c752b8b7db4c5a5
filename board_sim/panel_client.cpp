#include "board_sim/panel_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/private_folder.h"

namespace board_sim {

namespace {

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A socket of this user at path, connected; -1 otherwise.
int ConnectTo(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  // The panel must be this user's: a socket file is no proof of who listens.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<PanelClient> PanelClient::Connect(std::uint32_t instance) {
  for (auto candidate : platform::PrivateFolderCandidates()) {
    candidate.create = false;  // a panel would have made it; the library makes nothing
    std::string why;
    if (!platform::CheckPrivateFolder(candidate, why)) continue;
    const int fd = ConnectTo(candidate.path + "/" + wire::SocketName(instance));
    if (fd < 0) continue;
    std::unique_ptr<PanelClient> client(new PanelClient(fd));
    wire::Message hello{wire::Type::Hello, wire::kVersion, 0, {}}, reply;
    if (client->Call(hello, wire::Type::HelloReply, reply, 1000) && reply.a == wire::kVersion) return client;
  }
  return nullptr;
}

PanelClient::~PanelClient() { Drop(); }

void PanelClient::Drop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool PanelClient::Call(const wire::Message& request, wire::Type replyType, wire::Message& reply, int timeoutMs) {
  std::lock_guard<std::mutex> guard(lock_);
  if (fd_ < 0) return false;
  const std::string bytes = wire::Encode(request);
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Drop();
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  const std::int64_t deadline = NowMs() + timeoutMs;
  while (true) {
    std::string why;
    const auto result = decoder_.Next(reply, why);
    if (result == wire::Decoder::Result::Ready) {
      if (reply.type == replyType) return true;
      Drop();
      return false;
    }
    if (result == wire::Decoder::Result::Error) {
      Drop();
      return false;
    }
    const std::int64_t left = deadline - NowMs();
    pollfd wait{fd_, POLLIN, 0};
    const int ready = left > 0 ? poll(&wait, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {  // a panel that stops answering is as good as unplugged
      Drop();
      return false;
    }
    char buffer[2048];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Drop();
      return false;
    }
    decoder_.Feed(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace board_sim
