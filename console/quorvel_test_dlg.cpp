// The console's form: fields, defaults, data exchange and mode-dependent enabling.
#include "console/quorvel_test_dlg.h"

#include "platform/cwinapp.h"

// These starting values reach the controls when OnInitDialog calls UpdateControls. The command and
// response strings are not listed, so they start empty.
CQuorvelTestDlg::CQuorvelTestDlg()
    : CDialog(IDD_QUORVELTEST_DIALOG),
      m_nBoardNo(0),
      m_nMode(0),
      m_strDir{"FF", "FF", "FF"},
      m_strOut{"00", "00", "00"},
      m_strIn{"00", "00", "00"},
      m_nStartAddr(0),
      m_strSendText("Welcome to Quorvel"),
      m_bChecksum(FALSE),
      m_bNoResponse(FALSE),
      m_nAdValue(0),
      m_nChannel(0) {
  // With no application object the icon handle stays null.
  m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
}

CQuorvelTestDlg::~CQuorvelTestDlg() = default;

void CQuorvelTestDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  // Zero-based place of the selected button in the group that starts at IDC_MODE_PIO, or -1 when
  // none is selected.
  DDX_Radio(pDX, IDC_MODE_PIO, m_nMode);
  DDX_CBIndex(pDX, IDC_BOARD_NO, m_nBoardNo);
  DDX_Text(pDX, IDC_DIR_A, m_strDir[0]);
  DDX_Text(pDX, IDC_DIR_B, m_strDir[1]);
  DDX_Text(pDX, IDC_DIR_C, m_strDir[2]);
  DDX_Text(pDX, IDC_OUT_A, m_strOut[0]);
  DDX_Text(pDX, IDC_OUT_B, m_strOut[1]);
  DDX_Text(pDX, IDC_OUT_C, m_strOut[2]);
  DDX_Text(pDX, IDC_IN_A, m_strIn[0]);
  DDX_Text(pDX, IDC_IN_B, m_strIn[1]);
  DDX_Text(pDX, IDC_IN_C, m_strIn[2]);
  DDX_Text(pDX, IDC_START_ADDR, m_nStartAddr);
  DDX_Text(pDX, IDC_SEND_TEXT, m_strSendText);
  DDX_Text(pDX, IDC_COMMAND, m_strCommand);
  DDX_Text(pDX, IDC_RESPONSE, m_strResponse);
  DDX_Check(pDX, IDC_CHECKSUM, m_bChecksum);
  DDX_Check(pDX, IDC_NO_RESPONSE, m_bNoResponse);
  DDX_Text(pDX, IDC_CHANNEL, m_nChannel);
  DDX_Text(pDX, IDC_AD_VALUE, m_nAdValue);
  DDX_CBIndex(pDX, IDC_CHANNEL, m_nChannel);
}

namespace {

// Only port A is switched by mode; UpdateControls leaves the enabled state of the controls for
// ports B and C alone.
constexpr int kPortAControls[] = {IDC_DIR_LABEL_A, IDC_DIR_A,   IDC_SET_DIR_A, IDC_IO_LABEL_A,
                                  IDC_OUTPUT_A,    IDC_INPUT_A, IDC_IN_A,      IDC_OUT_A};
constexpr int kAdControls[] = {IDC_AD_GROUP, IDC_CHANNEL_LABEL, IDC_CHANNEL, IDC_AD_INPUT, IDC_AD_VALUE};
constexpr int kDisplayControls[] = {IDC_LCD_GROUP, IDC_START_ADDR_LABEL, IDC_SEND_TEXT_LABEL,
                                    IDC_START_ADDR, IDC_SEND_TEXT,       IDC_LCD_SEND};

template <size_t N>
void EnableGroup(CDialog& dlg, const int (&ids)[N], bool enable) {
  for (const int id : ids) {
    // An id with no control in the dialog is skipped.
    if (CWnd* control = dlg.GetDlgItem(id)) control->EnableWindow(enable ? TRUE : FALSE);
  }
}

}  // namespace

// Mode 1 with board 3 enables the A/D group alone; with board 8 all three groups are disabled. The
// final UpdateData(FALSE) overwrites what the controls hold, so handlers must first read any input
// they want to keep.
void CQuorvelTestDlg::UpdateControls() {
  EnableGroup(*this, kPortAControls, m_nMode != 1 && m_nMode != 2);
  EnableGroup(*this, kAdControls, m_nMode == 1 && m_nBoardNo < 8);
  EnableGroup(*this, kDisplayControls, m_nMode == 2);
  UpdateData(FALSE);
}
