// quorvel-board --headless: the board served with no window and no display
// (a CI job's board). It prepares the board from the QUORVEL_SIM_*
// variables as the panel does, says on its first line of standard output
// where it listens, and ends cleanly on SIGINT, SIGTERM or SIGHUP (exit 0,
// socket removed). Exit 1 when it cannot listen.
#pragma once

#include <cstdint>

namespace board_panel {

int RunHeadless(int argc, char** argv, std::uint32_t instance);

}  // namespace board_panel
