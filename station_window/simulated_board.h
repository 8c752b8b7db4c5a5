// --sim for the station: starts the program again with the simulated
// board's libmpusbapi.so first on the loader's path (the folder the board
// client knows, in the build tree or the install), as the tool does.
#pragma once

#include <string>

namespace station_window {

// Returns when already on the simulated board; otherwise starts the program
// again and returns only when that fails, with the reason.
std::string UseSimulatedBoard(char** argv);

}  // namespace station_window
