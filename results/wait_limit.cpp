/*
 * Lets one thread end another's database wait: whoever waits shuts the registered sockets under a
 * mutex, while the working thread polls two atomics without taking it.
 */
#include "results/wait_limit.h"

#include <sys/socket.h>

#include <algorithm>

namespace results {

void WaitLimit::SetDeadline(SteadyClock::time_point deadline) { deadline_ = deadline.time_since_epoch().count(); }

bool WaitLimit::Over() const {
  return givenUp_ || SteadyClock::now().time_since_epoch().count() >= deadline_.load();
}

void WaitLimit::GiveUp() noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  givenUp_ = true;
  // shutdown, not close: the descriptor stays its owner's to close.
  for (const int socket : sockets_) shutdown(socket, SHUT_RDWR);
}

void WaitLimit::Watch(int socket) {
  if (socket < 0) return;
  std::lock_guard<std::mutex> guard(lock_);
  sockets_.push_back(socket);
  // An earlier GiveUp has already walked the list; sharing its lock means a socket is shut either
  // there or here.
  if (givenUp_) shutdown(socket, SHUT_RDWR);
}

void WaitLimit::Forget(int socket) noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
}

}  // namespace results
