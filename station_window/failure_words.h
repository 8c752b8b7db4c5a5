// How the station words a failure of the board client for the operator at
// the fixture: what went wrong with the board, never the tool's option
// names. The tile already names the fixture and the step.
#pragma once

#include <string>

#include "board_client/failure.h"

namespace station_window {

std::string FailureWords(const board_client::Failure& failure);

}  // namespace station_window
