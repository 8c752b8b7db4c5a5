// PD, PO and PI: set a port's directions, write it, read it.
#include "console/quorvel_test_dlg.h"
#include "protocol/commands.h"

void CQuorvelTestDlg::SetPortDirection(int port) {
  UpdateData(TRUE);
  SendCommand(protocol::PortDirectionCommand(port, m_strDir[port]), !m_bNoResponse);
}

void CQuorvelTestDlg::OutputPort(int port) {
  UpdateData(TRUE);
  SendCommand(protocol::PortOutputCommand(port, m_strOut[port]), !m_bNoResponse);
}

void CQuorvelTestDlg::InputPort(int port) {
  UpdateData(TRUE);
  // A read is always answered, whatever the no-reply option says.
  if (!CheckReadReply(SendCommand(protocol::PortInputCommand(port), true), protocol::kPortReplyLength)) return;
  protocol::PortValueField(m_strResponse, m_strIn[port]);
  UpdateData(FALSE);
}

bool CQuorvelTestDlg::CheckReadReply(bool replied, size_t minimum) {
  if (replied && m_strResponse.size() >= minimum) return true;
  m_strResponse = replied ? "Length Error" : "Timeout";
  UpdateData(FALSE);
  return false;
}
