#include "quit_signals/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace quit_signals {

namespace {

// The handler may only do what is async-signal-safe: write the signal's
// number into the pipe that the event loop watches.
int g_pipe[2] = {-1, -1};

void OnSignal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // A full pipe already holds news of a signal: the loop wakes either way.
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(const std::vector<int>& numbers, std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
  for (const int number : numbers) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume, so that no other code sees EINTR.
    action.sa_flags = SA_RESTART;
    struct sigaction before {};
    if (::sigaction(number, &action, &before) == 0) previous_.emplace_back(number, before);
  }
}

QuitSignals::~QuitSignals() {
  for (const auto& [number, before] : previous_) ::sigaction(number, &before, nullptr);
  if (!notifier_) return;
  delete notifier_;
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::Drain() {
  unsigned char byte = 0;
  while (::read(g_pipe[0], &byte, 1) == 1) {
    if (onSignal_) onSignal_(byte);
  }
}

}  // namespace quit_signals
