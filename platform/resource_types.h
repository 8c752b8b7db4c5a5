// Resource data as the program supplies it: dialog templates, strings and
// icons. The program registers one ResourceModule at start-up; the platform
// builds dialogs, loads strings and icons from it by id.
//
// Texts in resources are written in UTF-8; LoadString hands them out in the
// console's code page (CP932). Positions and sizes are dialog units.
#pragma once

#include <cstdint>
#include <span>

#include "win_types/win_types.h"

namespace platform {

enum class ControlKind {
  DefPushButton,
  PushButton,
  AutoRadioButton,
  AutoCheckBox,
  StaticText,  // alignment from kCentered; border from kSunken
  GroupBox,
  Edit,
  DropDownList,
  IconStatic,  // caption unused; iconId names the icon
};

enum ControlStyle : unsigned {
  kTabStop = 1u << 0,
  kGroup = 1u << 1,      // starts a new group (closes a radio group)
  kHidden = 1u << 2,
  kReadOnly = 1u << 3,
  kCentered = 1u << 4,   // centred text (statics, edits, group captions)
  kAutoHScroll = 1u << 5,
  kSunken = 1u << 6,     // border and sunken edge
};

struct ControlTemplate {
  int id;                      // -1: never addressed
  const char* name;            // symbolic name, e.g. "IDC_DIR_A"; "" for unnamed
  ControlKind kind;
  const char* caption;         // UTF-8
  int x, y, cx, cy;            // dialog units
  unsigned style;
  const char* accessibleName;  // for controls without a caption of their own; may be null
  int iconId;                  // IconStatic only
};

enum DialogStyle : unsigned {
  kSystemMenu = 1u << 0,
  kMinimizeBox = 1u << 1,
  kAppWindow = 1u << 2,  // shown in the task bar as an application window
};

struct DialogTemplate {
  UINT id;
  const char* caption;  // UTF-8
  int cx, cy;           // client area, dialog units
  const char* fontName;
  int pointSize;
  unsigned style;
  std::span<const ControlTemplate> controls;  // creation and tab order
};

struct StringResource {
  UINT id;
  const char* text;  // UTF-8
};

// One square image of an icon: premultiplied ARGB, row by row.
struct IconImage {
  int size;
  const std::uint32_t* argb;
};

struct IconResource {
  UINT id;
  std::span<const IconImage> images;  // one per size
};

struct ResourceModule {
  std::span<const DialogTemplate> dialogs;
  std::span<const StringResource> strings;
  std::span<const IconResource> icons;
};

// Registers the program's resources; called once before the first dialog.
void SetResourceModule(const ResourceModule* module);
const ResourceModule* GetResourceModule();
const DialogTemplate* FindDialogTemplate(UINT id);

}  // namespace platform
