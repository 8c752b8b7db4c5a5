// The console without any USB library: it starts normally and only the
// first command reports the failure.
#include <QMessageBox>

#include "support/console_fixture.h"

namespace {

class NoLibraryTest : public ::testing::Test {
 protected:
  CQuorvelTestDlg dlg;
  testing_support::MessageBoxAnswerer boxes;
};

TEST_F(NoLibraryTest, StartsNormallyAndTheFirstCommandSaysOpenUsbError) {
  testing_support::RunModal(dlg, [&](QDialog* d) {
    EXPECT_TRUE(boxes.Shown().empty()) << "nothing is reported at start";
    EXPECT_EQ(theBoardLink.m_hLibrary, nullptr);
    QTest::mouseClick(testing_support::Find<QPushButton>(d, "IDC_INPUT_B"), Qt::LeftButton);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Open USB Error");
    EXPECT_EQ(boxes.Shown()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dlg.m_strResponse, "Timeout");
    d->close();  // a close request with nothing to close
    EXPECT_TRUE(d->isVisible());
  });
}

}  // namespace
