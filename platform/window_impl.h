// The Qt side of a running dialog. Private to the platform layer.
#pragma once

#include <QDialog>
#include <QPointer>

#include <map>
#include <memory>
#include <vector>

#include "platform/cdialog.h"
#include "platform/resource_types.h"

class QButtonGroup;
class QPaintEvent;
class QPainter;

namespace platform {

class DialogHost;

class WindowImpl {
 public:
  WindowImpl(CDialog* owner, const DialogTemplate& tmpl, QWidget* parent);
  ~WindowImpl();

  CDialog* Owner() const { return owner_; }
  DialogHost* Host() const { return host_; }
  const DialogTemplate& Template() const { return tmpl_; }
  CWnd* Control(int id) const;
  // A control's text in code page bytes. The bytes last set are kept, so a
  // text copied into a control and back unedited comes back byte for byte.
  void SetControlText(int index, const CString& bytes);
  CString ControlText(int index) const;
  bool ControlTextEquals(int index, const CString& bytes) const;
  // A drop-down list's entries, in code page bytes.
  std::vector<CString>& ListItems(int index) { return controls_.at(static_cast<std::size_t>(index)).items; }
  QWidget* Widget(int id) const;
  // The radio buttons of the group that starts at firstId, in creation order.
  const std::vector<CButton*>& RadioGroup(int firstId) const;
  void FocusAndSelect(int id);
  CMenu& SystemMenu() { return systemMenu_; }
  bool HasSystemMenu() const { return (tmpl_.style & kSystemMenu) != 0; }
  void ShowSystemMenu(const QPoint& globalPos);
  QWidget* FirstTabStop() const;

  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  QPaintEvent* currentPaint = nullptr;  // set while WM_PAINT is dispatched
  QPainter* activePainter = nullptr;

 private:
  void BuildControls();
  // A control's widget, with the signals only its kind has; `radioGroup` is
  // the group radio buttons join, carried from control to control.
  QWidget* CreateWidget(const ControlTemplate& c, std::size_t index, QButtonGroup*& radioGroup);
  // The control's window object and its entry, in creation order.
  void AddEntry(const ControlTemplate& c, QWidget* widget);
  void FillStandardSystemMenu();

  CDialog* owner_;
  const DialogTemplate& tmpl_;
  DialogHost* host_;
  CMenu systemMenu_;
  struct Entry {
    const ControlTemplate* tmpl;
    QWidget* widget;
    std::unique_ptr<CWnd> wnd;
    CString bytes;  // last text set, and how it was shown
    QString shown;
    bool edited;    // the user changed the text since it was set
    std::vector<CString> items = {};  // drop-down lists only
  };
  std::vector<Entry> controls_;  // creation order
  const Entry* FindEntry(int id) const;
  std::vector<std::pair<int, std::size_t>> indexById_;  // sorted by id: a few cache lines to search
  mutable std::vector<std::pair<int, std::vector<CButton*>>> radioGroups_;  // by first id
  bool settingText_ = false;
};

class DialogHost : public QDialog {
 public:
  DialogHost(WindowImpl* impl, QWidget* parent);
  void reject() override;
  void accept() override;
  void DefaultPaint(QPaintEvent* event) { QDialog::paintEvent(event); }
  void ShowSystemMenuAtTitle();
  QPointer<QWidget> initialFocus;  // given the focus when first shown

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  WindowImpl* impl_;
  bool focusGiven_ = false;
};

// The font a template asks for, or an installed Japanese gothic in its place.
QFont ResolveDialogFont(const char* name, int pointSize);

}  // namespace platform
