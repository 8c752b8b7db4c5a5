// Boards by the place they are plugged in: a board's location from the USB
// library's optional _MPUSBGetDeviceLocation (mpusbapi.h), and the reverse,
// the instance of the board at a location. Instance numbers follow
// enumeration order, which changes when boards are replugged; a location
// stays with the port. Without the export (an older library) every call
// answers LocationFailure::Unsupported and nothing else changes.
//
// Each call asks the library afresh (boards come and go). Safe from any
// thread once the library is bound; uses no slot except OpenSlotAt's own.
#pragma once

#include <string>
#include <vector>

#include "board_link/board_link.h"

namespace board_link {

enum class LocationFailure {
  None,
  Unsupported,     // no library bound, or one without _MPUSBGetDeviceLocation
  NoSuchInstance,  // no board has that instance
  NotAttached,     // no attached board is at that location
  Moved,           // the board opened is no longer at the location asked for
  OpenFailed,      // the board at the location did not open
};

struct LocatedBoard {
  LocationFailure failure = LocationFailure::None;
  DWORD instance = 0;
  std::string location;  // "" unless failure is None
  std::string sentence;  // why not, for a person; "" unless it failed
  bool ok() const { return failure == LocationFailure::None; }
};

// Whether a person's text reads as a location, as the front ends take it:
// letters, digits, '.', '_', ':' and at least one '-' that is not first (how
// USB port paths and "sim-K" read), at most kLongestLocation bytes. Nothing
// else is ever compared with what the library says.
inline constexpr std::size_t kLongestLocation = MPUSB_LOCATION_CAPACITY - 1;
bool IsLocationText(const std::string& text);

// Where the instance-th board is plugged in.
LocatedBoard LocationOf(const CBoardLink& link, DWORD instance);

// Every board the library counts, instance by instance, with its location
// ("" and a failure for a board that has none, e.g. one unplugged meanwhile).
std::vector<LocatedBoard> AttachedBoards(const CBoardLink& link);

// The board at `location` among the _MPUSBGetDeviceCount attached boards;
// NotAttached names the locations that are attached.
LocatedBoard InstanceAt(const CBoardLink& link, const std::string& location);

// Opens `slot` on the board at `location` (CBoardLink::OpenSlot), and checks
// once it is open that this instance is still at that location: boards
// replugged between the look-up and the open renumber. The slot is left
// closed on any failure; MPUSBGetLastError tells why an open failed.
LocatedBoard OpenSlotAt(CBoardLink& link, int slot, const std::string& location);

}  // namespace board_link
