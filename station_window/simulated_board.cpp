/*
 * Hands the start on the simulated board to the board link.
 */
#include "station_window/simulated_board.h"

#include "board_link/sim_location.h"

namespace station_window {

std::string UseSimulatedBoard(char** argv) { return board_link::StartOnSimulatedBoard(argv); }

}  // namespace station_window
