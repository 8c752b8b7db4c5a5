// How the tool words a failure of the board client: the facts of
// board_client::Failure as the detail of a result row, in the tool's own
// terms (its option names: --checksum, --no-reply). The row already names
// the board and the command, so the detail names neither.
#pragma once

#include <string>

#include "board_client/failure.h"

namespace test_run {

std::string FailureDetail(const board_client::Failure& failure);

}  // namespace test_run
