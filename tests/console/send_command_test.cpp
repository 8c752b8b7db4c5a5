// The command transaction through the real dialog and the substitute library.
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>

#include "support/console_fixture.h"

namespace {

using testing_support::ConsoleTest;
using SendCommandTest = ConsoleTest;

TEST_F(SendCommandTest, OpensTheLinkFramesWritesAndShowsTheReply) {
  Run([&](QDialog* d) {
    // The explicit length carries the data past the NUL: seven bytes of reply, the NUL and four of
    // junk make 12.
    sub.QueueRead(true, std::string("PD00FF\r\0junk", 12));
    dlg.m_bChecksum = TRUE;
    EXPECT_TRUE(dlg.SendCommand("PD00FF", true));
    const auto lines = sub.LogLines();
    ASSERT_GE(lines.size(), 4u);
    // Opening the link takes two handles, h1 with dir=0 for writing and h2 with dir=1 for reading.
    EXPECT_EQ(lines[0], "open 0 vid_04d8&pid_ff33 \\MCHP_EP1 dir=0 -> h1");
    EXPECT_EQ(lines[1], "open 0 vid_04d8&pid_ff33 \\MCHP_EP1 dir=1 -> h2");
    // The characters add up to 0x180, whose low byte 80 is appended as the two digits 38 30,
    // followed by the carriage return 0D.
    EXPECT_EQ(lines[2], "write h1 50 44 30 30 46 46 38 30 0D timeout=100 -> 1");
    EXPECT_EQ(lines[3], "read h2 size=128 timeout=50 -> 1 count=12");
    EXPECT_EQ(dlg.m_strCommand, "PD00FF80\r");
    // The library reported 12 bytes, but the reply ends at the first NUL.
    EXPECT_EQ(dlg.m_strResponse, "PD00FF\r");
    EXPECT_EQ(Text(d, "IDC_COMMAND"), QStringLiteral("PD00FF80\u21B5"));
    EXPECT_EQ(Text(d, "IDC_RESPONSE"), QStringLiteral("PD00FF\u21B5"));
    // The link stays open for the next command.
    sub.QueueRead(true, "x");
    EXPECT_TRUE(dlg.SendCommand("", true));
    // Four lines from before plus one write and one read; an open would have added more. The empty
    // command has a sum of 0, hence the frame "00\r" checked next.
    EXPECT_EQ(sub.LogLines().size(), 6u);
    EXPECT_EQ(dlg.m_strCommand, "00\r");
  });
}

TEST_F(SendCommandTest, ReplyOfExactly128BytesIsKeptWhole) {
  Run([&](QDialog*) {
    const std::string reply(128, 'R');
    // Eight bytes more than the 128 that one read asks for; the excess must not reach the reply.
    sub.QueueRead(true, reply + "overflow");
    EXPECT_TRUE(dlg.SendCommand("PI00", true));
    EXPECT_EQ(dlg.m_strResponse, reply);
  });
}

TEST_F(SendCommandTest, ALibraryClaimingMoreThanItWroteShowsNoStaleMemory) {
  Run([&](QDialog* d) {
    // Dirty the stack where the exchange's buffer will live, by the same path.
    sub.QueueRead(true, std::string(128, 'P'));
    Click(d, "IDC_INPUT_A");
    // Four bytes are written but 120 are claimed. Were the buffer not cleared first, the P
    // characters of the last reply would follow "PI00" and pass for a value.
    sub.QueueLyingRead("PI00", 120);
    Click(d, "IDC_INPUT_A");
    EXPECT_EQ(dlg.m_strResponse, "Length Error") << "the NUL after the written bytes cuts the reply";
    EXPECT_EQ(Text(d, "IDC_IN_A"), "PP") << "kept from the read before";
    sub.QueueLyingRead("PI0012", 128);
    Click(d, "IDC_INPUT_A");
    EXPECT_EQ(dlg.m_strResponse, "PI0012");
    // The value is the two characters after the four that echo the command, so "PI0012" gives 12.
    EXPECT_EQ(Text(d, "IDC_IN_A"), "12");
  });
}

TEST_F(SendCommandTest, OpenFailureShowsOneMessageAndChangesNothing) {
  Run([&](QDialog* d) {
    sub.FailOpen(0);
    dlg.m_strCommand = "before";
    dlg.m_strIn[0] = "ZZ";  // would show if the form were refreshed
    EXPECT_FALSE(dlg.SendCommand("PI00", true));
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Open USB Error");
    EXPECT_EQ(boxes.Shown()[0].title, "QuorvelTest");
    EXPECT_EQ(boxes.Shown()[0].icon, QMessageBox::Critical);
    // Wide enough that a title bar shows the caption whole beside its buttons.
    QFont title = QApplication::font();
    title.setBold(true);
    EXPECT_GE(boxes.Shown()[0].width, QFontMetrics(title).horizontalAdvance("QuorvelTest") + 120);
    EXPECT_EQ(dlg.m_strCommand, "before");
    EXPECT_EQ(Text(d, "IDC_IN_A"), "00");
    EXPECT_TRUE(WrittenFrames().empty());
  });
}

TEST_F(SendCommandTest, FiftyEmptyReadsEndInTimeOut) {
  Run([&](QDialog* d) {
    EXPECT_FALSE(dlg.SendCommand("PI00", true));
    // Nothing was queued, so each read comes back without data until the attempts run out.
    EXPECT_EQ(ReadCalls(), 50);
    EXPECT_EQ(dlg.m_strResponse, "( Time Out )");
    EXPECT_EQ(Text(d, "IDC_RESPONSE"), "( Time Out )");
    EXPECT_TRUE(theBoardLink.m_bOpen[0]) << "reads without data do not break the link";
  });
}

TEST_F(SendCommandTest, FailedReadClosesTheLinkAndTheNextCommandReopensIt) {
  Run([&](QDialog*) {
    sub.QueueEmptyReads(2);
    sub.QueueRead(false);
    EXPECT_FALSE(dlg.SendCommand("PI00", true));
    EXPECT_EQ(dlg.m_strResponse, "( Time Out )");
    EXPECT_FALSE(theBoardLink.m_bOpen[0]);
    EXPECT_EQ(sub.OpenHandles(), 0);
    int invalidReads = 0;
    for (const auto& line : sub.LogLines()) invalidReads += line.rfind("read INVALID", 0) == 0;
    // Two empty reads and the failed one make three. The failure closes the link, but the loop
    // goes on to its 50 attempts, and the other 47 use an invalid handle.
    EXPECT_EQ(invalidReads, 47);

    sub.QueueRead(true, "ok");
    EXPECT_TRUE(dlg.SendCommand("PI00", true));
    EXPECT_EQ(dlg.m_strResponse, "ok");
  });
}

TEST_F(SendCommandTest, FailedWriteWithoutReplyIsReportedNotHidden) {
  Run([&](QDialog* d) {
    sub.FailWrites(true);
    EXPECT_FALSE(dlg.SendCommand("PO0100", false));
    EXPECT_EQ(dlg.m_strCommand, "PO0100\r");
    // With no reply wanted there are no reads that could time out, so this text is the only sign
    // of the failure.
    EXPECT_EQ(Text(d, "IDC_RESPONSE"), "( Write Error )");
    EXPECT_FALSE(theBoardLink.m_bOpen[0]);
    EXPECT_EQ(ReadCalls(), 0);

    sub.FailWrites(false);
    EXPECT_TRUE(dlg.SendCommand("PO0100", false));
    EXPECT_EQ(dlg.m_strResponse, "");
    // The successful command logged two opens and a write, so the third line from the end is the
    // first open, which shows that the link was reopened.
    EXPECT_EQ(sub.LogLines()[sub.LogLines().size() - 3].substr(0, 5), "open ");
  });
}

TEST_F(SendCommandTest, FailedWriteWithReplyWantedTimesOutOnTheClosedLink) {
  Run([&](QDialog*) {
    sub.FailWrites(true);
    EXPECT_FALSE(dlg.SendCommand("PI00", true));
    // When a reply is wanted the reads still run on the closed link, and their time-out text is
    // what remains, not the write error.
    EXPECT_EQ(dlg.m_strResponse, "( Time Out )");
    EXPECT_EQ(ReadCalls(), 50);
  });
}

}  // namespace
