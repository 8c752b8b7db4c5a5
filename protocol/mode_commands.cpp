// MD, AD and LD: the board's mode and options, an A/D sample, a display write.
#include "console/quorvel_test_dlg.h"
#include "protocol/command_text.h"
#include "protocol/frame.h"

void CQuorvelTestDlg::SendModeCommand() {
  UpdateData(TRUE);
  // The mode byte announces the options; the frame already follows them,
  // since the transaction reads the same fields.
  int modeByte = m_nMode;
  if (m_bChecksum) modeByte |= 0x80;
  if (m_bNoResponse) modeByte |= 0x40;
  SendCommand("MD" + protocol::Hex02(modeByte), !m_bNoResponse);
}

void CQuorvelTestDlg::OnBnClickedAdInput() {
  UpdateData(TRUE);
  if (!CheckReadReply(SendCommand("AD" + protocol::Hex02(m_nChannel), true), 8)) return;
  // No digit at all keeps the previous value.
  protocol::ParseHexValue(m_strResponse.substr(4, 4), m_nAdValue);
  UpdateData(FALSE);
}

void CQuorvelTestDlg::OnBnClickedLcdSend() {
  UpdateData(TRUE);
  CString text = "LD";
  text += protocol::Hex02(m_nStartAddr / 20);
  text += protocol::Hex02(m_nStartAddr % 20);
  text += protocol::Hex02(static_cast<int>(m_strSendText.size()));
  text += m_strSendText;
  SendCommand(text, !m_bNoResponse);
}
