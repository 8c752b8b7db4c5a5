#include "platform/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>

namespace platform {

namespace {

constexpr const char* kDisplayBoxProperty = "displayBox";

class DisplayBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit DisplayBoxAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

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

  // Read-only text: no selection, no caret.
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

 private:
  QString Content() const { return static_cast<const QLabel*>(widget())->text(); }
};

// Qt runs a check box's or radio button's "Toggle" action as toggle(), which
// bypasses the clicked signal the dialog listens to; this runs it as a click.
class ClickableButtonAccessible : public QAccessibleWidget {
 public:
  ClickableButtonAccessible(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {}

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
  QStringList actionNames() const override { return {toggleAction(), pressAction()}; }
  void doAction(const QString& action) override {
    if (!widget()->isEnabled() || (action != toggleAction() && action != pressAction())) return;
    // Queued, as a mouse click arrives: the handler may open a modal box,
    // which must not hold the caller on the accessibility bus.
    QPointer<QAbstractButton> button = Button();
    QMetaObject::invokeMethod(
        button, [button]() {
          if (button && button->isEnabled()) button->click();
        },
        Qt::QueuedConnection);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }
};

// Qt names a drop-down list after its current entry on Linux; a list with a
// name of its own keeps it.
class NamedListAccessible : public QAccessibleWidget {
 public:
  explicit NamedListAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return widget()->accessibleName();
    if (t == QAccessible::Value) return Combo()->currentText();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    return s;
  }
  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString& action) override {
    if (!widget()->isEnabled() || (action != showMenuAction() && action != pressAction())) return;
    QPointer<QComboBox> combo = Combo();
    QMetaObject::invokeMethod(
        combo, [combo]() {
          if (combo) combo->showPopup();
        },
        Qt::QueuedConnection);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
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
