// The real console (headless, in this process) on the simulated board while a
// board panel runs as a separate process: the panel is the board.
#include <gtest/gtest.h>

#include <signal.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

#include "board_link/board_link.h"
#include "console/quorvel_test_dlg.h"
#include "platform/cwinapp.h"
#include "support/child_process.h"
#include "support/dialog_driver.h"

namespace {

using testing_support::ChildProcess;
using testing_support::Find;

// Clicks through the console dialog in this process while a panel in another process plays the
// board. Each test starts a panel with its own environment, waits until it listens, then works
// inside the RunModal callback and checks the reply, the edit field or the message boxes. The
// board link is global and keeps its pipes open between clicks, so it is closed before and after
// each test to stop one test's board from reaching the next.
class ConsoleOnPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    theBoardLink.CloseBoard();
    AfxGetApp()->m_pMainWnd = &dlg;
  }
  // Runs while dlg still exists, so the application's pointer is cleared before the dialog it
  // points to is destroyed.
  void TearDown() override {
    theBoardLink.CloseBoard();
    AfxGetApp()->m_pMainWnd = nullptr;
  }
  // Starts a panel prepared by `env` and waits until it listens.
  std::unique_ptr<ChildProcess> StartPanel(std::vector<std::string> env) {
    env.push_back("QT_QPA_PLATFORM=offscreen");
    auto panel = std::make_unique<ChildProcess>(std::vector<std::string>{PANEL_EXE}, env);
    // Up to 1000 rounds of 5 ms, about five seconds. Wait serves as the pause and also returns
    // true once the process has ended, so a panel that dies early does not use up the whole wait.
    for (int i = 0; i < 1000 && panel->Err().find("listening") == std::string::npos; ++i) {
      if (panel->Wait(std::chrono::milliseconds(5))) break;
    }
    EXPECT_NE(panel->Err().find("listening"), std::string::npos) << panel->Err();
    return panel;
  }
  static void Click(QDialog* d, const char* name) {
    auto* button = Find<QAbstractButton>(d, name);
    // A failed ASSERT returns from Click alone; the calling test carries on with its next line.
    ASSERT_TRUE(button && button->isEnabled()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  QString In(QDialog* d, const char* name) { return Find<QLineEdit>(d, name)->text(); }

  CQuorvelTestDlg dlg;
  testing_support::MessageBoxAnswerer boxes;
};

TEST_F(ConsoleOnPanel, TheConsoleReadsWhatThePanelDrives) {
  // Only the panel is told that port A reads FE: the console can only have it from there.
  auto panel = StartPanel({"QUORVEL_SIM_INPUTS=A:FE"});
  testing_support::RunModal(dlg, [&](QDialog* d) {
    Click(d, "IDC_INPUT_A");
    // Port A answers with 00 before the value and port B with 01; the edit field gets just the
    // value, here FE.
    EXPECT_EQ(dlg.m_strResponse, "PI00FE\r");
    EXPECT_EQ(In(d, "IDC_IN_A"), "FE");
    EXPECT_TRUE(boxes.Shown().empty());
  });
}

TEST_F(ConsoleOnPanel, NoReplyMakesTheConsoleShowTimeout) {
  auto panel = StartPanel({"QUORVEL_SIM_SILENT=1"});
  testing_support::RunModal(dlg, [&](QDialog* d) {
    const auto start = std::chrono::steady_clock::now();
    Click(d, "IDC_INPUT_B");
    EXPECT_EQ(dlg.m_strResponse, "Timeout");
    // The bound sits below the nominal wait to allow for timer slack, and there is no upper bound
    // that a slow machine could break.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500)) << "after its ~3 s";
  });
}

TEST_F(ConsoleOnPanel, AnUnpluggedBoardIsOpenUsbErrorAndTheBoardBackInWorks) {
  // The panel process runs and listens although its board is unplugged, so the failure comes from
  // the board's state and not from a missing server.
  auto unplugged = StartPanel({"QUORVEL_SIM_UNPLUGGED=1", "QUORVEL_SIM_INPUTS=A:7F"});
  testing_support::RunModal(dlg, [&](QDialog* d) {
    Click(d, "IDC_INPUT_A");
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Open USB Error");
    unplugged.reset();  // the panel goes; a new one comes with the board plugged in
    auto plugged = StartPanel({"QUORVEL_SIM_INPUTS=A:7F"});
    Click(d, "IDC_INPUT_A");
    EXPECT_EQ(In(d, "IDC_IN_A"), "7F");
    // The count is still the one from the first click, so the second click raised no box.
    EXPECT_EQ(boxes.Shown().size(), 1u);
  });
}

TEST_F(ConsoleOnPanel, ASecondProgramFindsTheBoardBusyWhileTheConsoleHoldsIt) {
  auto panel = StartPanel({});
  testing_support::RunModal(dlg, [&](QDialog* d) {
    Click(d, "IDC_INPUT_B");  // the console now holds the board
    ASSERT_EQ(dlg.m_strResponse, "PI01FF\r");
    ChildProcess second({QUORVEL_EXE, "in", "B"}, {"QUORVEL_SIM_QUIET=1"});
    ASSERT_TRUE(second.Wait());
    // Exit code 3 is quorvel's answer when a board cannot be opened.
    EXPECT_EQ(second.ExitCode(), 3) << second.Err();
    EXPECT_NE(second.Err().find("cannot open board 0: the board 04D8:FF33 is held by another program"),
              std::string::npos)
        << second.Err();
  });
}

TEST_F(ConsoleOnPanel, ClosingThePanelIsAnUnplugForTheConsole) {
  auto panel = StartPanel({"QUORVEL_SIM_INPUTS=A:F0"});
  testing_support::RunModal(dlg, [&](QDialog* d) {
    Click(d, "IDC_INPUT_A");
    ASSERT_EQ(In(d, "IDC_IN_A"), "F0");
    panel->Signal(SIGTERM);
    // The panel must be gone before the next click, or it might still answer while it is ending.
    ASSERT_TRUE(panel->Wait());
    Click(d, "IDC_INPUT_A");
    // The console still holds pipes opened while the panel ran, so this click sends its request
    // and gets no reply.
    EXPECT_EQ(dlg.m_strResponse, "Timeout") << "the board went with the panel";
    Click(d, "IDC_INPUT_A");
    // PI00FF is what a fresh board with no inputs set would answer, so seeing it would mean the
    // console had quietly switched to a board of its own.
    EXPECT_NE(dlg.m_strResponse, "PI00FF\r") << "no board in-process stands in for the panel's";
    auto again = StartPanel({"QUORVEL_SIM_INPUTS=A:0F"});
    Click(d, "IDC_INPUT_A");
    EXPECT_EQ(In(d, "IDC_IN_A"), "0F") << "a panel started again is the board plugged back in";
  });
}

}  // namespace
