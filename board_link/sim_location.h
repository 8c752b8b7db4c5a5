// Where the simulated board's libmpusbapi.so lives, for a program or a
// package that runs from the build tree or from an install (which may have
// been moved: the install is found from the caller's own path).
#pragma once

#include <string>

namespace board_link {

// Whether `path` (absolute) lies in the build tree this was built in.
bool InBuildTree(const std::string& path);
// Whether `folder` holds a readable libmpusbapi.so.
bool HasSimulatedLibrary(const std::string& folder);
// The simulated board's folder for a caller whose own file is `selfPath`,
// installed under `installPrefix`: QUORVEL_SIM_DIR (absolute) when set; the
// build tree's board_sim/ when the caller runs from the build tree and the
// library is there; else the folder installed under the prefix.
std::string SimulatedBoardFolder(const std::string& selfPath, const std::string& installPrefix);

// --sim: starts this program (argv) again with the simulated board's
// libmpusbapi.so first on the loader's path, found from the program's own
// file, installed or in the build tree. Returns "" at once when the program
// already runs so (started again by this); otherwise returns only when it
// cannot, with the reason.
std::string StartOnSimulatedBoard(char** argv);

}  // namespace board_link
