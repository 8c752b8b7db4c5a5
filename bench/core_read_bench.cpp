// One `read` round trip through the C++ core directly: the exchange of PI01
// over a slot of the board link, its reply taken apart, on the simulated
// board's library (reply delay 1 ms). The yardstick of
// bench/python_read_bench.py, which runs this program between its own rounds.
// Prints the round trips' times in microseconds, one per line.
// Usage: core_read_bench SIMULATED_LIBRARY ROUNDS
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/bench_util.h"
#include "board_link/board_link.h"
#include "board_link/slot_pipes.h"
#include "platform/win32_api.h"
#include "protocol/command_text.h"
#include "protocol/commands.h"
#include "protocol/transaction.h"

int main(int argc, char** argv) {
  const bench::Arguments args(argc, argv, 2, "core_read_bench SIMULATED_LIBRARY ROUNDS");
  const int rounds = args.Number(2, 0);
  CBoardLink link;
  if (!link.BindLibraryFile(argv[1]) || !link.OpenSlot(0, 0)) {
    std::fprintf(stderr, "core_read_bench: cannot open the simulated board %s\n", argv[1]);
    return 2;
  }
  reinterpret_cast<void (*)(int)>(GetProcAddress(link.m_hLibrary, "quorvel_sim_set_report"))(0);
  reinterpret_cast<void (*)(unsigned)>(GetProcAddress(link.m_hLibrary, "quorvel_sim_set_reply_delay_ms"))(1);
  SlotPipes pipes(link, 0, 0);
  const CString command = protocol::PortInputCommand(1);
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const protocol::Exchange exchange = protocol::RunExchange(pipes, command, false, true);
    CString field;
    int value = -1;
    const bool read = exchange.replied && protocol::PortValueField(exchange.reply, field) &&
                      protocol::ParseHexValue(field, value);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!read) {
      std::fprintf(stderr, "core_read_bench: no port value\n");
      return 1;
    }
    std::printf("%.3f\n", us);
  }
  return 0;
}
