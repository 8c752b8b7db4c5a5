// One slot of the board link as the exchange's BoardPipes: the same code
// path for the console (slot 0, instance 0) and the command-line tool (a
// slot per board, each driven by its own thread).
#pragma once

#include "board_link/board_link.h"
#include "protocol/transaction.h"

class SlotPipes : public protocol::BoardPipes {
 public:
  SlotPipes(CBoardLink& link, int slot, DWORD instance) : link_(link), slot_(slot), instance_(instance) {}

  bool IsOpen() override { return link_.m_bOpen[slot_] != FALSE; }
  bool Open() override { return link_.OpenSlot(slot_, instance_) != FALSE; }
  void Close() override { link_.CloseSlot(slot_); }
  // The pipes are taken afresh at every call, so a link closed by a failure
  // is seen at once.
  bool Write(const CString& frame, DWORD timeoutMs) override;
  bool Read(std::uint8_t* buffer, DWORD capacity, DWORD* count, DWORD timeoutMs) override;
  void Pause(DWORD milliseconds) override;

 private:
  CBoardLink& link_;
  int slot_;
  DWORD instance_;
};
