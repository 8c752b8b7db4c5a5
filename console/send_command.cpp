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
  if (exchange.error == protocol::Error::CannotOpen) {
    AfxMessageBox("Open USB Error", MB_ICONERROR);
    return false;
  }
  m_strCommand = exchange.frame;
  const bool ok = exchange.error == protocol::Error::None;
  if (ok) {
    m_strResponse = exchange.reply;  // empty when no reply was wanted
  } else if (!exchange.written && !waitReply) {
    m_strResponse = "( Write Error )";
  } else {
    // No reply within the attempts (also after a failed write, when a reply
    // was wanted); the console's exchange has no stop flag.
    m_strResponse = "( Time Out )";
  }
  UpdateData(FALSE);
  return ok;
}
