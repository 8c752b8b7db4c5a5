// The About box: icon, name and version, closed by OK, Enter, Escape or its close button.
#pragma once

#include "platform/cdialog.h"

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  ~CAboutDlg() override;
  const AFX_MSGMAP* GetMessageMap() const override;
};
