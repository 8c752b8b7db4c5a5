// Modal dialogs built from dialog templates.
//
// Life of a dialog: the constructor only records the template id. DoModal
// builds the window and its controls from the template, calls OnInitDialog
// (whose base copies the fields into the controls), gives the focus to the
// first control with a tab stop when OnInitDialog returns TRUE, and runs the
// modal loop until EndDialog. Controls exist only while DoModal runs.
//
// Data exchange: UpdateData(TRUE) runs DoDataExchange from the controls into
// the fields and returns FALSE when a step failed (that step has then told the
// user, focused and selected its control; the later steps are skipped);
// UpdateData(FALSE) runs it from the fields into the controls.
//
// Default handling: the OK command (IDOK) runs OnOK: UpdateData(TRUE), and on
// success EndDialog(IDOK). The Cancel command (Escape) runs OnCancel:
// EndDialog(IDCANCEL). The close event, when the dialog's table does not take
// it, becomes the Cancel command.
#pragma once

#include <memory>

#include "platform/cwnd.h"

class CDialog;

class CDataExchange {
 public:
  CDataExchange(CDialog* dlg, BOOL saveAndValidate) : m_pDlgWnd(dlg), m_bSaveAndValidate(saveAndValidate) {}
  CDialog* m_pDlgWnd;
  BOOL m_bSaveAndValidate;  // TRUE: controls to fields
  bool m_failed = false;    // a step failed; later steps do nothing
};

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  virtual intptr_t DoModal();
  virtual BOOL OnInitDialog();
  void EndDialog(int result);
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  CWnd* GetDlgItem(int id);

  const AFX_MSGMAP* GetMessageMap() const override;

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual void DoDataExchange(CDataExchange* pDX);
  virtual void OnOK();
  virtual void OnCancel();
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  UINT m_templateId;
  CWnd* m_parent;
};

// The five kinds of exchange. Each does nothing once an earlier step failed.
void DDX_Radio(CDataExchange* pDX, int firstId, int& index);
void DDX_CBIndex(CDataExchange* pDX, int id, int& index);
void DDX_Text(CDataExchange* pDX, int id, CString& text);
void DDX_Text(CDataExchange* pDX, int id, int& value);  // integer text, "%d"
void DDX_Check(CDataExchange* pDX, int id, BOOL& checked);
