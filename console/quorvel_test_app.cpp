#include "console/quorvel_test_app.h"

#include "board_link/board_link.h"
#include "console/quorvel_test_dlg.h"
#include "platform/win32_api.h"
#include "resources/resources.h"

CQuorvelTestApp::CQuorvelTestApp() { platform::SetResourceModule(&resources::ConsoleResources()); }

CQuorvelTestApp::~CQuorvelTestApp() = default;

const AFX_MSGMAP* CQuorvelTestApp::GetMessageMap() const {
  static const AFX_MSGMAP_ENTRY entries[] = {
      msgmap::OnCommand<&CWinApp::OnHelp>(ID_HELP),
  };
  static const AFX_MSGMAP map{CWinApp::GetThisMessageMap(), entries};
  return &map;
}

BOOL CQuorvelTestApp::InitInstance() {
  m_hMutex = CreateMutexA(nullptr, FALSE, "Quorvel");
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m_hMutex);
    return FALSE;
  }
  // The marker stays held for the life of the process; the system releases it.

  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  CWinApp::InitInstance();
  SetRegistryKey("Tessivane");

  CQuorvelTestDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}

// Both global objects live in this one file so that their order is fixed:
// the board link is constructed first and destroyed last, after the
// application object, and then closes whatever slot is still open.
CBoardLink theBoardLink;
CQuorvelTestApp theApp;
