// Event tables: each class that handles window events has a static, ordered
// table of entries, chained to its base class's table. Dispatch walks the
// class's own entries first, then the base's, and runs the first entry whose
// message, notification code and control id match. An event no entry takes
// gets the window's default processing (CWnd::DefWindowProc).
//
// Entries are made with the small constexpr helpers at the bottom, so a table
// reads like the list of events it handles:
//
//   static const AFX_MSGMAP_ENTRY entries[] = {
//     msgmap::OnPaint<&CMyDlg::OnPaint>(),
//     msgmap::OnClicked<&CMyDlg::OnBnClickedGo>(IDC_GO),
//   };
#pragma once

#include <span>

#include "win_types/win_types.h"

class CCmdTarget;

using AFX_PMSG = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT message;
  UINT code;     // notification code for WM_COMMAND, else 0
  UINT idFirst;  // control or command id range for WM_COMMAND, else 0
  UINT idLast;
  AFX_PMSG handler;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* base;  // null for the root of the chain
  std::span<const AFX_MSGMAP_ENTRY> entries;
};

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
  virtual const AFX_MSGMAP* GetMessageMap() const;
  static const AFX_MSGMAP* GetThisMessageMap();

  // Runs the first matching entry of the chain. False when no entry matched.
  bool DispatchToMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

namespace msgmap {

template <class T>
struct MemberOf;
template <class C, class R, class... A>
struct MemberOf<R (C::*)(A...)> {
  using Class = C;
};
template <auto F>
using ClassOf = typename MemberOf<decltype(F)>::Class;

template <auto F>
LRESULT CallVoid(CCmdTarget* target, WPARAM, LPARAM) {
  (static_cast<ClassOf<F>*>(target)->*F)();
  return 0;
}
template <auto F>
LRESULT CallSysCommand(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
  (static_cast<ClassOf<F>*>(target)->*F)(static_cast<UINT>(wParam), lParam);
  return 0;
}
template <auto F>
LRESULT CallReturningHandle(CCmdTarget* target, WPARAM, LPARAM) {
  return reinterpret_cast<LRESULT>((static_cast<ClassOf<F>*>(target)->*F)());
}

template <auto F>
constexpr AFX_MSGMAP_ENTRY OnCommand(UINT id) {
  return {WM_COMMAND, BN_CLICKED, id, id, &CallVoid<F>};
}
template <auto F>
constexpr AFX_MSGMAP_ENTRY OnClicked(UINT id) {
  return {WM_COMMAND, BN_CLICKED, id, id, &CallVoid<F>};
}
template <auto F>
constexpr AFX_MSGMAP_ENTRY OnClickedRange(UINT first, UINT last) {
  return {WM_COMMAND, BN_CLICKED, first, last, &CallVoid<F>};
}
template <auto F>
constexpr AFX_MSGMAP_ENTRY OnSelChange(UINT id) {
  return {WM_COMMAND, CBN_SELCHANGE, id, id, &CallVoid<F>};
}
template <auto F>
constexpr AFX_MSGMAP_ENTRY OnSysCommand() {
  return {WM_SYSCOMMAND, 0, 0, 0, &CallSysCommand<F>};
}
template <auto F>
constexpr AFX_MSGMAP_ENTRY OnPaint() {
  return {WM_PAINT, 0, 0, 0, &CallVoid<F>};
}
template <auto F>
constexpr AFX_MSGMAP_ENTRY OnQueryDragIcon() {
  return {WM_QUERYDRAGICON, 0, 0, 0, &CallReturningHandle<F>};
}
template <auto F>
constexpr AFX_MSGMAP_ENTRY OnClose() {
  return {WM_CLOSE, 0, 0, 0, &CallVoid<F>};
}

}  // namespace msgmap
