// Window events of the console: close requests, the system menu, the About
// box, painting while minimised.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include "console/icon_position.h"
#include "platform/cwinapp.h"
#include "support/console_fixture.h"

namespace {

using testing_support::ConsoleTest;
using testing_support::Find;
using EventsTest = ConsoleTest;

// Acts once on the next modal window with the given object name.
class NextModal {
 public:
  // A modal window runs its own event loop inside the call that opens it, so the test's next
  // statement cannot reach it. The timer fires within that loop and passes over other modal
  // windows, such as the console dialog, until the named one is visible. The slot captures this,
  // so the object must outlive the modal call.
  NextModal(const QString& name, std::function<void(QWidget*)> action) : action_(std::move(action)) {
    QObject::connect(&timer_, &QTimer::timeout, [this, name]() {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || modal->objectName() != name || !modal->isVisible()) return;
      // Stopped before the action runs, because the action may process events itself and a further
      // tick would act on the window twice.
      timer_.stop();
      ++seen;
      action_(modal);
    });
    timer_.start(5);
  }
  int seen = 0;

 private:
  QTimer timer_;
  std::function<void(QWidget*)> action_;
};

TEST_F(EventsTest, CloseRequestsReleaseTheBoardAndKeepTheDialogOpen) {
  Run([&](QDialog* d) {
    using Request = std::function<void()>;
    const std::pair<const char*, Request> requests[] = {
        {"title bar close button", [&] { d->close(); }},
        {"Alt+F4", [&] { QTest::keyClick(d, Qt::Key_F4, Qt::AltModifier); }},
        {"system menu close item", [&] { dlg.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    // Each request closes the link, so each pass opens it afresh with a command; otherwise the
    // later requests would be checked against a link that was already closed.
    for (const auto& [what, request] : requests) {
      sub.QueueRead(true, "PI0100\r");
      Click(d, "IDC_INPUT_B");
      ASSERT_TRUE(theBoardLink.m_bOpen[0]) << what;
      request();
      EXPECT_TRUE(d->isVisible()) << what;
      EXPECT_FALSE(theBoardLink.m_bOpen[0]) << what;
      // The flag above is the console's own view. This count comes from the substitute library, so
      // a handle dropped without being closed shows here.
      EXPECT_EQ(sub.OpenHandles(), 0) << what;
    }
    // The next command opens the board again.
    sub.QueueRead(true, "PI0155\r");
    Click(d, "IDC_INPUT_B");
    EXPECT_EQ(dlg.m_strIn[1], "55");
  });
}

TEST_F(EventsTest, CloseRequestWithTheLinkClosedMakesNoLibraryCall) {
  Run([&](QDialog* d) {
    d->close();
    EXPECT_TRUE(sub.Log().empty());
    EXPECT_TRUE(d->isVisible());
  });
}

TEST_F(EventsTest, SystemMenuEndsWithTheAboutItem) {
  Run([&](QDialog*) {
    CMenu* menu = dlg.GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = menu->GetMenuItemCount();
    ASSERT_GE(count, 3);
    EXPECT_EQ(menu->GetItem(count - 2).flags & MF_SEPARATOR, MF_SEPARATOR);
    EXPECT_EQ(menu->GetItem(count - 1).id, static_cast<UINT>(IDM_ABOUTBOX));
    EXPECT_EQ(menu->GetItem(count - 1).text, LoadStringA(IDS_ABOUTBOX));
    // The caption is held in Shift-JIS, where a second byte can be plain ASCII: \x83o is the one
    // character バ and \x81[ is ー.
    EXPECT_EQ(menu->GetItem(count - 1).text, "\x83o\x81[\x83W\x83\x87\x83\x93\x8F\xEE\x95\xF1 QuorvelTest(&A)...");
  });
}

TEST_F(EventsTest, AltSpaceMenuShowsTheAboutItemWithItsAccessKey) {
  Run([&](QDialog* d) {
    QString lastText;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&]() {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      lastText = menu->actions().last()->text();
      menu->close();
    });
    // Started before the key press, since an open popup menu can hold its own event loop inside
    // keyClick; the probe reads the menu and closes it from within.
    probe.start(5);
    QTest::keyClick(d, Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(lastText, QStringLiteral("バージョン情報 QuorvelTest(&A)..."));
  });
}

TEST_F(EventsTest, TheCloseItemShowsItsShortcutApart) {
  Run([&](QDialog* d) {
    QString closeText;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&]() {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* action : menu->actions()) {
        if (action->text().startsWith(QStringLiteral("閉じる"))) closeText = action->text();
      }
      menu->close();
    });
    probe.start(5);
    QTest::keyClick(d, Qt::Key_Space, Qt::AltModifier);
    // QMenu draws what follows a tab as the shortcut, right-aligned.
    EXPECT_EQ(closeText, QStringLiteral("閉じる(&C)\tAlt+F4"));
  });
}

TEST_F(EventsTest, AboutItemOpensTheAboutBoxForEveryCodeOfItsRange) {
  Run([&](QDialog* d) {
    // Windows keeps the low four bits of a WM_SYSCOMMAND code for itself, so these codes name one
    // command: 0x001F & 0xFFF0 is 0x0010.
    for (UINT code : {0x0010u, 0x0011u, 0x001Fu}) {
      QString version;
      NextModal about(QStringLiteral("dialog100"), [&](QWidget* box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("バージョン情報 QuorvelTest"));
        EXPECT_EQ(box->parentWidget(), d) << "the console owns the box";
        for (auto* label : box->findChildren<QLabel*>()) {
          if (!label->text().isEmpty()) version = label->text();
        }
        // SendMessage returns only once the box has closed, so the action has to close it.
        QTest::keyClick(box, Qt::Key_Escape);
      });
      dlg.SendMessage(WM_SYSCOMMAND, code, 0);
      EXPECT_EQ(about.seen, 1) << std::hex << code;
      EXPECT_EQ(version, "QuorvelTest Version 1.0");
      EXPECT_TRUE(d->isVisible());
    }
  });
}

TEST_F(EventsTest, AboutBoxClosesByOkEnterEscapeAndItsCloseButton) {
  Run([&](QDialog*) {
    const std::function<void(QWidget*)> closers[] = {
        [](QWidget* box) { QTest::mouseClick(box->findChild<QPushButton*>("IDOK"), Qt::LeftButton); },
        [](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); },
        [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); },
        [](QWidget* box) { box->close(); },
    };
    for (const auto& closer : closers) {
      NextModal about(QStringLiteral("dialog100"), closer);
      dlg.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
      EXPECT_EQ(about.seen, 1);
      // With the box gone, the console's own dialog is the active modal window again.
      EXPECT_EQ(QApplication::activeModalWidget()->objectName(), "dialog102");
    }
  });
}

TEST_F(EventsTest, OtherSystemCommandsGetDefaultProcessing) {
  Run([&](QDialog* d) {
    dlg.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(dlg.IsIconic());
    dlg.SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(dlg.IsIconic());
    EXPECT_TRUE(d->isVisible());
  });
}

TEST_F(EventsTest, DragIconAndWindowIconsAreTheDialogsIcon) {
  Run([&](QDialog* d) {
    ASSERT_NE(dlg.m_hIcon, nullptr);
    EXPECT_EQ(reinterpret_cast<HCURSOR>(dlg.SendMessage(WM_QUERYDRAGICON)), dlg.m_hIcon);
    EXPECT_EQ(dlg.GetIcon(TRUE), dlg.m_hIcon);
    EXPECT_EQ(dlg.GetIcon(FALSE), dlg.m_hIcon);
    EXPECT_FALSE(d->windowIcon().isNull());
    // QIcon does not enlarge a pixmap beyond its source, so a width of 48 means the icon really
    // holds an image that large.
    for (int size : {16, 32, 48}) EXPECT_EQ(d->windowIcon().pixmap(size).width(), size);
  });
}

TEST(IconPosition, CentresWithTheWindowSystemsRounding) {
  struct Case {
    int client, icon, offset;
  };
  // The offsets agree with (client - icon + 1) / 2 cut towards zero: 37 gives 6 / 2 = 3, and 20
  // gives -11 / 2 = -5, where rounding down would give -6.
  for (const Case& c : {Case{40, 32, 4}, Case{37, 32, 3}, Case{32, 32, 0}, Case{20, 32, -5}, Case{389, 32, 179}}) {
    EXPECT_EQ(CenteredIconOffset(c.client, c.icon), c.offset) << c.client;
  }
}

TEST_F(EventsTest, MinimisedWindowPaintsItsIconCentred) {
  Run([&](QDialog* d) {
    dlg.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(dlg.IsIconic());
    // The dialog's own painting, without its controls on top.
    QImage image(d->size(), QImage::Format_ARGB32);
    // A colour foreign to the dialog: a pixel that painting missed stays magenta and fails the
    // background check below.
    image.fill(Qt::magenta);
    d->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    dlg.SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    const int x = CenteredIconOffset(d->width(), 32), y = CenteredIconOffset(d->height(), 32);
    // The icon's tile colour at its centre, the plain background outside it.
    const QColor centre = image.pixelColor(x + 16, y + 16);
    // At a width of 389 x is 179, so the centre pixel is in column 195 and this one in column 169,
    // ten to the left of the icon.
    const QColor outside = image.pixelColor(x - 10, y + 16);
    EXPECT_NE(centre, outside);
    EXPECT_EQ(outside, d->palette().window().color());
  });
}

}  // namespace
