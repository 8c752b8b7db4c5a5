// The tool's exit statuses: the run's own (test_run/status.h), and how
// --help explains them. The tool speaks of the runner's types as its own
// (cli::Status, cli::Runner): the run engine is test_run/'s.
#pragma once

#include "test_run/status.h"

namespace cli {

using namespace test_run;

inline constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  success\n"
    "  1  an expectation (--expect, --expect-range) or the self-test failed\n"
    "  2  usage error (nothing was sent)\n"
    "  3  no board, or it cannot be opened (the library's cause is shown)\n"
    "  4  no reply in time, or the link broke\n"
    "  5  the board answered with an error (ERee, decoded), or a reply that does not answer\n"
    "     the command sent (its echo of code and fields, or the value's length, is wrong)\n"
    "  6  the results could not be written to standard output (the board work stopped there, the\n"
    "     boards put back as after an interrupt); a reader that goes away (| head) ends it so, quietly\n"
    "  128+N  interrupted by signal N: 130 SIGINT (Ctrl-C), 143 SIGTERM, 129 SIGHUP (the terminal or\n"
    "     SSH session went away), 131 SIGQUIT, 138 SIGUSR1, 140 SIGUSR2; the boards are put back, the\n"
    "     run recorded and its report written all the same; one line on standard error says where\n"
    "     (a lone `adc --count 0` ends with 0 on Ctrl-C: that is how it is stopped)\n"
    "  A failure found before an interrupt (1-6) is the status, not 128+N: a soak test whose\n"
    "  samples failed exits 1 however it is stopped.\n"
    "  With several boards: the worst status of them, one result line per board.";

}  // namespace cli
