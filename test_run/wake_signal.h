// Ending a board's wait in the USB library from another thread: the library
// ends a read or write that a signal interrupts, so a thread blocked on a
// board that does not answer is sent one signal when its run must stop.
// Contract: InstallWakeHandler before the first Wake (an ignored signal ends
// no wait); Wake only a thread not yet joined. Send it once per stop: the
// clean-up after the stop (putting the lines back) must be let wait.
#pragma once

#include <thread>

namespace test_run {

void InstallWakeHandler();
void Wake(std::thread& thread);

}  // namespace test_run
