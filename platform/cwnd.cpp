/*
 * Carries the console's window and control calls over to Qt widgets. A wrapper with m_control set
 * stands for that widget, and its texts go through WindowImpl by m_controlIndex; one with only
 * m_window stands for the dialog's host window. Messages pass through DispatchWindowMessage, which
 * tries the event table and then DefWindowProc. Painting relies on two pointers in WindowImpl:
 * currentPaint must be set before a CPaintDC can draw, and activePainter is set while that
 * CPaintDC lives.
 */
#include "platform/cwnd.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QPaintEvent>
#include <QPainter>
#include <QRadioButton>
#include <QWindow>

#include "platform/icon.h"
#include "platform/qt_text.h"
#include "platform/window_impl.h"

using platform::WindowImpl;

namespace {
// The widget a CWnd stands for: its control, or the dialog's own window.
QWidget* WidgetOf(void* control, WindowImpl* window) {
  if (control) return static_cast<QWidget*>(control);
  return window ? window->Host() : nullptr;
}
}  // namespace

BOOL CMenu::AppendMenuA(UINT flags, UINT id, const CString& text) {
  m_items.push_back({flags, id, text});
  return TRUE;
}

CWnd::CWnd() = default;
CWnd::~CWnd() = default;

BOOL CWnd::EnableWindow(BOOL enable) {
  QWidget* widget = WidgetOf(m_control, m_window);
  if (!widget) return FALSE;
  // Read before the change, since the old state is the result. Qt also reports a control as
  // disabled while its parent is, so the result can be TRUE for a control that was never disabled
  // itself.
  const BOOL wasDisabled = widget->isEnabled() ? FALSE : TRUE;
  widget->setEnabled(enable != FALSE);
  return wasDisabled;
}

void CWnd::SetWindowTextA(const CString& text) {
  if (m_control && m_window) {
    m_window->SetControlText(m_controlIndex, text);
  } else if (m_window) {
    m_window->Host()->setWindowTitle(platform::ToDisplay(text));
  }
}

CString CWnd::GetWindowTextA() const {
  if (m_control && m_window) return m_window->ControlText(m_controlIndex);
  if (m_window) return platform::FromDisplay(m_window->Host()->windowTitle());
  return {};
}

bool CWnd::WindowTextEquals(const CString& text) const {
  if (m_control && m_window) return m_window->ControlTextEquals(m_controlIndex, text);
  return GetWindowTextA() == text;
}

CMenu* CWnd::GetSystemMenu(BOOL) {
  // The argument is ignored. Callers must expect null: for a control, for a dialog without a
  // system menu, and while no window exists.
  if (!m_window || m_control || !m_window->HasSystemMenu()) return nullptr;
  return &m_window->SystemMenu();
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  if (!m_window || m_control) return nullptr;
  HICON& slot = big ? m_window->bigIcon : m_window->smallIcon;
  HICON previous = slot;
  slot = icon;
  // Both slots share the host's one window icon, so the last non-null icon set is the one shown;
  // null empties the slot but leaves the shown icon.
  if (icon) m_window->Host()->setWindowIcon(icon->icon);
  return previous;
}

HICON CWnd::GetIcon(BOOL big) const {
  if (!m_window || m_control) return nullptr;
  return big ? m_window->bigIcon : m_window->smallIcon;
}

BOOL CWnd::IsIconic() const {
  return m_window && !m_control && m_window->Host()->isMinimized() ? TRUE : FALSE;
}

void CWnd::GetClientRect(RECT* rect) const {
  QWidget* widget = WidgetOf(m_control, m_window);
  *rect = {0, 0, widget ? widget->width() : 0, widget ? widget->height() : 0};
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return DispatchWindowMessage(this, message, wParam, lParam);
}

LRESULT DispatchWindowMessage(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Remember the message being handled so a handler can ask for its default processing.
  const UINT savedMessage = wnd->m_currentMessage;
  // Handlers may send further messages: SC_CLOSE sends WM_CLOSE while WM_SYSCOMMAND is still
  // current. Restoring the outer values afterwards keeps a later Default() on the right message;
  // wnd must therefore outlive its handler.
  const WPARAM savedW = wnd->m_currentWParam;
  const LPARAM savedL = wnd->m_currentLParam;
  wnd->m_currentMessage = message;
  wnd->m_currentWParam = wParam;
  wnd->m_currentLParam = lParam;
  LRESULT result = 0;
  if (!wnd->DispatchToMap(message, wParam, lParam, &result)) result = wnd->DefWindowProc(message, wParam, lParam);
  wnd->m_currentMessage = savedMessage;
  wnd->m_currentWParam = savedW;
  wnd->m_currentLParam = savedL;
  return result;
}

LRESULT CWnd::Default() { return DefWindowProc(m_currentMessage, m_currentWParam, m_currentLParam); }

void CWnd::OnPaint() { Default(); }

// Default() works from the stored message, so an id or lParam changed by the caller has no effect
// here.
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM) {
  if (!m_window || m_control) return 0;
  platform::DialogHost* host = m_window->Host();
  switch (message) {
    case WM_PAINT:
      if (m_window->currentPaint) host->DefaultPaint(m_window->currentPaint);
      return 0;
    case WM_ICONERASEBKGND:
      if (m_window->activePainter) m_window->activePainter->fillRect(host->rect(), host->palette().window());
      return 1;
    case WM_SYSCOMMAND:
      // The low four bits are not part of the command: 0xF012, sent for a caption drag, masks to
      // 0xF010, SC_MOVE.
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
          host->showMinimized();
          break;
        case SC_RESTORE:
          host->showNormal();
          break;
        case SC_MOVE:
          if (host->windowHandle()) host->windowHandle()->startSystemMove();
          break;
        case SC_CLOSE:
          // Goes through the event table again, so a WM_CLOSE entry can decide; this function
          // itself does nothing for WM_CLOSE.
          SendMessage(WM_CLOSE);
          break;
        default:  // a fixed-size frame neither sizes nor maximises
          break;
      }
      return 0;
    default:
      return 0;
  }
}

// CButton and CComboBox wrappers are only ever made for widgets of those
// kinds (WindowImpl::BuildControls), so the casts need no run-time check.
int CButton::GetCheck() const {
  auto* button = static_cast<QAbstractButton*>(static_cast<QWidget*>(m_control));
  return button && button->isChecked() ? 1 : 0;
}

void CButton::SetCheck(int check) {
  auto* button = static_cast<QAbstractButton*>(static_cast<QWidget*>(m_control));
  if (!button) return;
  if (auto* radio = qobject_cast<QRadioButton*>(button); radio && check == 0 && radio->group()) {
    // An exclusive group refuses to uncheck its checked button; step out of it.
    QButtonGroup* group = radio->group();
    group->setExclusive(false);
    radio->setChecked(false);
    group->setExclusive(true);
    return;
  }
  // Any non-zero value checks the button, and checking a radio button in an exclusive group
  // unchecks the others.
  button->setChecked(check != 0);
}

namespace {
QComboBox* ComboOf(void* control) { return static_cast<QComboBox*>(static_cast<QWidget*>(control)); }
}  // namespace

int CComboBox::AddString(const CString& text) {
  QComboBox* combo = ComboOf(m_control);
  if (!combo || !m_window) return -1;
  const int selected = combo->currentIndex();
  // The code page bytes are kept beside the combo box's converted text; both lists must grow
  // together so that one index fits both.
  m_window->ListItems(m_controlIndex).push_back(text);
  combo->addItem(platform::ToDisplay(text));
  // Adding to a list with no selection must not select the first entry.
  if (selected == -1) combo->setCurrentIndex(-1);
  return combo->count() - 1;
}

int CComboBox::GetCurSel() const {
  QComboBox* combo = ComboOf(m_control);
  return combo ? combo->currentIndex() : -1;
}

int CComboBox::SetCurSel(int index) {
  QComboBox* combo = ComboOf(m_control);
  if (!combo) return -1;
  // With 3 entries, 0 to 2 are valid; 3 or -1 clears the selection.
  if (index < 0 || index >= combo->count()) {
    combo->setCurrentIndex(-1);
    return -1;
  }
  combo->setCurrentIndex(index);
  return index;
}

struct CPaintDC::Painter {
  WindowImpl* window = nullptr;
  std::unique_ptr<QPainter> painter;
};

CPaintDC::CPaintDC(CWnd* wnd) : m_painter(std::make_unique<Painter>()) {
  WindowImpl* window = wnd->m_window;
  // Painting is only possible while the window system asked for it.
  if (!window || !window->currentPaint) return;
  // Set only when painting starts, so the destructor of an idle CPaintDC leaves activePainter
  // alone.
  m_painter->window = window;
  m_painter->painter = std::make_unique<QPainter>(window->Host());
  window->activePainter = m_painter->painter.get();
}

CPaintDC::~CPaintDC() {
  // Runs before m_painter is destroyed, so activePainter is not left pointing to a dead QPainter.
  if (m_painter->window) m_painter->window->activePainter = nullptr;
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON icon) {
  if (!m_painter->painter || !icon) return FALSE;
  const int size = GetSystemMetrics(SM_CXICON);
  m_painter->painter->drawPixmap(x, y, platform::IconPixmap(icon, size));
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    default:
      return 0;
  }
}
