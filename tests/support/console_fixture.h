// Fixture for tests that run the real console dialog against the substitute library.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>

#include "board_link/board_link.h"
#include "console/quorvel_test_dlg.h"
#include "platform/cwinapp.h"
#include "support/dialog_driver.h"
#include "support/substitute.h"

namespace testing_support {

// GoogleTest builds a new fixture for each test, so the dialog and the message box record start
// fresh, while the board link and the substitute are shared and must be put back in SetUp.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Closed before the reset, so that closing a board left open is not logged in the new test.
    theBoardLink.CloseBoard();
    sub.Reset();
    AfxGetApp()->m_pMainWnd = &dlg;  // as the application does
  }
  void TearDown() override {
    theBoardLink.CloseBoard();
    // The dialog dies with the fixture, so the application must not keep its address.
    AfxGetApp()->m_pMainWnd = nullptr;
  }

  // Runs the console dialog and the script inside it.
  intptr_t Run(const std::function<void(QDialog*)>& script) { return RunModal(dlg, script); }

  // A failed ASSERT leaves only this function; the calling script goes on.
  static void Click(QDialog* d, const char* name) {
    auto* button = Find<QAbstractButton>(d, name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isEnabled()) << name << " is disabled";
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Replaces the whole text without key events, so it works on a disabled field too.
  static void Type(QDialog* d, const char* name, const QString& text) {
    auto* edit = Find<QLineEdit>(d, name);
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(text);
  }
  static QString Text(QDialog* d, const char* name) {
    if (auto* edit = Find<QLineEdit>(d, name)) return edit->text();
    if (auto* label = Find<QLabel>(d, name)) return label->text();
    if (auto* combo = Find<QComboBox>(d, name)) return combo->currentText();
    ADD_FAILURE() << "no control " << name;
    return {};
  }

  // The bytes of every frame written, in order.
  std::vector<std::string> WrittenFrames() const;
  std::string LastFrame() const {
    const auto frames = WrittenFrames();
    return frames.empty() ? std::string("<none>") : frames.back();
  }
  int ReadCalls() const;

  // A reference to the one instance of the process.
  Substitute& sub = Substitute::Get();
  CQuorvelTestDlg dlg;
  MessageBoxAnswerer boxes;
};

}  // namespace testing_support
