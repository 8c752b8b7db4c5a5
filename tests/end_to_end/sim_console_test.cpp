// The real console, headless, on the simulated board.
#include <QComboBox>

#include "support/dialog_driver.h"
#include "support/sim_board.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "board_link/board_link.h"
#include "console/quorvel_test_dlg.h"
#include "platform/cwinapp.h"

namespace {

using testing_support::Find;
using testing_support::SimBoard;

// Every test plays its script against the modal dialog while the simulated board answers. Clicks
// go through the QDialog pointer, and results are read from dlg's members or from the board
// itself. The board outlives a single test, so SetUp has to bring it back to a known state.
class SimConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The link is closed before the reset, so a connection left open by an earlier test cannot
    // carry over into this one.
    theBoardLink.CloseBoard();
    board.reset();
    board.setReport(0);
    AfxGetApp()->m_pMainWnd = &dlg;
  }
  void TearDown() override {
    theBoardLink.CloseBoard();
    // dlg is a member of the fixture and is destroyed after this, so the application must not keep
    // pointing at it.
    AfxGetApp()->m_pMainWnd = nullptr;
  }
  void Run(const std::function<void(QDialog*)>& script) { testing_support::RunModal(dlg, script); }
  // ASSERT_TRUE returns from Click only: after a missing or disabled button the script goes on
  // with its next line, and the name in the message tells which click failed.
  static void Click(QDialog* d, const char* name) {
    auto* button = Find<QAbstractButton>(d, name);
    ASSERT_TRUE(button && button->isEnabled()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // setText replaces the whole content, so no earlier text needs clearing. The name must belong to
  // a QLineEdit in the dialog, as the result is used at once.
  static void Type(QDialog* d, const char* name, const QString& text) { Find<QLineEdit>(d, name)->setText(text); }

  SimBoard& board = SimBoard::Get();
  CQuorvelTestDlg dlg;
  testing_support::MessageBoxAnswerer boxes;
};

TEST_F(SimConsoleTest, ModeButtonsSetTheBoardsMode) {
  Run([&](QDialog* d) {
    // Port mode comes last, so 0 is reached from mode 2 and cannot pass merely as a starting
    // value.
    for (const auto& [button, mode] : {std::pair{"IDC_MODE_ADC", 1}, {"IDC_MODE_STN", 2}, {"IDC_MODE_PIO", 0}}) {
      Click(d, button);
      EXPECT_EQ(board.mode(), mode) << button;
      EXPECT_EQ(dlg.m_strResponse, "MD0" + std::to_string(mode) + "\r");
    }
  });
}

TEST_F(SimConsoleTest, PortBOutputReadsBackOnPortCThroughTheLoopback) {
  Run([&](QDialog* d) {
    Type(d, "IDC_DIR_B", "00");
    Click(d, "IDC_SET_DIR_B");
    EXPECT_EQ(dlg.m_strResponse, "PD0100\r");
    Type(d, "IDC_OUT_B", "5a");
    Click(d, "IDC_OUTPUT_B");
    // The latch is checked before port C is read, which tells a failed output from a failed
    // loopback.
    EXPECT_EQ(board.portLatch(1), 0x5Au);
    Click(d, "IDC_INPUT_C");
    EXPECT_EQ(dlg.m_strIn[2], "5A");
    EXPECT_EQ(Find<QLineEdit>(d, "IDC_IN_C")->text(), "5A");
  });
}

TEST_F(SimConsoleTest, AdOfChannelThreeShows438) {
  Run([&](QDialog* d) {
    Click(d, "IDC_MODE_ADC");
    Find<QComboBox>(d, "IDC_CHANNEL")->setCurrentIndex(3);
    Click(d, "IDC_AD_INPUT");
    // The reply is AD, channel 03 and the value 01B6 in hex: 256 + 11 * 16 + 6 = 438, shown in
    // decimal.
    EXPECT_EQ(dlg.m_strResponse, "AD0301B6\r");
    EXPECT_EQ(Find<QLineEdit>(d, "IDC_AD_VALUE")->text(), "438");
  });
}

TEST_F(SimConsoleTest, LcdTextAtTwentyFiveShowsOnLineOneFromColumnFive) {
  Run([&](QDialog* d) {
    Click(d, "IDC_MODE_STN");
    Type(d, "IDC_START_ADDR", "25");
    Type(d, "IDC_SEND_TEXT", "Hello");
    Click(d, "IDC_LCD_SEND");
    EXPECT_EQ(dlg.m_strResponse, "LD010505\r");
    EXPECT_EQ(board.LcdLine(1), "     Hello          ");
    EXPECT_EQ(board.LcdLine(0), std::string(20, ' '));
    Type(d, "IDC_START_ADDR", "0");
    Type(d, "IDC_SEND_TEXT", QStringLiteral("ｱｲｳ"));
    Click(d, "IDC_LCD_SEND");
    // Each half-width katakana is three bytes in UTF-8 but one in the code page, so three
    // characters fill three columns.
    EXPECT_EQ(board.LcdLine(0).substr(0, 3), "\xB1\xB2\xB3");
  });
}

TEST_F(SimConsoleTest, ChecksumOptionRoundTrip) {
  Run([&](QDialog* d) {
    Click(d, "IDC_CHECKSUM");
    // The command that turns checksums on already carries one: 4D + 44 + 38 + 30 = F9, the sum of
    // the characters M, D, 8 and 0.
    EXPECT_EQ(dlg.m_strCommand, "MD80F9\r");
    EXPECT_EQ(dlg.m_strResponse, "MD80\r");
    Click(d, "IDC_INPUT_B");
    EXPECT_EQ(dlg.m_strCommand, "PI01FA\r");
    // FF is the port's value, not a checksum: the same reply comes back below with the option off.
    EXPECT_EQ(dlg.m_strResponse, "PI01FF\r");
    EXPECT_EQ(dlg.m_strIn[1], "FF");
    Click(d, "IDC_CHECKSUM");
    EXPECT_EQ(dlg.m_strCommand, "MD00\r");
    EXPECT_EQ(dlg.m_strResponse, "MD00\r");
    Click(d, "IDC_INPUT_B");
    EXPECT_EQ(dlg.m_strResponse, "PI01FF\r");
  });
}

TEST_F(SimConsoleTest, NoReplyModeLeavesTheResponseEmptyWhilePiStillAnswers) {
  Run([&](QDialog* d) {
    Click(d, "IDC_NO_RESPONSE");
    EXPECT_EQ(dlg.m_strResponse, "");
    Type(d, "IDC_OUT_C", "0f");
    Click(d, "IDC_OUTPUT_C");
    EXPECT_EQ(dlg.m_strResponse, "");
    Click(d, "IDC_INPUT_A");
    EXPECT_EQ(dlg.m_strResponse, "PI00FF\r");
    Click(d, "IDC_NO_RESPONSE");
    EXPECT_EQ(dlg.m_strResponse, "MD00\r") << "no stale reply is taken for the next command";
  });
}

TEST_F(SimConsoleTest, UnplugGivesOpenUsbErrorAndReplugRecovers) {
  Run([&](QDialog* d) {
    Click(d, "IDC_INPUT_B");
    EXPECT_EQ(dlg.m_strIn[1], "FF");
    board.setReadWaits(0);  // keep the failing command short
    board.setPlugged(0);
    Click(d, "IDC_INPUT_B");  // the transfer fails and closes the link
    EXPECT_EQ(dlg.m_strResponse, "Timeout");
    EXPECT_FALSE(theBoardLink.m_bOpen[0]);
    Click(d, "IDC_INPUT_B");  // the link cannot be opened again
    // The size is asserted first because the next line indexes the list.
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Open USB Error");
    board.setPlugged(1);
    board.setReadWaits(1);
    Click(d, "IDC_INPUT_B");
    EXPECT_EQ(dlg.m_strResponse, "PI01FF\r");
    EXPECT_EQ(boxes.Shown().size(), 1u);
  });
}

}  // namespace
