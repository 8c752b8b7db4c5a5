/*
 * Maps board instances to plug-in locations and back by asking the bound library through the link.
 * LocationOf answers for one instance, AttachedBoards repeats that up to the library's count, and
 * InstanceAt searches the resulting list. OpenSlotAt opens a slot on the match, then calls
 * LocationOf again to confirm it. Failures travel inside the returned LocatedBoard, so test ok()
 * before using its location.
 */
#include "board_link/board_location.h"

#include <algorithm>
#include <cctype>

namespace board_link {

namespace {

LocatedBoard Failed(LocationFailure failure, DWORD instance, std::string sentence) {
  LocatedBoard board;
  board.failure = failure;
  board.instance = instance;
  board.sentence = std::move(sentence);
  return board;
}

// A library without the count entry point counts as zero boards, so the loop in AttachedBoards
// does not run.
DWORD Count(const CBoardLink& link) {
  return link.MPUSBGetDeviceCount ? link.MPUSBGetDeviceCount(kBoardDevice) : 0;
}

}  // namespace

// "1-2.4" passes; "-1" fails for its leading dash and "12" for having none. The empty test comes
// first because front() needs a character.
bool IsLocationText(const std::string& text) {
  if (text.empty() || text.size() > kLongestLocation || text.front() == '-' || text.find('-') == std::string::npos) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == ':';
  });
}

LocatedBoard LocationOf(const CBoardLink& link, DWORD instance) {
  if (!link.m_hLibrary || !link.MPUSBGetDeviceLocation) {
    return Failed(LocationFailure::Unsupported, instance,
                  "the USB library loaded cannot tell where boards are plugged in (it has no "
                  "_MPUSBGetDeviceLocation); use instance numbers, or install a newer libmpusbapi.so");
  }
  char buffer[MPUSB_LOCATION_CAPACITY];
  std::string location;
  DWORD length = link.MPUSBGetDeviceLocation(instance, buffer, sizeof buffer);
  if (length >= sizeof buffer) {  // longer than any USB port path: ask with room for it
    std::string larger(length + 1, '\0');
    length = link.MPUSBGetDeviceLocation(instance, larger.data(), static_cast<DWORD>(larger.size()));
    // If the second answer does not fit either, location stays empty and the instance is reported
    // as not attached.
    if (length < larger.size()) location.assign(larger.data(), length);
  } else if (length > 0) {
    location.assign(buffer, length);
  }
  if (location.empty()) {
    return Failed(LocationFailure::NoSuchInstance, instance, "no board " + std::to_string(instance) + " is attached");
  }
  LocatedBoard board;
  board.instance = instance;
  board.location = std::move(location);
  return board;
}

std::vector<LocatedBoard> AttachedBoards(const CBoardLink& link) {
  std::vector<LocatedBoard> boards;
  const DWORD count = Count(link);
  for (DWORD instance = 0; instance < count; ++instance) boards.push_back(LocationOf(link, instance));
  return boards;
}

LocatedBoard InstanceAt(const CBoardLink& link, const std::string& location) {
  std::string attached;
  for (const LocatedBoard& board : AttachedBoards(link)) {
    if (board.failure == LocationFailure::Unsupported) return board;
    if (!board.ok()) continue;
    if (board.location == location) return board;
    attached += (attached.empty() ? "" : ", ") + board.location;
  }
  // With no boards counted the loop never ran, so a missing entry point has to be caught here.
  if (!link.m_hLibrary || !link.MPUSBGetDeviceLocation) return LocationOf(link, 0);  // says Unsupported
  return Failed(LocationFailure::NotAttached, 0,
                "no board is attached at " + location +
                    (attached.empty() ? " (no board is attached)" : " (boards are attached at " + attached + ")"));
}

LocatedBoard OpenSlotAt(CBoardLink& link, int slot, const std::string& location) {
  LocatedBoard board = InstanceAt(link, location);
  if (!board.ok()) return board;
  if (!link.OpenSlot(slot, board.instance)) {
    // A failed open can leave the write pipe open, so the slot is closed explicitly.
    link.CloseSlot(slot);
    return Failed(LocationFailure::OpenFailed, board.instance,
                  "the board at " + location + " (instance " + std::to_string(board.instance) + ") did not open");
  }
  const LocatedBoard now = LocationOf(link, board.instance);
  if (!now.ok() || now.location != location) {
    link.CloseSlot(slot);
    return Failed(LocationFailure::Moved, board.instance,
                  "the boards were replugged while the one at " + location +
                      " was being opened (instance " + std::to_string(board.instance) + " is now " +
                      (now.ok() ? "at " + now.location : "gone") + "); try again");
  }
  return board;
}

}  // namespace board_link
