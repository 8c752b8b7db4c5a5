// PD, PO and PI: set a port's directions, write it, read it.
#include "console/quorvel_test_dlg.h"
#include "protocol/command_text.h"
#include "protocol/frame.h"

void CQuorvelTestDlg::SetPortDirection(int port) {
  UpdateData(TRUE);
  // One typed digit means its low nibble: pad with "00" before taking two.
  const CString direction = protocol::UpperAscii(protocol::LastBytes("00" + m_strDir[port], 2));
  SendCommand("PD" + protocol::Hex02(port) + direction, !m_bNoResponse);
}

void CQuorvelTestDlg::OutputPort(int port) {
  UpdateData(TRUE);
  const CString value = protocol::UpperAscii(protocol::LastBytes(m_strOut[port], 2));
  SendCommand("PO" + protocol::Hex02(port) + value, !m_bNoResponse);
}

void CQuorvelTestDlg::InputPort(int port) {
  UpdateData(TRUE);
  // A read is always answered, whatever the no-reply option says.
  if (!CheckReadReply(SendCommand("PI" + protocol::Hex02(port), true), 6)) return;
  m_strIn[port] = m_strResponse.substr(4, 2);
  UpdateData(FALSE);
}

bool CQuorvelTestDlg::CheckReadReply(bool replied, size_t minimum) {
  if (replied && m_strResponse.size() >= minimum) return true;
  m_strResponse = replied ? "Length Error" : "Timeout";
  UpdateData(FALSE);
  return false;
}
