// The command transaction as a member of the dialog: binds the exchange to
// slot 0 of the board link, the message box and the form.
#include "board_link/board_link.h"
#include "board_link/slot_pipes.h"
#include "console/quorvel_test_dlg.h"
#include "platform/cwinapp.h"
#include "protocol/transaction.h"

bool CQuorvelTestDlg::SendCommand(CString text, bool waitReply) {
  SlotPipes pipes(theBoardLink, 0, 0);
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
    case protocol::Outcome::Interrupted:  // the console's exchange has no stop flag
      m_strResponse = "( Time Out )";
      break;
  }
  UpdateData(FALSE);
  return ok;
}
