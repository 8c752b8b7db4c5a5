#include "console/about_dlg.h"

#include "resources/resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

CAboutDlg::~CAboutDlg() = default;

const AFX_MSGMAP* CAboutDlg::GetMessageMap() const {
  // No entries of its own: OK, Cancel and close take the dialog's defaults.
  static const AFX_MSGMAP map{CDialog::GetThisMessageMap(), {}};
  return &map;
}
