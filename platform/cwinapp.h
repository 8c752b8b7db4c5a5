// The application object and the program's entry.
//
// The program defines exactly one global CWinApp-derived object. The
// platform's entry (main, in the platform_main library) records the
// application's name from the executable's file name, then calls
// InitInstance; when that returns FALSE the program ends.
#pragma once

#include <string>

#include "platform/cwnd.h"
#include "platform/resource_types.h"

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(const char* appName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance();
  void SetRegistryKey(const char* key);
  HICON LoadIcon(UINT id) const;
  void OnHelp();

  const AFX_MSGMAP* GetMessageMap() const override;
  static const AFX_MSGMAP* GetThisMessageMap();

  CWnd* m_pMainWnd = nullptr;
  std::string m_appName;
  std::string m_registryKey;
};

CWinApp* AfxGetApp();
const char* AfxGetAppName();
// Shows a modal message box captioned with the application's name; returns IDOK.
int AfxMessageBox(const CString& text, UINT type = MB_OK);
// Loads a string resource in the code page; empty when the id is unknown.
CString LoadStringA(UINT id);

// The entry the platform's main calls.
int AfxWinMain(int argc, char** argv);

namespace platform {
// Creates the window system's application object if it does not exist yet.
// Everything that shows a window calls it; a process that never shows one
// (a second instance) never connects to the display.
// Without any display (see platform/display.h) it says so in one line on
// standard error and ends the process with status 1.
void EnsureWindowSystem();
}  // namespace platform
