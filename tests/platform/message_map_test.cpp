// Event tables: own entries first, then the base's, then default processing.
#include <gtest/gtest.h>

#include <string>

#include "platform/msgmap.h"

namespace {

// Handlers append their names here, so the string shows which ran and in what order. It is shared
// by the tests, and each clears it before dispatching.
std::string g_trace;

class Base : public CCmdTarget {
 public:
  const AFX_MSGMAP* GetMessageMap() const override { return GetThisMessageMap(); }
  // Static, so that Derived can name this very table as its parent; the virtual GetMessageMap
  // would lead a Derived object back to its own.
  static const AFX_MSGMAP* GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {
        msgmap::OnCommand<&Base::OnOne>(1),
        msgmap::OnClose<&Base::OnCloseBase>(),
    };
    // Entries and map are function statics because the returned pointer is used after the call
    // ends.
    static const AFX_MSGMAP map{CCmdTarget::GetThisMessageMap(), entries};
    return &map;
  }
  void OnOne() { g_trace += "base-one "; }
  void OnCloseBase() { g_trace += "base-close "; }
};

class Derived : public Base {
 public:
  const AFX_MSGMAP* GetMessageMap() const override {
    // Id 10 stands in two entries, once in the click range and once for a selection change; the
    // notification code decides between them.
    static const AFX_MSGMAP_ENTRY entries[] = {
        msgmap::OnClose<&Derived::OnCloseDerived>(),
        msgmap::OnClickedRange<&Derived::OnRange>(10, 12),
        msgmap::OnSelChange<&Derived::OnSel>(10),
        msgmap::OnSysCommand<&Derived::OnSys>(),
    };
    static const AFX_MSGMAP map{Base::GetThisMessageMap(), entries};
    return &map;
  }
  void OnCloseDerived() { g_trace += "derived-close "; }
  void OnRange() { g_trace += "range "; }
  void OnSel() { g_trace += "sel "; }
  void OnSys(UINT id, LPARAM l) { g_trace += "sys" + std::to_string(id) + "/" + std::to_string(l) + " "; }
};

TEST(MessageMap, DerivedEntriesComeFirstAndTheBaseTableIsBehindThem) {
  Derived d;
  g_trace.clear();
  // Both classes have a close entry, but only the derived one runs. Id 1 on the next line is found
  // in the base table alone.
  EXPECT_TRUE(d.DispatchToMap(WM_CLOSE, 0, 0, nullptr));
  EXPECT_TRUE(d.DispatchToMap(WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0, nullptr));
  EXPECT_TRUE(d.DispatchToMap(WM_COMMAND, MAKEWPARAM(11, BN_CLICKED), 0, nullptr));
  EXPECT_TRUE(d.DispatchToMap(WM_COMMAND, MAKEWPARAM(10, CBN_SELCHANGE), 0, nullptr));
  EXPECT_TRUE(d.DispatchToMap(WM_SYSCOMMAND, 0x11, 7, nullptr));
  EXPECT_EQ(g_trace, "derived-close base-one range sel sys17/7 ");
}

TEST(MessageMap, UnmatchedEventsAreLeftForDefaultProcessing) {
  Derived d;
  g_trace.clear();
  // 13 lies just past the range 10 to 12; the next call has a known id with the wrong notification
  // code.
  EXPECT_FALSE(d.DispatchToMap(WM_COMMAND, MAKEWPARAM(13, BN_CLICKED), 0, nullptr));
  EXPECT_FALSE(d.DispatchToMap(WM_COMMAND, MAKEWPARAM(1, CBN_SELCHANGE), 0, nullptr));
  EXPECT_FALSE(d.DispatchToMap(WM_PAINT, 0, 0, nullptr));
  EXPECT_EQ(g_trace, "");
}

}  // namespace
