// Accessible interfaces for dialog controls whose stock Qt interfaces leave
// assistive technology short. Private to the platform layer.
//
//  - A sunken display box (a label that shows data, such as a frame or a
//    reply) keeps its accessible name and offers its content as its value
//    and through the text interface; Qt's label interface offers neither
//    once a name is set.
//  - A check box or radio button runs its "Toggle" (and "Press") action as a
//    click, so the dialog's click handler runs exactly as for the mouse. A
//    check changed by the program itself still runs no handler.
//  - A drop-down list with an accessible name is announced by that name; its
//    value and its text are the selected entry, and its child is the list
//    of entries, as in Qt's own interface. The static text that shows the
//    same name labels it (a labelled-by relation; see LabelDropDownLists).
// Only controls built from dialog templates (those with a "controlId"
// property) are affected.
#pragma once

class QWidget;

namespace platform {

// Installs the interfaces above; idempotent.
void InstallDialogAccessibility();

// Marks a label as a display box (see above).
void MarkDisplayBox(QWidget* label);

// Makes each static text the label (buddy) of the drop-down lists whose
// accessible name is its caption, among the children of `dialog`: assistive
// technology then finds the list's label through a relation.
void LabelDropDownLists(QWidget* dialog);

// Drops an interface made for the widget before it was fully built.
void ForgetAccessibleInterface(QWidget* widget);

}  // namespace platform
