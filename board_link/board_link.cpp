/*
 * Loads the board's USB library, binds its entry points to function pointers, and keeps a write
 * pipe and a read pipe for each slot. One of the two bind calls must come before a slot is opened,
 * since OpenSlot refuses while the library or a pointer it needs is missing. A slot counts as open
 * only once both of its pipes are.
 */
#include "board_link/board_link.h"

#include "platform/win32_api.h"

CBoardLink::CBoardLink() : m_hLibrary(nullptr) {
  for (int i = 0; i < MAX_BOARDS; ++i) {
    // INVALID_HANDLE_VALUE marks a pipe that is not held. OpenSlot and CloseSlot test for it
    // before closing a handle, so it must be in place before either runs.
    m_hReadPipe[i] = INVALID_HANDLE_VALUE;
    m_hWritePipe[i] = INVALID_HANDLE_VALUE;
    m_bOpen[i] = FALSE;
  }
}

CBoardLink::~CBoardLink() { CloseAll(); }

namespace {
template <class Fn>
void Bind(HMODULE module, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(GetProcAddress(module, name));
}
}  // namespace

BOOL CBoardLink::BindLibrary() {
  m_hLibrary = LoadLibraryA("mpusbapi");
  return BindEntryPoints();
}

BOOL CBoardLink::BindLibraryFile(const std::string& path) {
  m_hLibrary = platform::LoadLibraryFile(path);
  return BindEntryPoints();
}

BOOL CBoardLink::BindEntryPoints() {
  Bind(m_hLibrary, "_MPUSBGetDLLVersion", MPUSBGetDLLVersion);
  Bind(m_hLibrary, "_MPUSBGetDeviceCount", MPUSBGetDeviceCount);
  Bind(m_hLibrary, "_MPUSBOpen", MPUSBOpen);
  Bind(m_hLibrary, "_MPUSBWrite", MPUSBWrite);
  Bind(m_hLibrary, "_MPUSBRead", MPUSBRead);
  Bind(m_hLibrary, "_MPUSBReadInt", MPUSBReadInt);
  Bind(m_hLibrary, "_MPUSBClose", MPUSBClose);
  Bind(m_hLibrary, "_MPUSBGetLastError", MPUSBGetLastError);
  Bind(m_hLibrary, "_MPUSBGetDeviceLocation", MPUSBGetDeviceLocation);
  // _MPUSBGetLastError and _MPUSBGetDeviceLocation are left out of this test, so a library without
  // them still binds and their pointers must be checked before use.
  return MPUSBGetDLLVersion && MPUSBGetDeviceCount && MPUSBOpen && MPUSBWrite && MPUSBRead && MPUSBReadInt &&
                 MPUSBClose
             ? TRUE
             : FALSE;
}

BOOL CBoardLink::OpenBoard() { return OpenSlot(0, 0); }

BOOL CBoardLink::OpenSlot(int slot, DWORD instance) {
  if (slot < 0 || slot >= MAX_BOARDS) return FALSE;
  // Cleared before any attempt, so each failing return below leaves the slot marked as not open.
  m_bOpen[slot] = FALSE;
  if (!m_hLibrary || !MPUSBOpen || !MPUSBWrite || !MPUSBRead || !MPUSBClose) return FALSE;
  // A half-failed open left its write pipe behind; release it rather than leak it.
  if (m_hWritePipe[slot] != INVALID_HANDLE_VALUE) {
    MPUSBClose(m_hWritePipe[slot]);
    m_hWritePipe[slot] = INVALID_HANDLE_VALUE;
  }
  m_hWritePipe[slot] = MPUSBOpen(instance, kBoardDevice, kBoardEndpoint, kPipeWrite, 0);
  if (m_hWritePipe[slot] == INVALID_HANDLE_VALUE) return FALSE;
  m_hReadPipe[slot] = MPUSBOpen(instance, kBoardDevice, kBoardEndpoint, kPipeRead, 0);
  if (m_hReadPipe[slot] == INVALID_HANDLE_VALUE) return FALSE;
  m_bOpen[slot] = TRUE;
  return TRUE;
}

void CBoardLink::CloseSlot(int slot) {
  if (slot < 0 || slot >= MAX_BOARDS) return;
  // The handles are tested rather than m_bOpen, so a slot whose read pipe failed to open still has
  // its write pipe closed here.
  if (m_hWritePipe[slot] != INVALID_HANDLE_VALUE) MPUSBClose(m_hWritePipe[slot]);
  if (m_hReadPipe[slot] != INVALID_HANDLE_VALUE) MPUSBClose(m_hReadPipe[slot]);
  // Resetting both handles means a second CloseSlot on the same slot finds nothing to close.
  m_hReadPipe[slot] = INVALID_HANDLE_VALUE;
  m_hWritePipe[slot] = INVALID_HANDLE_VALUE;
  m_bOpen[slot] = FALSE;
}

void CBoardLink::CloseBoard() { CloseSlot(0); }

void CBoardLink::CloseAll() {
  for (int slot = 0; slot < MAX_BOARDS; ++slot) {
    if (m_bOpen[slot]) CloseSlot(slot);
  }
}
