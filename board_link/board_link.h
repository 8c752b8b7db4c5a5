// The board link: the USB library, bound once, and the table of board pipes.
//
// Slot states (every slot alike; the console only ever opens slot 0, the
// command-line tool a slot per board):
//   closed     write INVALID, read INVALID, m_bOpen FALSE
//   open       write open,    read open,    m_bOpen TRUE
//   half-open  write open,    read INVALID, m_bOpen FALSE (read pipe failed to open)
//
// BindLibrary: loads "mpusbapi" and looks up the seven entry points by name;
//   TRUE when all seven were found. Called once, by the dialog's initialisation.
// BindLibraryFile(path): the same for the library at an absolute path, and
//   only there (the simulated board chosen by a program rather than by the
//   loader's search). Called once, instead of BindLibrary.
//   The optional _MPUSBGetLastError and _MPUSBGetDeviceLocation are looked up
//   too; MPUSBGetLastError and MPUSBGetDeviceLocation stay null for a library
//   without them (the result does not depend on them). Boards by location:
//   board_location.h.
// OpenBoard: opens slot 0's write pipe, then its read pipe; TRUE when both
//   opened. Fails at once when the library or one of the four called entry
//   points is missing. A write pipe left open by an earlier half-failed open is
//   closed first. Shows nothing: the caller reports.
// OpenSlot(slot, instance): the same for any slot, on the instance-th board
//   (OpenBoard is OpenSlot(0, 0)). Slots are independent: one thread per
//   slot may open, use and close its own slot while others do the same.
// CloseBoard: closes whatever slot 0 holds, write pipe first; idempotent.
// CloseSlot(slot): the same for any slot.
// CloseAll: closes every slot whose flag is set, write pipe first; run by the
//   destructor at process exit.
//
// The exchange reaches a slot only through SlotPipes (slot_pipes.h), which
// reads m_bOpen, m_hWritePipe and m_hReadPipe of its slot afresh at every
// call and calls the write and read entry points itself.
#pragma once

#include <string>

#include "mpusbapi_abi/mpusbapi.h"
#include "win_types/win_types.h"

// Slots: one per board open at once, as many as instance numbers reach
// (0-255), more than a USB host serves at once; the tool and the Python
// package set no lower limit of their own.
constexpr int MAX_BOARDS = 256;

class CBoardLink {
 public:
  CBoardLink();
  ~CBoardLink();
  CBoardLink(const CBoardLink&) = delete;
  CBoardLink& operator=(const CBoardLink&) = delete;

  BOOL BindLibrary();
  BOOL BindLibraryFile(const std::string& path);
  BOOL OpenBoard();
  BOOL OpenSlot(int slot, DWORD instance);
  void CloseBoard();
  void CloseSlot(int slot);
  void CloseAll();

  HMODULE m_hLibrary;
  HANDLE m_hReadPipe[MAX_BOARDS];
  HANDLE m_hWritePipe[MAX_BOARDS];
  BOOL m_bOpen[MAX_BOARDS];

  PFN_MPUSBGetDLLVersion MPUSBGetDLLVersion = nullptr;
  PFN_MPUSBGetDeviceCount MPUSBGetDeviceCount = nullptr;
  PFN_MPUSBOpen MPUSBOpen = nullptr;
  PFN_MPUSBWrite MPUSBWrite = nullptr;
  PFN_MPUSBRead MPUSBRead = nullptr;
  PFN_MPUSBReadInt MPUSBReadInt = nullptr;
  PFN_MPUSBClose MPUSBClose = nullptr;
  PFN_MPUSBGetLastError MPUSBGetLastError = nullptr;          // optional
  PFN_MPUSBGetDeviceLocation MPUSBGetDeviceLocation = nullptr;  // optional

 private:
  BOOL BindEntryPoints();
};

// The one board link of the program; defined beside the application object so
// that it is constructed first and destroyed last.
extern CBoardLink theBoardLink;
