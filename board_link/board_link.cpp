#include "board_link/board_link.h"

#include "platform/win32_api.h"

CBoardLink::CBoardLink() : m_hLibrary(nullptr) {
  for (int i = 0; i < MAX_BOARDS; ++i) {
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
  Bind(m_hLibrary, "_MPUSBGetDLLVersion", MPUSBGetDLLVersion);
  Bind(m_hLibrary, "_MPUSBGetDeviceCount", MPUSBGetDeviceCount);
  Bind(m_hLibrary, "_MPUSBOpen", MPUSBOpen);
  Bind(m_hLibrary, "_MPUSBWrite", MPUSBWrite);
  Bind(m_hLibrary, "_MPUSBRead", MPUSBRead);
  Bind(m_hLibrary, "_MPUSBReadInt", MPUSBReadInt);
  Bind(m_hLibrary, "_MPUSBClose", MPUSBClose);
  return MPUSBGetDLLVersion && MPUSBGetDeviceCount && MPUSBOpen && MPUSBWrite && MPUSBRead && MPUSBReadInt &&
                 MPUSBClose
             ? TRUE
             : FALSE;
}

BOOL CBoardLink::OpenBoard() {
  m_bOpen[0] = FALSE;
  if (!m_hLibrary || !MPUSBOpen || !MPUSBWrite || !MPUSBRead || !MPUSBClose) return FALSE;
  // A half-failed open left its write pipe behind; release it rather than leak it.
  if (m_hWritePipe[0] != INVALID_HANDLE_VALUE) {
    MPUSBClose(m_hWritePipe[0]);
    m_hWritePipe[0] = INVALID_HANDLE_VALUE;
  }
  m_hWritePipe[0] = MPUSBOpen(0, kBoardDevice, kBoardEndpoint, kPipeWrite, 0);
  if (m_hWritePipe[0] == INVALID_HANDLE_VALUE) return FALSE;
  m_hReadPipe[0] = MPUSBOpen(0, kBoardDevice, kBoardEndpoint, kPipeRead, 0);
  if (m_hReadPipe[0] == INVALID_HANDLE_VALUE) return FALSE;
  m_bOpen[0] = TRUE;
  return TRUE;
}

void CBoardLink::CloseSlot(int slot) {
  if (m_hWritePipe[slot] != INVALID_HANDLE_VALUE) MPUSBClose(m_hWritePipe[slot]);
  if (m_hReadPipe[slot] != INVALID_HANDLE_VALUE) MPUSBClose(m_hReadPipe[slot]);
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
