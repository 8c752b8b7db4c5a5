// Windows and controls as the console's code sees them.
//
// A CWnd stands for the dialog itself or for one control of it. Control
// objects are owned by their dialog and live while the dialog runs; the
// program gets them with CDialog::GetDlgItem and never deletes them.
// Texts passed in and out are in the console's code page (CP932).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/msgmap.h"
#include "win_types/win_types.h"

namespace platform {
class WindowImpl;
}

// A menu the program can append to; the window system shows it on demand.
class CMenu {
 public:
  struct Item {
    UINT flags;
    UINT id;
    CString text;  // code page bytes; '&' marks the access key
  };
  BOOL AppendMenuA(UINT flags, UINT id = 0, const CString& text = {});
  int GetMenuItemCount() const { return static_cast<int>(m_items.size()); }
  const Item& GetItem(int index) const { return m_items.at(static_cast<size_t>(index)); }

 private:
  std::vector<Item> m_items;
};

class CWnd : public CCmdTarget {
 public:
  CWnd();
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  BOOL EnableWindow(BOOL enable = TRUE);  // returns TRUE when it was disabled before
  void SetWindowTextA(const CString& text);
  CString GetWindowTextA() const;
  // Same as GetWindowTextA() == text, without making a copy.
  bool WindowTextEquals(const CString& text) const;

  // Dialog windows only.
  CMenu* GetSystemMenu(BOOL revert);
  HICON SetIcon(HICON icon, BOOL big);
  HICON GetIcon(BOOL big) const;
  BOOL IsIconic() const;
  void GetClientRect(RECT* rect) const;
  // Dispatches a message through the event table, as the window system would.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

 protected:
  // The window system's default processing of a message no entry took.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Default();  // default processing of the message being dispatched
  void OnPaint();     // default painting
  void OnSysCommand(UINT id, LPARAM lParam);

  friend class platform::WindowImpl;
  friend class CDialog;
  friend struct DdxAccess;
  friend class CPaintDC;
  platform::WindowImpl* m_window = nullptr;  // set while the window exists
  void* m_control = nullptr;                 // the widget of a control
  int m_controlIndex = -1;                   // creation order in its dialog

 private:
  UINT m_currentMessage = 0;
  WPARAM m_currentWParam = 0;
  LPARAM m_currentLParam = 0;
  friend LRESULT DispatchWindowMessage(CWnd*, UINT, WPARAM, LPARAM);
};

// Runs a message through the target's table, falling back to its default processing.
LRESULT DispatchWindowMessage(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam);

class CButton : public CWnd {
 public:
  int GetCheck() const;
  void SetCheck(int check);
};

class CComboBox : public CWnd {
 public:
  int AddString(const CString& text);  // index of the new entry
  int GetCurSel() const;               // -1 when none is selected
  int SetCurSel(int index);            // -1 when index has no entry (selection cleared)
};

// Painting on a window while it handles WM_PAINT.
class CPaintDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  WPARAM GetSafeHdc() const { return reinterpret_cast<WPARAM>(this); }
  BOOL DrawIcon(int x, int y, HICON icon);

 private:
  struct Painter;
  std::unique_ptr<Painter> m_painter;
};

int GetSystemMetrics(int index);
