/*
 * Passes the exchange's reads, writes and pauses to one slot's pipes, turning the library's
 * nonzero results into true; the entry points must already be bound.
 */
#include "board_link/slot_pipes.h"

#include "platform/win32_api.h"

bool SlotPipes::Write(const CString& frame, DWORD timeoutMs) {
  DWORD written = 0;
  return link_.MPUSBWrite(link_.m_hWritePipe[slot_], frame.data(), static_cast<DWORD>(frame.size()), &written,
                          timeoutMs) != 0;
}

bool SlotPipes::Read(std::uint8_t* buffer, DWORD capacity, DWORD* count, DWORD timeoutMs) {
  return link_.MPUSBRead(link_.m_hReadPipe[slot_], buffer, capacity, count, timeoutMs) != 0;
}

void SlotPipes::Pause(DWORD milliseconds) { Sleep(milliseconds); }
