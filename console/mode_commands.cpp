// MD, AD and LD: the board's mode and options, an A/D sample, a display write.
#include "console/quorvel_test_dlg.h"
#include "protocol/commands.h"

void CQuorvelTestDlg::SendModeCommand() {
  UpdateData(TRUE);
  // The mode byte announces the options; the frame already follows them,
  // since the transaction reads the same fields.
  SendCommand(protocol::ModeCommand(protocol::ModeByte(m_nMode, m_bChecksum, m_bNoResponse)), !m_bNoResponse);
}

void CQuorvelTestDlg::OnBnClickedAdInput() {
  UpdateData(TRUE);
  if (!CheckReadReply(SendCommand(protocol::AdCommand(m_nChannel), true), protocol::kAdReplyLength)) return;
  // No digit at all keeps the previous value.
  protocol::AdValueField(m_strResponse, m_nAdValue);
  UpdateData(FALSE);
}

void CQuorvelTestDlg::OnBnClickedLcdSend() {
  UpdateData(TRUE);
  SendCommand(protocol::LcdCommand(m_nStartAddr, m_strSendText), !m_bNoResponse);
}
