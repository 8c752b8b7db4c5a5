// How the Python package words a failure of the board client: the facts of
// board_client::Failure as the whole message of the exception it raises,
// naming the board and the frame (an exception stands alone, with no row
// around it), in the package's terms.
#pragma once

#include <string>

#include "board_client/failure.h"

namespace quorvel_py {

std::string FailureMessage(const board_client::Failure& failure);

}  // namespace quorvel_py
