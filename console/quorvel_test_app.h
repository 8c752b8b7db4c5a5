// The application object: a single-instance, dialog-based application.
#pragma once

#include "platform/cwinapp.h"

class CQuorvelTestApp : public CWinApp {
 public:
  CQuorvelTestApp();
  ~CQuorvelTestApp() override;

  const AFX_MSGMAP* GetMessageMap() const override;
  // Ends silently when another instance runs; otherwise runs the console's
  // dialog until the operator ends it. Always FALSE: no message loop follows.
  BOOL InitInstance() override;

  HANDLE m_hMutex = nullptr;
};

extern CQuorvelTestApp theApp;
