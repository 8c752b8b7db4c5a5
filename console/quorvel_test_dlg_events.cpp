// The dialog's event table, its initialisation and the events that belong to
// the window itself. Command handlers pass straight to the command members.
#include "board_link/board_link.h"
#include "console/about_dlg.h"
#include "console/icon_position.h"
#include "console/quorvel_test_dlg.h"
#include "platform/cwinapp.h"
#include "platform/win32_api.h"

#include <cstdio>
#include <string>

// Messages without an entry here go on to the CDialog map. Both tables are static, so the returned
// pointer stays valid after the call.
const AFX_MSGMAP* CQuorvelTestDlg::GetMessageMap() const {
  using D = CQuorvelTestDlg;
  // The two range entries catch every id between their ends, so the mode buttons and the option
  // boxes must keep consecutive ids in the resources.
  static const AFX_MSGMAP_ENTRY entries[] = {
      msgmap::OnSysCommand<&D::OnSysCommand>(),
      msgmap::OnPaint<&D::OnPaint>(),
      msgmap::OnQueryDragIcon<&D::OnQueryDragIcon>(),
      msgmap::OnClose<&D::OnClose>(),
      msgmap::OnClicked<&D::OnBnClickedSetDirA>(IDC_SET_DIR_A),
      msgmap::OnClicked<&D::OnBnClickedSetDirB>(IDC_SET_DIR_B),
      msgmap::OnClicked<&D::OnBnClickedSetDirC>(IDC_SET_DIR_C),
      msgmap::OnClicked<&D::OnBnClickedOutputA>(IDC_OUTPUT_A),
      msgmap::OnClicked<&D::OnBnClickedOutputB>(IDC_OUTPUT_B),
      msgmap::OnClicked<&D::OnBnClickedOutputC>(IDC_OUTPUT_C),
      msgmap::OnClicked<&D::OnBnClickedInputA>(IDC_INPUT_A),
      msgmap::OnClicked<&D::OnBnClickedInputB>(IDC_INPUT_B),
      msgmap::OnClicked<&D::OnBnClickedInputC>(IDC_INPUT_C),
      msgmap::OnClicked<&D::OnBnClickedLcdSend>(IDC_LCD_SEND),
      msgmap::OnClickedRange<&D::OnBnClickedMode>(IDC_MODE_PIO, IDC_MODE_STN),
      msgmap::OnClickedRange<&D::OnBnClickedOption>(IDC_CHECKSUM, IDC_NO_RESPONSE),
      msgmap::OnClicked<&D::OnBnClickedAdInput>(IDC_AD_INPUT),
      msgmap::OnSelChange<&D::OnCbnSelchangeBoard>(IDC_BOARD_NO),
  };
  static const AFX_MSGMAP map{CDialog::GetThisMessageMap(), entries};
  return &map;
}

BOOL CQuorvelTestDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // The About item goes at the end of the system menu.
  if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
    // When the string cannot be loaded, the separator is left out along with the item.
    const CString aboutText = LoadStringA(IDS_ABOUTBOX);
    if (!aboutText.empty()) {
      systemMenu->AppendMenuA(MF_SEPARATOR);
      systemMenu->AppendMenuA(MF_STRING, IDM_ABOUTBOX, aboutText);
    }
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  // The list must be filled before UpdateControls, which selects the entry at m_nChannel. Each
  // entry's text equals its index, so the text and index exchanges of this control agree on the
  // same number.
  if (auto* channels = static_cast<CComboBox*>(GetDlgItem(IDC_CHANNEL))) {
    for (const char* entry : {"0", "1", "2", "3", "4", "5", "6", "7"}) channels->AddString(entry);
  }

  UpdateControls();
  // A missing library shows in the dialog only when the first command cannot
  // open the board; standard error says why at once, for whoever started it.
  if (!theBoardLink.BindLibrary()) {
    // A library handle that is set means loading worked but an entry point was not found; a null
    // one means loading itself failed, so the loader's message is printed. Either way the dialog
    // still opens.
    const std::string why = theBoardLink.m_hLibrary ? "libmpusbapi.so lacks one of the seven entry points"
                                                    : platform::LastLoaderError();
    std::fprintf(stderr, "%s: %s\n", AfxGetAppName(), why.c_str());
  }
  // TRUE lets the system give the focus to the first control.
  return TRUE;
}

void CQuorvelTestDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // The system uses the low four bits of a system command itself, so they are masked off before
  // comparing: 0xF012 becomes 0xF010.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialog::OnSysCommand(id, lParam);
  }
}

void CQuorvelTestDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  // Constructing this begins the paint and marks the window as painted; without it WM_PAINT would
  // keep coming. The branch above leaves that to the base class.
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, dc.GetSafeHdc(), 0);
  const int iconWidth = GetSystemMetrics(SM_CXICON);
  const int iconHeight = GetSystemMetrics(SM_CYICON);
  RECT rect;
  GetClientRect(&rect);
  // A client width of 36 and an icon width of 32 give (36 - 32 + 1) / 2 = 2.
  dc.DrawIcon(CenteredIconOffset(rect.Width(), iconWidth), CenteredIconOffset(rect.Height(), iconHeight), m_hIcon);
}

HCURSOR CQuorvelTestDlg::OnQueryDragIcon() { return m_hIcon; }

// The form stays usable afterwards, since SendCommand opens the link again when it finds it
// closed.
void CQuorvelTestDlg::OnClose() {
  // Closing the window only releases the board; the dialog ends by OK or Cancel.
  theBoardLink.CloseBoard();
}

void CQuorvelTestDlg::OnBnClickedSetDirA() { SetPortDirection(0); }
void CQuorvelTestDlg::OnBnClickedSetDirB() { SetPortDirection(1); }
void CQuorvelTestDlg::OnBnClickedSetDirC() { SetPortDirection(2); }
void CQuorvelTestDlg::OnBnClickedOutputA() { OutputPort(0); }
void CQuorvelTestDlg::OnBnClickedOutputB() { OutputPort(1); }
void CQuorvelTestDlg::OnBnClickedOutputC() { OutputPort(2); }
void CQuorvelTestDlg::OnBnClickedInputA() { InputPort(0); }
void CQuorvelTestDlg::OnBnClickedInputB() { InputPort(1); }
void CQuorvelTestDlg::OnBnClickedInputC() { InputPort(2); }

// The clicked button must be read into m_nMode first: UpdateControls writes the members back and
// would otherwise restore the old choice.
void CQuorvelTestDlg::OnBnClickedMode() {
  UpdateData(TRUE);
  UpdateControls();
  SendModeCommand();
}

// The options play no part in which groups are enabled, so UpdateControls is not needed here.
void CQuorvelTestDlg::OnBnClickedOption() { SendModeCommand(); }

// Sends nothing to the board. In mode 1, going from board 7 to board 8 disables the A/D group.
void CQuorvelTestDlg::OnCbnSelchangeBoard() {
  UpdateData(TRUE);
  UpdateControls();
}
