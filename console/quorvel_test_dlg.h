// The console's one dialog: its form (fields bound to the controls of
// template 102), the commands it sends, and its event table.
//
// The form, enabling and events are in quorvel_test_dlg*.cpp; the command
// members (SendCommand and the six commands, in send_command.cpp,
// port_commands.cpp and mode_commands.cpp) touch the window only through
// UpdateData and the message box.
#pragma once

#include "platform/cdialog.h"
#include "platform/cstring.h"
#include "resources/resource.h"

class CQuorvelTestDlg : public CDialog {
 public:
  CQuorvelTestDlg();
  ~CQuorvelTestDlg() override;

  const AFX_MSGMAP* GetMessageMap() const override;

  // Command transaction: frames the text, writes it on slot 0 of the board
  // link (opening it first when closed), and waits for the reply when asked.
  // Leaves the frame in m_strCommand and the reply or a status text in
  // m_strResponse, and shows the form. True when the reply arrived or none
  // was wanted and the write succeeded; false when the link could not be
  // opened (after "Open USB Error"; nothing changed), the write failed, or no
  // reply came.
  bool SendCommand(CString text, bool waitReply);

  // Port commands, port 0..2 for A..C.
  void SetPortDirection(int port);
  void OutputPort(int port);
  void InputPort(int port);
  // Mode command from m_nMode and the two options.
  void SendModeCommand();
  // Enables the controls of the mode in m_nMode, then shows the form.
  void UpdateControls();
  // After a reading command: no reply puts "Timeout" in the reply box, one
  // shorter than `minimum` bytes "Length Error" (and shows the form). True
  // when the reply in m_strResponse can be taken apart.
  bool CheckReadReply(bool replied, size_t minimum);

  // Event handlers.
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnClose();
  void OnBnClickedSetDirA();
  void OnBnClickedSetDirB();
  void OnBnClickedSetDirC();
  void OnBnClickedOutputA();
  void OnBnClickedOutputB();
  void OnBnClickedOutputC();
  void OnBnClickedInputA();
  void OnBnClickedInputB();
  void OnBnClickedInputC();
  void OnBnClickedLcdSend();
  void OnBnClickedMode();
  void OnBnClickedOption();
  void OnBnClickedAdInput();
  void OnCbnSelchangeBoard();

  // The form, in declared order.
  HICON m_hIcon;
  int m_nBoardNo;
  int m_nMode;
  CString m_strDir[3];
  CString m_strOut[3];
  CString m_strIn[3];
  int m_nStartAddr;
  CString m_strSendText;
  CString m_strCommand;
  CString m_strResponse;
  BOOL m_bChecksum;
  BOOL m_bNoResponse;
  int m_nAdValue;
  int m_nChannel;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
};
