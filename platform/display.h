// Whether a window can be opened at all, asked before the window system's
// application object exists: Qt ends a process that has no display with an
// abort and a page of advice, which reads as a crash to someone on an SSH
// session or in a service.
//
// MissingDisplay(argc, argv): empty when a window system is at hand or one
//   was chosen explicitly (QT_QPA_PLATFORM, or Qt's own -platform argument);
//   otherwise a short sentence saying what is missing ("no display: neither
//   DISPLAY nor WAYLAND_DISPLAY is set"), for the program to complete with
//   how it can run without one. No Qt, no I/O.
#pragma once

#include <string>

namespace platform {

std::string MissingDisplay(int argc, const char* const* argv);

}  // namespace platform
