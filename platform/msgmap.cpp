/*
 * Finds the handler for a message by walking the tables from the object's own class to the root,
 * stopping at the first match.
 */
#include "platform/msgmap.h"

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP root{nullptr, {}};
  return &root;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

bool CCmdTarget::DispatchToMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // For WM_COMMAND, wParam 0x000103E8 means id 1000 with code 1; other messages match on their
  // number alone.
  const UINT id = message == WM_COMMAND ? LOWORD(wParam) : 0;
  const UINT code = message == WM_COMMAND ? HIWORD(wParam) : 0;
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->base) {
    for (const auto& entry : map->entries) {
      if (entry.message != message) continue;
      if (message == WM_COMMAND && (entry.code != code || id < entry.idFirst || id > entry.idLast)) continue;
      const LRESULT r = entry.handler(this, wParam, lParam);
      if (result) *result = r;
      return true;
    }
  }
  return false;
}
