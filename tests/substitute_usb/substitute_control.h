// Control interface of the tests' substitute USB library. The substitute
// exports the library's seven entry points and these functions; tests reach
// them through the same loader the console uses.
//
// SUBSTITUTE_FAIL_OPEN=0|1 in the environment starts with the opens of that
// direction failing (for programs run as separate processes).
//
// Every entry-point call is recorded as one line of text, for example
//   open 0 vid_04d8&pid_ff33 \MCHP_EP1 dir=0 -> h1
//   write h1 50 44 30 30 46 46 0D timeout=100 -> 1
//   read h2 size=128 timeout=50 -> 1 count=2
//   close h1
// Handles are named h1, h2, ... in the order they were opened.
#pragma once

#include <cstdint>

extern "C" {
// Forgets the script and the call log; handle numbering starts again.
void substitute_reset(void);
// Makes every open of the given direction (0 write, 1 read) fail; -1 for none.
void substitute_fail_open(int direction);
// Makes every write fail (non-zero) or succeed (0).
void substitute_fail_writes(int fail);
// Queues the result of one future read: ok 0 is a failure; otherwise the
// bytes are delivered (length 0: a read that waited without data). Reads
// with nothing queued succeed with 0 bytes.
void substitute_queue_read(int ok, const void* data, std::uint32_t length);
// Queues a read that writes `written` bytes but reports `claimed` (more).
void substitute_queue_lying_read(const void* data, std::uint32_t written, std::uint32_t claimed);
// The call log, lines separated by '\n'. Valid until the next call.
const char* substitute_log(void);
// Number of handles opened and not yet closed.
int substitute_open_handles(void);
}
