#include "platform/window_impl.h"

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWindow>

#include <algorithm>

#include "platform/accessibility.h"
#include "bytes/cp932.h"
#include "platform/cwinapp.h"
#include "platform/icon.h"
#include "platform/qt_text.h"

namespace platform {

namespace {

// Dialog base units of a font: average width of A-Z a-z, and the height.
struct BaseUnits {
  int x;
  int y;
};

// Width of a line of text as the sum of its characters' advances. Captions
// are plain runs without kerning, so this matches the shaped width closely
// and costs no text shaping while the dialog is built.
int TextWidth(const QFontMetrics& metrics, const QString& text) {
  int width = 0;
  for (const QChar ch : text) width += metrics.horizontalAdvance(ch);
  return width;
}

BaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = TextWidth(metrics, QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(width + 26) / 52, metrics.height()};
}

int MulDiv(int value, int numerator, int denominator) {
  return static_cast<int>((static_cast<long long>(value) * numerator + denominator / 2) / denominator);
}

void SetDisplayText(QWidget* widget, const QString& text) {
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text);
    // A named label announces no change of its own; a display box's content
    // is its value, so tell assistive technology.
    if (QAccessible::isActive() && !label->accessibleName().isEmpty()) {
      QAccessibleValueChangeEvent event(label, text);
      QAccessible::updateAccessibility(&event);
    }
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(text);
  }
  // A drop-down list's text is its selected entry; setting it has no effect.
}

QString DisplayText(const QWidget* widget) {
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
  if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
  return {};
}

// The width a control needs to show its whole caption; 0 when it has none to fit.
int NeededWidth(QWidget* widget) {
  constexpr int kSlack = 2;  // kerning and rounding
  const QFontMetrics metrics = widget->fontMetrics();
  if (auto* button = qobject_cast<QAbstractButton*>(widget);
      button && (qobject_cast<QRadioButton*>(widget) || qobject_cast<QCheckBox*>(widget))) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QSize text(TextWidth(metrics, button->text()) + kSlack, metrics.height());
    const auto type = qobject_cast<QRadioButton*>(widget) ? QStyle::CT_RadioButton : QStyle::CT_CheckBox;
    return widget->style()->sizeFromContents(type, &option, text, widget).width();
  }
  if (auto* label = qobject_cast<QLabel*>(widget); label && label->pixmap().isNull()) {
    const int indent = label->indent() > 0 ? label->indent() : 0;
    return TextWidth(metrics, label->text()) + kSlack + 2 * label->frameWidth() + indent;
  }
  return 0;
}

// The window object the program sees for a control of this kind.
std::unique_ptr<CWnd> WindowObjectFor(ControlKind kind) {
  switch (kind) {
    case ControlKind::DefPushButton:
    case ControlKind::PushButton:
    case ControlKind::AutoRadioButton:
    case ControlKind::AutoCheckBox:
      return std::make_unique<CButton>();
    case ControlKind::DropDownList:
      return std::make_unique<CComboBox>();
    case ControlKind::StaticText:
    case ControlKind::GroupBox:
    case ControlKind::Edit:
    case ControlKind::IconStatic:
      break;
  }
  return std::make_unique<CWnd>();
}

// A click on any button reaches the dialog's table as BN_CLICKED of its id,
// while `host` (the dialog's window) exists.
void SendClicks(QAbstractButton* button, QObject* host, CDialog* owner, int id) {
  QObject::connect(button, &QAbstractButton::clicked, host, [owner, id]() {
    DispatchWindowMessage(owner, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), BN_CLICKED), 0);
  });
}

// Where a control stands, in pixels of the dialog's font.
QRect ControlGeometry(const ControlTemplate& c, QWidget* widget, const BaseUnits& units) {
  int x = MulDiv(c.x, units.x, 4), y = MulDiv(c.y, units.y, 8);
  int w = MulDiv(c.cx, units.x, 4), h = MulDiv(c.cy, units.y, 8);
  if (c.kind == ControlKind::DropDownList) h = widget->sizeHint().height();  // the template counts the open list
  if (c.kind == ControlKind::IconStatic) w = h = 32;
  // Captions must be readable in full: a control whose caption needs more
  // room than the template gives grows, left-aligned ones to the right,
  // centred ones on both sides. The controls around keep their places.
  const int needed = NeededWidth(widget);
  if (needed > w) {
    if (c.style & kCentered) x -= (needed - w + 1) / 2;
    w = needed;
  }
  return {x, y, w, h};
}

// The names tests and assistive technology find a control by.
void NameControl(QWidget* widget, const ControlTemplate& c, std::size_t index) {
  const bool named = c.name && *c.name;
  widget->setObjectName(named ? QString::fromUtf8(c.name) : QStringLiteral("static%1").arg(index));
  widget->setProperty("controlId", c.id);
  if (c.accessibleName) widget->setAccessibleName(QString::fromUtf8(c.accessibleName));
  // These kinds get interfaces of our own, made from the properties just set.
  if ((c.kind == ControlKind::StaticText && (c.style & kSunken)) || c.kind == ControlKind::AutoRadioButton ||
      c.kind == ControlKind::AutoCheckBox || c.kind == ControlKind::DropDownList) {
    ForgetAccessibleInterface(widget);
  }
}

// Tab order is creation order, among the controls with a tab stop; the others
// take the focus by click only, and texts and frames never.
void SetFocusRules(QWidget* widget, const ControlTemplate& c, QWidget*& previousTabStop) {
  const bool focusable =
      c.kind != ControlKind::StaticText && c.kind != ControlKind::GroupBox && c.kind != ControlKind::IconStatic;
  if (!focusable) {
    widget->setFocusPolicy(Qt::NoFocus);
  } else if (c.style & kTabStop) {
    widget->setFocusPolicy(Qt::StrongFocus);
    if (previousTabStop) QWidget::setTabOrder(previousTabStop, widget);
    previousTabStop = widget;
  } else {
    widget->setFocusPolicy(Qt::ClickFocus);
  }
}

}  // namespace

void WindowImpl::SetControlText(int index, const CString& bytes) {
  Entry& entry = controls_.at(static_cast<std::size_t>(index));
  if (!entry.edited && entry.bytes == bytes) return;
  entry.shown = ToDisplay(bytes);
  entry.bytes = bytes;
  entry.edited = false;
  settingText_ = true;
  SetDisplayText(entry.widget, entry.shown);
  settingText_ = false;
}

CString WindowImpl::ControlText(int index) const {
  // Only the user changes a control's text behind our back, and only in an
  // edit; until then the bytes last set are the text, without asking Qt.
  const Entry& entry = controls_.at(static_cast<std::size_t>(index));
  if (entry.tmpl->kind == ControlKind::DropDownList) {
    // A drop-down list's text is its selected entry.
    const int selected = static_cast<const QComboBox*>(entry.widget)->currentIndex();
    return selected < 0 || selected >= static_cast<int>(entry.items.size()) ? CString{}
                                                                             : entry.items[static_cast<std::size_t>(selected)];
  }
  if (!entry.edited) return entry.bytes;
  const QString current = DisplayText(entry.widget);
  // What a person typed or pasted is text, never a way to make control bytes.
  return current == entry.shown ? entry.bytes : FromTyped(current);
}

bool WindowImpl::ControlTextEquals(int index, const CString& bytes) const {
  const Entry& entry = controls_.at(static_cast<std::size_t>(index));
  if (!entry.edited && entry.tmpl->kind != ControlKind::DropDownList) return entry.bytes == bytes;
  return ControlText(index) == bytes;
}

QFont ResolveDialogFont(const char* name, int pointSize) {
  // fontconfig substitutes silently for a missing family, often with a font
  // that has no Japanese glyphs; only take the name when it is installed.
  const QStringList families = QFontDatabase::families();
  QString family = QString::fromUtf8(name);
  if (!families.contains(family)) {
    family = QStringLiteral("IPAPGothic");
    for (const char* candidate : {"IPAPGothic", "IPAGothic", "Noto Sans CJK JP", "VL PGothic", "TakaoPGothic"}) {
      if (families.contains(QString::fromUtf8(candidate))) {
        family = QString::fromUtf8(candidate);
        break;
      }
    }
  }
  QFont font(family);
  font.setPointSize(pointSize);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

WindowImpl::WindowImpl(CDialog* owner, const DialogTemplate& tmpl, QWidget* parent)
    : owner_(owner), tmpl_(tmpl), host_(new DialogHost(this, parent)) {
  Qt::WindowFlags flags = ((tmpl.style & kAppWindow) ? Qt::Window : Qt::Dialog) | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint;
  if (tmpl.style & kSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (tmpl.style & kMinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  host_->setWindowFlags(flags);
  InstallDialogAccessibility();
  host_->setWindowTitle(FromUtf8Resource(tmpl.caption));
  const QFont font = ResolveDialogFont(tmpl.fontName, tmpl.pointSize);
  // The console's own boxes and menus (message boxes, the system menu) speak
  // Japanese too: the first dialog's font becomes the application's.
  if (!parent) QApplication::setFont(font);
  host_->setFont(font);
  host_->setObjectName(QStringLiteral("dialog%1").arg(tmpl.id));
  host_->setAccessibleName(host_->windowTitle());
  const BaseUnits units = BaseUnitsOf(host_->font());
  host_->setFixedSize(MulDiv(tmpl.cx, units.x, 4), MulDiv(tmpl.cy, units.y, 8));
  BuildControls();
  if (HasSystemMenu()) FillStandardSystemMenu();
}

WindowImpl::~WindowImpl() {
  for (auto& entry : controls_) {
    if (entry.wnd) {
      entry.wnd->m_window = nullptr;
      entry.wnd->m_control = nullptr;
    }
  }
  delete host_;
}

void WindowImpl::BuildControls() {
  const BaseUnits units = BaseUnitsOf(host_->font());
  QButtonGroup* radioGroup = nullptr;
  QWidget* previousTabStop = nullptr;
  for (const ControlTemplate& c : tmpl_.controls) {
    const std::size_t index = controls_.size();
    QWidget* widget = CreateWidget(c, index, radioGroup);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) SendClicks(button, host_, owner_, c.id);
    widget->setGeometry(ControlGeometry(c, widget, units));
    NameControl(widget, c, index);
    SetFocusRules(widget, c, previousTabStop);
    if (c.style & kHidden) widget->setHidden(true);
    AddEntry(c, widget);
  }
  std::sort(indexById_.begin(), indexById_.end());
  LabelDropDownLists(host_);
  // Group boxes are frames drawn behind the controls they surround; keep them
  // at the bottom so they never take the clicks meant for those controls.
  for (auto& entry : controls_) {
    if (entry.tmpl->kind == ControlKind::GroupBox) entry.widget->lower();
  }
}

QWidget* WindowImpl::CreateWidget(const ControlTemplate& c, std::size_t index, QButtonGroup*& radioGroup) {
  const QString caption = FromUtf8Resource(c.caption);
  const bool centred = (c.style & kCentered) != 0;
  // A group of radio buttons starts at the first one, or at one with the
  // group style, and ends at the next control of any kind with that style.
  if (c.kind != ControlKind::AutoRadioButton && (c.style & kGroup)) radioGroup = nullptr;
  switch (c.kind) {
    case ControlKind::DefPushButton:
    case ControlKind::PushButton: {
      auto* button = new QPushButton(caption, host_);
      button->setAutoDefault(true);
      button->setDefault(c.kind == ControlKind::DefPushButton);
      return button;
    }
    case ControlKind::AutoRadioButton: {
      auto* radio = new QRadioButton(caption, host_);
      if (!radioGroup || (c.style & kGroup)) {
        radioGroup = new QButtonGroup(host_);
        radioGroup->setExclusive(true);
      }
      radioGroup->addButton(radio);
      return radio;
    }
    case ControlKind::AutoCheckBox:
      return new QCheckBox(caption, host_);
    case ControlKind::StaticText: {
      auto* label = new QLabel(caption, host_);
      label->setTextFormat(Qt::PlainText);  // replies are data, never markup
      label->setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) |
                          ((c.style & kSunken) ? Qt::AlignVCenter : Qt::AlignTop));
      if (c.style & kSunken) {
        MarkDisplayBox(label);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setIndent(2);
      }
      return label;
    }
    case ControlKind::GroupBox: {
      auto* group = new QGroupBox(caption, host_);
      group->setAlignment(centred ? Qt::AlignHCenter : Qt::AlignLeft);
      return group;
    }
    case ControlKind::Edit: {
      auto* edit = new QLineEdit(host_);
      QObject::connect(edit, &QLineEdit::textChanged, host_, [this, index]() {
        if (!settingText_) controls_[index].edited = true;
      });
      edit->setAlignment(centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
      edit->setReadOnly((c.style & kReadOnly) != 0);
      edit->setTextMargins(0, 0, 0, 0);
      return edit;
    }
    case ControlKind::DropDownList: {
      auto* combo = new QComboBox(host_);
      combo->setEditable(false);
      QObject::connect(combo, &QComboBox::activated, host_, [owner = owner_, id = c.id](int) {
        DispatchWindowMessage(owner, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), CBN_SELCHANGE), 0);
      });
      return combo;
    }
    case ControlKind::IconStatic: {
      auto* label = new QLabel(host_);
      if (HICON icon = AfxGetApp() ? AfxGetApp()->LoadIcon(static_cast<UINT>(c.iconId)) : nullptr) {
        label->setPixmap(IconPixmap(icon, 32));
      }
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
  }
  return new QWidget(host_);  // a kind no template uses: an empty place, never a null control
}

void WindowImpl::AddEntry(const ControlTemplate& c, QWidget* widget) {
  std::unique_ptr<CWnd> wnd = WindowObjectFor(c.kind);
  wnd->m_window = this;
  wnd->m_control = widget;
  wnd->m_controlIndex = static_cast<int>(controls_.size());
  if (c.id != -1) indexById_.emplace_back(c.id, controls_.size());
  // Edits and lists start empty; every other control's text is its caption.
  const bool hasCaption = !widget->inherits("QLineEdit") && !widget->inherits("QComboBox");
  const QString caption = hasCaption ? FromUtf8Resource(c.caption) : QString{};
  controls_.push_back({&c, widget, std::move(wnd), hasCaption ? FromDisplay(caption) : CString{}, caption, false});
}

const WindowImpl::Entry* WindowImpl::FindEntry(int id) const {
  const auto it = std::lower_bound(indexById_.begin(), indexById_.end(), std::make_pair(id, std::size_t{0}));
  return it == indexById_.end() || it->first != id ? nullptr : &controls_[it->second];
}

CWnd* WindowImpl::Control(int id) const {
  const Entry* entry = FindEntry(id);
  return entry ? entry->wnd.get() : nullptr;
}

QWidget* WindowImpl::Widget(int id) const {
  const Entry* entry = FindEntry(id);
  return entry ? entry->widget : nullptr;
}

const std::vector<CButton*>& WindowImpl::RadioGroup(int firstId) const {
  for (const auto& [id, known] : radioGroups_) {
    if (id == firstId) return known;
  }
  std::vector<CButton*> group;
  bool inGroup = false;
  for (const auto& entry : controls_) {
    if (!inGroup) {
      inGroup = entry.tmpl->id == firstId && entry.tmpl->kind == ControlKind::AutoRadioButton;
      if (!inGroup) continue;
    } else if ((entry.tmpl->style & kGroup) || entry.tmpl->kind != ControlKind::AutoRadioButton) {
      break;
    }
    group.push_back(static_cast<CButton*>(entry.wnd.get()));
  }
  return radioGroups_.emplace_back(firstId, std::move(group)).second;
}

void WindowImpl::FocusAndSelect(int id) {
  QWidget* widget = Widget(id);
  if (!widget) return;
  widget->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
}

QWidget* WindowImpl::FirstTabStop() const {
  for (const auto& entry : controls_) {
    if ((entry.tmpl->style & kTabStop) && !entry.widget->isHidden() && entry.widget->isEnabled() &&
        entry.widget->focusPolicy() != Qt::NoFocus) {
      return entry.widget;
    }
  }
  return nullptr;
}

void WindowImpl::FillStandardSystemMenu() {
  const bool canMinimize = (tmpl_.style & kMinimizeBox) != 0;
  systemMenu_.AppendMenuA(MF_STRING, SC_RESTORE, FromDisplay(QStringLiteral("元のサイズに戻す(&R)")));
  systemMenu_.AppendMenuA(MF_STRING, SC_MOVE, FromDisplay(QStringLiteral("移動(&M)")));
  systemMenu_.AppendMenuA(MF_STRING | MF_GRAYED, SC_SIZE, FromDisplay(QStringLiteral("サイズ変更(&S)")));
  systemMenu_.AppendMenuA(canMinimize ? MF_STRING : MF_GRAYED, SC_MINIMIZE, FromDisplay(QStringLiteral("最小化(&N)")));
  systemMenu_.AppendMenuA(MF_STRING | MF_GRAYED, SC_MAXIMIZE, FromDisplay(QStringLiteral("最大化(&X)")));
  systemMenu_.AppendMenuA(MF_SEPARATOR);
  systemMenu_.AppendMenuA(MF_STRING, SC_CLOSE, FromDisplay(QStringLiteral("閉じる(&C)\tAlt+F4")));
}

void WindowImpl::ShowSystemMenu(const QPoint& globalPos) {
  if (!HasSystemMenu()) return;
  QMenu menu(host_);
  menu.setObjectName(QStringLiteral("systemMenu"));
  for (int i = 0; i < systemMenu_.GetMenuItemCount(); ++i) {
    const CMenu::Item& item = systemMenu_.GetItem(i);
    if (item.flags & MF_SEPARATOR) {
      menu.addSeparator();
      continue;
    }
    // Menu texts are shown as they are: the text after a tab is the shortcut.
    QAction* action = menu.addAction(QString::fromStdString(bytes::Utf8FromCp932(item.text)));
    bool enabled = (item.flags & MF_GRAYED) == 0;
    if (item.id == SC_RESTORE) enabled = host_->isMinimized();
    action->setEnabled(enabled);
    action->setData(item.id);
  }
  QAction* chosen = menu.exec(globalPos);
  if (chosen) owner_->SendMessage(WM_SYSCOMMAND, chosen->data().toUInt(), 0);
}

DialogHost::DialogHost(WindowImpl* impl, QWidget* parent) : QDialog(parent), impl_(impl) {}

void DialogHost::reject() {
  DispatchWindowMessage(impl_->Owner(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

void DialogHost::accept() { DispatchWindowMessage(impl_->Owner(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

void DialogHost::closeEvent(QCloseEvent* event) {
  // The window system asks; the dialog's own table decides what closing means.
  event->ignore();
  DispatchWindowMessage(impl_->Owner(), WM_CLOSE, 0, 0);
}

void DialogHost::keyPressEvent(QKeyEvent* event) {
  const bool alt = event->modifiers() == Qt::AltModifier;
  if (alt && event->key() == Qt::Key_Space) {
    ShowSystemMenuAtTitle();
    return;
  }
  if (alt && event->key() == Qt::Key_F4) {
    if (impl_->HasSystemMenu()) impl_->Owner()->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    return;
  }
  QDialog::keyPressEvent(event);
}

void DialogHost::ShowSystemMenuAtTitle() { impl_->ShowSystemMenu(mapToGlobal(QPoint(0, 0))); }

void DialogHost::contextMenuEvent(QContextMenuEvent* event) {
  QWidget* child = childAt(event->pos());
  if (child == nullptr || child->inherits("QGroupBox") || child->inherits("QLabel")) {
    impl_->ShowSystemMenu(event->globalPos());
    return;
  }
  QDialog::contextMenuEvent(event);
}

void DialogHost::paintEvent(QPaintEvent* event) {
  impl_->currentPaint = event;
  DispatchWindowMessage(impl_->Owner(), WM_PAINT, 0, 0);
  impl_->currentPaint = nullptr;
}

void DialogHost::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!focusGiven_) {
    focusGiven_ = true;
    if (initialFocus) initialFocus->setFocus(Qt::TabFocusReason);
  }
}

}  // namespace platform
