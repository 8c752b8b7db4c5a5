/*
 * Runs modal dialogs built from templates and moves their data between fields and controls.
 * DoModal owns the window and lends it out through m_window, so the methods that need controls
 * test that pointer first. UpdateData sends one CDataExchange through DoDataExchange; its
 * direction and failure flags steer the DDX helpers. A failed step comes back from UpdateData as
 * FALSE, which keeps OnOK from ending the dialog.
 */
#include "platform/cdialog.h"

#include <QGuiApplication>
#include <QScreen>

#include <cctype>
#include <climits>
#include <cstdio>

#include "platform/cwinapp.h"
#include "platform/integer_text.h"
#include "platform/window_impl.h"

using platform::WindowImpl;

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_parent(parent) {}

CDialog::~CDialog() = default;

const AFX_MSGMAP* CDialog::GetThisMessageMap() {
  // Both handlers are virtual, so an override in a derived class runs without a table entry of its
  // own.
  static const AFX_MSGMAP_ENTRY entries[] = {
      msgmap::OnCommand<&CDialog::OnOK>(IDOK),
      msgmap::OnCommand<&CDialog::OnCancel>(IDCANCEL),
  };
  static const AFX_MSGMAP map{CCmdTarget::GetThisMessageMap(), entries};
  return &map;
}

const AFX_MSGMAP* CDialog::GetMessageMap() const { return GetThisMessageMap(); }

intptr_t CDialog::DoModal() {
  const platform::DialogTemplate* tmpl = platform::FindDialogTemplate(m_templateId);
  if (!tmpl) return -1;
  platform::EnsureWindowSystem();

  // Without a parent given, the application's main window owns the dialog.
  CWnd* owner = m_parent;
  // The main window may be this very dialog, which must not become its own owner; it then opens
  // without a parent.
  if (!owner && AfxGetApp() && AfxGetApp()->m_pMainWnd != this) owner = AfxGetApp()->m_pMainWnd;
  QWidget* parentWidget = owner && owner->m_window ? owner->m_window->Host() : nullptr;

  auto window = std::make_unique<WindowImpl>(this, *tmpl, parentWidget);
  // Must be set before OnInitDialog runs, because UpdateData and GetDlgItem reach the controls
  // through this pointer.
  m_window = window.get();
  platform::DialogHost* host = window->Host();
  if (!parentWidget) {
    // Templates give no position: open centred on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      host->move(area.center() - QPoint(host->width() / 2, host->height() / 2));
    }
  }
  if (OnInitDialog()) host->initialFocus = window->FirstTabStop();
  const int result = host->exec();
  // Cleared before the window is destroyed, so a call that arrives during destruction finds no
  // window: GetDlgItem returns null and UpdateData returns FALSE.
  m_window = nullptr;
  window.reset();
  return result;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::EndDialog(int result) {
  if (m_window) m_window->Host()->done(result);
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // A dialog closes as if Cancel was chosen.
    return SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  if (!m_window) return FALSE;
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return dx.m_failed ? FALSE : TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

CWnd* CDialog::GetDlgItem(int id) { return m_window ? m_window->Control(id) : nullptr; }

// Friend access: the exchange helpers reach the dialog's window directly.
struct DdxAccess {
  static WindowImpl* Window(CDialog* dlg) { return dlg->m_window; }
};

void DDX_Radio(CDataExchange* pDX, int firstId, int& index) {
  if (pDX->m_failed) return;
  // The window is used unchecked here, which holds when the exchange comes from UpdateData, since
  // that returns early without one.
  const std::vector<CButton*>& group = DdxAccess::Window(pDX->m_pDlgWnd)->RadioGroup(firstId);
  if (pDX->m_bSaveAndValidate) {
    // Stays -1 when no button is checked; with the third button of the group checked the result is
    // 2.
    index = -1;
    for (size_t i = 0; i < group.size(); ++i) {
      if (group[i]->GetCheck()) {
        index = static_cast<int>(i);
        break;
      }
    }
  } else {
    // An index outside the group, such as -1, matches no button and so clears them all.
    for (size_t i = 0; i < group.size(); ++i) group[i]->SetCheck(static_cast<int>(i) == index ? 1 : 0);
  }
}

void DDX_CBIndex(CDataExchange* pDX, int id, int& index) {
  if (pDX->m_failed) return;
  auto* combo = static_cast<CComboBox*>(pDX->m_pDlgWnd->GetDlgItem(id));
  if (!combo) return;
  if (pDX->m_bSaveAndValidate) {
    index = combo->GetCurSel();
  } else {
    combo->SetCurSel(index);
  }
}

void DDX_Text(CDataExchange* pDX, int id, CString& text) {
  if (pDX->m_failed) return;
  CWnd* control = pDX->m_pDlgWnd->GetDlgItem(id);
  if (!control) return;
  if (pDX->m_bSaveAndValidate) {
    if (!control->WindowTextEquals(text)) text = control->GetWindowTextA();
  } else if (!control->WindowTextEquals(text)) {
    control->SetWindowTextA(text);
  }
}

void DDX_Text(CDataExchange* pDX, int id, int& value) {
  if (pDX->m_failed) return;
  CWnd* control = pDX->m_pDlgWnd->GetDlgItem(id);
  if (!control) return;
  if (!pDX->m_bSaveAndValidate) {
    // The longest 32-bit value, -2147483648, takes 11 characters plus the NUL, so 16 bytes hold
    // it.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    if (!control->WindowTextEquals(buffer)) control->SetWindowTextA(buffer);
    return;
  }
  int parsed = 0;
  if (platform::ParseDecimalInteger(control->GetWindowTextA(), parsed)) {
    value = parsed;
    return;
  }
  // The field keeps its old value on this path. Setting m_failed makes the later steps return at
  // once, so the focus stays on this control and no second message follows.
  AfxMessageBox("Please enter an integer.", MB_ICONEXCLAMATION);
  DdxAccess::Window(pDX->m_pDlgWnd)->FocusAndSelect(id);
  pDX->m_failed = true;
}

void DDX_Check(CDataExchange* pDX, int id, BOOL& checked) {
  if (pDX->m_failed) return;
  auto* button = static_cast<CButton*>(pDX->m_pDlgWnd->GetDlgItem(id));
  if (!button) return;
  if (pDX->m_bSaveAndValidate) {
    checked = button->GetCheck() ? TRUE : FALSE;
  } else {
    button->SetCheck(checked ? 1 : 0);
  }
}
