// --sim: the simulated board's libmpusbapi.so in place of the installed one.
//
// The library is found by the loader's standard search, as always; to put
// the simulated board first, the program starts itself again with the
// simulated board's folder at the head of LD_LIBRARY_PATH (the loader reads
// it only at start). The folder is the build tree's when this program runs
// from the build tree, otherwise the one installed under the same prefix as
// this program (found from its own path, so an install can be moved);
// QUORVEL_SIM_DIR overrides both. The simulated board is quiet unless QUORVEL_SIM_QUIET is
// set otherwise.
#pragma once

namespace cli {

// Returns at once when this process already runs on the simulated board;
// otherwise starts the program again (never returns), or ends it with
// status 3 and a message when the simulated board cannot be found.
void UseSimulatedBoard(char** argv);

}  // namespace cli
