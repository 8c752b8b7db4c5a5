// Which USB library a board link has bound: the file it was loaded from and
// whether it is the simulated board or a library for real boards. The
// simulated library is told by its control interface (board_sim/sim_control.h),
// which no other library exports.
#pragma once

#include <string>

#include "board_link/board_link.h"

namespace board_link {

struct LoadedLibrary {
  bool loaded = false;
  bool simulated = false;
  std::string path;  // as the loader found it; "" when none is loaded

  // "simulated" or "real": the kind as output records name it.
  const char* Kind() const { return simulated ? "simulated" : "real"; }
  // "/usr/lib/.../libmpusbapi.so (real)", for a person.
  std::string Sentence() const;
};

LoadedLibrary DescribeLibrary(const CBoardLink& link);

}  // namespace board_link
