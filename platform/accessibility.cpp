#include "platform/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>

#include <utility>

namespace platform {

namespace {

constexpr const char* kDisplayBoxProperty = "displayBox";

// A text interface over one string, read-only: no selection, no caret.
class ReadOnlyText : public QAccessibleTextInterface {
 public:
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QString text(int start, int end) const override {
    const QString content = Content();
    start = qBound(0, start, static_cast<int>(content.size()));
    end = end < 0 ? static_cast<int>(content.size()) : qBound(start, end, static_cast<int>(content.size()));
    return content.mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(Content().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }

 protected:
  virtual QString Content() const = 0;
};

// A control whose named action and "Press" both do one thing, run queued as a
// mouse click arrives: the handler may open a modal box, which must not hold
// the caller on the accessibility bus. The widget's own actions (focus) stay:
// a screen reader moves the focus with them.
class QueuedActionAccessible : public QAccessibleWidget {
 public:
  // Runs on the widget's thread once the action's turn comes, if the widget
  // still exists; the interface itself may be gone by then.
  using Act = void (*)(QWidget* target);

  QueuedActionAccessible(QWidget* widget, QAccessible::Role role, QString action, Act act)
      : QAccessibleWidget(widget, role), action_(std::move(action)), act_(act) {}

  QStringList actionNames() const override {
    return QStringList{action_, pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action != action_ && action != pressAction()) return QAccessibleWidget::doAction(action);
    if (!widget()->isEnabled()) return;
    QPointer<QWidget> target = widget();
    QMetaObject::invokeMethod(
        target, [target, act = act_]() {
          if (target) act(target);
        },
        Qt::QueuedConnection);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QString action_;
  Act act_;
};

class DisplayBoxAccessible : public QAccessibleWidget, public ReadOnlyText {
 public:
  explicit DisplayBoxAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

  using ReadOnlyText::text;
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return Content();
    if (t == QAccessible::Name) {
      const QString name = widget()->accessibleName();
      return name.isEmpty() ? Content() : name;
    }
    return QAccessibleWidget::text(t);
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

 private:
  QString Content() const override { return static_cast<const QLabel*>(widget())->text(); }
};

// Qt runs a check box's or radio button's "Toggle" action as toggle(), which
// bypasses the clicked signal the dialog listens to; this runs it as a click.
class ClickableButtonAccessible : public QueuedActionAccessible {
 public:
  ClickableButtonAccessible(QAbstractButton* button, QAccessible::Role role)
      : QueuedActionAccessible(button, role, toggleAction(), [](QWidget* target) {
          if (target->isEnabled()) static_cast<QAbstractButton*>(target)->click();
        }) {}

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = Button()->isChecked();
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString name = widget()->accessibleName();
      return name.isEmpty() ? QString(Button()->text()).remove(QLatin1Char('&')) : name;
    }
    return QAccessibleWidget::text(t);
  }

 private:
  QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }
};

// Qt's own combo box interface on Linux names the list after its current
// entry and leaves the label to a relation. A list with a name of its own
// keeps that name and offers everything else Qt's interface does: the popup
// list of entries as its one child, the current entry as its value, and that
// entry as read-only text too (what a screen reader reads out for a list
// that has a name).
class NamedListAccessible : public QueuedActionAccessible, public ReadOnlyText {
 public:
  explicit NamedListAccessible(QComboBox* combo)
      : QueuedActionAccessible(combo, QAccessible::ComboBox, showMenuAction(),
                               [](QWidget* target) { static_cast<QComboBox*>(target)->showPopup(); }) {}

  using ReadOnlyText::text;
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return widget()->accessibleName();
    if (t == QAccessible::Value) return Content();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = Combo()->view()->isVisible();
    s.collapsed = !s.expanded;
    return s;
  }
  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(Combo()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child->object() == Combo()->view() ? 0 : -1;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

 private:
  QString Content() const override { return Combo()->currentText(); }
  QComboBox* Combo() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* DialogControlFactory(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType() || !object->property("controlId").isValid()) return nullptr;
  if (className == QLatin1String("QLabel") && object->property(kDisplayBoxProperty).toBool()) {
    return new DisplayBoxAccessible(static_cast<QLabel*>(object));
  }
  if (className == QLatin1String("QRadioButton")) {
    return new ClickableButtonAccessible(static_cast<QAbstractButton*>(object), QAccessible::RadioButton);
  }
  if (className == QLatin1String("QCheckBox")) {
    return new ClickableButtonAccessible(static_cast<QAbstractButton*>(object), QAccessible::CheckBox);
  }
  if (className == QLatin1String("QComboBox") && !static_cast<QWidget*>(object)->accessibleName().isEmpty()) {
    return new NamedListAccessible(static_cast<QComboBox*>(object));
  }
  return nullptr;
}

}  // namespace

void InstallDialogAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(DialogControlFactory);
    return true;
  }();
  (void)installed;
}

void LabelDropDownLists(QWidget* dialog) {
  for (QComboBox* list : dialog->findChildren<QComboBox*>(Qt::FindDirectChildrenOnly)) {
    if (list->accessibleName().isEmpty()) continue;
    for (QLabel* label : dialog->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      if (!label->property(kDisplayBoxProperty).toBool() && label->text() == list->accessibleName()) {
        label->setBuddy(list);
      }
    }
  }
}

void MarkDisplayBox(QWidget* label) { label->setProperty(kDisplayBoxProperty, true); }

void ForgetAccessibleInterface(QWidget* widget) {
  // An interface may have been made while the widget was being built, before
  // it carried the properties the factory looks at; the next query makes the
  // right one.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget)) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

}  // namespace platform
