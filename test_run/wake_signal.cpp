#include "test_run/wake_signal.h"

#include <pthread.h>

#include <csignal>

namespace test_run {

namespace {

constexpr int kWakeSignal = SIGURG;  // ignored by default: one that reaches no handler ends nothing
void OnWake(int) {}  // the wait's end is the point

}  // namespace

void InstallWakeHandler() {
  struct sigaction wake {};
  wake.sa_handler = OnWake;
  sigemptyset(&wake.sa_mask);
  sigaction(kWakeSignal, &wake, nullptr);
}

void Wake(std::thread& thread) { pthread_kill(thread.native_handle(), kWakeSignal); }

}  // namespace test_run
