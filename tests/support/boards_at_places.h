// The main of a test on emulated boards at three places: a hub on port 1 of
// bus 1 with boards on its ports 4 and 5 ("1-1.4", "1-1.5"), and a board on
// port 3 of bus 2 ("2-3").
#pragma once

#include <vector>

#include "usb_emulation/emulated_board.h"

namespace testing_support {

// Makes the boards before libusb starts (here or in a child), puts them in
// `boards` in that order, and runs the tests; the test's exit status.
int RunTestsOnBoardsAtPlaces(int argc, char** argv, std::vector<EmulatedBoard*>& boards);

}  // namespace testing_support
