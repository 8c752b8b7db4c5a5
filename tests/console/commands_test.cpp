// Every command the operator can send, driven by clicks on the real dialog.
#include <QCheckBox>
#include <QComboBox>

#include "support/console_fixture.h"

namespace {

using testing_support::ConsoleTest;
using testing_support::Find;
using CommandsTest = ConsoleTest;

// One click on a send button and the exact frame expected from it, carriage return included.
struct FrameCase {
  const char* name;
  const char* mode;  // mode button to choose first, or null
  // Pairs of a control's name and the text to put in it; controls not listed keep the dialog's
  // defaults.
  std::vector<std::pair<const char*, QString>> typed;
  int channel;       // channel to select, or -1
  bool checksum;
  const char* button;
  std::string frame;
};

class CommandFrames : public ConsoleTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(CommandFrames, ButtonSendsTheFrame) {
  const FrameCase& c = GetParam();
  Run([&](QDialog* d) {
    if (c.mode) {
      // The reply is queued before the click because the click itself sends the frame and reads
      // the answer.
      sub.QueueRead(true, "MD\r");
      Click(d, c.mode);
    }
    if (c.checksum) {
      sub.QueueRead(true, "MD\r");
      Click(d, "IDC_CHECKSUM");
    }
    // Typing comes after the mode click, since choosing a mode changes which controls are enabled.
    for (const auto& [field, text] : c.typed) Type(d, field, text);
    if (c.channel >= 0) Find<QComboBox>(d, "IDC_CHANNEL")->setCurrentIndex(c.channel);
    // Only the outgoing frame is checked, so the reply's content is irrelevant, even though six
    // characters are too short for an AD answer.
    sub.QueueRead(true, "reply\r");
    Click(d, c.button);
    EXPECT_EQ(LastFrame(), c.frame);
    EXPECT_EQ(dlg.m_strCommand, c.frame);
  });
}

// The checksum is the low byte of the sum of the characters before it: PI02 is 50+49+30+32 = FB in
// hex, and PD00FF sums to 180, leaving 80. Direction and output values differ on short input: a
// direction is padded to two digits (5 gives 05, empty gives 00), while an output goes out as
// typed (5 gives PO005, empty gives PO00). Both keep the last two of three digits, and letters are
// upper-cased without a check for hex, so zz is sent as ZZ.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, CommandFrames,
    ::testing::Values(
        FrameCase{"DirDefault", nullptr, {}, -1, false, "IDC_SET_DIR_A", "PD00FF\r"},
        FrameCase{"DirDefaultChecksum", nullptr, {}, -1, true, "IDC_SET_DIR_A", "PD00FF80\r"},
        FrameCase{"DirEmpty", nullptr, {{"IDC_DIR_B", ""}}, -1, false, "IDC_SET_DIR_B", "PD0100\r"},
        FrameCase{"DirOneDigit", nullptr, {{"IDC_DIR_B", "5"}}, -1, false, "IDC_SET_DIR_B", "PD0105\r"},
        FrameCase{"DirLowerCase", nullptr, {{"IDC_DIR_C", "f"}}, -1, false, "IDC_SET_DIR_C", "PD020F\r"},
        FrameCase{"DirTwoLetters", nullptr, {{"IDC_DIR_C", "ab"}}, -1, false, "IDC_SET_DIR_C", "PD02AB\r"},
        FrameCase{"DirThreeDigits", nullptr, {{"IDC_DIR_A", "1ff"}}, -1, false, "IDC_SET_DIR_A", "PD00FF\r"},
        FrameCase{"DirNotHex", nullptr, {{"IDC_DIR_A", "zz"}}, -1, false, "IDC_SET_DIR_A", "PD00ZZ\r"},
        FrameCase{"OutLowerChecksum", nullptr, {{"IDC_OUT_B", "5a"}}, -1, true, "IDC_OUTPUT_B", "PO015A76\r"},
        FrameCase{"OutThreeDigits", nullptr, {{"IDC_OUT_C", "123"}}, -1, false, "IDC_OUTPUT_C", "PO0223\r"},
        FrameCase{"OutOneDigit", nullptr, {{"IDC_OUT_A", "5"}}, -1, false, "IDC_OUTPUT_A", "PO005\r"},
        FrameCase{"OutEmpty", nullptr, {{"IDC_OUT_A", ""}}, -1, false, "IDC_OUTPUT_A", "PO00\r"},
        FrameCase{"InputC", nullptr, {}, -1, false, "IDC_INPUT_C", "PI02\r"},
        FrameCase{"InputCChecksum", nullptr, {}, -1, true, "IDC_INPUT_C", "PI02FB\r"},
        FrameCase{"InputA", nullptr, {}, -1, false, "IDC_INPUT_A", "PI00\r"},
        FrameCase{"AdChannel0", "IDC_MODE_ADC", {}, -1, false, "IDC_AD_INPUT", "AD00\r"},
        FrameCase{"AdChannel3Checksum", "IDC_MODE_ADC", {}, 3, true, "IDC_AD_INPUT", "AD03E8\r"},
        FrameCase{"LcdHello", "IDC_MODE_STN", {{"IDC_START_ADDR", "25"}, {"IDC_SEND_TEXT", "Hello"}}, -1, false,
                  "IDC_LCD_SEND", "LD010505Hello\r"},
        FrameCase{"LcdHelloChecksum", "IDC_MODE_STN", {{"IDC_START_ADDR", "25"}, {"IDC_SEND_TEXT", "Hello"}}, -1,
                  true, "IDC_LCD_SEND", "LD010505HelloAF\r"},
        FrameCase{"LcdEmpty", "IDC_MODE_STN", {{"IDC_SEND_TEXT", ""}}, -1, false, "IDC_LCD_SEND", "LD000000\r"}),
    [](const auto& info) { return std::string(info.param.name); });

using LcdFields = ConsoleTest;

TEST_F(LcdFields, StartPositionAndLengthAtTheirBoundaries) {
  struct Case {
    const char* start;
    std::string text;
    std::string prefix;  // the frame up to the text
  };
  const Case cases[] = {
      {"0", "", "LD000000"},
      {"19", "a", "LD001301"},
      {"20", "a", "LD010001"},
      {"25", "Hello", "LD010505"},
      {"5119", "a", "LDFF1301"},
      {"5120", "a", "LD1000001"},
      {"-1", "a", "LD00FFFFFFFF01"},
      {"-21", "a", "LDFFFFFFFFFFFFFFFF01"},
      {"0", std::string(256, 'x'), "LD0000100"},
      {"0", "\xB1\xB2", "LD000002"},      // half-width kana: one byte each
      {"0", "\x82\xA0", "LD000002"},      // full-width: two bytes
  };
  Run([&](QDialog* d) {
    sub.QueueRead(true, "MD02\r");
    Click(d, "IDC_MODE_STN");
    for (const Case& c : cases) {
      // The text is set through the member so that the raw bytes of the kana cases reach the frame
      // unchanged.
      dlg.m_strSendText = c.text;
      // This copies the members into the controls, so it must run before the start is typed or it
      // would overwrite it.
      dlg.UpdateData(FALSE);
      Type(d, "IDC_START_ADDR", c.start);
      sub.QueueRead(true, "LD\r");
      Click(d, "IDC_LCD_SEND");
      EXPECT_EQ(LastFrame(), c.prefix + c.text + "\r") << c.start;
    }
  });
}

// Positions count from zero, after the four characters of PI02. Six characters suffice, with or
// without a carriage return; five give Length Error. The cases share one dialog and their order
// matters: the last two expect xy left over from the third.
TEST_F(CommandsTest, InputStoresPositionsFourAndFiveOfTheReply) {
  struct Case {
    std::string reply;  // empty: no reply at all
    const char* response;
    const char* stored;
  };
  const Case cases[] = {
      {"PI02A5\r", "PI02A5\r", "A5"}, {"PI02a5\r", "PI02a5\r", "a5"}, {"PI02xy", "PI02xy", "xy"},
      {"PI02\r", "Length Error", "xy"}, {"", "Timeout", "xy"},
  };
  Run([&](QDialog* d) {
    for (const Case& c : cases) {
      // With nothing queued, the read ends in Timeout.
      if (!c.reply.empty()) sub.QueueRead(true, c.reply);
      Click(d, "IDC_INPUT_C");
      EXPECT_EQ(dlg.m_strResponse, c.response) << c.reply;
      EXPECT_EQ(dlg.m_strIn[2], c.stored) << c.reply;
      EXPECT_EQ(Text(d, "IDC_IN_C"), c.stored);
    }
  });
}

// Four characters from position 4 are read as hex: 03FF is 1023, a leading space is skipped, and
// "3F G" stops at the space with 63. GHIJ has no digit, so the value stays at 63 from the case
// before, as it does after a short or missing reply. Keep the order of the cases.
TEST_F(CommandsTest, AdReadsPositionsFourToSevenAsHex) {
  struct Case {
    std::string reply;
    const char* response;
    int value;
  };
  const Case cases[] = {
      {"AD0303FF\r", "AD0303FF\r", 1023}, {"AD030100", "AD030100", 256}, {"AD03 3FF", "AD03 3FF", 1023},
      {"AD03FFFF", "AD03FFFF", 65535},    {"AD033F G", "AD033F G", 63},  {"AD03GHIJ", "AD03GHIJ", 63},
      {"AD03FFF", "Length Error", 63},    {"", "Timeout", 63},
  };
  Run([&](QDialog* d) {
    sub.QueueRead(true, "MD01\r");
    Click(d, "IDC_MODE_ADC");
    Find<QComboBox>(d, "IDC_CHANNEL")->setCurrentIndex(3);
    for (const Case& c : cases) {
      if (!c.reply.empty()) sub.QueueRead(true, c.reply);
      Click(d, "IDC_AD_INPUT");
      EXPECT_EQ(LastFrame(), "AD03\r");
      EXPECT_EQ(dlg.m_strResponse, c.response) << c.reply;
      EXPECT_EQ(dlg.m_nAdValue, c.value) << c.reply;
      EXPECT_EQ(Text(d, "IDC_AD_VALUE"), QString::number(c.value));
    }
  });
}

TEST_F(CommandsTest, ReadsWaitForTheirReplyEvenInNoReplyMode) {
  Run([&](QDialog* d) {
    Click(d, "IDC_NO_RESPONSE");
    EXPECT_EQ(LastFrame(), "MD40\r");
    EXPECT_EQ(ReadCalls(), 0) << "MD that switches no-reply on does not wait";
    sub.QueueRead(true, "PI0277\r");
    Click(d, "IDC_INPUT_C");
    EXPECT_EQ(dlg.m_strIn[2], "77");
    // No reply is queued because no-reply mode is already on; the frame combines 40 for that
    // option with 01 for the ADC mode.
    Click(d, "IDC_MODE_ADC");
    EXPECT_EQ(LastFrame(), "MD41\r");
    Find<QComboBox>(d, "IDC_CHANNEL")->setCurrentIndex(3);
    // Counted after the mode change, so that the difference covers the AD read alone.
    const int readsBefore = ReadCalls();
    sub.QueueRead(true, "AD0301B6\r");
    Click(d, "IDC_AD_INPUT");
    // 01B6 in hex is 256 + 182 = 438.
    EXPECT_EQ(dlg.m_nAdValue, 438);
    EXPECT_EQ(ReadCalls(), readsBefore + 1);
  });
}

TEST_F(CommandsTest, PortWritesInNoReplyModeLeaveTheResponseEmpty) {
  Run([&](QDialog* d) {
    Click(d, "IDC_NO_RESPONSE");
    const int readsBefore = ReadCalls();
    // A leftover answer is planted so that an empty box proves the writes cleared it.
    dlg.m_strResponse = "stale";
    Click(d, "IDC_SET_DIR_B");
    Click(d, "IDC_OUTPUT_B");
    EXPECT_EQ(ReadCalls(), readsBefore);
    EXPECT_EQ(Text(d, "IDC_RESPONSE"), "");
  });
}

// The mode number is the sum of 80 for checksum, 40 for no-reply and 00, 01 or 02 for the display
// mode, in hex. The steps build on each other, so the last one is 80 + 40 + 02 = C2. A new option
// already applies to the frame that announces it, both for the checksum and for waiting.
TEST_F(CommandsTest, ModeFrameFollowsTheOptionsItAnnounces) {
  Run([&](QDialog* d) {
    struct Step {
      const char* click;
      std::string frame;
      bool waits;
    };
    const Step steps[] = {
        {"IDC_CHECKSUM", "MD80F9\r", true},      // switching the checksum on carries one
        {"IDC_CHECKSUM", "MD00\r", true},        // switching it off carries none
        {"IDC_NO_RESPONSE", "MD40\r", false},    // switching no-reply on does not wait
        {"IDC_NO_RESPONSE", "MD00\r", true},     // switching it off waits
        {"IDC_MODE_ADC", "MD01\r", true},
        {"IDC_CHECKSUM", "MD81FA\r", true},
        {"IDC_MODE_STN", "MD82FB\r", true},
        {"IDC_NO_RESPONSE", "MDC206\r", false},
    };
    for (const Step& s : steps) {
      const int before = ReadCalls();
      // A reply is queued only for a step that reads it; otherwise it would stay behind for a
      // later step.
      if (s.waits) sub.QueueRead(true, "MD\r");
      Click(d, s.click);
      EXPECT_EQ(LastFrame(), s.frame) << s.click;
      EXPECT_EQ(ReadCalls() > before, s.waits) << s.frame;
    }
  });
}

TEST_F(CommandsTest, StnButtonEnablesTheDisplayBeforeTheModeGoesOut) {
  Run([&](QDialog* d) {
    sub.FailOpen(0);  // the board cannot be reached: the controls follow the mode all the same
    Click(d, "IDC_MODE_STN");
    EXPECT_TRUE(Find<QWidget>(d, "IDC_LCD_SEND")->isEnabled());
    // An assertion that stops here protects the access to the first box below.
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Open USB Error");
  });
}

TEST_F(CommandsTest, UnreachableBoardGivesTimeoutForReadsAndLeavesWritesAlone) {
  Run([&](QDialog* d) {
    sub.FailOpen(0);
    dlg.m_strResponse = "kept";
    // Shows the planted text in the control, which is what the checks below read.
    dlg.UpdateData(FALSE);
    Click(d, "IDC_SET_DIR_B");
    EXPECT_EQ(Text(d, "IDC_RESPONSE"), "kept");
    Click(d, "IDC_INPUT_B");
    EXPECT_EQ(Text(d, "IDC_RESPONSE"), "Timeout");
    // Each of the two clicks reports the failed open in its own box, the write as well as the
    // read.
    EXPECT_EQ(boxes.Shown().size(), 2u);
  });
}

}  // namespace
