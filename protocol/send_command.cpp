// The command transaction as a member of the dialog: binds the exchange to
// slot 0 of the board link, the message box and the form.
#include "board_link/board_link.h"
#include "console/quorvel_test_dlg.h"
#include "platform/cwinapp.h"
#include "platform/win32_api.h"
#include "protocol/transaction.h"

namespace {

// Slot 0 of the board link. The read pipe is taken afresh at every read, so
// a link closed by a failure is seen at once.
class BoardLinkPipes : public protocol::BoardPipes {
 public:
  explicit BoardLinkPipes(CBoardLink& link) : link_(link) {}
  bool IsOpen() override { return link_.m_bOpen[0] != FALSE; }
  bool Open() override { return link_.OpenBoard() != FALSE; }
  void Close() override { link_.CloseBoard(); }
  bool Write(const CString& frame, DWORD timeoutMs) override {
    DWORD written = 0;
    return link_.MPUSBWrite(link_.m_hWritePipe[0], frame.data(), static_cast<DWORD>(frame.size()), &written,
                            timeoutMs) != 0;
  }
  bool Read(std::uint8_t* buffer, DWORD capacity, DWORD* count, DWORD timeoutMs) override {
    return link_.MPUSBRead(link_.m_hReadPipe[0], buffer, capacity, count, timeoutMs) != 0;
  }
  void Pause(DWORD milliseconds) override { Sleep(milliseconds); }

 private:
  CBoardLink& link_;
};

}  // namespace

bool CQuorvelTestDlg::SendCommand(CString text, bool waitReply) {
  BoardLinkPipes pipes(theBoardLink);
  const protocol::Exchange exchange = protocol::RunExchange(pipes, text, m_bChecksum != FALSE, waitReply);
  if (exchange.outcome == protocol::Outcome::OpenFailed) {
    AfxMessageBox("Open USB Error", MB_ICONERROR);
    return false;
  }
  m_strCommand = exchange.frame;
  bool ok = false;
  switch (exchange.outcome) {
    case protocol::Outcome::Sent:
      m_strResponse = "";
      ok = true;
      break;
    case protocol::Outcome::WriteFailed:
      m_strResponse = "( Write Error )";
      break;
    case protocol::Outcome::Replied:
      m_strResponse = exchange.reply;
      ok = true;
      break;
    case protocol::Outcome::TimedOut:
    case protocol::Outcome::OpenFailed:
      m_strResponse = "( Time Out )";
      break;
  }
  UpdateData(FALSE);
  return ok;
}
